/*
 * Converts script values to typed descriptors and back. Packing switches on the value's kind and
 * unpacking on the descriptor's type; both recurse through lists and records, where an element
 * that converts to nothing is replaced by missing value. Record keys that stand for a
 * four-character keyword become entries of their own, while other keys travel together as
 * alternating keys and values in one 'usrf' list, which unpacking spreads out again. A descriptor
 * of an unknown type that is not a record comes back wrapped in a value, and packing that value
 * yields the same descriptor.
 */
#include "scripting/pack.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "scripting/text.h"

namespace tovrin {

bool IsTextType(FourCC t) {
  return t == code::kUtxt || t == code::kUtf8 || t == code::kUt16 || t == code::kTEXT ||
         t == code::kSTXT || t == code::kItxt;
}

// The bytes are decoded according to the type alone, so callers check IsTextType first: a type
// outside the six gives an empty string, which looks the same as empty text.
std::u16string DescriptorTextValue(const Descriptor& d) {
  const std::string& b = d.data();
  switch (d.type()) {
    case code::kUtxt:
    case code::kUt16: {
      // 'ut16' may carry a byte-order mark; 'utxt' is host order.
      size_t n = b.size() / 2;
      // Whole 16-bit units only: 5 bytes give n = 2 and the odd last byte is dropped. The bytes
      // are copied because a byte string need not be aligned for char16_t.
      std::u16string s(n, u'\0');
      std::memcpy(s.data(), b.data(), n * 2);
      if (d.type() == code::kUt16 && !s.empty()) {
        if (s[0] == 0xFEFF) {
          s.erase(0, 1);
        } else if (s[0] == 0xFFFE) {
          s.erase(0, 1);
          // The mark read back to front, so every unit is in the other byte order: 0x4100 becomes
          // 0x0041, 'A'. Without a mark the units are taken as host order.
          for (auto& c : s) c = char16_t((c >> 8) | (c << 8));
        }
      }
      return s;
    }
    case code::kUtf8: return FromUtf8(b);
    case code::kTEXT:
    case code::kSTXT: return MacRomanToUtf16(b);
    case code::kItxt: {
      // International text: a 4-byte script code and a 2-byte language code, then
      // Mac OS Roman bytes.
      return MacRomanToUtf16(b.size() >= 6 ? std::string_view(b).substr(6) : std::string_view());
    }
    default: return {};
  }
}

// The offset is the 'ldt ' value of the 2001 epoch, so 3061152000 gives 0 and 3061152060 gives 60.
std::optional<double> LongDateTimeToSeconds2001(int64_t ldt) {
  // In doubles: near the ends of the 64-bit range the subtraction would overflow.
  return double(ldt) - double(kLongDateTimeOffset);
}

int64_t Seconds2001ToLongDateTime(double seconds) {
  // Rounds down, not toward zero, so a moment before 2001 falls in the second that contains it:
  // -0.5 becomes -1 and gives 3061151999.
  double s = std::floor(seconds) + double(kLongDateTimeOffset);
  // Written as a negated comparison so that NaN lands here too. Both limits lie just inside the
  // 64-bit range, because converting a double outside that range to int64_t is undefined.
  if (!(s > -9.2e18)) return std::numeric_limits<int64_t>::min();
  if (s > 9.2e18) return std::numeric_limits<int64_t>::max();
  return int64_t(s);
}

// ---------------------------------------------------------------- packing

namespace {

// Chooses the descriptor by width first and magnitude second. Wide integers shrink to a 32-bit
// long where the tests below allow it and otherwise become doubles, which hold whole numbers
// exactly only up to 2^53.
Descriptor PackInteger(const Integer& i) {
  switch (i.width) {
    // An 8-bit integer packs as a boolean, true only above zero: 1 gives true, 0 and -1 give
    // false.
    case IntWidth::kSigned8: return Descriptor::Boolean(i.value > 0);
    case IntWidth::kNarrow: return Descriptor::Long(int32_t(i.value));
    case IntWidth::kUnsigned32:
    case IntWidth::kUnsigned64:
      // The bound is exclusive: 2147483646 packs as a long, 2147483647 as a double. The comparison
      // uses the unsigned reading, so a value with the top bit set does not pass as a small
      // negative number.
      if (i.unsigned_value() < 2147483647u) return Descriptor::Long(int32_t(i.value));
      return Descriptor::Double(double(i.unsigned_value()));
    case IntWidth::kSigned64:
      if (i.value >= -2147483648LL && i.value < 2147483647LL)
        return Descriptor::Long(int32_t(i.value));
      return Descriptor::Double(double(i.value));
  }
  return Descriptor::Double(i.as_double());
}

}  // namespace

std::optional<Descriptor> MakeDescriptor(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBoolean: return Descriptor::Boolean(v.boolean());
    case Value::Kind::kInteger: return PackInteger(v.integer());
    case Value::Kind::kReal: return Descriptor::Double(v.real());
    case Value::Kind::kError:
      // An error has no descriptor type of its own here, so it travels as readable text made from
      // its description.
      return Descriptor::Text(u"An NSError was generated: " + v.error().description);
    case Value::Kind::kText: return Descriptor::Text(v.text());
    case Value::Kind::kList: return MakeDescriptorForArray(v.list());
    case Value::Kind::kDescriptor: return v.descriptor();
    case Value::Kind::kRecord: return MakeDescriptorForDictionary(v.record());
    case Value::Kind::kData: return Descriptor::Atom(code::kRdat, v.data().bytes);
    case Value::Kind::kFile:
      if (v.path()) return Descriptor::Atom(code::kFurl, v.file().url);
      return Descriptor();  // a URL of another scheme packs as 'null'
    case Value::Kind::kDate:
      return Descriptor::Scalar<int64_t>(code::kLdt, Seconds2001ToLongDateTime(v.date().seconds));
    case Value::Kind::kMissing: return DescriptorWithMissingValue();
  }
  return std::nullopt;
}

// Lists recurse through this overload so that nested descriptors and texts are moved as well. The
// argument is left emptied or changed, and callers must not rely on its contents afterwards.
std::optional<Descriptor> MakeDescriptor(Value&& v) {
  if (v.is_descriptor()) return v.TakeDescriptor();
  if (v.is_list()) {
    Descriptor out = Descriptor::List();
    List& list = v.list();
    out.mutable_items().reserve(list.size());
    for (Value& item : list) {
      auto d = MakeDescriptor(std::move(item));
      out.Append(d ? std::move(*d) : DescriptorWithMissingValue());
      item = Value();  // its memory serves the next items
    }
    return out;
  }
  if (v.is_text()) return Descriptor::TextOwning(std::move(v.text()));
  // The remaining kinds, records among them, take the copying overload.
  return MakeDescriptor(static_cast<const Value&>(v));
}

Descriptor MakeDescriptorForArray(const List& list) {
  Descriptor out = Descriptor::List();
  out.mutable_items().reserve(list.size());
  for (const Value& item : list) {
    auto d = MakeDescriptor(item);
    out.Append(d ? std::move(*d) : DescriptorWithMissingValue());
  }
  return out;
}

std::optional<Descriptor> MakeListDescriptorForArrayOfDescriptors(const List& list) {
  Descriptor out = Descriptor::List();
  for (const Value& item : list) {
    // One other item rejects the whole list, and what was gathered so far is discarded. An empty
    // list passes and gives an empty list descriptor.
    if (!item.is_descriptor()) return std::nullopt;
    out.Append(item.descriptor());
  }
  return out;
}

// Entries are handled in order, and each key takes one of three routes: a property or type code is
// used directly as the keyword, a key that keyword() recognises is stored under that keyword, and
// the rest are collected for 'usrf'.
Descriptor MakeDescriptorForDictionary(const Record& record) {
  Descriptor r = Descriptor::Record();
  std::optional<Descriptor> user_fields;
  for (const RecordEntry& e : record.entries()) {
    std::optional<Descriptor> kd;
    if (e.key.is_descriptor()) {
      kd = *e.key.descriptor;
    } else {
      kd = Descriptor::Text(e.key.text);
    }
    std::optional<Descriptor> vd = MakeDescriptor(e.value);
    // A value of no known kind: keep the entry as missing value rather than lose it.
    if (!vd) vd = DescriptorWithMissingValue();
    if (kd->type() == code::kProp || kd->type() == code::kType) {
      FourCC c = kd->CodeValue().value_or(0);
      if (c == code::kPcls && vd->type() == code::kType) {
        FourCC cls = vd->CodeValue().value_or(0);
        // A class entry turns the record built so far into that class, and later entries are added
        // to the result. If the coercion fails, the class is stored as a plain 'pcls' entry and
        // the record keeps its type.
        if (auto coerced = r.CoerceTo(cls)) {
          r = std::move(*coerced);
        } else {
          r.Set(code::kPcls, std::move(*vd));
        }
      } else {
        r.Set(c, std::move(*vd));
      }
      continue;
    }
    if (auto kw = e.key.keyword()) {
      r.Set(*kw, std::move(*vd));
      continue;
    }
    // A user field whose value packs as 'null', such as a URL that is not a file, is left out with
    // its key, which keeps the list in pairs. Keyword entries above are stored even when null.
    if (vd->type() == code::kNull) continue;
    if (!user_fields) user_fields = Descriptor::List();
    // Key and value go in side by side: labels a = 1 and b = 2, if neither is a keyword, make
    // {"a", 1, "b", 2}.
    user_fields->Append(std::move(*kd));
    user_fields->Append(std::move(*vd));
  }
  // Added last, so the list goes into the record as it stands after any class coercion.
  if (user_fields) r.Set(code::kUsrf, std::move(*user_fields));
  return r;
}

// ---------------------------------------------------------------- unpacking

std::optional<Value> Unpack(const Descriptor& d) {
  FourCC t = d.type();
  if (IsTextType(t)) return Value::Text(DescriptorTextValue(d));
  if (d.is_list()) return Value::ListOf(UnpackAEList(d));
  // Only a plain 'reco' is unpacked here; a record of another type goes on to the switch, whose
  // default hands it to UnpackUnknown.
  if (t == code::kReco && d.is_record()) return UnpackAERecord(d);
  switch (t) {
    case code::kBool:
      // The first byte decides, and an empty boolean is false.
      return Value::Boolean(!d.data().empty() && d.data()[0] != 0);
    case code::kTrue: return Value::Boolean(true);
    case code::kFals: return Value::Boolean(false);
    case code::kShor:
      if (auto v = d.ScalarAs<int16_t>()) return Value::Int(*v);
      return std::nullopt;
    case code::kUshr:
      if (auto v = d.ScalarAs<uint16_t>()) return Value::Int(*v);
      return std::nullopt;
    case code::kLong:
      if (auto v = d.ScalarAs<int32_t>()) return Value::Int(*v);
      return std::nullopt;
    case code::kMagn:
      if (auto v = d.ScalarAs<uint32_t>()) return Value::Int(*v, IntWidth::kUnsigned32);
      return std::nullopt;
    case code::kComp:
      if (auto v = d.ScalarAs<int64_t>()) return Value::Int(*v, IntWidth::kSigned64);
      return std::nullopt;
    case code::kUcom:
      // The cast keeps the bits and the width tells how to read them: 2^64 - 1 is stored as -1 and
      // marked unsigned.
      if (auto v = d.ScalarAs<uint64_t>()) return Value::Int(int64_t(*v), IntWidth::kUnsigned64);
      return std::nullopt;
    case code::kSing:
      if (auto v = d.ScalarAs<float>()) return Value::Real(double(*v));
      return std::nullopt;
    case code::kDoub:
      if (auto v = d.ScalarAs<double>()) return Value::Real(*v);
      return std::nullopt;
    case code::kLdbl:
      if (auto c = d.CoerceTo(code::kDoub)) return Value::Real(*c->ScalarAs<double>());
      return std::nullopt;
    case code::kLdt: {
      auto v = d.ScalarAs<int64_t>();
      if (!v) return std::nullopt;
      auto s = LongDateTimeToSeconds2001(*v);
      if (!s) return std::nullopt;
      return Value::DateAt(*s);
    }
    case code::kMsng:
    case code::kNull:
    case code::kType:
      return Value::MissingValue();
    case code::kRdat: return Value::Bytes(d.data());
    case code::kFurl: return Value::File(d.data());
    case code::kAlis:
    case code::kFsrf:
      // File references are first turned into a file URL and unpacked as one; if that coercion
      // fails, the descriptor is passed through unchanged.
      if (auto c = d.CoerceTo(code::kFurl)) return Unpack(*c);
      return Value::Pass(d);
    default: return UnpackUnknown(d);
  }
}

List UnpackAEList(const Descriptor& list) {
  List out;
  out.reserve(list.items().size());
  for (const Descriptor& item : list.items()) {
    auto v = Unpack(item);
    // An item that unpacks to nothing (a date the conversion rejects) becomes missing
    // value, so that positions in the list keep their meaning.
    out.push_back(v ? std::move(*v) : Value::MissingValue());
  }
  return out;
}

List UnpackListShallow(const Descriptor& list) {
  List out;
  out.reserve(list.items().size());
  for (const Descriptor& item : list.items()) out.push_back(Value::Pass(item));
  return out;
}

List UnpackArrayOfAEDescs(const std::vector<Descriptor>& descs) {
  List out;
  out.reserve(descs.size());
  for (const Descriptor& d : descs) {
    auto v = Unpack(d);
    out.push_back(v ? std::move(*v) : Value::MissingValue());
  }
  return out;
}

namespace {

// Adds entries to a record, a later key replacing an earlier one, in time linear in the
// number of entries (records of thousands of labels are common in property lists).
class RecordFiller {
 public:
  explicit RecordFiller(Record* r) : r_(r) {}
  // For text keys, index_ maps each label to its position in the entries, so a repeat is found
  // without a search. It knows only labels added through this object, so the record should start
  // empty, and entries must not be removed or reordered while filling.
  void Set(RecordKey key, Value value) {
    auto& entries = r_->mutable_entries();
    if (key.is_descriptor()) {
      r_->Set(std::move(key), std::move(value));
      return;
    }
    // entries.size() is the position the push_back below will fill. A repeated label keeps its
    // first position and takes the new value.
    auto [it, inserted] = index_.try_emplace(key.text, entries.size());
    if (!inserted) {
      entries[it->second].value = std::move(value);
      return;
    }
    entries.push_back(RecordEntry{std::move(key), std::move(value)});
  }

 private:
  Record* r_;
  std::unordered_map<std::u16string, size_t> index_;
};

}  // namespace

std::optional<Value> UnpackAERecord(const Descriptor& record) {
  if (!record.is_record()) return std::nullopt;
  Record out;
  RecordFiller fill(&out);
  for (const auto& [keyword, desc] : record.entries()) {
    std::optional<Value> v = Unpack(desc);
    if (keyword == code::kUsrf) {
      if (!v || !v->is_list()) continue;
      List& l = v->list();
      // Stops before an unpaired last item: with 5 items, the pairs start at 0 and 2 and the fifth
      // is ignored.
      for (size_t i = 0; i + 1 < l.size(); i += 2) {
        Value& key = l[i];
        Value& val = l[i + 1];
        if (val.is_descriptor() && val.descriptor().type() == code::kType) continue;
        // A key that did not unpack to text is packed again, so that it can serve as a descriptor
        // key.
        RecordKey k = key.is_text() ? RecordKey(std::move(key.text()))
                                    : RecordKey::FromDescriptor(*MakeDescriptor(key));
        fill.Set(std::move(k), std::move(val));
      }
      continue;
    }
    // An entry whose value unpacks to nothing is kept as missing value.
    fill.Set(RecordKey(KeywordLabel(keyword)), v ? std::move(*v) : Value::MissingValue());
  }
  return Value::RecordOf(std::move(out));
}

Value UnpackUnknown(const Descriptor& d) {
  if (d.is_record()) {
    if (auto r = d.CoerceTo(code::kReco)) {
      // The coercion replaces the record's own type, so the type is noted as a 'pcls' entry first.
      // Unpack reads type codes as missing value, so that is what stands under this label in the
      // result.
      r->Set(code::kPcls, Descriptor::TypeCode(code::kType, d.type()));
      if (auto v = UnpackAERecord(*r)) return std::move(*v);
    }
  }
  return Value::Pass(d);
}

// Only text is converted, at any depth of nested lists; numbers, dates and records stay as
// descriptors in their places.
Value UnpackTextOrList(const Descriptor& d) {
  if (IsTextType(d.type())) return Value::Text(DescriptorTextValue(d));
  if (d.is_list()) return Value::ListOf(UnpackAEListJustText(d));
  return Value::Pass(d);
}

List UnpackAEListJustText(const Descriptor& list) {
  List out;
  out.reserve(list.items().size());
  for (const Descriptor& item : list.items()) out.push_back(UnpackTextOrList(item));
  return out;
}

std::optional<Value> UnpackTextNumberDate(const Descriptor& d, int* klass) {
  FourCC t = d.type();
  if (IsTextType(t)) {
    *klass = kClassText;
    return Value::Text(DescriptorTextValue(d));
  }
  switch (t) {
    case code::kBool: case code::kTrue: case code::kFals: case code::kShor: case code::kUshr:
    case code::kLong: case code::kMagn: case code::kComp: case code::kUcom: case code::kSing:
    case code::kDoub: case code::kLdbl:
      // A numeric type code on a list or record does not count as a number; such a descriptor
      // falls through to kClassOther.
      if (!d.is_list() && !d.is_record()) {
        *klass = kClassNumber;
        return Unpack(d);
      }
      break;
    case code::kLdt:
      *klass = kClassDate;
      // The class is set even when the result is nothing, so a caller can tell a failed date from
      // other failures.
      return Unpack(d);
    default: break;
  }
  *klass = kClassOther;
  return Value::Pass(d);
}

std::optional<Value> UnpackValue(const Value& v) {
  if (v.is_descriptor()) return Unpack(v.descriptor());
  return v;
}

std::optional<Descriptor> ScriptingRecordWithDescriptor(const Descriptor& d) {
  if (d.type() == code::kReco) return d;
  return std::nullopt;
}

std::optional<Descriptor> ScriptingScriptWithDescriptor(const Descriptor& d) {
  if (d.type() == code::kScpt) return d;
  return std::nullopt;
}

}  // namespace tovrin
