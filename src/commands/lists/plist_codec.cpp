/*
 * Converts values to and from property lists in memory, with two wrappers for whole files.
 * Serialize picks the XML or binary writer and, when a write fails without a message of its own,
 * walks the value again to say where the unwritable part sits. Parse looks at the first bytes and
 * hands the input to the binary reader, to callbacks run by libxml2, or to the old text reader.
 * The three readers share a depth limit and one record builder, so a repeated key means the same
 * in each format. Dates are held as seconds from 2001, which the XML side shifts to and from Unix
 * time.
 */
#include "commands/lists/plist_codec.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scripting/civil_date.h"
#include "scripting/file_read.h"
#include "scripting/file_write.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::plist {
namespace {

// ===================================================================== shared pieces

constexpr double kUnixTo2001 = 978307200.0;


// Indexed by 6-bit values; B64Value is the inverse and must agree with it.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::u16string Describe(const Value& v) {
  if (v.is_missing()) return u"missing value";
  if (v.is_error()) return u"an error value";
  std::string shown = FormatValue(v);
  if (shown.size() > 80) shown = shown.substr(0, 80) + "…";
  if (v.is_file()) return FromUtf8(shown);
  return u"the object " + FromUtf8(shown);
}

// Where the first value that cannot be written sits, as “item 2 of “b” of …”; searched
// only after a write has failed, so that writing keeps no path of its own.
bool FindUnwritable(const Value& v, Format f, int depth, std::u16string* where,
                    std::u16string* what) {
  // The kinds accepted here have to match those of XmlWriter::Value1 and BinaryWriter::Flatten. If
  // a writer refuses something that this search passes, Serialize can only describe the whole
  // value.
  switch (v.kind()) {
    case Value::Kind::kList: {
      const List& l = v.list();
      // The path grows from the inside out as the recursion returns: the innermost list sets “item
      // 2”, and a record above it that holds the list under b extends this to “item 2 of “b””.
      for (size_t i = 0; i < l.size(); ++i)
        if (FindUnwritable(l[i], f, depth + 1, where, what)) {
          *where = (where->empty() ? u"" : *where + u" of ") + u"item " +
                   FromUtf8(std::to_string(i + 1));
          return true;
        }
      return false;
    }
    case Value::Kind::kRecord:
      for (const RecordEntry& e : v.record().entries()) {
        if (e.key.is_descriptor()) {
          *what = u"a record label that is not text";
          return true;
        }
        if (FindUnwritable(e.value, f, depth + 1, where, what)) {
          *where = (where->empty() ? u"" : *where + u" of ") + u"“" + e.key.text + u"”";
          return true;
        }
      }
      return false;
    case Value::Kind::kText: case Value::Kind::kInteger: case Value::Kind::kReal:
    case Value::Kind::kBoolean: case Value::Kind::kDate: case Value::Kind::kData:
      return false;
    default:
      *what = Describe(v);
      return true;
  }
}

// ===================================================================== XML writer

class XmlWriter {
 public:
  // Text is appended to the caller's string as the value is walked, so a failed write leaves a
  // partial document behind; Serialize clears it.
  explicit XmlWriter(std::string* out) : out_(*out) {}

  // False with an empty error means an unwritable kind or label; a set error already holds the
  // full message. Serialize relies on this difference.
  bool Write(const Value& v) {
    out_ +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    if (!Value1(v, 0)) return false;
    out_ += "</plist>\n";
    return true;
  }

  std::u16string error;

 private:
  void Indent(int depth) { out_.append(size_t(depth), '\t'); }

  // Appends escaped UTF-8; false for a character that XML 1.0 cannot hold.
  bool Escaped(std::u16string_view s) {
    const char16_t* p = s.data();
    const char16_t* end = p + s.size();
    while (p < end) {
      char16_t c = *p++;
      if (c < 0x80) {
        switch (c) {
          case '&': out_ += "&amp;"; continue;
          case '<': out_ += "&lt;"; continue;
          case '>': out_ += "&gt;"; continue;
          // Written as a character reference because an XML parser turns a plain carriage return
          // into a line feed on reading.
          case '\r': out_ += "&#13;"; continue;
          case '\t': case '\n': out_ += char(c); continue;
          default:
            // XML 1.0 has no way to hold these, not even as a reference.
            if (c < 0x20) return Refuse(c);
            out_ += char(c);
            continue;
        }
      }
      uint32_t cp = c;
      // A high surrogate needs a low one right after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600; a half on its own is refused.
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (p == end || *p < 0xDC00 || *p > 0xDFFF) return Refuse(c);
        cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(*p++) - 0xDC00);
      } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
        return Refuse(c);
      }
      // UTF-8 by range, two to four bytes. The pair above leaves as F0 9F 98 80.
      if (cp < 0x800) {
        out_ += char(0xC0 | (cp >> 6));
        out_ += char(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out_ += char(0xE0 | (cp >> 12));
        out_ += char(0x80 | ((cp >> 6) & 0x3F));
        out_ += char(0x80 | (cp & 0x3F));
      } else {
        out_ += char(0xF0 | (cp >> 18));
        out_ += char(0x80 | ((cp >> 12) & 0x3F));
        out_ += char(0x80 | ((cp >> 6) & 0x3F));
        out_ += char(0x80 | (cp & 0x3F));
      }
    }
    return true;
  }

  bool Refuse(char16_t c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", unsigned(c));
    error = u"Property list invalid for the XML format: a text contains the character U+" +
            FromUtf8(hex) +
            u", which XML cannot hold (the binary format can).";
    return false;
  }

  // Recursive step: writes one element at the given depth with its own line ending. Every call
  // begins on a fresh line, which is why containers indent their closing tag themselves.
  bool Value1(const Value& v, int depth) {
    Indent(depth);
    switch (v.kind()) {
      case Value::Kind::kText:
        out_ += "<string>";
        if (!Escaped(v.text())) return false;
        out_ += "</string>\n";
        return true;
      case Value::Kind::kInteger: {
        char buf[32];
        const Integer& i = v.integer();
        // An unsigned 64-bit number sits in a signed field, so the width decides how the bits are
        // printed: all ones is 18446744073709551615 when unsigned and -1 otherwise.
        auto r = i.width == IntWidth::kUnsigned64
                     ? std::to_chars(buf, buf + sizeof buf, i.unsigned_value())
                     : std::to_chars(buf, buf + sizeof buf, i.value);
        out_ += "<integer>";
        out_.append(buf, r.ptr);
        out_ += "</integer>\n";
        return true;
      }
      case Value::Kind::kReal: {
        double d = v.real();
        out_ += "<real>";
        // Spelled out by hand in forms that ParseReal takes back: there “+infinity” loses its sign
        // and then matches “infinity”.
        if (std::isnan(d)) {
          out_ += "nan";
        } else if (std::isinf(d)) {
          out_ += d > 0 ? "+infinity" : "-infinity";
        } else {
          char buf[40];
          // The shortest digits that read back as the same double, so nothing is lost.
          auto r = std::to_chars(buf, buf + sizeof buf, d);
          out_.append(buf, r.ptr);
        }
        out_ += "</real>\n";
        return true;
      }
      case Value::Kind::kBoolean:
        out_ += v.boolean() ? "<true/>\n" : "<false/>\n";
        return true;
      case Value::Kind::kDate: {
        // Years 1 to 9999, the four-digit years of the format (readers take no others).
        double s = std::floor(v.date().seconds) + kUnixTo2001;
        constexpr double kYear1 = -62135596800.0, kYear10000 = 253402300800.0;
        // Fractions of a second were dropped by the floor above, which rounds times before 2001
        // downwards too. The negated test sends a NaN to the error as well.
        if (!(s >= kYear1 && s < kYear10000)) {
          error = u"Property list invalid for the XML format: a date lies outside the years 1 "
                  u"to 9999 (the binary format can hold it).";
          return false;
        }
        int64_t secs = int64_t(s);
        // Floored division, since C++ division rounds towards zero. For secs = -1 it gives -((1 +
        // 86399) / 86400) = -1 and a remainder of 86399, which is 23:59:59 on 31 December 1969.
        int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
        int64_t rem = secs - days * 86400;
        int64_t y;
        unsigned m, d;
        CivilFromDays(days, &y, &m, &d);
        char buf[64];
        int n = std::snprintf(buf, sizeof buf, "<date>%04lld-%02u-%02uT%02d:%02d:%02dZ</date>\n",
                              (long long)y, m, d, int(rem / 3600), int(rem / 60 % 60),
                              int(rem % 60));
        out_.append(buf, size_t(n));
        return true;
      }
      case Value::Kind::kData: {
        out_ += "<data>\n";
        const std::string& b = v.data().bytes;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
        size_t n = b.size();
        // Lines of 76 characters (57 bytes), indented like the element.
        for (size_t i = 0; i < n; i += 57) {
          Indent(depth);
          size_t end = std::min(n, i + 57);
          size_t j = i;
          for (; j + 3 <= end; j += 3) {
            uint32_t t = (uint32_t(p[j]) << 16) | (uint32_t(p[j + 1]) << 8) | p[j + 2];
            out_ += kB64[t >> 18];
            out_ += kB64[(t >> 12) & 63];
            out_ += kB64[(t >> 6) & 63];
            out_ += kB64[t & 63];
          }
          // One or two bytes are left. The single byte 0x4D makes t = 0x4D0000, hence the indexes
          // 19 and 16 and the text “TQ==”.
          if (j < end) {
            uint32_t t = uint32_t(p[j]) << 16;
            if (j + 1 < end) t |= uint32_t(p[j + 1]) << 8;
            out_ += kB64[t >> 18];
            out_ += kB64[(t >> 12) & 63];
            out_ += j + 1 < end ? kB64[(t >> 6) & 63] : '=';
            out_ += '=';
          }
          out_ += '\n';
        }
        Indent(depth);
        out_ += "</data>\n";
        return true;
      }
      case Value::Kind::kList: {
        const List& l = v.list();
        if (l.empty()) {
          out_ += "<array/>\n";
          return true;
        }
        out_ += "<array>\n";
        for (const Value& item : l)
          if (!Value1(item, depth + 1)) return false;
        Indent(depth);
        out_ += "</array>\n";
        return true;
      }
      case Value::Kind::kRecord: {
        const Record& r = v.record();
        if (r.empty()) {
          out_ += "<dict/>\n";
          return true;
        }
        out_ += "<dict>\n";
        for (const RecordEntry& e : r.entries()) {
          // No message is set here; Serialize finds the label and words the error.
          if (e.key.is_descriptor()) return false;
          Indent(depth + 1);
          out_ += "<key>";
          if (!Escaped(e.key.text)) return false;
          out_ += "</key>\n";
          if (!Value1(e.value, depth + 1)) return false;
        }
        Indent(depth);
        out_ += "</dict>\n";
        return true;
      }
      default:
        return false;
    }
  }

  std::string& out_;
};

// ===================================================================== binary writer

void PutBE(std::string* out, uint64_t v, int bytes) {
  // Most significant byte first, as the format wants: PutBE(out, 258, 2) writes 01 02.
  for (int i = bytes - 1; i >= 0; --i) out->push_back(char((v >> (8 * i)) & 0xFF));
}

// Only the widths 1, 2, 4 and 8 come back, because integer markers hold the width as a power of
// two: 255 takes 1 byte, 256 takes 2 and 65536 takes 4.
int BytesFor(uint64_t v) {
  if (v < (1ull << 8)) return 1;
  if (v < (1ull << 16)) return 2;
  if (v < (1ull << 32)) return 4;
  return 8;
}

// Works in two passes. Flatten numbers the objects and collects references without writing, so the
// object count is known and the reference width can be fixed; Emit then writes the objects in
// order while their offsets are noted. Objects hold pointers into the source value, which must
// stay alive and unchanged until Write returns. One writer serves one write, as nothing is reset
// between calls.
class BinaryWriter {
 public:
  bool Write(const Value& top, std::string* out) {
    objects_.reserve(1024);
    strings_.reserve(1024);
    if (!Flatten(top)) return false;
    const uint64_t count = objects_.size();
    // References run up to count - 1, so the width for count always fits them.
    ref_size_ = BytesFor(count);
    out->reserve(out->size() + count * 12 + 64);
    out->append("bplist00", 8);
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    for (const Obj& o : objects_) {
      // Offsets are positions in out itself, so they match the format only if out was empty on
      // entry.
      offsets.push_back(out->size());
      Emit(o, out);
    }
    uint64_t table = out->size();
    // Each object offset lies below the table's own, so this width fits them all.
    int off_size = BytesFor(table);
    for (uint64_t off : offsets) PutBE(out, off, off_size);
    // The 32-byte trailer: six zero bytes, the two widths, then count, top object and table
    // position at 8 bytes each. BinaryReader::Read picks the same fields from the end.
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
    // For a new string the map stores objects_.size(), the index that Add is about to use; nothing
    // may be added between these two lines.
    auto [it, inserted] = strings_.try_emplace(std::u16string_view(s), objects_.size());
    if (inserted) Add(Obj{kString, 0, 0, &s, 0});
    return it->second;
  }

  // Numbers and dates are written where they occur: looking each one up costs more than
  // the few bytes sharing would save. Strings (keys above all) and booleans are shared.
  uint64_t ScalarRef(Kind kind, uint64_t bits) {
    if (kind == kBool) {
      // Object numbers are stored plus one, so 0 can mean not written yet even though 0 is a valid
      // object number.
      uint64_t& id = bools_[bits ? 1 : 0];
      if (id == 0) id = Add(Obj{kind, 0, 0, nullptr, bits}) + 1;
      return id - 1;
    }
    return Add(Obj{kind, 0, 0, nullptr, bits});
  }

  // Assigns object numbers depth first; shared strings and scalars are written once.
  // Returns false on something that cannot be written.
  bool Flatten(const Value& v) {
    // The object number comes back through last_. Each nested call overwrites it, so containers
    // keep their own number in me and set last_ again at the end.
    last_ = 0;
    switch (v.kind()) {
      case Value::Kind::kText: last_ = StringRef(v.text()); return true;
      case Value::Kind::kInteger: {
        const Integer& i = v.integer();
        // A negative field with unsigned width stands for a number of 2^63 or more, which needs
        // the 16-byte form.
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
        // Blocks with equal bytes share one object. The map key is a view into the source value.
        auto [it, inserted] = datas_.try_emplace(std::string_view(v.data().bytes), objects_.size());
        if (inserted) Add(Obj{kData, 0, 0, &v.data().bytes, 0});
        last_ = it->second;
        return true;
      }
      case Value::Kind::kList: {
        const List& l = v.list();
        // The container is numbered before its children, which gives the top value number 0.
        uint64_t me = Add(Obj{kArray, uint32_t(l.size()), refs_.size(), nullptr, 0});
        if (l.size() > std::numeric_limits<uint32_t>::max()) return false;
        size_t base = refs_.size();
        // All slots of this list are claimed at once, so they stay adjacent while nested
        // containers append theirs behind. They are addressed by index because refs_ may move as
        // it grows.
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
          // Keys fill the first n slots and values the next n: with three entries, entry 1 uses
          // base + 1 and base + 4.
          refs_[base + i] = StringRef(e.key.text);
          if (!Flatten(e.value)) return false;
          refs_[base + n + i] = last_;
          ++i;
        }
        last_ = me;
        return true;
      }
      default:
        return false;
    }
  }

  void Length(std::string* out, uint8_t marker, uint64_t n) {
    // A length up to 14 fits the marker's low nibble. From 15 on the nibble is F and an integer
    // object follows: an array of 20 starts AF 10 14.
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
        // One byte per character is possible only for pure ASCII; a single other character puts
        // the whole string in UTF-16, and the length then counts 16-bit units, not bytes.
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
        // Shorter integers are read as unsigned, so each negative number takes the full 8 bytes:
        // -1 is 13 and eight FF bytes, while 200 is just 10 C8.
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
      // The same 8 bytes as a real under another marker. No shift is needed, as dates in memory
      // and in the format both count seconds from the start of 2001.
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
        // count holds entries, and a dict has two references for each.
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

// ===================================================================== expansion budget

// Binary object references can share one container many times over; the result copies
// it each time. The budget keeps what a small file can make to a multiple of its size.
struct Budget {
  // For an input of 1000 bytes this allows 500 + 1048576 values and 8000 + 67108864 bytes of text
  // and data. The fixed parts leave small files ample room.
  explicit Budget(size_t input) : nodes(input / 2 + (1u << 20)), bytes(input * 8 + (64u << 20)) {}
  bool Node() { return nodes-- > 0; }
  bool Bytes(uint64_t n) {
    // Compared before subtracting, because bytes is unsigned and would wrap.
    if (n > bytes) return false;
    bytes -= n;
    return true;
  }
  int64_t nodes;
  uint64_t bytes;
};

const char16_t kBudgetError[] =
    u"The binary property list couldn’t be read: its shared objects expand to more values "
    u"than the file can reasonably hold.";

// Records get their entries appended directly; duplicate keys replace the earlier value.
// Large dicts use an index so that reading stays linear.
class RecordBuilder {
 public:
  void Reserve(size_t n) { rec_.mutable_entries().reserve(n); }
  // A repeated key keeps its first position and takes the latest value. Below 24 entries a plain
  // scan finds it; the first call that meets 24 entries builds the index from them, and from then
  // on each new key is entered in it as well.
  void Put(std::u16string key, Value v) {
    auto& entries = rec_.mutable_entries();
    if (entries.size() < 24) {
      for (RecordEntry& e : entries)
        if (!e.key.is_descriptor() && e.key.text == key) {
          e.value = std::move(v);
          return;
        }
    } else {
      if (index_.empty())
        for (size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].key.text, i);
      auto [it, inserted] = index_.try_emplace(key, entries.size());
      if (!inserted) {
        entries[it->second].value = std::move(v);
        return;
      }
    }
    entries.push_back(RecordEntry{RecordKey(std::move(key)), std::move(v)});
  }
  Value Take() { return Value::RecordOf(std::move(rec_)); }

 private:
  Record rec_;
  std::unordered_map<std::u16string, size_t> index_;
};

// ===================================================================== binary reader

class BinaryReader {
 public:
  BinaryReader(std::string_view b) : b_(b), budget_(b.size()) {}

  // Checks the trailer before any object is touched, so that the later arithmetic on count_,
  // table_ and the two widths stays in range. Objects are then read on demand from the top one; an
  // object that nothing refers to is not looked at.
  std::optional<Value> Read(std::u16string* error) {
    error_ = error;
    if (b_.size() < 8 + 32 + 1) return Fail("the file is too short");
    if (b_.substr(0, 8) != "bplist00") {
      return Fail(u"version “" + MacRomanToUtf16(b_.substr(6, 2)) +
                  u"” of the binary format is not supported");
    }
    const unsigned char* t = U(b_.size() - 32);
    off_size_ = t[6];
    ref_size_ = t[7];
    uint64_t count = BE(t + 8, 8), top = BE(t + 16, 8), table = BE(t + 24, 8);
    if (off_size_ < 1 || off_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
      return Fail("the trailer is damaged");
    uint64_t end = b_.size() - 32;
    // At least one object byte has to lie between the 8-byte header and the table.
    if (table < 9 || table > end) return Fail("the offset table lies outside the file");
    // Division instead of count * off_size_, which could overflow. It also bounds the allocation
    // of state_ by the file size.
    if (count == 0 || count > (end - table) / off_size_)
      return Fail("the object count is larger than the file can hold");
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
  // Needs n of at most 8, and the caller must have checked that the bytes exist.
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
    // A3 means 3 entries. AF 11 01 00 means 256, and pos moves on by 3 to the first reference.
    if (nibble != 0x0F) {
      *n = nibble;
      return true;
    }
    if (*pos >= table_) return FailAt(obj, "is cut short");
    uint8_t m = *U(*pos);
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return FailAt(obj, "has a damaged length");
    int bytes = 1 << (m & 0x0F);
    if (*pos + 1 + bytes > table_) return FailAt(obj, "is cut short");
    *n = BE(U(*pos + 1), bytes);
    *pos += 1 + size_t(bytes);
    return true;
  }

  bool Ref(size_t at, uint64_t* r) {
    *r = BE(U(at), ref_size_);
    // Checked here, and for the top object in Read, so Object may index the offset table and
    // state_ without a test of its own.
    if (*r >= count_) return FailB(u"a reference points past the last object");
    return true;
  }

  bool Object(uint64_t obj, int depth, Value* out) {
    // Counted on every visit, not once per object, so a shared container is paid for each time it
    // is expanded.
    if (!budget_.Node()) return OverBudget();
    uint64_t off = BE(U(size_t(table_ + obj * off_size_)), off_size_);
    // Objects live between the header and the offset table. This also keeps the subtraction for
    // avail from wrapping.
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
        if (n == 16) {
          uint64_t high = BE(U(pos), 8), low = BE(U(pos + 8), 8);
          // Two shapes of 16 bytes fit 64 bits: a high half of zeros, where a low half with its
          // top bit set becomes unsigned, and a high half of ones over a negative low half, which
          // is a sign extension.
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
          // A single byte FF is 255. Four bytes 80 00 00 00 give 2147483648, beyond the narrow
          // range, and so a 64-bit width.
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
        // pos never exceeds table_, since Length checks its own bytes, so the subtraction cannot
        // wrap.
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
        // Charged at two bytes a character for both forms, as the text is held in UTF-16 in
        // memory.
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
        // The nibble holds the size less one: 80 has one byte after it, 81 two. The number comes
        // out as a record with the single label CF$UID.
        size_t n = size_t(lo) + 1;
        if (n > 8) return FailAt(obj, "is a UID of an unknown size");
        if (n > avail) return FailAt(obj, "is cut short");
        Record r;
        int64_t uid = int64_t(BE(U(pos), int(n)));
        r.Set(u"CF$UID", Value::Int(uid, uid <= INT32_MAX ? IntWidth::kNarrow : IntWidth::kSigned64));
        *out = Value::RecordOf(std::move(r));
        return true;
      }
      // Arrays, sets and dicts. A set is read like an array and gives a list in stored order.
      case 0xA:
      case 0xC:
      case 0xD: {
        uint64_t n;
        if (!Length(obj, &pos, lo, &n)) return false;
        uint64_t refs = hi == 0xD ? 2 : 1;
        // A dict takes two references an entry. Dividing the room left avoids an overflow in n *
        // refs * ref_size_ and bounds what Array and Dict reserve.
        if (n > (table_ - pos) / (refs * ref_size_))
          return FailAt(obj, "claims more entries than the file holds");
        if (depth >= kMaxPlistDepth)
          return FailB(u"containers nest deeper than " +
                       FromUtf8(std::to_string(kMaxPlistDepth)) + u" levels");
        // Set only while the container is being read, so two siblings may share one object but a
        // path that leads back into itself stops here.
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
      // The item is built in place. l has room for n items from the start and the nested call does
      // not touch it, so the pointer holds.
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
      // The n key references come first, then the n value references: with n = 3, entry 0 uses
      // slots 0 and 3.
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
  uint64_t count_ = 0, table_ = 0;
  std::vector<uint8_t> state_;  // 1 while an object's container is being read
};

// ===================================================================== XML reader

enum class Elem : uint8_t {
  kNone, kPlist, kDict, kArray, kKey, kString, kInteger, kReal, kTrue, kFalse, kDate, kData
};

// The first letter narrows the choice to at most three comparisons. Names are case sensitive, and
// anything unknown gives kNone, which Start reports as an error.
Elem ElemOf(const xmlChar* name) {
  const char* n = reinterpret_cast<const char*>(name);
  switch (n[0]) {
    case 'a': if (!std::strcmp(n, "array")) return Elem::kArray; break;
    case 'd':
      if (!std::strcmp(n, "dict")) return Elem::kDict;
      if (!std::strcmp(n, "date")) return Elem::kDate;
      if (!std::strcmp(n, "data")) return Elem::kData;
      break;
    case 'f': if (!std::strcmp(n, "false")) return Elem::kFalse; break;
    case 'i': if (!std::strcmp(n, "integer")) return Elem::kInteger; break;
    case 'k': if (!std::strcmp(n, "key")) return Elem::kKey; break;
    case 'p': if (!std::strcmp(n, "plist")) return Elem::kPlist; break;
    case 'r': if (!std::strcmp(n, "real")) return Elem::kReal; break;
    case 's': if (!std::strcmp(n, "string")) return Elem::kString; break;
    case 't': if (!std::strcmp(n, "true")) return Elem::kTrue; break;
  }
  return Elem::kNone;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseInteger(std::string_view s, Value* out) {
  s = Trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // “0x” alone stays decimal and fails below, because from_chars stops at the x. The sign is
  // already off, so “-0x10” is read as -16.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t mag;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (neg) {
    // 2^63 is the one magnitude that fits only as a negative; it is handled apart because int64_t
    // cannot hold it before the sign is applied.
    if (mag > (1ull << 63)) return false;
    int64_t v = mag == (1ull << 63) ? INT64_MIN : -int64_t(mag);
    *out = Value::Int(v, v >= INT32_MIN ? IntWidth::kNarrow : IntWidth::kSigned64);
  } else if (mag > uint64_t(INT64_MAX)) {
    *out = Value::Int(int64_t(mag), IntWidth::kUnsigned64);
  } else {
    *out = Value::Int(int64_t(mag), mag <= uint64_t(INT32_MAX) ? IntWidth::kNarrow
                                                                : IntWidth::kSigned64);
  }
  return true;
}

bool ParseReal(std::string_view s, double* out) {
  s = Trim(s);
  std::string lower;
  for (char c : s) lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::string_view l = lower;
  bool neg = false;
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) {
    neg = l[0] == '-';
    l.remove_prefix(1);
  }
  if (l == "nan") {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (l == "inf" || l == "infinity") {
    *out = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // One sign is gone already; without this test “+-5” would pass, as from_chars takes a minus
  // itself.
  if (l.empty() || l[0] == '+' || l[0] == '-') return false;
  double d;
  auto r = std::from_chars(l.data(), l.data() + l.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: an infinity or zero, as strtod gives.
    d = std::strtod(std::string(l).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != l.data() + l.size()) {
    return false;
  }
  *out = neg ? -d : d;
  return true;
}

// YYYY[-MM[-DD[THH[:MM[:SS[.fraction]]]]]][Z], in UTC.
bool ParseDate(std::string_view s, double* out) {
  s = Trim(s);
  size_t i = 0;
  // Reads exactly n digits and moves i only on success. Four digits are the most it is asked for,
  // so x cannot overflow.
  auto digits = [&](size_t n, int* v) {
    if (i + n > s.size()) return false;
    int x = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      x = x * 10 + (c - '0');
    }
    i += n;
    *v = x;
    return true;
  };
  // Parts left out keep these defaults: “2001” means midnight on 1 January.
  int year, mon = 1, day = 1, h = 0, mi = 0, sec = 0;
  double frac = 0;
  if (!digits(4, &year)) return false;
  if (i < s.size() && s[i] == '-') {
    ++i;
    if (!digits(2, &mon)) return false;
    if (i < s.size() && s[i] == '-') {
      ++i;
      if (!digits(2, &day)) return false;
      if (i < s.size() && s[i] == 'T') {
        ++i;
        if (!digits(2, &h)) return false;
        if (i < s.size() && s[i] == ':') {
          ++i;
          if (!digits(2, &mi)) return false;
          if (i < s.size() && s[i] == ':') {
            ++i;
            if (!digits(2, &sec)) return false;
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
              ++i;
              double scale = 0.1;
              size_t start = i;
              // “.25” adds 2 * 0.1 and 5 * 0.01. A point without digits is refused below.
              while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                frac += (s[i] - '0') * scale;
                scale /= 10;
                ++i;
              }
              if (i == start) return false;
            }
          }
        }
      }
    }
  }
  if (i < s.size() && s[i] == 'Z') ++i;
  if (i != s.size()) return false;
  // A second of 60 is let through, as in leap seconds, and simply counts on into the next minute.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 60) return false;
  int64_t days = DaysFromCivil(year, unsigned(mon), unsigned(day));
  // Seconds from 1970, shifted to 2001 below: 2001-01-01T00:00:00Z has 978307200 here and yields
  // 0.
  double unix = double(days) * 86400 + h * 3600 + mi * 60 + sec + frac;
  *out = unix - kUnixTo2001;
  return true;
}

int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Gathers 6 bits a character in acc and takes out a byte whenever 8 are there. “TQ==” gives 19 and
// 16, thus 12 bits: the byte 0x4D leaves with 4 bits over.
bool DecodeBase64(std::string_view s, std::string* out) {
  out->reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, pad = 0;
  for (unsigned char c : s) {
    if (IsSpace(char(c))) continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;  // data after padding
    int v = B64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(char((acc >> bits) & 0xFF));
    }
  }
  // Leftovers of 2 or 4 bits are normal filling; 6 would be a lone character that makes no byte.
  // Padding may be absent altogether.
  return pad <= 2 && bits < 6;
}

// State shared by the libxml2 callbacks. Start opens a frame for a container or marks a leaf,
// Characters collects the leaf's text, and End turns the leaf or frame into a value and passes it
// to Deliver, which stores it in the frame then on top or as the top value. A plist element around
// the value is accepted but not required.
struct XmlState {
  struct Frame {
    Elem elem;
    List list;
    RecordBuilder dict;
    std::u16string key;
    bool has_key = false;
  };

  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<Frame> frames;  // open dicts and arrays
  Elem leaf = Elem::kNone;    // the open scalar element, if any
  bool leaf_empty = false;    // <true/>, <false/>: no text allowed
  std::string text;
  int plist_depth = 0;  // open <plist> elements (0 or 1)
  bool seen_plist = false;
  bool have_top = false;
  Value top;
  std::u16string error;

  void Fail(const std::u16string& why) {
    // Only the first problem is kept, with the line the parser has reached at that moment. Start,
    // End and Characters return at once when error is set, so a callback that still arrives
    // changes nothing.
    if (error.empty()) {
      error = u"The property list couldn’t be read: " + why + u" (line " +
              FromUtf8(std::to_string(xmlSAX2GetLineNumber(ctxt))) + u").";
    }
    xmlStopParser(ctxt);
  }
  void Fail(const char* why) { Fail(FromUtf8(why)); }

  void Deliver(Value v, bool is_key) {
    if (frames.empty()) {
      if (is_key) return Fail("a key stands outside a dict");
      if (have_top) return Fail("the property list holds more than one top-level value");
      top = std::move(v);
      have_top = true;
      return;
    }
    Frame& f = frames.back();
    if (f.elem == Elem::kArray) {
      if (is_key) return Fail("a key stands inside an array");
      f.list.push_back(std::move(v));
      return;
    }
    if (is_key) {
      // Key and value have to alternate, and has_key is what enforces it; a key left over at the
      // end is caught in End.
      if (f.has_key) return Fail("a dict holds two keys in a row");
      f.key = std::move(v.text());
      f.has_key = true;
      return;
    }
    if (!f.has_key) return Fail("a value in a dict has no key");
    f.dict.Put(std::move(f.key), std::move(v));
    // A moved-from string has no specified content, so it is emptied for the next key.
    f.key.clear();
    f.has_key = false;
  }

  static void Start(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int, int, const xmlChar**) {
    auto* s = static_cast<XmlState*>(ctx);
    if (!s->error.empty()) return;
    Elem e = ElemOf(name);
    if (s->leaf != Elem::kNone)
      return s->Fail(u"an element stands inside <" + FromUtf8(ElemName(s->leaf)) + u">");
    switch (e) {
      case Elem::kNone:
        return s->Fail(u"unknown element <" + FromUtf8(reinterpret_cast<const char*>(name)) + u">");
      case Elem::kPlist:
        if (s->seen_plist || !s->frames.empty() || s->have_top)
          return s->Fail("a <plist> element stands inside the property list");
        s->seen_plist = true;
        ++s->plist_depth;
        return;
      case Elem::kDict:
      case Elem::kArray:
        if (int(s->frames.size()) >= kMaxPlistDepth)
          return s->Fail(u"containers nest deeper than " +
                         FromUtf8(std::to_string(kMaxPlistDepth)) + u" levels");
        s->frames.emplace_back();
        s->frames.back().elem = e;
        return;
      default:
        s->leaf = e;
        s->leaf_empty = e == Elem::kTrue || e == Elem::kFalse;
        s->text.clear();
        return;
    }
  }

  static const char* ElemName(Elem e) {
    switch (e) {
      case Elem::kKey: return "key";
      case Elem::kString: return "string";
      case Elem::kInteger: return "integer";
      case Elem::kReal: return "real";
      case Elem::kTrue: return "true";
      case Elem::kFalse: return "false";
      case Elem::kDate: return "date";
      case Elem::kData: return "data";
      default: return "?";
    }
  }

  static void End(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* s = static_cast<XmlState*>(ctx);
    if (!s->error.empty()) return;
    if (s->leaf != Elem::kNone) {
      Elem e = s->leaf;
      // Cleared before the value is made, so the next element is not taken for a child of this
      // one.
      s->leaf = Elem::kNone;
      Value v;
      switch (e) {
        case Elem::kKey:
        case Elem::kString: {
          std::u16string t;
          if (!Utf8ToUtf16(s->text, &t)) return s->Fail("a text is not valid UTF-8");
          v = Value::Text(std::move(t));
          break;
        }
        case Elem::kInteger:
          if (!ParseInteger(s->text, &v))
            return s->Fail(u"“" + FromUtf8(std::string(Trim(s->text)).substr(0, 40)) +
                           u"” is not an integer of at most 64 bits");
          break;
        case Elem::kReal: {
          double d;
          if (!ParseReal(s->text, &d))
            return s->Fail(u"“" + FromUtf8(std::string(Trim(s->text)).substr(0, 40)) +
                           u"” is not a real number");
          v = Value::Real(d);
          break;
        }
        case Elem::kTrue: v = Value::Boolean(true); break;
        case Elem::kFalse: v = Value::Boolean(false); break;
        case Elem::kDate: {
          double d;
          if (!ParseDate(s->text, &d))
            return s->Fail(u"“" + FromUtf8(std::string(Trim(s->text)).substr(0, 40)) +
                           u"” is not a date");
          v = Value::DateAt(d);
          break;
        }
        case Elem::kData: {
          std::string bytes;
          if (!DecodeBase64(s->text, &bytes)) return s->Fail("a <data> element is not valid base64");
          v = Value::Bytes(std::move(bytes));
          break;
        }
        default: break;
      }
      s->text.clear();
      s->Deliver(std::move(v), e == Elem::kKey);
      return;
    }
    // No leaf is open, so the end tag belongs to the innermost container, or to the plist element
    // when no frame is left. libxml2 sees to the matching of names.
    if (!s->frames.empty()) {
      XmlState::Frame f = std::move(s->frames.back());
      // Popped before Deliver runs, because Deliver puts the value into the frame on top, which
      // must by then be the parent.
      s->frames.pop_back();
      if (f.elem == Elem::kDict) {
        if (f.has_key) return s->Fail("a key in a dict has no value");
        s->Deliver(f.dict.Take(), false);
      } else {
        s->Deliver(Value::ListOf(std::move(f.list)), false);
      }
      return;
    }
    if (s->plist_depth > 0) --s->plist_depth;
  }

  static void Characters(void* ctx, const xmlChar* ch, int len) {
    auto* s = static_cast<XmlState*>(ctx);
    if (!s->error.empty()) return;
    const char* c = reinterpret_cast<const char*>(ch);
    // The parser may hand over one text in several pieces, so they are joined here and converted
    // in End.
    if (s->leaf != Elem::kNone && !s->leaf_empty) {
      s->text.append(c, size_t(len));
      return;
    }
    // Between elements, and inside true and false elements, only white space may stand.
    for (int i = 0; i < len; ++i)
      if (!IsSpace(c[i])) return s->Fail("text stands outside a value element");
  }

  // Without a handler a reference to an entity could drop out of a text unnoticed.
  static void Reference(void* ctx, const xmlChar* name) {
    auto* s = static_cast<XmlState*>(ctx);
    s->Fail(u"the entity “&" + FromUtf8(reinterpret_cast<const char*>(name)) +
            u";” is not defined");
  }

  static void EntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*,
                         xmlChar*) {
    static_cast<XmlState*>(ctx)->Fail("the document declares entities, which a property list "
                                      "may not");
  }

  // Keeps libxml2 from printing the error itself; the last one stays in the context, where
  // ParseXml picks it up.
  static void Silent(void*, xmlErrorPtr) {}
};

// Runs one document through the XmlState callbacks; no tree is built. state must outlive
// xmlParseDocument, as the context holds a plain pointer to it.
std::optional<Value> ParseXml(std::string_view bytes, std::u16string* error) {
  static std::once_flag once;
  // libxml2 wants its global set-up done once before it is used from several threads.
  std::call_once(once, [] { xmlInitParser(); });
  if (bytes.size() > size_t(INT32_MAX)) {
    *error = u"The property list couldn’t be read: the file is too large.";
    return std::nullopt;
  }
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), int(bytes.size()));
  if (!ctxt) {
    *error = u"The property list couldn’t be read: out of memory.";
    return std::nullopt;
  }
  // No network, no external DTD, no entity substitution; HUGE lifts the 10 MB limit on
  // one text (large <data>), which is safe because entity declarations are refused.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_HUGE);
  XmlState state;
  state.ctxt = ctxt;
  xmlSAXHandler* sax = ctxt->sax;
  // Drops the default handlers, which would build a document tree. The magic number below marks
  // the table as SAX2; without it the startElementNs, endElementNs and serror entries would be
  // ignored.
  std::memset(sax, 0, sizeof *sax);
  sax->initialized = XML_SAX2_MAGIC;
  sax->startElementNs = XmlState::Start;
  sax->endElementNs = XmlState::End;
  sax->characters = XmlState::Characters;
  sax->cdataBlock = XmlState::Characters;
  sax->reference = XmlState::Reference;
  sax->entityDecl = XmlState::EntityDecl;
  sax->serror = XmlState::Silent;
  ctxt->userData = &state;
  int rc = xmlParseDocument(ctxt);
  bool well_formed = ctxt->wellFormed;
  std::u16string xml_error;
  // Copied now, because the message belongs to the context that is freed below.
  if (ctxt->lastError.message) {
    std::string m = ctxt->lastError.message;
    while (!m.empty() && IsSpace(m.back())) m.pop_back();
    for (char& c : m)
      if (c == '\n') c = ' ';
    xml_error = u"The property list couldn’t be read: " + FromUtf8(m) + u" (line " +
                FromUtf8(std::to_string(ctxt->lastError.line)) + u").";
  }
  xmlFreeDoc(ctxt->myDoc);
  xmlFreeParserCtxt(ctxt);
  // A callback's own message is more exact than that of libxml2 and wins. Only without one does
  // the parser's verdict count.
  if (!state.error.empty()) {
    *error = std::move(state.error);
    return std::nullopt;
  }
  if (rc != 0 || !well_formed) {
    *error = xml_error.empty() ? u"The property list couldn’t be read: the XML is not well formed."
                               : xml_error;
    return std::nullopt;
  }
  if (!state.have_top) {
    *error = u"The property list couldn’t be read: it holds no value.";
    return std::nullopt;
  }
  return std::move(state.top);
}

// ===================================================================== OpenStep reader

// The old text format that property list readers also accept: { key = value; }, ( a, b ),
// "quoted" or bare strings, <0a0b> data, // and /* */ comments, and a top level of
// key = value; pairs without braces (a strings file). Every scalar is a string.
class OpenStepReader {
 public:
  explicit OpenStepReader(std::u16string text) : t_(std::move(text)) {}

  // A first value followed by an equals sign was really the first key of a strings file, so the
  // text is read again from the start as entries. “a = b;” thus gives a record with the label a,
  // while “a” alone gives the text a.
  std::optional<Value> Read(std::u16string* error) {
    Value v;
    Skip();
    if (failed_) return Done(error);
    if (i_ == t_.size()) {
      Fail(u"it holds no value");
      return Done(error);
    }
    size_t start = i_;
    if (!Parse(0, &v)) return Done(error);
    Skip();
    if (!failed_ && i_ < t_.size() && t_[i_] == u'=' && v.is_text()) {
      // A strings file: the whole text is the inside of a dict.
      i_ = start;
      if (!Entries(0, /*braced=*/false, &v)) return Done(error);
    } else if (!failed_ && i_ < t_.size()) {
      Fail(u"there is more after the top-level value");
    }
    if (failed_) return Done(error);
    return v;
  }

 private:
  std::optional<Value> Done(std::u16string* error) {
    *error = error_;
    return std::nullopt;
  }

  bool Fail(const std::u16string& why) {
    if (!failed_) {
      int line = 1;
      // The line is counted only now, up to i_, so i_ must still point at the trouble when Fail is
      // called. Later calls change nothing and just return false.
      for (size_t k = 0; k < i_ && k < t_.size(); ++k) line += t_[k] == u'\n';
      error_ = u"The property list couldn’t be read: " + why + u" (line " +
               FromUtf8(std::to_string(line)) + u").";
      failed_ = true;
    }
    return false;
  }

  // Skips white space and both kinds of comment. It returns nothing, so callers test failed_, or
  // rely on a later Fail leaving the first message in place.
  void Skip() {
    while (i_ < t_.size()) {
      char16_t c = t_[i_];
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') {
        ++i_;
      } else if (c == u'/' && i_ + 1 < t_.size() && t_[i_ + 1] == u'/') {
        while (i_ < t_.size() && t_[i_] != u'\n') ++i_;
      } else if (c == u'/' && i_ + 1 < t_.size() && t_[i_ + 1] == u'*') {
        size_t end = t_.find(u"*/", i_ + 2);
        if (end == std::u16string::npos) {
          // Called before i_ moves, to report the line on which the comment opens.
          Fail(u"a comment is not closed");
          i_ = t_.size();
          return;
        }
        i_ = end + 2;
      } else {
        return;
      }
    }
  }

  // The slash counts as bare, so “a//b” is one string; two slashes start a comment only where Skip
  // is looking, between tokens.
  static bool Bare(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
  }

  static int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  bool String(Value* out) {
    if (i_ >= t_.size()) return Fail(u"a value is missing at the end");
    char16_t q = t_[i_];
    if (q != u'"' && q != u'\'') {
      size_t start = i_;
      while (i_ < t_.size() && Bare(t_[i_])) ++i_;
      if (i_ == start)
        return Fail(u"the character “" + std::u16string(1, t_[i_]) + u"” cannot start a value");
      *out = Value::Text(t_.substr(start, i_ - start));
      return true;
    }
    ++i_;
    std::u16string s;
    for (;;) {
      if (i_ >= t_.size()) return Fail(u"a quoted string is not closed");
      char16_t c = t_[i_++];
      if (c == q) break;
      if (c != u'\\') {
        s += c;
        continue;
      }
      if (i_ >= t_.size()) return Fail(u"a quoted string is not closed");
      char16_t e = t_[i_++];
      switch (e) {
        case u'a': s += u'\a'; break;
        case u'b': s += u'\b'; break;
        case u'f': s += u'\f'; break;
        case u'n': s += u'\n'; break;
        case u'r': s += u'\r'; break;
        case u't': s += u'\t'; break;
        case u'v': s += u'\v'; break;
        case u'U': {
          // Up to four digits make one UTF-16 unit, so a character beyond FFFF needs two such
          // escapes in a row.
          unsigned v = 0;
          int n = 0;
          while (n < 4 && i_ < t_.size() && Hex(t_[i_]) >= 0) v = v * 16 + unsigned(Hex(t_[i_++])), ++n;
          if (n == 0) return Fail(u"\\U is not followed by hexadecimal digits");
          s += char16_t(v);
          break;
        }
        default:
          if (e >= u'0' && e <= u'7') {
            // Up to three octal digits: “\101” is 1 * 64 + 0 * 8 + 1 = 65, the letter A. Values
            // over 255 are cut to 8 bits.
            unsigned v = unsigned(e - u'0');
            for (int n = 1; n < 3 && i_ < t_.size() && t_[i_] >= u'0' && t_[i_] <= u'7'; ++n)
              v = v * 8 + unsigned(t_[i_++] - u'0');
            s += char16_t(v & 0xFF);
          } else {
            s += e;  // \\ \" \' and anything else stand for themselves
          }
      }
    }
    *out = Value::Text(std::move(s));
    return true;
  }

  // Reads key and value pairs up to the closing brace, or to the end of the text when braced is
  // false. The opening brace has been passed already.
  bool Entries(int depth, bool braced, Value* out) {
    RecordBuilder rb;
    for (;;) {
      Skip();
      if (failed_) return false;
      if (braced && i_ < t_.size() && t_[i_] == u'}') {
        ++i_;
        break;
      }
      if (i_ >= t_.size()) {
        if (braced) return Fail(u"a dict is not closed");
        break;
      }
      Value key;
      // Keys go through String, not Parse, so a container or data can never be a key.
      if (!String(&key)) return false;
      Skip();
      if (i_ >= t_.size() || t_[i_] != u'=') return Fail(u"a key is not followed by “=”");
      ++i_;
      Skip();
      Value v;
      if (!Parse(depth + 1, &v)) return false;
      rb.Put(std::move(key.text()), std::move(v));
      Skip();
      // In braces the last entry may go without its semicolon; in a strings file every entry needs
      // one.
      if (i_ < t_.size() && t_[i_] == u';') {
        ++i_;
      } else if (!(braced && i_ < t_.size() && t_[i_] == u'}')) {
        return Fail(u"an entry is not followed by “;”");
      }
    }
    *out = rb.Take();
    return true;
  }

  // Expects white space to be skipped already. The first character picks the kind of value;
  // whatever is not a dict, array or data goes to String, so numbers and dates come out as texts.
  bool Parse(int depth, Value* out) {
    if (failed_) return false;
    if (i_ >= t_.size()) return Fail(u"a value is missing at the end");
    char16_t c = t_[i_];
    if (c == u'{' || c == u'(') {
      if (depth >= kMaxPlistDepth)
        return Fail(u"containers nest deeper than " + FromUtf8(std::to_string(kMaxPlistDepth)) +
                    u" levels");
      ++i_;
      if (c == u'{') return Entries(depth, true, out);
      List l;
      for (;;) {
        Skip();
        if (failed_) return false;
        // Tested at the start of each round, so “()” is empty and “(a, )” holds one item: a
        // trailing comma is allowed.
        if (i_ < t_.size() && t_[i_] == u')') {
          ++i_;
          break;
        }
        Value v;
        if (!Parse(depth + 1, &v)) return false;
        l.push_back(std::move(v));
        Skip();
        if (i_ < t_.size() && t_[i_] == u',') {
          ++i_;
        } else if (!(i_ < t_.size() && t_[i_] == u')')) {
          return Fail(i_ >= t_.size() ? u"an array is not closed"
                                      : u"array items are not separated by “,”");
        }
      }
      *out = Value::ListOf(std::move(l));
      return true;
    }
    if (c == u'<') {
      ++i_;
      std::string bytes;
      // Holds the first digit of a byte until the second arrives, -1 when none is waiting. White
      // space may split a pair, and the digits 0fb7 give the bytes 0F and B7.
      int high = -1;
      for (;;) {
        if (i_ >= t_.size()) return Fail(u"a <data> value is not closed");
        char16_t d = t_[i_++];
        if (d == u'>') break;
        if (d == u' ' || d == u'\t' || d == u'\n' || d == u'\r') continue;
        int h = Hex(d);
        if (h < 0) return Fail(u"a <data> value holds something other than hexadecimal digits");
        if (high < 0) {
          high = h;
        } else {
          bytes += char(high * 16 + h);
          high = -1;
        }
      }
      if (high >= 0) return Fail(u"a <data> value has an odd number of digits");
      *out = Value::Bytes(std::move(bytes));
      return true;
    }
    return String(out);
  }

  std::u16string t_;
  size_t i_ = 0;
  bool failed_ = false;
  std::u16string error_;
};

}  // namespace

// The version digits are left out, so that another version reaches BinaryReader and gets its own
// message.
bool LooksBinary(std::string_view bytes) { return bytes.substr(0, 6) == "bplist"; }

bool Serialize(const Value& v, Format format, std::string* out, std::u16string* error) {
  bool ok;
  std::u16string why;
  if (format == Format::kXml) {
    XmlWriter w(out);
    ok = w.Write(v);
    why = std::move(w.error);
  } else {
    BinaryWriter w;
    ok = w.Write(v, out);
  }
  if (ok) return true;
  out->clear();
  // The writer gave no message, so the value is searched for the culprit. For a missing value as
  // second item of a list, what becomes “missing value” and where becomes “item 2”.
  if (why.empty()) {
    std::u16string where, what;
    FindUnwritable(v, format, 0, &where, &what);
    if (what.empty()) what = Describe(v);
    why = u"Property list invalid for format: property lists cannot contain " + what;
    if (!where.empty()) why += u" (at " + where + u")";
    why += u".";
  }
  *error = std::move(why);
  return false;
}

std::optional<Value> Parse(std::string_view bytes, std::u16string* error) {
  if (LooksBinary(bytes)) return BinaryReader(bytes).Read(error);
  // XML, after an optional byte-order mark and white space; libxml2 works out the
  // encoding itself (UTF-8, UTF-16 with a mark, or a declared one).
  std::string_view s = bytes;
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  // The mark is tested before white space is stripped. s serves only to tell the format; ParseXml
  // gets the untouched bytes, since libxml2 uses the mark to find the encoding.
  bool utf16 = s.substr(0, 2) == "\xFE\xFF" || s.substr(0, 2) == "\xFF\xFE";
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  if (utf16 || (!s.empty() && s.front() == '<')) return ParseXml(bytes, error);
  // Anything else can only be the old text format, in UTF-8.
  std::u16string text;
  if (!Utf8ToUtf16(s, &text)) {
    *error = u"The data couldn’t be read because it isn’t in the correct format: it is no XML "
             u"or binary property list, and no text property list in UTF-8 either.";
    return std::nullopt;
  }
  return OpenStepReader(std::move(text)).Read(error);
}

}  // namespace tovrin::plist

// ===================================================================== files

namespace tovrin::plist {
namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::u16string* error) {
  std::string bytes;
  int err = ReadFileBytes(path, &bytes, kMaxPlistFileSize);
  // Any nonzero result is an error number. This one is singled out because its message names the
  // limit, which the shift by 20 turns from bytes into megabytes.
  if (err == EFBIG) {
    *error = FromUtf8("The file “" + BaseName(path) + "” couldn’t be opened: it is larger than " +
                      std::to_string(kMaxPlistFileSize >> 20) + " MB.");
    return std::nullopt;
  }
  if (err) {
    *error = FromUtf8(CouldNotOpenMessage(path, err));
    return std::nullopt;
  }
  return bytes;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::u16string* error) {
  // The qualifier is needed: this function has the same name, and a plain call would find it
  // first. Zero means success.
  if (int err = tovrin::WriteFileAtomically(path, bytes)) {
    *error = FromUtf8(CouldNotSaveMessage(path, err));
    return false;
  }
  return true;
}

}  // namespace tovrin::plist
