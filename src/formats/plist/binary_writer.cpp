/*
 * Writes a Value as a binary property list in two passes. Flatten walks the value, gives each
 * object a number in objects_ and collects the children's numbers in refs_; Emit then writes the
 * objects in that order. The walk must finish first because the width of a reference depends on
 * the total count. The offsets noted while emitting form the table that follows the objects, and
 * the trailer comes last. Strings and data are held by pointer, so the value must stay unchanged
 * until Write returns.
 */
#include "formats/plist/plist_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scripting/text.h"

namespace tovrin::plist::internal {
namespace {

// Writes the low bytes of v, highest first: 300 in 2 bytes is 0x01 0x2C. Higher bits are dropped,
// so callers pick a width that fits, mostly with BytesFor.
void PutBE(std::string* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(char((v >> (8 * i)) & 0xFF));
}

// The smallest of the widths 1, 2, 4 and 8 that holds v: 255 needs 1 byte, 256 needs 2. Integer
// markers can express just such powers of two.
int BytesFor(uint64_t v) {
  if (v < (1ull << 8)) return 1;
  if (v < (1ull << 16)) return 2;
  if (v < (1ull << 32)) return 4;
  return 8;
}

class BinaryWriter {
 public:
  bool Write(const Value& top, std::string* out) {
    objects_.reserve(1024);
    strings_.reserve(1024);
    // On failure nothing has been appended to out yet.
    if (!Flatten(top)) return false;
    const uint64_t count = objects_.size();
    ref_size_ = BytesFor(count);
    out->reserve(out->size() + count * 12 + 64);
    out->append("bplist00", 8);
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    for (const Obj& o : objects_) {
      // The offset is the current size of out, so it counts from the file header only if out was
      // empty on entry.
      offsets.push_back(out->size());
      Emit(o, out);
    }
    uint64_t table = out->size();
    // Every object offset is smaller than the table's own position, so a width that holds the
    // latter fits them all.
    int off_size = BytesFor(table);
    for (uint64_t off : offsets) PutBE(out, off, off_size);
    // The trailer is 32 bytes: 6 zeros, the two widths, then three 8-byte numbers. ReadBinary
    // finds these by their distance from the end, so nothing may follow.
    out->append(6, '\0');
    out->push_back(char(off_size));
    out->push_back(char(ref_size_));
    PutBE(out, count, 8);
    PutBE(out, 0, 8);  // the top object is always the first
    PutBE(out, table, 8);
    return true;
  }

 private:
  enum Kind : uint8_t { kString, kInt, kUInt, kReal, kDate, kBool, kData, kArray, kDict };
  // A flat description of one object. Which fields count depends on the kind: p for strings and
  // data, bits for scalars, count and refs_begin for containers.
  struct Obj {
    Kind kind;
    uint32_t count = 0;       // children of a container (a dict: its entries)
    uint64_t refs_begin = 0;  // into refs_
    const void* p = nullptr;  // the string, the data, or the value
    uint64_t bits = 0;        // integers, reals, dates, booleans
  };

  struct ViewHash {
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
  };

  uint64_t Add(Obj o) {
    objects_.push_back(o);
    return objects_.size() - 1;
  }

  uint64_t StringRef(const std::u16string& s) {
    // The size of objects_ before Add is exactly the number the new object gets. The map key is a
    // view of the caller's string, not a copy.
    auto [it, inserted] = strings_.try_emplace(std::u16string_view(s), objects_.size());
    if (inserted) Add(Obj{kString, 0, 0, &s, 0});
    return it->second;
  }

  // Numbers and dates are written where they occur: looking each one up costs more than
  // the few bytes sharing would save. Strings (keys above all) and booleans are shared.
  uint64_t ScalarRef(Kind kind, uint64_t bits) {
    if (kind == kBool) {
      // The stored number is one too high so that 0 can mean "not written yet"; object 0 is a
      // valid number.
      uint64_t& id = bools_[bits ? 1 : 0];
      if (id == 0) id = Add(Obj{kind, 0, 0, nullptr, bits}) + 1;
      return id - 1;
    }
    return Add(Obj{kind, 0, 0, nullptr, bits});
  }

  // Assigns object numbers depth first; shared strings and scalars are written once.
  // Returns false on something that cannot be written.
  bool Flatten(const Value& v) {
    // last_ is how Flatten hands back the number of the object it has just handled. Each nested
    // call overwrites it, so the container cases keep their own number in me and set last_ again
    // at the end.
    last_ = 0;
    switch (v.kind()) {
      case Value::Kind::kText: last_ = StringRef(v.text()); return true;
      case Value::Kind::kInteger: {
        const Integer& i = v.integer();
        // A value from 2^63 up is held as a negative int64_t, and only the width tells it from a
        // real negative. It needs the 16-byte form, since 8 bytes would read back as negative.
        bool big_unsigned = i.width == IntWidth::kUnsigned64 && i.value < 0;
        last_ = ScalarRef(big_unsigned ? kUInt : kInt, uint64_t(i.value));
        return true;
      }
      case Value::Kind::kReal: {
        double d = v.real();
        uint64_t b;
        std::memcpy(&b, &d, 8);
        last_ = ScalarRef(kReal, b);
        return true;
      }
      case Value::Kind::kDate: {
        double d = v.date().seconds;
        uint64_t b;
        std::memcpy(&b, &d, 8);
        last_ = ScalarRef(kDate, b);
        return true;
      }
      case Value::Kind::kBoolean: last_ = ScalarRef(kBool, v.boolean()); return true;
      case Value::Kind::kData: {
        // Keyed by content, so equal data in different places becomes one object.
        auto [it, inserted] = datas_.try_emplace(std::string_view(v.data().bytes), objects_.size());
        if (inserted) Add(Obj{kData, 0, 0, &v.data().bytes, 0});
        last_ = it->second;
        return true;
      }
      case Value::Kind::kList: {
        const List& l = v.list();
        // The container is added before its children, which is what makes the top value object 0,
        // as the trailer says.
        uint64_t me = Add(Obj{kArray, uint32_t(l.size()), refs_.size(), nullptr, 0});
        if (l.size() > std::numeric_limits<uint32_t>::max()) return false;
        size_t base = refs_.size();
        // The slots are reserved as one block before the recursion, since nested containers append
        // their own blocks behind it. They are addressed by index because that growth can move the
        // vector's storage.
        refs_.resize(base + l.size());
        for (size_t i = 0; i < l.size(); ++i) {
          if (!Flatten(l[i])) return false;
          refs_[base + i] = last_;
        }
        last_ = me;
        return true;
      }
      case Value::Kind::kRecord: {
        const Record& r = v.record();
        size_t n = r.size();
        uint64_t me = Add(Obj{kDict, uint32_t(n), refs_.size(), nullptr, 0});
        size_t base = refs_.size();
        refs_.resize(base + 2 * n);
        size_t i = 0;
        for (const RecordEntry& e : r.entries()) {
          if (e.key.is_descriptor()) return false;
          // Keys fill the first n slots and values the next n: in a record of 2 entries, the
          // second has its key in slot 1 and its value in slot 3.
          refs_[base + i] = StringRef(e.key.text);
          if (!Flatten(e.value)) return false;
          refs_[base + n + i] = last_;
          ++i;
        }
        last_ = me;
        return true;
      }
      default:
        // There is no description here; Serialize searches for the culprit when the error text is
        // empty.
        return false;
    }
  }

  void Length(std::string* out, uint8_t marker, uint64_t n) {
    // Lengths up to 14 fit in the marker's low nibble; 15 announces an integer object with the
    // length. An array of 20 items starts 0xAF 0x10 0x14.
    if (n < 15) {
      out->push_back(char(marker | n));
      return;
    }
    out->push_back(char(marker | 0x0F));
    int b = BytesFor(n);
    out->push_back(char(0x10 | (b == 1 ? 0 : b == 2 ? 1 : b == 4 ? 2 : 3)));
    PutBE(out, n, b);
  }

  void Emit(const Obj& o, std::string* out) {
    switch (o.kind) {
      case kString: {
        const std::u16string& s = *static_cast<const std::u16string*>(o.p);
        // One character from 0x80 up switches the whole string to big-endian UTF-16, whose length
        // counts code units: “é” becomes 0x61 0x00 0xE9.
        bool ascii = true;
        for (char16_t c : s)
          if (c >= 0x80) {
            ascii = false;
            break;
          }
        if (ascii) {
          Length(out, 0x50, s.size());
          size_t at = out->size();
          out->resize(at + s.size());
          char* w = out->data() + at;
          for (char16_t c : s) *w++ = char(c);
        } else {
          Length(out, 0x60, s.size());
          size_t at = out->size();
          out->resize(at + 2 * s.size());
          char* w = out->data() + at;
          for (char16_t c : s) {
            *w++ = char(c >> 8);
            *w++ = char(c & 0xFF);
          }
        }
        return;
      }
      case kInt: {
        int64_t v = int64_t(o.bits);
        // Shorter integers are read as unsigned, so a negative one takes the full 8 bytes: -1 in a
        // single byte would come back as 255.
        if (v < 0) {
          out->push_back(char(0x13));
          PutBE(out, o.bits, 8);
        } else {
          int b = BytesFor(uint64_t(v));
          out->push_back(char(0x10 | (b == 1 ? 0 : b == 2 ? 1 : b == 4 ? 2 : 3)));
          PutBE(out, uint64_t(v), b);
        }
        return;
      }
      case kUInt:  // above INT64_MAX: 16 bytes, the high half zero
        out->push_back(char(0x14));
        PutBE(out, 0, 8);
        PutBE(out, o.bits, 8);
        return;
      case kReal:
        out->push_back(char(0x23));
        PutBE(out, o.bits, 8);
        return;
      case kDate:
        out->push_back(char(0x33));
        PutBE(out, o.bits, 8);
        return;
      case kBool:
        out->push_back(char(o.bits ? 0x09 : 0x08));
        return;
      case kData: {
        const std::string& b = *static_cast<const std::string*>(o.p);
        Length(out, 0x40, b.size());
        out->append(b);
        return;
      }
      case kArray:
      case kDict: {
        Length(out, o.kind == kArray ? 0xA0 : 0xD0, o.count);
        // count is the number of entries, so a dict has twice as many references.
        uint64_t n = o.kind == kArray ? o.count : 2ull * o.count;
        size_t at = out->size();
        out->resize(at + n * size_t(ref_size_));
        char* w = out->data() + at;
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t r = refs_[o.refs_begin + i];
          for (int k = ref_size_ - 1; k >= 0; --k) *w++ = char((r >> (8 * k)) & 0xFF);
        }
        return;
      }
    }
  }

  std::vector<Obj> objects_;
  std::vector<uint64_t> refs_;
  std::unordered_map<std::u16string_view, uint64_t, ViewHash> strings_;
  std::unordered_map<std::string_view, uint64_t> datas_;
  uint64_t bools_[2] = {0, 0};  // object number + 1 of false and true, once written
  uint64_t last_ = 0;
  int ref_size_ = 1;
};

}  // namespace

bool WriteBinary(const Value& v, std::string* out) {
  // The tables and numbers build up inside the writer, so each call needs a fresh one.
  BinaryWriter w;
  return w.Write(v, out);
}

}  // namespace tovrin::plist::internal
