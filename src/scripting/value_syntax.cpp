/*
 * Writes script values as text and parses such text back, along with the date and path handling
 * this needs. Format walks a value recursively and appends to one string; Parser is its
 * counterpart, a recursive descent over the input with a single cursor and one remembered error.
 * The two must change together, since quoting, bars around labels and the «…» forms written by one
 * are read by the other. Dates without an offset are in local time on both sides. Relative file
 * paths are resolved as they are parsed, against a folder the caller gives.
 */
#include "scripting/civil_date.h"
#include "scripting/value_syntax.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "scripting/file_url.h"
#include "scripting/pack.h"
#include "scripting/qd_geometry.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// Escapes after the conversion to UTF-8, which works because bytes of multi-byte characters are
// all 0x80 or above and cannot be taken for a quote or a backslash. Other control characters go
// out as they are, and ParseString accepts them so.
void AppendQuoted(std::u16string_view t, std::string* out) {
  out->push_back('"');
  std::string u = ToUtf8(t);
  for (char c : u) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default: out->push_back(c);
    }
  }
  out->push_back('"');
}

std::string FormatReal(double d) {
  if (std::isnan(d)) return "«real nan»";
  if (std::isinf(d)) return d > 0 ? "«real inf»" : "«real -inf»";
  // Shortest text that reads back to the same double, fixed or exponent form, whichever
  // is shorter ("%.*g" at the shortest precision would write 40 as "4e+01").
  char buf[64];
  // One byte of the buffer is held back for the terminator written next.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, d);
  *r.ptr = '\0';
  std::string s = buf;
  // Without a point or an exponent the text would read back as an integer: 40 is written "40.0",
  // while 1e+20 stays as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

void Format(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kMissing: *out += "missing value"; break;
    case Value::Kind::kText: AppendQuoted(v.text(), out); break;
    case Value::Kind::kInteger:
      // The stored bits are signed; a value of -1 with this width is written 18446744073709551615.
      if (v.integer().width == IntWidth::kUnsigned64)
        *out += std::to_string(v.integer().unsigned_value());
      else
        *out += std::to_string(v.integer().value);
      break;
    case Value::Kind::kReal: *out += FormatReal(v.real()); break;
    case Value::Kind::kBoolean: *out += v.boolean() ? "true" : "false"; break;
    case Value::Kind::kDate: {
      // Rounding down drops the fraction in the same direction before and after 2001: -0.5 becomes
      // -1, the last second of 2000 in UTC.
      time_t t = time_t(std::floor(v.date().seconds)) + 978307200;
      struct tm tm;
      char buf[96];
      // ParseDateText reads exactly four year digits, so just the years 0 to 9999 may take this
      // form. The time is local and carries no offset, which is how it is read back.
      if (std::isfinite(v.date().seconds) && std::fabs(v.date().seconds) < 1e15 &&
          localtime_r(&t, &tm) && tm.tm_year >= -1900 && tm.tm_year <= 9999 - 1900) {
        std::snprintf(buf, sizeof buf, "date \"%04d-%02d-%02d %02d:%02d:%02d\"", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        *out += buf;
      } else {
        // A year the date text cannot hold: the long date time itself, which reads back.
        int64_t ldt = Seconds2001ToLongDateTime(v.date().seconds);
        static const char kHex[] = "0123456789ABCDEF";
        *out += "«data ldt ";
        // The bytes are written in the host's memory order.
        const auto* b = reinterpret_cast<const unsigned char*>(&ldt);
        for (size_t k = 0; k < sizeof ldt; ++k) {
          out->push_back(kHex[b[k] >> 4]);
          out->push_back(kHex[b[k] & 15]);
        }
        *out += "»";
      }
      break;
    }
    case Value::Kind::kList: {
      *out += '{';
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) *out += ", ";
        first = false;
        Format(item, out);
      }
      *out += '}';
      break;
    }
    case Value::Kind::kRecord: {
      *out += '{';
      bool first = true;
      for (const RecordEntry& e : v.record().entries()) {
        if (!first) *out += ", ";
        first = false;
        // A descriptor key is written by its code alone, and ParseLabel turns that form into a
        // keyword text label.
        if (e.key.is_descriptor()) {
          *out += "«" + FourCCToUtf8(e.key.descriptor->CodeValue().value_or(0)) + "»";
        } else {
          std::string k = ToUtf8(e.key.text);
          // Letters, digits and underscores can stand bare because ParseLabel reads such a run as
          // a label. An empty label, or one with a blank in it, needs the bars.
          bool plain = !k.empty();
          for (char c : k)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
          // A «xxxx» label has its own delimiters, which ParseLabel recognises without bars.
          if (e.key.keyword()) plain = true;
          if (plain) {
            *out += k;
          } else {
            // Inside bars, a bar or a backslash is escaped so the label reads back.
            out->push_back('|');
            for (char c : k) {
              if (c == '|' || c == '\\') out->push_back('\\');
              out->push_back(c);
            }
            out->push_back('|');
          }
        }
        *out += ':';
        Format(e.value, out);
      }
      *out += '}';
      break;
    }
    case Value::Kind::kFile: {
      auto p = v.path();
      *out += "file ";
      // A URL with no POSIX path is written whole; the parser tells it from a path by its scheme.
      if (p) AppendQuoted(FromUtf8(*p), out); else AppendQuoted(FromUtf8(v.file().url), out);
      break;
    }
    case Value::Kind::kData: {
      static const char kHex[] = "0123456789ABCDEF";
      *out += "«data rdat";
      // ParseChevron turns the type rdat straight back into a data value.
      for (unsigned char c : v.data().bytes) {
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
      *out += "»";
      break;
    }
    case Value::Kind::kDescriptor: {
      const Descriptor& d = v.descriptor();
      if (std::optional<List> g = GeometryAsList(d)) {  // a rectangle or a point
        Format(Value::ListOf(std::move(*g)), out);
        break;
      }
      // A code descriptor whose data is not four bytes long has no code to show and falls through
      // to the hexadecimal form.
      if ((d.type() == code::kEnum || d.type() == code::kType || d.type() == code::kProp) &&
          d.data().size() == 4) {
        const char* word = d.type() == code::kEnum ? "constant" : d.type() == code::kType ? "class" : "property";
        *out += std::string("«") + word + " " + FourCCToUtf8(*d.CodeValue()) + "»";
        break;
      }
      static const char kHex[] = "0123456789ABCDEF";
      *out += "«data " + FourCCToUtf8(d.type());
      for (unsigned char c : d.data()) {
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
      *out += "»";
      break;
    }
    // An error is written as ordinary quoted text, so it reads back as a text value.
    case Value::Kind::kError: AppendQuoted(u"An NSError was generated: " + v.error().description, out); break;
  }
}

}  // namespace

std::string FormatValue(const Value& v) {
  std::string out;
  Format(v, &out);
  return out;
}


// ---------------------------------------------------------------- dates and paths

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC: 11323 days of 86400 seconds.
constexpr int64_t kUnixTo2001 = 978307200;


// m must be 1 to 12, since it indexes the table; ParseDateText checks the month first. February
// 1900 has 28 days, February 2000 has 29.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly n digits at s[*i].
bool Digits(std::string_view s, size_t* i, int n, int* out) {
  // On failure the index may already have moved past some digits and out is untouched, so callers
  // give up instead of trying another form.
  int v = 0;
  for (int k = 0; k < n; ++k) {
    if (*i >= s.size() || s[*i] < '0' || s[*i] > '9') return false;
    v = v * 10 + (s[(*i)++] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// Accepts YYYY-MM-DD, optionally followed by a blank or T and HH:MM, then optional seconds,
// fraction and offset. Nothing may follow, blanks included. A date alone means local midnight.
std::optional<double> ParseDateText(std::string_view s) {
  size_t i = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  double frac = 0;
  // The order inside the condition matters: the length is tested before s[i++] reads and steps
  // over the separator.
  if (!Digits(s, &i, 4, &y) || i >= s.size() || s[i++] != '-' || !Digits(s, &i, 2, &mo) ||
      i >= s.size() || s[i++] != '-' || !Digits(s, &i, 2, &d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || unsigned(d) > DaysInMonth(y, unsigned(mo))) return std::nullopt;
  bool has_offset = false;
  int offset_minutes = 0;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
    ++i;
    if (!Digits(s, &i, 2, &h) || i >= s.size() || s[i++] != ':' || !Digits(s, &i, 2, &mi))
      return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!Digits(s, &i, 2, &sec)) return std::nullopt;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        // For ".25" this adds 2 × 0.1 and 5 × 0.01. Any number of digits is accepted, but at least
        // one is required.
        double scale = 0.1;
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          frac += (s[i++] - '0') * scale;
          scale /= 10;
        }
        if (i == start) return std::nullopt;
      }
    }
    // A leap second written as :60 is refused.
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
    if (i < s.size()) {
      has_offset = true;
      if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        int sign = s[i++] == '-' ? -1 : 1;
        int oh, om = 0;
        if (!Digits(s, &i, 2, &oh)) return std::nullopt;
        // Minutes are optional and so is their colon: +05, +0530 and +05:30 are all read. A colon
        // with no digits after it fails.
        if (i < s.size()) {
          if (s[i] == ':') ++i;
          if (!Digits(s, &i, 2, &om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
      } else {
        return std::nullopt;
      }
      if (i != s.size()) return std::nullopt;
    }
  }
  int64_t unix_seconds;
  if (has_offset) {
    // Local time is ahead of UTC by a positive offset, so the offset is subtracted: 12:00+02:00
    // becomes 10:00 UTC.
    unix_seconds = DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + sec -
                   int64_t(offset_minutes) * 60;
  } else {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // Lets mktime decide whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    // -1 is also the proper result for the last second of 1969, so errno is cleared here to tell a
    // failure from that moment.
    errno = 0;
    time_t t = mktime(&tm);
    if (t == time_t(-1) && errno != 0) return std::nullopt;
    unix_seconds = int64_t(t);
  }
  return double(unix_seconds - kUnixTo2001) + frac;
}

std::string FormatIsoDateUtc(double seconds) {
  // Infinities and NaN cannot be converted to an integer; they are written as
  // 2001-01-01T00:00:00.000Z.
  if (!std::isfinite(seconds)) seconds = 0;
  double whole = std::floor(seconds);
  int ms = int(std::floor((seconds - whole) * 1000 + 0.5));
  // Rounding may reach 1000, as for a fraction of 0.9996. It is held at 999 so that it need not
  // carry into the seconds and beyond.
  if (ms > 999) ms = 999;
  int64_t unix_seconds = int64_t(whole) + kUnixTo2001;
  // Integer division rounds toward zero, so negative times are rounded down by hand: -1 gives day
  // -1 and a rest of 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
  int64_t rest = unix_seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m,
                d, int(rest / 3600), int(rest / 60 % 60), int(rest % 60), ms);
  return buf;
}

// Works on the text alone and never looks at the file system, so symbolic links are not followed.
// "../a//b/" against "/x/y" gives "/x/a/b/".
std::string ResolvePath(std::string_view path, std::string_view base_dir) {
  std::string joined;
  if (!path.empty() && path[0] == '/') {
    joined = std::string(path);
  } else {
    joined = std::string(base_dir);
    joined += '/';
    joined += path;
  }
  // Remembered now because the split below drops empty parts; the root itself gets no second
  // slash.
  bool trailing_slash = joined.size() > 1 && joined.back() == '/';
  // These views point into joined, which must stay unchanged until the result is built.
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to go up from, so a surplus ".." is dropped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) return "/";
  if (trailing_slash) out += '/';
  return out;
}

// ---------------------------------------------------------------- parsing

namespace {

// Parses one text and is then done with, since the cursor and the error are not reset. Methods
// move i_ past what they accept; a failure is recorded through Fail and passed up as an empty
// result or false.
class Parser {
 public:
  Parser(std::string_view text, std::string_view base_dir) : s_(text), base_(base_dir) {}

  // Sets *error only on failure. Blanks may follow the value, anything else is an error.
  std::optional<Value> ParseWhole(std::string* error) {
    std::optional<Value> v = ParseOne(0);
    if (v) {
      SkipSpace();
      if (i_ != s_.size()) {
        Fail("unexpected text after the value");
        v.reset();
      }
    }
    if (!v) *error = error_ + " (at character " + std::to_string(CharacterAt(error_at_)) + ")";
    return v;
  }

 private:
  // 1-based position in code points of a byte offset, for messages.
  size_t CharacterAt(size_t offset) const {
    // Continuation bytes are not counted: in "«a" the byte offset 3, just past the a, is character
    // 3 because « takes two bytes.
    size_t n = 1;
    for (size_t k = 0; k < offset && k < s_.size(); ++k)
      if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) ++n;
    return n;
  }

  bool Fail(std::string message) {
    // The first failure wins, so messages added while unwinding cannot hide the cause. The
    // position is taken from i_, which is why callers move the cursor before calling; the constant
    // false lets them return the call directly.
    if (error_.empty()) {
      error_ = std::move(message);
      error_at_ = i_;
    }
    return false;
  }

  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // i_ must not exceed the length of the text, or substr throws; code that may step past the end
  // restores i_ first.
  bool At(std::string_view word) const { return s_.substr(i_, word.size()) == word; }
  // A keyword: the word followed by something that cannot continue a name.
  bool AtWord(std::string_view word) const {
    // Rejects a longer name that merely begins with the word, such as "trueish".
    if (!At(word)) return false;
    size_t e = i_ + word.size();
    return e >= s_.size() || !(std::isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_');
  }
  bool Expect(char c, const char* what) {
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return Fail(std::string("expected ") + what);
  }

  // Chooses the form by its first characters. depth is the number of lists and records around this
  // value, which ParseBraces limits.
  std::optional<Value> ParseOne(int depth) {
    SkipSpace();
    if (i_ >= s_.size()) {
      Fail("expected a value");
      return std::nullopt;
    }
    char c = s_[i_];
    if (c == '"') {
      std::string t;
      if (!ParseString(&t)) return std::nullopt;
      std::u16string u;
      // ParseString copies raw bytes from the input unchecked, so ill-formed UTF-8 is caught here.
      if (!Utf8ToUtf16(t, &u)) {
        Fail("text is not valid UTF-8");
        return std::nullopt;
      }
      return Value::Text(std::move(u));
    }
    if (c == '{') return ParseBraces(depth);
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
    if (At("«")) return ParseChevron();
    if (AtWord("true")) { i_ += 4; return Value::Boolean(true); }
    if (AtWord("false")) { i_ += 5; return Value::Boolean(false); }
    if (AtWord("missing")) {
      size_t save = i_;
      i_ += 7;
      SkipSpace();
      if (AtWord("value")) {
        i_ += 5;
        return Value::MissingValue();
      }
      // Puts the reported position at the word "missing" instead of after it.
      i_ = save;
      Fail("expected “missing value”");
      return std::nullopt;
    }
    if (AtWord("file")) {
      i_ += 4;
      SkipSpace();
      std::string t;
      if (i_ >= s_.size() || s_[i_] != '"') {
        Fail("expected a quoted path after “file”");
        return std::nullopt;
      }
      if (!ParseString(&t)) return std::nullopt;
      if (t.empty()) {
        Fail("a file path cannot be empty");
        return std::nullopt;
      }
      // A URL is kept as written; anything else is taken as a path and resolved against the base
      // folder.
      if (HasScheme(t)) return Value::File(t);
      return Value::FileAtPath(ResolvePath(t, base_));
    }
    if (AtWord("date")) {
      i_ += 4;
      SkipSpace();
      size_t at = i_;
      std::string t;
      if (i_ >= s_.size() || s_[i_] != '"') {
        Fail("expected a quoted date after “date”");
        return std::nullopt;
      }
      if (!ParseString(&t)) return std::nullopt;
      auto secs = ParseDateText(t);
      if (!secs) {
        // The date text is already consumed, so the cursor goes back to its opening quote for the
        // message.
        i_ = at;
        Fail("expected a date as \"YYYY-MM-DD HH:MM:SS\"");
        return std::nullopt;
      }
      return Value::DateAt(*secs);
    }
    Fail("expected a value");
    return std::nullopt;
  }

  static bool HasScheme(std::string_view t) {
    size_t k = 0;
    while (k < t.size() && (std::isalnum(static_cast<unsigned char>(t[k])) || t[k] == '+' ||
                            t[k] == '-' || t[k] == '.'))
      ++k;
    return k > 0 && std::isalpha(static_cast<unsigned char>(t[0])) && t.substr(k, 3) == "://";
  }

  // A double-quoted text with \" \\ \n \r \t and \uXXXX escapes; *out is UTF-8.
  bool ParseString(std::string* out) {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ >= s_.size()) return Fail("unterminated text: expected a closing \"");
      char c = s_[i_++];
      if (c == '"') return true;
      // Everything but a quote and a backslash is taken as it is, line breaks included.
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return Fail("unterminated text: expected a closing \"");
      char e = s_[i_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && At("\\u")) {
            size_t save = i_;
            i_ += 2;
            uint32_t lo;
            if (Hex4(&lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // No low surrogate followed. The cursor returns to the second escape, and cp, still
              // a lone high surrogate, is refused below.
              i_ = save;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Back over the six characters of the escape, so the message points at its backslash.
            i_ -= 6;
            return Fail("a \\u escape names an unpaired surrogate");
          }
          AppendCodePoint(cp, out);
          break;
        }
        default:
          --i_;
          return Fail(std::string("unknown escape \\") + e + " in text");
      }
    }
  }

  // The cursor stops on the first character that is not a hexadecimal digit, which is where the
  // error is reported.
  bool Hex4(uint32_t* out) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = i_ < s_.size() ? HexDigit(s_[i_]) : -1;
      if (h < 0) return Fail("expected four hexadecimal digits after \\u");
      v = v * 16 + uint32_t(h);
      ++i_;
    }
    *out = v;
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The caller has already refused surrogates, and the largest pair gives U+10FFFF, so four bytes
  // are enough.
  static void AppendCodePoint(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | (cp >> 6)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(char(0xE0 | (cp >> 12)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (cp >> 18)));
      out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // Checks the shape by hand and leaves the conversion to NumberValue. Digits are required before
  // the point, after it and in an exponent, so ".5" and "1." are refused.
  std::optional<Value> ParseNumber() {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == digits) {
      Fail("expected digits");
      return std::nullopt;
    }
    // A point or an exponent makes the number a real whatever its value: 1000 is an integer, 1e3 a
    // real.
    bool real = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      real = true;
      ++i_;
      size_t f = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == f) {
        Fail("expected digits after the decimal point");
        return std::nullopt;
      }
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      real = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      size_t e = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == e) {
        Fail("expected digits in the exponent");
        return std::nullopt;
      }
    }
    // Stops "12abc" from being read as 12 with text left over.
    if (i_ < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) {
      Fail("unexpected letter in a number");
      return std::nullopt;
    }
    std::string_view num = s_.substr(start, i_ - start);
    std::optional<Value> v = NumberValue(num, real);
    if (!v) {
      i_ = start;
      Fail("number out of range");
    }
    return v;
  }

 public:
  // A number literal already checked for its shape: integers that fit 32 bits are
  // narrow, wider ones up to 64 bits are wide; reals must be finite.
  static std::optional<Value> NumberValue(std::string_view num, bool real) {
    // num must not be empty: its first character is read below.
    const char* b = num.data();
    const char* e = num.data() + num.size();
    if (!real) {
      int64_t v;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) {
        if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(v);
        return Value::Int(v, IntWidth::kSigned64);
      }
      // A positive number too large for int64_t gets a second try as unsigned:
      // 18446744073709551615 is stored as the bits of -1. A number below the int64_t range is
      // refused.
      if (num[0] != '-') {
        uint64_t u;
        auto ru = std::from_chars(b, e, u);
        if (ru.ec == std::errc() && ru.ptr == e) return Value::Int(int64_t(u), IntWidth::kUnsigned64);
      }
      return std::nullopt;
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc() && r.ptr == e) return Value::Real(d);
    // from_chars reports both extremes with the same error, while strtod tells them apart: 1e-400
    // comes back finite, 1e400 infinite. The copy gives strtod the terminator it needs.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      std::string copy(num);
      double x = std::strtod(copy.c_str(), nullptr);
      if (std::isfinite(x)) return Value::Real(x);
    }
    return std::nullopt;
  }

 private:
  // Four characters after «word and one blank, read as Mac OS Roman, or 0xHHHHHHHH.
  bool ParseCode(FourCC* out) {
    // The numeric form needs eight digits. With fewer, the cursor goes back and the same text is
    // tried as four characters, so "0x12" is itself a code.
    if (At("0x") || At("0X")) {
      size_t save = i_;
      i_ += 2;
      uint32_t v = 0;
      int n = 0;
      while (i_ < s_.size() && HexDigit(s_[i_]) >= 0 && n < 8) {
        v = v * 16 + uint32_t(HexDigit(s_[i_++]));
        ++n;
      }
      if (n == 8) {
        *out = v;
        return true;
      }
      i_ = save;
    }
    size_t start = i_;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) {
        i_ = start;
        return Fail("expected a four-character code");
      }
      // Counts characters, not bytes, by taking the length from the lead byte: é is one character
      // of two bytes. Whether the sequence is well formed is left to FourCCFromUtf8.
      size_t one = 1;
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c >= 0xF0) one = 4; else if (c >= 0xE0) one = 3; else if (c >= 0xC0) one = 2;
      i_ += one;
      if (i_ > s_.size()) {
        // The last character may have carried the cursor past the end, where At would throw.
        i_ = start;
        return Fail("expected a four-character code");
      }
    }
    if (!FourCCFromUtf8(s_.substr(start, i_ - start), out)) {
      i_ = start;
      return Fail("expected a four-character code of Mac OS Roman characters");
    }
    return true;
  }

  // Skips no blanks: the mark must follow directly.
  bool ExpectClose() {
    if (At("»")) {
      i_ += std::strlen("»");
      return true;
    }
    return Fail("expected “»”");
  }

  std::optional<Value> ParseChevron() {
    size_t start = i_;
    i_ += std::strlen("«");
    // Takes exactly one blank after the word, since a further blank may be the first character of
    // the code.
    auto word = [&](std::string_view w) {
      if (At(w) && i_ + w.size() < s_.size() && s_[i_ + w.size()] == ' ') {
        i_ += w.size() + 1;
        return true;
      }
      return false;
    };
    if (word("real")) {
      std::optional<Value> v;
      if (AtWord("inf")) { i_ += 3; v = Value::Real(INFINITY); }
      else if (AtWord("-inf")) { i_ += 4; v = Value::Real(-INFINITY); }
      else if (AtWord("nan")) { i_ += 3; v = Value::Real(NAN); }
      else { Fail("expected inf, -inf or nan"); return std::nullopt; }
      if (!ExpectClose()) return std::nullopt;
      return v;
    }
    const char* kinds[] = {"constant", "class", "property"};
    // Matched to kinds by index; both arrays must keep the same order.
    const FourCC types[] = {code::kEnum, code::kType, code::kProp};
    for (int k = 0; k < 3; ++k) {
      if (word(kinds[k])) {
        FourCC c;
        if (!ParseCode(&c) || !ExpectClose()) return std::nullopt;
        return Value::Pass(Descriptor::TypeCode(types[k], c));
      }
    }
    if (word("data")) {
      FourCC type;
      if (!ParseCode(&type)) return std::nullopt;
      std::string bytes;
      // Reads whole pairs only, so an odd last digit stays unread and fails the check for the
      // closing mark. "«data rdat48»" gives the single byte 0x48.
      while (i_ + 1 < s_.size() && HexDigit(s_[i_]) >= 0 && HexDigit(s_[i_ + 1]) >= 0) {
        bytes.push_back(char(HexDigit(s_[i_]) * 16 + HexDigit(s_[i_ + 1])));
        i_ += 2;
      }
      if (!At("»")) {
        Fail("expected pairs of hexadecimal digits and “»”");
        return std::nullopt;
      }
      i_ += std::strlen("»");
      if (type == code::kRdat) return Value::Bytes(std::move(bytes));
      // Any other type goes as the descriptor it names; Unpack gives what a caller
      // would receive for it (a 'long' is an integer, an unknown type passes through).
      Descriptor d = Descriptor::Atom(type, std::move(bytes));
      if (auto u = Unpack(d)) return u;
      return Value::Pass(std::move(d));
    }
    i_ = start;
    Fail("expected «real …», «constant …», «class …», «property …» or «data …»");
    return std::nullopt;
  }

  // A record label before ':', or nothing (and i_ unchanged) when none is there.
  bool ParseLabel(std::u16string* label, bool* is_label) {
    *is_label = false;
    // False means an error. Finding no label returns true with is_label false and the cursor back
    // here, so the caller can read the same text as a value.
    size_t save = i_;
    std::string k;
    if (At("|")) {
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) return Fail("unterminated |label|");
        char c = s_[i_++];
        if (c == '|') break;
        // Takes the next character literally, undoing the escapes Format puts before a bar or a
        // backslash.
        if (c == '\\' && i_ < s_.size()) c = s_[i_++];
        k.push_back(c);
      }
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != ':') return Fail("expected “:” after a |label|");
    } else if (At("«")) {
      i_ += std::strlen("«");
      FourCC c;
      size_t before = i_;
      if (!ParseCode(&c) || !At("»")) {
        i_ = save;
        // This may still be a value such as «real inf». ParseCode may have recorded a failure, and
        // since Fail keeps the first one, it would hide a later, real error.
        error_.clear();
        return true;
      }
      (void)before;
      i_ += std::strlen("»");
      SkipSpace();
      // Without a colon this is not a label, so the whole «xxxx» is given back.
      if (i_ >= s_.size() || s_[i_] != ':') {
        i_ = save;
        return true;
      }
      *label = KeywordLabel(c);
      *is_label = true;
      ++i_;
      return true;
    } else {
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
        k.push_back(s_[i_++]);
      SkipSpace();
      // In {true, false} the word is followed by a comma, so it is given back and read as a value;
      // in {true: 1} it is a label.
      if (k.empty() || i_ >= s_.size() || s_[i_] != ':') {
        i_ = save;
        return true;
      }
    }
    ++i_;  // ':'
    if (!Utf8ToUtf16(k, label)) return Fail("label is not valid UTF-8");
    *is_label = true;
    return true;
  }

  // The first item decides between the two forms: a label makes a record, anything else a list.
  // The depth limit bounds the recursion through ParseOne.
  std::optional<Value> ParseBraces(int depth) {
    if (depth >= kMaxValueDepth) {
      Fail("lists and records nest too deeply");
      return std::nullopt;
    }
    ++i_;  // '{'
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      // Empty lists and empty records are both written {}, and this form reads as a list.
      return Value::ListOf({});
    }
    std::u16string label;
    bool is_label;
    if (!ParseLabel(&label, &is_label)) return std::nullopt;
    if (!is_label) {
      List items;
      for (;;) {
        auto v = ParseOne(depth + 1);
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
        SkipSpace();
        // A comma promises another item, so "{1,}" fails in ParseOne on the brace.
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (!Expect('}', "“,” or “}” after a list item")) return std::nullopt;
        return Value::ListOf(std::move(items));
      }
    }
    Record r;
    for (;;) {
      auto v = ParseOne(depth + 1);
      if (!v) return std::nullopt;
      // A repeated label replaces the earlier value and keeps its place. The label is moved out
      // here and filled again by the next ParseLabel.
      r.Set(RecordKey(std::move(label)), std::move(*v));
      SkipSpace();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        SkipSpace();
        if (!ParseLabel(&label, &is_label)) return std::nullopt;
        // Once a record has begun, each further item must have a label.
        if (!is_label) {
          Fail("expected a label and “:” in a record");
          return std::nullopt;
        }
        continue;
      }
      if (!Expect('}', "“,” or “}” after a record entry")) return std::nullopt;
      return Value::RecordOf(std::move(r));
    }
  }

  // Both views refer to the caller's text, which must outlive the parser.
  std::string_view s_;
  std::string_view base_;
  size_t i_ = 0;
  std::string error_;
  // Byte offset of the first failure; ParseWhole turns it into a character position.
  size_t error_at_ = 0;
};

}  // namespace

// base_dir is used for relative file paths in the text. On failure the result is empty and *error
// says what was expected and where.
std::optional<Value> ParseValue(std::string_view text, std::string_view base_dir,
                                std::string* error) {
  Parser p(text, base_dir);
  return p.ParseWhole(error);
}

// The literal must already have the shape ParseNumber checks, and real must say whether it has a
// point or an exponent.
std::optional<Value> NumberFromLiteral(std::string_view literal, bool real) {
  return Parser::NumberValue(literal, real);
}

}  // namespace tovrin
