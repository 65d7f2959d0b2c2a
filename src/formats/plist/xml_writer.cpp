/*
 * Writes a Value as an XML property list, appending UTF-8 text to the caller's string. WriteXml
 * runs one XmlWriter, whose Write puts the header and the <plist> element around Value1; Value1
 * writes one value and calls itself for the items of lists and records. Text and keys pass through
 * Escaped, which calls Refuse for characters XML cannot hold. A false return travels straight up
 * through the recursion, and the string then keeps what was already appended.
 */
#include "formats/plist/plist_internal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "scripting/civil_date.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::plist::internal {
namespace {

class XmlWriter {
 public:
  explicit XmlWriter(std::string* out) : out_(*out) {}

  // Appends without clearing, so the caller supplies the string in the state it wants.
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

  // Set for refused characters and dates. Other failures leave it empty, so the returned bool
  // tells success, not this text.
  std::u16string error;

 private:
  void Indent(int depth) { out_.append(size_t(depth), '\t'); }

  // Appends escaped UTF-8; false for a character that XML 1.0 cannot hold.
  bool Escaped(std::u16string_view s) {
    // Each `continue` inside the switch goes on with the next character of the loop, past the
    // multi-byte code below.
    const char16_t* p = s.data();
    const char16_t* end = p + s.size();
    while (p < end) {
      char16_t c = *p++;
      if (c < 0x80) {
        switch (c) {
          case '&': out_ += "&amp;"; continue;
          case '<': out_ += "&lt;"; continue;
          case '>': out_ += "&gt;"; continue;
          // Written as a reference because an XML parser turns a literal carriage return into a
          // line feed.
          case '\r': out_ += "&#13;"; continue;
          case '\t': case '\n': out_ += char(c); continue;
          default:
            if (c < 0x20) return Refuse(c);
            out_ += char(c);
            continue;
        }
      }
      uint32_t cp = c;
      // Joins a surrogate pair into one code point: D83D DE00 gives 10000 + (3D << 10) + 200 =
      // 1F600, in hex. A high half at the end of the text or without a low half is refused.
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (p == end || *p < 0xDC00 || *p > 0xDFFF) return Refuse(c);
        cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(*p++) - 0xDC00);
      } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
        return Refuse(c);
      }
      // Plain UTF-8 encoding by size: U+00E9 becomes the bytes C3 A9.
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

  // Returns false every time, so callers can refuse and leave in one statement. Four hex digits
  // are enough for one UTF-16 unit; for half a pair the message names that half.
  bool Refuse(char16_t c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", unsigned(c));
    error = u"Property list invalid for the XML format: a text contains the character U+" +
            FromUtf8(hex) +
            u", which XML cannot hold (the binary format can).";
    return false;
  }

  // Indents the opening tag itself, so callers write no tabs before a value. Closing tags of
  // containers and data are indented separately.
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
        // The width decides how the stored 64 bits are read: as unsigned, a stored -1 is written
        // as 18446744073709551615.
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
        if (std::isnan(d)) {
          out_ += "nan";
        } else if (std::isinf(d)) {
          // ParseReal in the reader accepts these words, sign included.
          out_ += d > 0 ? "+infinity" : "-infinity";
        } else {
          char buf[40];
          // Gives the shortest digits that read back as the same double, so 0.1 stays "0.1".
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
        // The Unix times at which year 1 and year 10000 begin; the upper one is excluded.
        constexpr double kYear1 = -62135596800.0, kYear10000 = 253402300800.0;
        // The negated form also refuses NaN, for which both comparisons are false.
        if (!(s >= kYear1 && s < kYear10000)) {
          error = u"Property list invalid for the XML format: a date lies outside the years 1 "
                  u"to 9999 (the binary format can hold it).";
          return false;
        }
        int64_t secs = int64_t(s);
        // Rounds down for times before 1970, so that rem stays within 0 to 86399. For -1 the day
        // is -1 and rem is 86399, which is 23:59:59 on 31 December 1969.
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
          // 57 is a multiple of 3, so only the last line can have a tail. One byte gives two
          // characters and "==" ("M" becomes "TQ=="), two bytes give three and "=".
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
          // A descriptor key ends the write with false and no message.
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

}  // namespace

// *error is overwritten on success as well, with an empty text.
bool WriteXml(const Value& v, std::string* out, std::u16string* error) {
  XmlWriter w(out);
  bool ok = w.Write(v);
  *error = std::move(w.error);
  return ok;
}

}  // namespace tovrin::plist::internal
