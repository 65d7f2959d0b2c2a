/*
 * Turns the bytes of a binary property list into a Value by following object numbers from the top
 * object. Read checks the trailer first and sets the field widths, the object count and the table
 * position, which the other methods rely on. Object then looks up an object's offset, decodes its
 * marker and, for containers, goes through Array or Dict, which call Object again for each child.
 * The start of the offset table serves as the end of the object area in the length checks. A
 * budget and a per-object flag bound the work when containers are shared or refer back to
 * themselves.
 */
#include "formats/plist/plist_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "scripting/text.h"

namespace tovrin::plist::internal {
namespace {

class BinaryReader {
 public:
  // Only a view of the bytes is kept, so the caller's buffer must outlive the reader.
  BinaryReader(std::string_view b) : b_(b), budget_(b.size()) {}

  std::optional<Value> Read(std::u16string* error) {
    error_ = error;
    // Header, trailer and one more byte make 41; from here on, subtracting 32 from the size cannot
    // wrap and the version bytes exist.
    if (b_.size() < 8 + 32 + 1) return Fail("the file is too short");
    if (b_.substr(0, 8) != "bplist00") {
      return Fail(u"version “" + MacRomanToUtf16(b_.substr(6, 2)) +
                  u"” of the binary format is not supported");
    }
    const unsigned char* t = U(b_.size() - 32);
    off_size_ = t[6];
    ref_size_ = t[7];
    uint64_t count = BE(t + 8, 8), top = BE(t + 16, 8), table = BE(t + 24, 8);
    // A width of zero would divide by zero in the count check below, and more than 8 bytes would
    // not fit the 64-bit result of BE.
    if (off_size_ < 1 || off_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
      return Fail("the trailer is damaged");
    uint64_t end = b_.size() - 32;
    if (table < 9 || table > end) return Fail("the offset table lies outside the file");
    // Dividing avoids the overflow that count * off_size_ could have. With 12 bytes between table
    // and trailer and 2-byte offsets, at most 6 objects pass. This also bounds the size of state_.
    if (count == 0 || count > (end - table) / off_size_)
      return Fail("the object count is larger than the file can hold");
    // Object expects a number below count_; this check ensures it for the top object, and Ref does
    // so for the children.
    if (top >= count) return Fail("the top object does not exist");
    count_ = count;
    table_ = table;
    state_.assign(count, 0);
    Value v;
    if (!Object(top, 0, &v)) return std::nullopt;
    return v;
  }

 private:
  const unsigned char* U(size_t at) const {
    return reinterpret_cast<const unsigned char*>(b_.data()) + at;
  }
  // Big-endian, most significant byte first: 0x01 0x2C gives 300. With n above 8 the leading bytes
  // would be shifted out.
  static uint64_t BE(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }

  bool FailB(const std::u16string& what) {
    *error_ = u"The binary property list couldn’t be read: " + what + u".";
    return false;
  }
  std::nullopt_t Fail(const std::u16string& what) {
    FailB(what);
    return std::nullopt;
  }
  std::nullopt_t Fail(const char* what) { return Fail(FromUtf8(what)); }
  bool OverBudget() {
    *error_ = kBudgetError;
    return false;
  }
  bool FailAt(uint64_t obj, const char* what) {
    return FailB(u"object " + FromUtf8(std::to_string(obj)) + u" " + FromUtf8(what));
  }

  // A length that follows a marker: the low nibble, or an integer object after it.
  bool Length(uint64_t obj, size_t* pos, uint8_t nibble, uint64_t* n) {
    if (nibble != 0x0F) {
      *n = nibble;
      return true;
    }
    // On entry pos is just past the marker; on success it is moved past the length too. The bytes
    // 0x5F 0x10 0x14 mean a text of 20 characters whose content starts two bytes further on.
    if (*pos >= table_) return FailAt(obj, "is cut short");
    uint8_t m = *U(*pos);
    // Accepts markers 0x10 to 0x13, that is integers of 1, 2, 4 or 8 bytes.
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return FailAt(obj, "has a damaged length");
    int bytes = 1 << (m & 0x0F);
    if (*pos + 1 + bytes > table_) return FailAt(obj, "is cut short");
    *n = BE(U(*pos + 1), bytes);
    *pos += 1 + size_t(bytes);
    return true;
  }

  // Checks the number read, not the position: the caller has already made sure that the whole
  // block of references ends before the table.
  bool Ref(size_t at, uint64_t* r) {
    *r = BE(U(at), ref_size_);
    if (*r >= count_) return FailB(u"a reference points past the last object");
    return true;
  }

  bool Object(uint64_t obj, int depth, Value* out) {
    // Charged per visit, not per object, so a container referenced twice costs its contents twice,
    // just as the result holds them twice.
    if (!budget_.Node()) return OverBudget();
    uint64_t off = BE(U(size_t(table_ + obj * off_size_)), off_size_);
    // Leaves at least the marker byte to read between the header and the offset table.
    if (off < 8 || off >= table_) return FailAt(obj, "lies outside the file");
    size_t pos = size_t(off);
    uint8_t marker = *U(pos++);
    uint8_t hi = marker >> 4, lo = marker & 0x0F;
    size_t avail = size_t(table_) - pos;
    switch (hi) {
      case 0x0:
        if (lo == 0x8 || lo == 0x9) {
          *out = Value::Boolean(lo == 0x9);
          return true;
        }
        if (lo == 0x0) {
          *out = Value::MissingValue();
          return true;
        }
        return FailAt(obj, "has an unknown type");
      case 0x1: {
        if (lo > 4) return FailAt(obj, "is an integer of an unknown size");
        size_t n = size_t(1) << lo;
        if (n > avail) return FailAt(obj, "is cut short");
        // A 16-byte integer is accepted if 64 bits can hold it. With a zero high half it is
        // non-negative; 2^63 then keeps its bits as a negative int64_t marked kUnsigned64. A high
        // half of all ones is a plain sign extension if the low half is negative too.
        if (n == 16) {
          uint64_t high = BE(U(pos), 8), low = BE(U(pos + 8), 8);
          if (high == 0) {
            *out = Value::Int(int64_t(low), int64_t(low) < 0 ? IntWidth::kUnsigned64
                                                              : IntWidth::kSigned64);
          } else if (high == ~0ull && int64_t(low) < 0) {
            *out = Value::Int(int64_t(low), IntWidth::kSigned64);
          } else {
            return FailAt(obj, "is an integer beyond 64 bits");
          }
        } else {
          // 1, 2 and 4 bytes are unsigned, 8 bytes signed.
          uint64_t raw = BE(U(pos), int(n));
          int64_t v = int64_t(raw);
          *out = Value::Int(v, v >= INT32_MIN && v <= INT32_MAX ? IntWidth::kNarrow
                                                                 : IntWidth::kSigned64);
        }
        return true;
      }
      case 0x2: {
        if (lo == 2) {
          if (avail < 4) return FailAt(obj, "is cut short");
          uint32_t raw = uint32_t(BE(U(pos), 4));
          float f;
          std::memcpy(&f, &raw, 4);
          *out = Value::Real(f);
          return true;
        }
        if (lo == 3) {
          if (avail < 8) return FailAt(obj, "is cut short");
          uint64_t raw = BE(U(pos), 8);
          double d;
          std::memcpy(&d, &raw, 8);
          *out = Value::Real(d);
          return true;
        }
        return FailAt(obj, "is a real of an unknown size");
      }
      case 0x3: {
        if (lo != 3) return FailAt(obj, "is a date of an unknown size");
        if (avail < 8) return FailAt(obj, "is cut short");
        uint64_t raw = BE(U(pos), 8);
        double d;
        std::memcpy(&d, &raw, 8);
        if (!std::isfinite(d)) return FailAt(obj, "is a date that is not a finite number");
        *out = Value::DateAt(d);
        return true;
      }
      case 0x4: {
        uint64_t n;
        if (!Length(obj, &pos, lo, &n)) return false;
        // Length has moved pos, so the room is computed again here instead of using avail. It
        // never leaves pos beyond table_, so the subtraction cannot wrap.
        if (n > table_ - pos) return FailAt(obj, "claims more data than the file holds");
        if (!budget_.Bytes(n)) return OverBudget();
        *out = Value::Bytes(std::string(b_.substr(pos, size_t(n))));
        return true;
      }
      case 0x5:
      case 0x6: {
        uint64_t n;
        if (!Length(obj, &pos, lo, &n)) return false;
        uint64_t width = hi == 0x5 ? 1 : 2;
        if (n > (table_ - pos) / width) return FailAt(obj, "claims more text than the file holds");
        // Text is charged at two bytes per character even when stored as one, because the result
        // is UTF-16. The check above bounds n by the file size, so doubling it cannot overflow.
        if (!budget_.Bytes(n * 2)) return OverBudget();
        std::u16string s(size_t(n), u'\0');
        const unsigned char* p = U(pos);
        if (hi == 0x5) {
          // ASCII by the format; other bytes are read as Latin-1 rather than refused.
          for (size_t i = 0; i < n; ++i) s[i] = char16_t(p[i]);
        } else {
          for (size_t i = 0; i < n; ++i) s[i] = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
        }
        *out = Value::Text(std::move(s));
        return true;
      }
      case 0x8: {
        // The nibble holds the byte count less one: 0x81 0x01 0x02 is a two-byte UID of 258.
        size_t n = size_t(lo) + 1;
        if (n > 8) return FailAt(obj, "is a UID of an unknown size");
        if (n > avail) return FailAt(obj, "is cut short");
        Record r;
        int64_t uid = int64_t(BE(U(pos), int(n)));
        r.Set(u"CF$UID", Value::Int(uid, uid <= INT32_MAX ? IntWidth::kNarrow : IntWidth::kSigned64));
        *out = Value::RecordOf(std::move(r));
        return true;
      }
      case 0xA:
      case 0xC:
      case 0xD: {
        uint64_t n;
        if (!Length(obj, &pos, lo, &n)) return false;
        // A dict entry takes two references, a key and a value. With 10 bytes left and 1-byte
        // references, a dict can have 5 entries and an array 10.
        uint64_t refs = hi == 0xD ? 2 : 1;
        if (n > (table_ - pos) / (refs * ref_size_))
          return FailAt(obj, "claims more entries than the file holds");
        if (depth >= kMaxPlistDepth)
          return FailB(u"containers nest deeper than " +
                       FromUtf8(std::to_string(kMaxPlistDepth)) + u" levels");
        // The flag is set only while the container is on the current path. Meeting it again then
        // means a cycle, whereas a container shared by two siblings has been cleared in between
        // and is simply read again.
        if (state_[obj]) return FailAt(obj, "contains itself");
        state_[obj] = 1;
        bool ok = hi == 0xD ? Dict(obj, pos, size_t(n), depth, out)
                            : Array(pos, size_t(n), depth, out);
        state_[obj] = 0;
        return ok;
      }
      default:
        return FailAt(obj, "has an unknown type");
    }
  }

  bool Array(size_t pos, size_t n, int depth, Value* out) {
    List l;
    l.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      uint64_t r;
      if (!Ref(pos + i * ref_size_, &r)) return false;
      // The child is decoded straight into its slot. The recursion adds to other lists, not to l,
      // so the address stays valid.
      l.emplace_back();
      if (!Object(r, depth + 1, &l.back())) return false;
    }
    *out = Value::ListOf(std::move(l));
    return true;
  }

  bool Dict(uint64_t obj, size_t pos, size_t n, int depth, Value* out) {
    RecordBuilder rb;
    rb.Reserve(n);
    for (size_t i = 0; i < n; ++i) {
      uint64_t kr, vr;
      // The key references come first as a block, then the value references. With n = 3 and 1-byte
      // references, entry 1 has its key at pos + 1 and its value at pos + 4.
      if (!Ref(pos + i * ref_size_, &kr) || !Ref(pos + (n + i) * ref_size_, &vr)) return false;
      Value key;
      if (!Object(kr, depth + 1, &key)) return false;
      if (!key.is_text()) return FailAt(obj, "has a key that is not a string");
      Value v;
      if (!Object(vr, depth + 1, &v)) return false;
      rb.Put(std::move(key.text()), std::move(v));
    }
    *out = rb.Take();
    return true;
  }

  std::string_view b_;
  Budget budget_;
  std::u16string* error_ = nullptr;
  int off_size_ = 0, ref_size_ = 0;
  // table_ is both where the offsets start and where object data must end.
  uint64_t count_ = 0, table_ = 0;
  std::vector<uint8_t> state_;  // 1 while an object's container is being read
};

}  // namespace

std::optional<Value> ReadBinary(std::string_view bytes, std::u16string* error) {
  return BinaryReader(bytes).Read(error);
}

}  // namespace tovrin::plist::internal
