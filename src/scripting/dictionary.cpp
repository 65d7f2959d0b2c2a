/*
 * Keeps the process-wide tables of scripting rows, looks rows up by name or code, and turns
 * incoming descriptors into the values that declared argument types call for. Rows arrive through
 * the Add methods while registrars run, and the Find methods then scan them in the order they were
 * added. ConvertArgument takes one ArgSpec row and one descriptor: the overload that owns its
 * descriptor moves data where it can and hands everything else to the const overload, which knows
 * all the types. A failed conversion returns nothing and leaves a Status built by CantMakeError.
 * The tables have no lock, so adding rows must not overlap lookups on another thread.
 */
#include "scripting/dictionary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "scripting/file_url.h"
#include "scripting/pack.h"
#include "scripting/qd_geometry.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin {

// Gives the type name shown in conversion errors. Two types may share a name, as both record forms
// do, so the text can't be mapped back to an ArgType.
const char* ArgTypeName(ArgType t) {
  switch (t) {
    case ArgType::kText: return "text";
    case ArgType::kInteger: return "integer";
    case ArgType::kReal: return "real";
    case ArgType::kNumber: return "number";
    case ArgType::kBoolean: return "boolean";
    case ArgType::kEnumeration: return "constant";
    case ArgType::kFile: return "file";
    case ArgType::kListOfFiles: return "list of file";
    case ArgType::kRecord: return "record";
    case ArgType::kRecordType: return "record";
    case ArgType::kScript: return "script";
    case ArgType::kListOfAnything: return "list";
    case ArgType::kAnything: return "anything";
    case ArgType::kDate: return "date";
    case ArgType::kListOfText: return "list of text";
    case ArgType::kRectangle: return "rectangle";
    case ArgType::kPoint: return "point";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so that a compiler
  // can warn when a new ArgType lacks a case.
  return "anything";
}

namespace {
// The one pending report, which FailPropertyRead fills and TakePropertyReadError empties. An ok
// status means that nothing was reported.
Status& PropertyReadError() {
  static Status s;  // main thread only
  return s;
}
}  // namespace

// A later report is dropped while one is pending, so the first cause of a failed read is the one
// answered.
void FailPropertyRead(Status s) {
  if (PropertyReadError().ok()) PropertyReadError() = std::move(s);
}

// Reading and resetting go together: a report left in place would be taken for the failure of the
// next read, and would also block that read's own report.
Status TakePropertyReadError() { return std::exchange(PropertyReadError(), Status::Ok()); }

// Built on first use, so a registrar in any source file can add rows during static initialisation,
// whatever order those files are initialised in.
Dictionary& Dictionary::Get() {
  static Dictionary* d = new Dictionary();  // never destroyed: registrars may run late
  return *d;
}

namespace {
// Set before main by the test programs' static initializer, read only after.
bool g_test_build = false;
}  // namespace

bool Dictionary::TestBuild() { return g_test_build; }
void Dictionary::MarkTestBuild() { g_test_build = true; }

// Each command has its own heap allocation, so a CommandSpec pointer survives growth of the
// vector. The other kinds lie directly in their vectors, where adding a row may move the earlier
// ones: take pointers to those once registration is over.
void Dictionary::AddCommand(CommandSpec spec) {
  commands_.push_back(std::make_unique<CommandSpec>(std::move(spec)));
}
void Dictionary::AddEnumeration(EnumerationSpec spec) { enumerations_.push_back(std::move(spec)); }
void Dictionary::AddRecordType(RecordTypeSpec spec) { record_types_.push_back(std::move(spec)); }
void Dictionary::AddProperty(PropertySpec spec) { properties_.push_back(std::move(spec)); }
void Dictionary::AddPropertyObject(PropertyObjectSpec spec) {
  property_objects_.push_back(std::move(spec));
}
void Dictionary::AddElement(ElementSpec spec) { elements_.push_back(std::move(spec)); }

// Like the other lookups, compares the characters exactly, case included, and returns null when
// nothing matches. Of two rows with the same name the one added first is found, and the later one
// is never reached through this method.
const CommandSpec* Dictionary::FindByClass(std::string_view name) const {
  for (const auto& c : commands_)
    if (name == c->class_name) return c.get();
  return nullptr;
}
const CommandSpec* Dictionary::FindByTerm(std::string_view term) const {
  for (const auto& c : commands_)
    if (term == c->term) return c.get();
  return nullptr;
}
// Both codes must match, since commands may share an event class and differ only in the id.
const CommandSpec* Dictionary::FindByEvent(FourCC cls, FourCC id) const {
  for (const auto& c : commands_)
    if (c->event_class == cls && c->event_id == id) return c.get();
  return nullptr;
}
const EnumerationSpec* Dictionary::FindEnumeration(std::string_view name) const {
  for (const auto& e : enumerations_)
    if (name == e.name) return &e;
  return nullptr;
}
const RecordTypeSpec* Dictionary::FindRecordType(std::string_view name) const {
  for (const auto& r : record_types_)
    if (name == r.name) return &r;
  return nullptr;
}
const PropertySpec* Dictionary::FindProperty(std::string_view name) const {
  for (const auto& p : properties_)
    if (name == p.name) return &p;
  return nullptr;
}
const PropertySpec* Dictionary::FindPropertyByCode(FourCC code) const {
  for (const auto& p : properties_)
    if (p.code == code) return &p;
  return nullptr;
}
const PropertyObjectSpec* Dictionary::FindPropertyObject(std::string_view name) const {
  for (const auto& p : property_objects_)
    if (name == p.name) return &p;
  return nullptr;
}
const PropertyObjectSpec* Dictionary::FindPropertyObjectByCode(FourCC code) const {
  for (const auto& p : property_objects_)
    if (p.code == code) return &p;
  return nullptr;
}
const ElementSpec* Dictionary::FindElement(std::string_view name) const {
  for (const auto& e : elements_)
    if (name == e.name) return &e;
  return nullptr;
}
const ElementSpec* Dictionary::FindElementByCode(FourCC code) const {
  for (const auto& e : elements_)
    if (e.code == code) return &e;
  return nullptr;
}

// ---------------------------------------------------------------- errors

Status CantMakeError(const Descriptor& d, const char* type_name) {
  // A value that can't be unpacked has no readable form, so its type code stands in for it: an
  // unreadable atom of type 'abcd' is shown as «abcd».
  auto v = Unpack(d);
  std::string shown = v ? FormatValue(*v) : "«" + FourCCToUtf8(d.type()) + "»";
  return Error(errors::kCantMake, shown, type_name);
}

Status MissingParameterError(const ArgSpec& spec) {
  // The direct parameter is recognised by its empty key, so a named argument must have its key
  // filled in to be reported by name.
  std::string name = spec.key[0] ? spec.key : "direct parameter";
  return Error(errors::kMissingParameter, name);
}

// The two codes are joined without a separator: class 'abcd' with id 'efgh' is reported as
// abcdefgh.
Status UnknownEventError(FourCC cls, FourCC id) {
  return Error(errors::kUnknownEvent, FourCCToUtf8(cls) + FourCCToUtf8(id));
}

// ---------------------------------------------------------------- conversion

Record MapRecordFields(const Record& r, const RecordTypeSpec& type) {
  // A field may arrive under its keyword («pnam») or under its key as a user label.
  Record out;
  for (const RecordEntry& e : r.entries()) {
    RecordKey key = e.key;
    // Only keyword entries are looked up; one that already has a user label keeps it. With a field
    // {"name", 'pnam'}, an entry under «pnam» comes out under "name", while a keyword the type
    // doesn't declare passes through unchanged.
    if (auto kw = e.key.keyword()) {
      for (const auto& f : type.fields)
        if (f.code == *kw) key = RecordKey(FromUtf8(f.key));
    }
    out.Set(std::move(key), e.value);
  }
  return out;
}

namespace {

// Reads the whole text as one number, allowing blanks, tabs and newlines around it: " 42 " gives
// 42, while "42 apples" and an empty text give nothing.
std::optional<double> ParseNumberText(const std::u16string& t) {
  std::string s = ToUtf8(t);
  size_t b = s.find_first_not_of(" \t\n");
  size_t e = s.find_last_not_of(" \t\n");
  // Blank text must leave here, because substr throws when its start is npos.
  if (b == std::string::npos) return std::nullopt;
  s = s.substr(b, e - b + 1);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The first test catches text with no number at its start, the second catches anything left over
  // after one.
  if (end == s.c_str() || *end != '\0') return std::nullopt;
  return v;
}

bool IsFileType(FourCC t) { return t == code::kFurl || t == code::kAlis || t == code::kFsrf; }

// Accepts a file descriptor, a file URL or an absolute path. A relative path gives nothing, as
// there is no folder here to resolve it against.
std::optional<Value> ToFile(const Descriptor& d) {
  if (IsFileType(d.type())) {
    auto u = Unpack(d);
    if (u && u->is_file()) return u;
    return std::nullopt;
  }
  if (IsTextType(d.type())) {
    // A POSIX path (absolute) or a file URL given as text.
    std::string s = ToUtf8(DescriptorTextValue(d));
    if (s.rfind("file://", 0) == 0 && PathFromFileUrl(s)) return Value::File(s);
    if (!s.empty() && s[0] == '/') return Value::FileAtPath(s);
  }
  return std::nullopt;
}

// Only text and values that unpack to an integer or a real become text; lists of text apply this
// to each item.
std::optional<Value> ToText(const Descriptor& d) {
  if (IsTextType(d.type())) return Value::Text(DescriptorTextValue(d));
  auto v = Unpack(d);
  if (v && (v->is_integer() || v->is_real())) return Value::TextUtf8(FormatValue(*v));
  return std::nullopt;
}

}  // namespace

// Handles just the cases where owning the descriptor saves a copy. Each case that breaks out has
// left d unmoved, so the const overload can still convert it or show it in an error.
std::optional<Value> ConvertArgument(Descriptor&& d, const ArgSpec& spec, Status* error) {
  switch (spec.type) {
    case ArgType::kAnything:
      return Value::Pass(std::move(d));
    case ArgType::kRecord:
      // A record whose type is a class code isn't taken here; it goes on to the const overload.
      if (d.type() == code::kReco) return Value::Pass(std::move(d));
      break;
    case ArgType::kScript:
      if (d.type() == code::kScpt) return Value::Pass(std::move(d));
      break;
    case ArgType::kListOfAnything:
      if (d.is_list()) {
        std::vector<Descriptor>& items = d.mutable_items();
        List out;
        out.reserve(items.size());
        // A single nested list or record sends the whole list down the other branch, where items
        // are moved one by one. An empty list passes this test and gives an empty result.
        if (std::all_of(items.begin(), items.end(),
                        [](const Descriptor& i) { return i.form() == Descriptor::Form::kAtom; })) {
          // Atoms, the items of a long list of texts or numbers, stay where they are: each
          // value points into the list's own items, which the values share (one allocation
          // for the list rather than one for each item). Taking one out copies it, which
          // for an atom costs no more than a move.
          auto shared = std::make_shared<std::vector<Descriptor>>(std::move(items));
          // Each pointer addresses one item but owns the whole vector, so the items live until the
          // last value goes. The vector must not grow or shrink from here on, or those addresses
          // would dangle.
          for (Descriptor& item : *shared)
            out.push_back(Value::PassShared(std::shared_ptr<Descriptor>(shared, &item)));
        } else {
          for (Descriptor& item : items) out.push_back(Value::Pass(std::move(item)));
        }
        return Value::ListOf(std::move(out));
      }
      break;
    default:
      break;
  }
  return ConvertArgument(static_cast<const Descriptor&>(d), spec, error);
}

// Writes to error only on failure, so error must not be null and a caller should judge success by
// the returned optional.
std::optional<Value> ConvertArgument(const Descriptor& d, const ArgSpec& spec, Status* error) {
  auto fail = [&](const char* type_name) -> std::optional<Value> {
    *error = CantMakeError(d, type_name);
    return std::nullopt;
  };
  switch (spec.type) {
    case ArgType::kAnything:
      return Value::Pass(d);
    case ArgType::kText: {
      if (auto t = ToText(d)) return t;
      return fail("text");
    }
    case ArgType::kInteger:
    case ArgType::kReal:
    case ArgType::kNumber: {
      std::optional<Value> v;
      if (IsTextType(d.type())) {
        auto n = ParseNumberText(DescriptorTextValue(d));
        if (n) {
          // Whole numbers below 2^31 in size become integers and the rest stay real: "3.0" gives
          // the integer 3, "2147483648" a real. An integer argument turns that real back into an
          // integer below.
          if (std::nearbyint(*n) == *n && std::fabs(*n) < 2147483648.0)
            v = Value::Int(int64_t(*n));
          else
            v = Value::Real(*n);
        }
      } else if (!d.is_list() && !d.is_record()) {
        v = Unpack(d);
        if (v && !v->is_number()) v.reset();
        // Only an argument declared as a plain number may keep a boolean.
        if (v && v->is_boolean() && spec.type != ArgType::kNumber) v.reset();
      }
      const char* name = ArgTypeName(spec.type);
      if (!v) return fail(name);
      if (spec.type == ArgType::kInteger && v->is_real()) {
        double x = v->real();
        // The limit lies just under 2^63, about 9.22e18, so the cast to int64_t can't overflow.
        // Infinity fails it, and NaN fails the first test because it never equals itself. The text
        // "5000000000" passes both and becomes a 64-bit integer, while 2.5 is refused.
        if (std::nearbyint(x) != x || std::fabs(x) > 9.2e18) return fail(name);
        return Value::Int(int64_t(x), std::fabs(x) < 2147483648.0 ? IntWidth::kNarrow : IntWidth::kSigned64);
      }
      if (spec.type == ArgType::kReal && v->is_integer()) return Value::Real(v->number());
      return v;
    }
    case ArgType::kBoolean: {
      if (d.type() == code::kTrue || d.type() == code::kFals || d.type() == code::kBool) return Unpack(d);
      // Just these four lower-case words count, so the text "1" is refused although the number 1
      // is accepted below.
      if (IsTextType(d.type())) {
        std::u16string t = DescriptorTextValue(d);
        if (t == u"true" || t == u"yes") return Value::Boolean(true);
        if (t == u"false" || t == u"no") return Value::Boolean(false);
        return fail("boolean");
      }
      if (!d.is_list() && !d.is_record()) {
        auto v = Unpack(d);
        if (v && v->is_integer() && (v->integer().value == 0 || v->integer().value == 1))
          return Value::Boolean(v->integer().value == 1);
      }
      return fail("boolean");
    }
    case ArgType::kEnumeration: {
      // The size test guarantees that CodeValue holds a value before it is dereferenced.
      if ((d.type() == code::kEnum || d.type() == code::kType) && d.data().size() == 4)
        return Value::Int(int64_t(*d.CodeValue()), IntWidth::kSigned64);
      if (d.type() == code::kLong) return Unpack(d);
      return fail("constant");
    }
    case ArgType::kFile: {
      if (auto f = ToFile(d)) return f;
      return fail("file");
    }
    case ArgType::kListOfFiles: {
      List out;
      if (d.is_list()) {
        for (const Descriptor& item : d.items()) {
          auto f = ToFile(item);
          // One bad item fails the whole argument. The message shows the entire list, since fail
          // describes d and not the item.
          if (!f) return fail("file");
          out.push_back(std::move(*f));
        }
      } else {
        // A single value counts as a list of one, so a caller needn't wrap it.
        auto f = ToFile(d);
        if (!f) return fail("list of file");
        out.push_back(std::move(*f));
      }
      return Value::ListOf(std::move(out));
    }
    case ArgType::kRecord: {
      if (auto r = ScriptingRecordWithDescriptor(d)) return Value::Pass(*r);
      return fail("record");
    }
    case ArgType::kRecordType: {
      if (!d.is_record()) return fail("record");
      auto v = UnpackAERecord(d);
      if (!v) return fail("record");
      const RecordTypeSpec* rt =
          spec.record_type ? Dictionary::Get().FindRecordType(spec.record_type) : nullptr;
      // Without a declared or registered record type the fields keep the keys they arrived with.
      if (!rt) return v;
      return Value::RecordOf(MapRecordFields(v->record(), *rt));
    }
    case ArgType::kScript: {
      if (auto s = ScriptingScriptWithDescriptor(d)) return Value::Pass(*s);
      return fail("script");
    }
    case ArgType::kListOfAnything: {
      if (d.is_list()) return Value::ListOf(UnpackListShallow(d));
      // A value that isn't a list is wrapped as the only item, so the command sees a list either
      // way.
      return Value::ListOf(List{Value::Pass(d)});
    }
    case ArgType::kDate: {
      // Text isn't parsed as a date.
      if (d.type() == code::kLdt) {
        if (auto v = Unpack(d)) return v;
      }
      return fail("date");
    }
    case ArgType::kListOfText: {
      List out;
      if (d.is_list()) {
        for (const Descriptor& item : d.items()) {
          auto t = ToText(item);
          if (!t) return fail("text");
          out.push_back(std::move(*t));
        }
      } else {
        auto t = ToText(d);
        if (!t) return fail("list of text");
        out.push_back(std::move(*t));
      }
      return Value::ListOf(std::move(out));
    }
    case ArgType::kRectangle:
    case ArgType::kPoint: {
      bool rect = spec.type == ArgType::kRectangle;
      // A descriptor that already reads as the wanted shape passes unchanged; only otherwise is a
      // list of coordinates built into one.
      if (rect ? RectangleOf(d).has_value() : PointOf(d).has_value()) return Value::Pass(d);
      if (d.is_list()) {
        std::optional<Descriptor> g = rect ? RectangleFromList(UnpackAEList(d)) : PointFromList(UnpackAEList(d));
        if (g) return Value::Pass(std::move(*g));
      }
      return fail(rect ? "rectangle" : "point");
    }
  }
  // Every declared ArgType returns inside the switch, so only a value outside the enumeration gets
  // here, and it passes through raw.
  return Value::Pass(d);
}

}  // namespace tovrin
