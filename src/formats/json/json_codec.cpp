#include "formats/json/json_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scripting/file_url.h"
#include "scripting/fourcc.h"
#include "scripting/pack.h"
#include "scripting/parallel.h"
#include "scripting/qd_geometry.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

const char16_t* const kTags[] = {u"$real", u"$date", u"$file", u"$data",
                                 u"$enum", u"$desc", u"$record"};

bool IsTag(const RecordKey& k) {
  if (k.is_descriptor()) return false;
  for (const char16_t* t : kTags)
    if (k.text == t) return true;
  return false;
}

void AppendHex(std::string_view bytes, std::string* out) {
  for (unsigned char c : bytes) {
    out->push_back(kHex[c >> 4]);
    out->push_back(kHex[c & 15]);
  }
}

// The four characters of a code when they read well, else "0xHHHHHHHH".
std::string CodeText(FourCC c) {
  bool printable = true;
  for (int k = 24; k >= 0; k -= 8) {
    unsigned b = (c >> k) & 0xFF;
    if (b < 0x20 || b == 0x7F) printable = false;
  }
  if (printable) return FourCCToUtf8(c);
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(c));
  return buf;
}

void AppendReal(double d, std::string* out) {
  if (!std::isfinite(d)) {
    *out += "{\"$real\":\"";
    *out += std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
    *out += "\"}";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, size_t(r.ptr - buf));
  out->append(s);
  if (s.find_first_of(".e") == std::string_view::npos) *out += ".0";
}

void AppendDescriptor(const Descriptor& d, std::string* out) {
  if (d.form() == Descriptor::Form::kAtom && d.data().size() == 4 &&
      (d.type() == code::kEnum || d.type() == code::kType)) {
    *out += "{\"$enum\":";
    AppendUtf8String(CodeText(*d.CodeValue()), out);
    *out += '}';
    return;
  }
  if (std::optional<List> g = GeometryAsList(d)) {  // a rectangle or a point
    AppendValue(Value::ListOf(std::move(*g)), out);
    return;
  }
  if (d.form() != Descriptor::Form::kAtom) {
    // Lists and records never stay descriptors after unpacking; show what they hold.
    auto v = Unpack(d);
    if (v && !v->is_descriptor()) {
      AppendValue(*v, out);
    } else {
      *out += "null";
    }
    return;
  }
  *out += "{\"$desc\":{\"type\":";
  AppendUtf8String(CodeText(d.type()), out);
  *out += ",\"data\":\"";
  AppendHex(d.data(), out);
  *out += "\"}}";
}

}  // namespace

void AppendUtf8String(std::string_view utf8, std::string* out) {
  AppendString(FromUtf8(utf8), out);
}

namespace {

// Whether the eight UTF-16 units at p (host order) are all plain ASCII for a JSON
// string: printable, neither quote nor backslash.
inline bool EightPlain(const char* p) {
#ifdef __SSE2__
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // All ones in the units above U+007F, below U+0020 (signed: the high ones too), and
  // in quotes and backslashes.
  __m128i high = _mm_and_si128(v, _mm_set1_epi16(int16_t(0xFF80)));
  __m128i non_ascii = _mm_xor_si128(_mm_cmpeq_epi16(high, _mm_setzero_si128()), _mm_set1_epi16(-1));
  __m128i ctrl = _mm_cmplt_epi16(v, _mm_set1_epi16(0x20));
  __m128i quote = _mm_cmpeq_epi16(v, _mm_set1_epi16('"'));
  __m128i bslash = _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'));
  __m128i reject = _mm_or_si128(_mm_or_si128(non_ascii, ctrl), _mm_or_si128(quote, bslash));
  return _mm_movemask_epi8(reject) == 0;
#else
  for (int j = 0; j < 8; ++j) {
    char16_t u;
    std::memcpy(&u, p + 2 * j, 2);
    if (!(unsigned(u) - 0x20u < 0x60u && u != '"' && u != '\\')) return false;
  }
  return true;
#endif
}

// Writes the eight plain units at p as their eight bytes.
inline void EightBytes(const char* p, char* o) {
#ifdef __SSE2__
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
#else
  for (int j = 0; j < 8; ++j) {
    char16_t u;
    std::memcpy(&u, p + 2 * j, 2);
    o[j] = char(u);
  }
#endif
}

// The JSON string of the n UTF-16 code units at p (host order), written through a small
// buffer that is appended whole: a text costs one append rather than one push_back per
// byte.
void AppendUnits(const char* p, size_t n, std::string* out, bool quotes = true) {
  auto unit = [p](size_t k) {
    char16_t c;
    std::memcpy(&c, p + 2 * k, 2);
    return c;
  };
  constexpr size_t kBuf = 4096, kRoom = 12;  // the longest piece written at once is 8 bytes
  // A long text needs at least a byte per unit: room for it at once, still doubling.
  if (n > kBuf && out->capacity() - out->size() < n + 2)
    out->reserve(std::max(out->size() + n + 2, 2 * out->capacity()));
  char buf[kBuf];
  size_t b = 0;
  if (quotes) buf[b++] = '"';
  for (size_t k = 0; k < n; ++k) {
    if (b > kBuf - kRoom) {
      out->append(buf, b);
      b = 0;
    }
    // Eight plain ASCII units at a time: most text is nothing else.
    while (k + 8 <= n && b + 8 <= kBuf - kRoom && EightPlain(p + 2 * k)) {
      EightBytes(p + 2 * k, buf + b);
      b += 8;
      k += 8;
    }
    if (k >= n) break;
    char16_t c = unit(k);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        buf[b++] = char(c);
        continue;
      }
      buf[b++] = '\\';
      switch (c) {
        case '"': buf[b++] = '"'; break;
        case '\\': buf[b++] = '\\'; break;
        case '\n': buf[b++] = 'n'; break;
        case '\r': buf[b++] = 'r'; break;
        case '\t': buf[b++] = 't'; break;
        case '\b': buf[b++] = 'b'; break;
        case '\f': buf[b++] = 'f'; break;
        default:
          buf[b++] = 'u';
          buf[b++] = '0';
          buf[b++] = '0';
          buf[b++] = kHex[c >> 4];
          buf[b++] = kHex[c & 15];
      }
    } else if (c < 0x800) {
      buf[b++] = char(0xC0 | (c >> 6));
      buf[b++] = char(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 &&
               unit(k + 1) <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(unit(k + 1)) - 0xDC00);
      ++k;
      buf[b++] = char(0xF0 | (cp >> 18));
      buf[b++] = char(0x80 | ((cp >> 12) & 0x3F));
      buf[b++] = char(0x80 | ((cp >> 6) & 0x3F));
      buf[b++] = char(0x80 | (cp & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      buf[b++] = '\\';
      buf[b++] = 'u';
      for (int s = 12; s >= 0; s -= 4) buf[b++] = kHex[(c >> s) & 15];
    } else {
      buf[b++] = char(0xE0 | (c >> 12));
      buf[b++] = char(0x80 | ((c >> 6) & 0x3F));
      buf[b++] = char(0x80 | (c & 0x3F));
    }
  }
  if (quotes) buf[b++] = '"';
  out->append(buf, b);
}

}  // namespace

void AppendString(std::u16string_view t, std::string* out) {
  AppendUnits(reinterpret_cast<const char*>(t.data()), t.size(), out);
}

void AppendStringBody(const char* utxt, size_t units, std::string* out) {
  AppendUnits(utxt, units, out, false);
}

void AppendValue(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kMissing: *out += "null"; break;
    case Value::Kind::kText: AppendString(v.text(), out); break;
    case Value::Kind::kInteger: {
      char buf[32];
      auto r = v.integer().width == IntWidth::kUnsigned64
                   ? std::to_chars(buf, buf + sizeof buf, v.integer().unsigned_value())
                   : std::to_chars(buf, buf + sizeof buf, v.integer().value);
      out->append(buf, r.ptr);
      break;
    }
    case Value::Kind::kReal: AppendReal(v.real(), out); break;
    case Value::Kind::kBoolean: *out += v.boolean() ? "true" : "false"; break;
    case Value::Kind::kDate:
      *out += "{\"$date\":\"" + FormatIsoDateUtc(v.date().seconds) + "\"}";
      break;
    case Value::Kind::kList: {
      out->push_back('[');
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) out->push_back(',');
        first = false;
        AppendValue(item, out);
      }
      out->push_back(']');
      break;
    }
    case Value::Kind::kRecord: {
      const auto& entries = v.record().entries();
      bool wrap = entries.size() == 1 && IsTag(entries[0].key);
      if (wrap) *out += "{\"$record\":";
      out->push_back('{');
      bool first = true;
      for (const RecordEntry& e : entries) {
        if (!first) out->push_back(',');
        first = false;
        if (e.key.is_descriptor()) {
          AppendString(KeywordLabel(e.key.descriptor->CodeValue().value_or(0)), out);
        } else {
          AppendString(e.key.text, out);
        }
        out->push_back(':');
        AppendValue(e.value, out);
      }
      out->push_back('}');
      if (wrap) out->push_back('}');
      break;
    }
    case Value::Kind::kFile: {
      *out += "{\"$file\":";
      auto p = v.path();
      AppendUtf8String(p ? *p : v.file().url, out);
      out->push_back('}');
      break;
    }
    case Value::Kind::kData:
      *out += "{\"$data\":\"";
      AppendHex(v.data().bytes, out);
      *out += "\"}";
      break;
    case Value::Kind::kDescriptor: AppendDescriptor(v.descriptor(), out); break;
    case Value::Kind::kError:
      AppendString(u"An NSError was generated: " + v.error().description, out);
      break;
  }
}

namespace {

// JSON of a 'utxt' atom's UTF-16 data, read in place.
void AppendUtxt(const std::string& bytes, std::string* out) {
  AppendUnits(bytes.data(), bytes.size() / 2, out);
}

// The JSON string of a 'utf8' atom: its bytes as they are, the ASCII that JSON escapes
// escaped, exactly what writing its decoded text gives. Bytes that are not well-formed
// UTF-8 are decoded leniently first, as unpacking the atom does.
void AppendUtf8Atom(std::string_view bytes, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size(), start = out->size();
  out->push_back('"');
  size_t plain = 0;  // start of the run of bytes not yet copied
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len;
      uint32_t cp, min;
      if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
      else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
      else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
      else len = 0;
      bool ok = len && i + len <= n;
      for (size_t k = 1; ok && k < len; ++k) {
        ok = (s[i + k] & 0xC0) == 0x80;
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
      if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out->resize(start);
        AppendString(FromUtf8(bytes), out);
        return;
      }
      i += len;
      continue;
    }
    out->append(bytes.data() + plain, i - plain);
    out->push_back('\\');
    switch (c) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '\n': out->push_back('n'); break;
      case '\r': out->push_back('r'); break;
      case '\t': out->push_back('t'); break;
      case '\b': out->push_back('b'); break;
      case '\f': out->push_back('f'); break;
      default:
        *out += "u00";
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
    plain = ++i;
  }
  out->append(bytes.data() + plain, n - plain);
  out->push_back('"');
}

void AppendUnpackedItem(const Descriptor& d, std::string* out) {
  if (!AppendUnpacked(d, out)) *out += "null";
}

}  // namespace

bool AppendUnpacked(const Descriptor& d, std::string* out) {
  if (d.is_list()) {
    // A long list of texts is sized first, so that its JSON is not copied as it grows: at
    // least one byte for each code unit, and the quotes and the comma (and some room for
    // what the caller wraps around it).
    if (d.count() > 1024) {
      size_t need = 64;
      for (const Descriptor& item : d.items()) need += item.data_size() / 2 + 3;
      out->reserve(out->size() + need);
    }
    out->push_back('[');
    bool first = true;
    for (const Descriptor& item : d.items()) {
      if (!first) out->push_back(',');
      first = false;
      AppendUnpackedItem(item, out);
    }
    out->push_back(']');
    return true;
  }
  if (d.form() == Descriptor::Form::kAtom && d.type() == code::kUtxt) {
    AppendUtxt(d.data(), out);
    return true;
  }
  if (d.form() == Descriptor::Form::kAtom && d.type() == code::kUtf8) {
    AppendUtf8Atom(d.data(), out);
    return true;
  }
  auto v = Unpack(d);
  if (!v) return false;
  AppendValue(*v, out);
  return true;
}

std::string Format(const Value& v) {
  std::string out;
  AppendValue(v, &out);
  return out;
}

// ---------------------------------------------------------------- parsing

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseCodeText(const std::u16string& t, FourCC* out) {
  if (t.size() == 10 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    uint32_t v = 0;
    for (size_t k = 2; k < 10; ++k) {
      int h = t[k] < 0x80 ? HexDigit(char(t[k])) : -1;
      if (h < 0) return false;
      v = v * 16 + uint32_t(h);
    }
    *out = v;
    return true;
  }
  return FourCCFromUtf16(t, out);
}

bool ParseHex(const std::u16string& t, std::string* out) {
  if (t.size() % 2) return false;
  out->reserve(t.size() / 2);
  for (size_t k = 0; k < t.size(); k += 2) {
    int a = t[k] < 0x80 ? HexDigit(char(t[k])) : -1;
    int b = t[k + 1] < 0x80 ? HexDigit(char(t[k + 1])) : -1;
    if (a < 0 || b < 0) return false;
    out->push_back(char(a * 16 + b));
  }
  return true;
}

// Where the run of plain ASCII in a string (printable, neither quote nor backslash) that
// starts at s[i] ends: at most n.
inline size_t PlainRunEnd(const unsigned char* s, size_t i, size_t n) {
#ifdef __SSE2__
  // Sixteen bytes at a time: signed, the bytes from 0x80 up are below 0x20 too.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (int mask = _mm_movemask_epi8(stop)) return i + size_t(__builtin_ctz(unsigned(mask)));
  }
#endif
  while (i < n && s[i] >= 0x20 && s[i] < 0x80 && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// The first quote or backslash in [p, e), or e.
inline const char* SkipToQuoteOrEscape(const char* p, const char* e) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; e - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))))
      return p + __builtin_ctz(unsigned(mask));
  }
#endif
  while (p < e && *p != '"' && *p != '\\') ++p;
  return p;
}

class Parser {
 public:
  Parser(std::string_view s, std::string_view base) : s_(s), base_(base) {}

  bool Whole(Value* out) {
    SkipSpace();
    if (!ParseValue(0, out)) return false;
    SkipSpace();
    if (i_ != s_.size()) return Fail("unexpected text after the JSON value");
    return true;
  }

  bool WholePacked(Descriptor* out) {
    SkipSpace();
    if (!ParsePackedValue(0, out)) return false;
    SkipSpace();
    if (i_ != s_.size()) return Fail("unexpected text after the JSON value");
    return true;
  }

  // The request object: its top level and "args" are plain members, never tags.
  bool Request(json::Request* req) {
    SkipSpace();
    if (!Eat('{')) return Fail("a request must be a JSON object");
    bool have_command = false, have_get = false, have_set = false, have_to = false;
    SkipSpace();
    if (!Eat('}')) {
      for (;;) {
        SkipSpace();
        std::u16string key;
        if (!MemberName("a member name", &key)) return false;
        if (key == u"command" || key == u"get" || key == u"set") {
          if (have_command || have_get || have_set)
            return Fail("a request names one of “command”, “get” or “set”");
          std::u16string name;
          if (Peek() != '"') return Fail("“" + ToUtf8(key) + "” takes a string");
          if (!ParseString(&name)) return false;
          req->name = ToUtf8(name);
          if (key == u"command") { have_command = true; req->kind = Request::Kind::kCommand; }
          if (key == u"get") { have_get = true; req->kind = Request::Kind::kGet; }
          if (key == u"set") { have_set = true; req->kind = Request::Kind::kSet; }
        } else if (key == u"direct") {
          if (req->direct) return Fail("“direct” given twice");
          Descriptor d;
          if (!ParsePackedValue(1, &d)) return false;
          req->direct = std::move(d);
        } else if (key == u"to") {
          if (have_to) return Fail("“to” given twice");
          Descriptor d;
          if (!ParsePackedValue(1, &d)) return false;
          req->to = std::move(d);
          have_to = true;
        } else if (key == u"id") {
          if (!req->id.empty()) return Fail("“id” given twice");
          size_t start = i_;
          Value ignored;
          if (!ParseValue(1, &ignored)) return false;
          req->id = std::string(s_.substr(start, i_ - start));
        } else if (key == u"names") {
          if (Peek() == 't' && Literal("true")) req->names = true;
          else if (Peek() == 'f' && Literal("false")) req->names = false;
          else return Fail("“names” takes true or false");
        } else if (key == u"args") {
          if (!Eat('{')) return Fail("“args” takes an object");
          SkipSpace();
          if (!Eat('}')) {
            for (;;) {
              SkipSpace();
              std::u16string k;
              if (!MemberName("an argument key", &k)) return false;
              Descriptor v;
              if (!ParsePackedValue(2, &v)) return false;
              std::string key8 = ToUtf8(k);
              for (const auto& a : req->args)
                if (a.first == key8) return Fail("argument “" + key8 + "” given twice");
              req->args.emplace_back(std::move(key8), std::move(v));
              SkipSpace();
              if (Eat(',')) continue;
              if (Eat('}')) break;
              return Fail("expected “,” or “}” in “args”");
            }
          }
        } else {
          return Fail("unknown request member “" + ToUtf8(key) + "”");
        }
        SkipSpace();
        if (Eat(',')) continue;
        if (Eat('}')) break;
        return Fail("expected “,” or “}” in the request");
      }
    }
    SkipSpace();
    if (i_ != s_.size()) return Fail("unexpected text after the request");
    if (!have_command && !have_get && !have_set)
      return Fail("a request needs “command”, “get” or “set”");
    if (have_set && !have_to) return Fail("“set” needs “to”");
    if (!have_set && have_to) return Fail("“to” belongs to “set”");
    if (!have_command && (req->direct || !req->args.empty()))
      return Fail("“direct” and “args” belong to “command”");
    return true;
  }

  // The message with the 1-based position, counted in code points.
  std::string error() const {
    size_t n = 1;
    for (size_t k = 0; k < error_at_ && k < s_.size(); ++k)
      if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) ++n;
    return error_ + " (at character " + std::to_string(n) + ")";
  }
  bool tag_error() const { return tag_error_; }

 private:
  bool Fail(std::string m) {
    if (error_.empty()) {
      error_ = std::move(m);
      error_at_ = i_;
    }
    return false;
  }
  bool FailTag(std::string m) {
    tag_error_ = true;
    return Fail(std::move(m));
  }
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void SkipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }
  bool Literal(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return Fail("expected a JSON value");
    i_ += w.size();
    return true;
  }

  bool ParseValue(int depth, Value* out) {
    char c = Peek();
    switch (c) {
      case '"': {
        std::u16string t;
        if (!ParseString(&t)) return false;
        *out = Value::Text(std::move(t));
        return true;
      }
      case '{': return ParseObject(depth, false, out);
      case '[': return ParseArray(depth, out);
      case 't':
        if (!Literal("true")) return false;
        *out = Value::Boolean(true);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        *out = Value::Boolean(false);
        return true;
      case 'n':
        if (!Literal("null")) return false;
        *out = Value::MissingValue();
        return true;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Fail(i_ >= s_.size() ? "unexpected end of the JSON text" : "expected a JSON value");
    }
  }

  // One value straight into its packed descriptor. Texts, numbers, literals and arrays
  // are packed here as MakeDescriptor would pack their values; objects (records and
  // tagged values) are read as values and packed by MakeDescriptor itself.
  bool ParsePackedValue(int depth, Descriptor* out) {
    char c = Peek();
    if (c == '"') {
      scratch_.clear();
      if (!ParseStringInto(UnitBytes{&scratch_})) return false;
      *out = TakeScratch();
      return true;
    }
    if (c == '[') {
      if (depth >= kMaxValueDepth) return Fail("arrays and objects nest too deeply");
      ++i_;
      Descriptor l = Descriptor::List();
      auto& items = l.mutable_items();
      SkipSpace();
      if (!Eat(']')) {
        for (;;) {
          SkipSpace();
          if (Peek() == '"') {
            // Texts, the usual items, are made in place, through one buffer that
            // keeps its room from text to text.
            scratch_.clear();
            if (!ParseStringInto(UnitBytes{&scratch_})) return false;
            items.push_back(TakeScratch());
          } else {
            items.emplace_back();
            if (!ParsePackedValue(depth + 1, &items.back())) return false;
          }
          // A long array is counted once, so that its items are not moved again and
          // again as the vector doubles; a very long one is read on several threads.
          if (items.size() == kCountAfter && ReadRestOfArray(depth, &items)) break;
          SkipSpace();
          if (Eat(',')) continue;
          if (Eat(']')) break;
          return Fail("expected “,” or “]” in an array");
        }
      }
      *out = std::move(l);
      return true;
    }
    Value v;
    if (!ParseValue(depth, &v)) return false;
    auto d = MakeDescriptor(v);
    *out = d ? std::move(*d) : DescriptorWithMissingValue();
    return true;
  }

  static constexpr size_t kCountAfter = 1024;
  std::string scratch_;  // the bytes of the text being read
  // The text just read: a long one takes the buffer over, a short one is copied.
  Descriptor TakeScratch() {
    if (scratch_.size() >= (64u << 10)) return Descriptor::Atom(code::kUtxt, std::move(scratch_));
    return arena_.Atom(code::kUtxt, scratch_.data(), scratch_.size());
  }
  Descriptor::Arena arena_;  // the texts of a long array share blocks

  // Where the items of the array being read that follow the position (which is just
  // after an item) begin: just past each comma at its own level, up to its closing
  // bracket, whose position is the answer (the end of the text if there is none, or if
  // an item is empty). Only an estimate for text that is not well-formed, where parsing
  // fails anyway.
  size_t FindRemainingItems(std::vector<size_t>* starts) const {
    const char* b = s_.data();
    const char* p = b + i_;
    const char* e = b + s_.size();
    int level = 0;
    while (p < e) {
      char c = *p++;
      if (c == '"') {
        for (;;) {
          p = SkipToQuoteOrEscape(p, e);
          if (p >= e || *p == '"') break;
          p += 2;  // an escape and the character it escapes
        }
        ++p;
      } else if (c == ',') {
        if (level == 0) {
          // No item is empty in well-formed text: the scan stops at the first that is
          // (reading on reports it), so that a line of commas is not counted as
          // millions of items to make room for.
          const char* q = p;
          while (q < e && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) ++q;
          if (q < e && (*q == ',' || *q == ']')) return s_.size();
          starts->push_back(size_t(p - b));
        }
      } else if (c == '[' || c == '{') {
        ++level;
      } else if (c == ']' || c == '}') {
        if (level-- == 0) return size_t(p - 1 - b);
      }
    }
    return s_.size();
  }

  // Texts of at least this many bytes left in one array are read in pieces on several
  // threads, each piece of at least kPieceBytes.
  static constexpr size_t kPiecesFrom = size_t(8) << 20, kPieceBytes = size_t(4) << 20;

  // The rest of the array being read (the position is just after its first kCountAfter
  // items), its closing bracket included: true when it has been read in pieces on several
  // threads, false when it is left to be read on (room is made for its items then). Each
  // piece's parser begins where the one before it ended, and the last one ends at the
  // bracket, so that the items are those reading on would give; whatever does not fit
  // (text that is not well-formed above all) is read on, which reports its error as ever.
  bool ReadRestOfArray(int depth, std::vector<Descriptor>* items) {
    std::vector<size_t> starts;
    const size_t close = FindRemainingItems(&starts);
    const size_t first = items->size();
    const size_t pieces = in_piece_ || close >= s_.size() || close - i_ < kPiecesFrom || starts.empty()
                              ? 1
                              : std::min(starts.size(), PieceCount(close - i_, kPieceBytes));
    if (pieces < 2) {
      items->reserve(first + starts.size());
      return false;
    }
    items->resize(first + starts.size());
    std::vector<char> read(pieces, 0);
    // Piece k: the items from starts[k * m / pieces] on, cut by count (long arrays hold
    // items of much the same size).
    const size_t m = starts.size();
    RunPieces(pieces, [&](size_t k) {
      const size_t from = m * k / pieces, to = m * (k + 1) / pieces;
      Parser q(s_, base_);
      q.in_piece_ = true;
      q.i_ = starts[from];
      for (size_t j = from; j < to; ++j) {
        q.SkipSpace();
        if (!q.ParsePackedValue(depth + 1, &(*items)[first + j])) return;
        q.SkipSpace();
        if (!q.Eat(j + 1 < m ? ',' : ']')) return;
      }
      read[k] = q.i_ == (to < m ? starts[to] : close + 1);
    });
    if (std::find(read.begin(), read.end(), 0) != read.end()) {
      items->resize(first);
      return false;
    }
    i_ = close + 1;
    return true;
  }
  bool in_piece_ = false;  // this parser reads a piece of a long array

  bool ParseNumber(Value* out) {
    size_t start = i_;
    Eat('-');
    if (Peek() == '0') {
      ++i_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') ++i_;
    } else {
      return Fail("expected digits");
    }
    bool real = false;
    if (Peek() == '.') {
      real = true;
      ++i_;
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("expected digits after the decimal point");
      while (Peek() >= '0' && Peek() <= '9') ++i_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      real = true;
      ++i_;
      if (Peek() == '+' || Peek() == '-') ++i_;
      if (!(Peek() >= '0' && Peek() <= '9')) return Fail("expected digits in the exponent");
      while (Peek() >= '0' && Peek() <= '9') ++i_;
    }
    auto v = NumberFromLiteral(s_.substr(start, i_ - start), real);
    if (!v) {
      i_ = start;
      return Fail("number out of range");
    }
    *out = std::move(*v);
    return true;
  }

  bool Hex4(uint32_t* v) {
    if (s_.size() - i_ < 4) return Fail("expected four hexadecimal digits after \\u");
    uint32_t x = 0;
    for (int k = 0; k < 4; ++k) {
      int h = HexDigit(s_[i_ + k]);
      if (h < 0) return Fail("expected four hexadecimal digits after \\u");
      x = x * 16 + uint32_t(h);
    }
    i_ += 4;
    *v = x;
    return true;
  }

  // Where ParseString puts code units: a UTF-16 string, or the bytes of a 'utxt'
  // descriptor directly (host order), which saves a copy per text.
  struct Units16 {
    std::u16string* s;
    void Ascii(const unsigned char* p, size_t n) {
      size_t old = s->size();
      s->resize(old + n);
      char16_t* d = s->data() + old;
      for (size_t k = 0; k < n; ++k) d[k] = char16_t(p[k]);
    }
    void Push(char16_t c) { s->push_back(c); }
  };
  struct UnitBytes {
    std::string* s;
    void Ascii(const unsigned char* p, size_t n) {
      size_t old = s->size();
      s->resize(old + 2 * n);
      char* d = s->data() + old;
      size_t k = 0;
#ifdef __SSE2__
      // Sixteen bytes at a time, each widened to a unit (host order: little-endian here).
      const __m128i zero = _mm_setzero_si128();
      for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k + 16), _mm_unpackhi_epi8(v, zero));
      }
#endif
      for (; k < n; ++k) {
        char16_t c = char16_t(p[k]);
        std::memcpy(d + 2 * k, &c, 2);
      }
    }
    void Push(char16_t c) { s->append(reinterpret_cast<const char*>(&c), 2); }
  };

  bool ParseString(std::u16string* out) { return ParseStringInto(Units16{out}); }

  // An object's member name and its colon, with the space around them; what names the
  // member in the errors ("a member name", "an argument key").
  bool MemberName(const char* what, std::u16string* key) {
    if (Peek() != '"') return Fail(std::string("expected ") + what);
    if (!ParseString(key)) return false;
    SkipSpace();
    if (!Eat(':')) return Fail(std::string("expected “:” after ") + what);
    SkipSpace();
    return true;
  }

  template <typename Sink>
  bool ParseStringInto(Sink out) {
    ++i_;  // opening quote
    const auto* s = reinterpret_cast<const unsigned char*>(s_.data());
    size_t n = s_.size();
    for (;;) {
      // Plain ASCII runs first: they are nearly all of real text.
      size_t run = PlainRunEnd(s, i_, n);
      if (run > i_) {
        out.Ascii(s + i_, run - i_);
        i_ = run;
      }
      if (i_ >= n) return Fail("unterminated string");
      unsigned char c = s[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c == '\\') {
        ++i_;
        if (i_ >= n) return Fail("unterminated string");
        char e = char(s[i_++]);
        switch (e) {
          case '"': out.Push(u'"'); break;
          case '\\': out.Push(u'\\'); break;
          case '/': out.Push(u'/'); break;
          case 'b': out.Push(u'\b'); break;
          case 'f': out.Push(u'\f'); break;
          case 'n': out.Push(u'\n'); break;
          case 'r': out.Push(u'\r'); break;
          case 't': out.Push(u'\t'); break;
          case 'u': {
            uint32_t u;
            if (!Hex4(&u)) return false;
            // Surrogates, paired or not, are kept as the code units they name.
            out.Push(char16_t(u));
            break;
          }
          default:
            --i_;
            return Fail(std::string("unknown escape \\") + e);
        }
        continue;
      }
      // A multi-byte UTF-8 sequence, checked strictly.
      int len;
      uint32_t cp, min;
      if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
      else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
      else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
      else return Fail("string is not valid UTF-8");
      if (i_ + len > n) return Fail("string is not valid UTF-8");
      for (int k = 1; k < len; ++k) {
        unsigned char cc = s[i_ + k];
        if ((cc & 0xC0) != 0x80) return Fail("string is not valid UTF-8");
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return Fail("string is not valid UTF-8");
      i_ += len;
      if (cp < 0x10000) {
        out.Push(char16_t(cp));
      } else {
        cp -= 0x10000;
        out.Push(char16_t(0xD800 + (cp >> 10)));
        out.Push(char16_t(0xDC00 + (cp & 0x3FF)));
      }
    }
  }

  bool ParseArray(int depth, Value* out) {
    if (depth >= kMaxValueDepth) return Fail("arrays and objects nest too deeply");
    ++i_;
    List items;
    SkipSpace();
    if (Eat(']')) {
      *out = Value::ListOf(std::move(items));
      return true;
    }
    for (;;) {
      SkipSpace();
      items.emplace_back();
      if (!ParseValue(depth + 1, &items.back())) return false;
      SkipSpace();
      if (Eat(',')) continue;
      if (Eat(']')) break;
      return Fail("expected “,” or “]” in an array");
    }
    *out = Value::ListOf(std::move(items));
    return true;
  }

  // raw: the object of a {"$record": …} wrapper, whose own members are never a tag.
  bool ParseObject(int depth, bool raw, Value* out) {
    if (depth >= kMaxValueDepth) return Fail("arrays and objects nest too deeply");
    size_t start = i_;
    ++i_;
    Record r;
    bool raw_member = false;  // the "$record" member was parsed raw
    SkipSpace();
    if (!Eat('}')) {
      for (;;) {
        SkipSpace();
        std::u16string key;
        if (!MemberName("a member name", &key)) return false;
        Value v;
        bool is_record_tag = key == u"$record";
        if (is_record_tag && Peek() == '{') {
          if (!ParseObject(depth + 1, true, &v)) return false;
        } else {
          if (!ParseValue(depth + 1, &v)) return false;
        }
        if (is_record_tag) raw_member = v.is_record();
        r.Set(RecordKey(std::move(key)), std::move(v));
        SkipSpace();
        if (Eat(',')) continue;
        if (Eat('}')) break;
        return Fail("expected “,” or “}” in an object");
      }
    }
    if (!raw && r.size() == 1 && IsTag(r.entries()[0].key)) {
      return Tagged(start, std::move(r), out);
    }
    if (raw_member) {
      // "$record" beside other members is an ordinary label: its object gets the
      // reading every other object gets.
      for (auto& e : r.mutable_entries()) {
        if (!e.key.is_descriptor() && e.key.text == u"$record" && e.value.is_record() &&
            e.value.record().size() == 1 && IsTag(e.value.record().entries()[0].key)) {
          Value t;
          if (!Tagged(start, std::move(e.value.record()), &t)) return false;
          e.value = std::move(t);
        }
      }
    }
    *out = Value::RecordOf(std::move(r));
    return true;
  }

  bool Tagged(size_t start, Record r, Value* out) {
    const std::u16string& tag = r.entries()[0].key.text;
    Value& v = r.mutable_entries()[0].value;
    std::string name = ToUtf8(tag);
    auto bad = [&](const char* what) {
      i_ = start;
      return FailTag("“" + name + "” takes " + what);
    };
    if (tag == u"$record") {
      if (!v.is_record()) return bad("an object");
      *out = std::move(v);
      return true;
    }
    if (tag == u"$real") {
      if (v.is_integer() || v.is_real()) {
        *out = Value::Real(v.number());
        return true;
      }
      if (v.is_text()) {
        if (v.text() == u"inf") { *out = Value::Real(INFINITY); return true; }
        if (v.text() == u"-inf") { *out = Value::Real(-INFINITY); return true; }
        if (v.text() == u"nan") { *out = Value::Real(NAN); return true; }
      }
      return bad("\"inf\", \"-inf\", \"nan\" or a number");
    }
    if (!v.is_text() && tag != u"$desc") return bad("a string");
    if (tag == u"$date") {
      auto secs = ParseDateText(ToUtf8(v.text()));
      if (!secs) return bad("an ISO 8601 date such as \"2024-03-05T14:07:09Z\"");
      *out = Value::DateAt(*secs);
      return true;
    }
    if (tag == u"$file") {
      std::string p = ToUtf8(v.text());
      if (p.empty()) return bad("a path");
      if (p.rfind("file://", 0) == 0) {
        if (!PathFromFileUrl(p)) return bad("a path or a file URL");
        *out = Value::File(p);
      } else {
        *out = Value::FileAtPath(ResolvePath(p, base_));
      }
      return true;
    }
    if (tag == u"$data") {
      std::string bytes;
      if (!ParseHex(v.text(), &bytes)) return bad("pairs of hexadecimal digits");
      *out = Value::Bytes(std::move(bytes));
      return true;
    }
    if (tag == u"$enum") {
      FourCC c;
      if (!ParseCodeText(v.text(), &c)) return bad("four Mac OS Roman characters or \"0xHHHHHHHH\"");
      *out = Value::Pass(Descriptor::TypeCode(code::kEnum, c));
      return true;
    }
    // "$desc": {"type": "xxxx", "data": "hex"}
    if (!v.is_record()) return bad("an object with “type” and “data”");
    const Value* type = v.record().Find(RecordKey(u"type"));
    const Value* data = v.record().Find(RecordKey(u"data"));
    if (!type || !type->is_text() || v.record().size() != (data ? 2u : 1u) ||
        (data && !data->is_text()))
      return bad("an object with “type” and “data”");
    FourCC t;
    std::string bytes;
    if (!ParseCodeText(type->text(), &t)) return bad("a four-character “type”");
    if (data && !ParseHex(data->text(), &bytes)) return bad("“data” as pairs of hexadecimal digits");
    // A text holds whole UTF-16 code units: a stray last byte is dropped, as unpacking
    // drops it («data utxt…» of the value syntax, the --local client), rather than sent
    // to a daemon that refuses the whole message for it.
    if (t == code::kUtxt && bytes.size() % 2 != 0) bytes.pop_back();
    *out = Value::Pass(Descriptor::Atom(t, std::move(bytes)));
    return true;
  }

  std::string_view s_;
  std::string_view base_;
  size_t i_ = 0;
  std::string error_;
  size_t error_at_ = 0;
  bool tag_error_ = false;
};

}  // namespace

std::optional<Value> Parse(std::string_view text, std::string_view base_dir, std::string* error) {
  Parser p(text, base_dir);
  Value v;
  if (!p.Whole(&v)) {
    *error = p.error();
    return std::nullopt;
  }
  return v;
}

std::optional<Descriptor> ParsePacked(std::string_view text, std::string_view base_dir,
                                      std::string* error) {
  Parser p(text, base_dir);
  Descriptor d;
  if (!p.WholePacked(&d)) {
    *error = p.error();
    return std::nullopt;
  }
  return d;
}

std::optional<Request> ParseRequest(std::string_view line, std::string_view base_dir,
                                    Status* error) {
  Parser p(line, base_dir);
  Request r;
  if (!p.Request(&r)) {
    if (p.tag_error())
      *error = Status::Error(-1700, "Can’t make the value: " + p.error() + ".");
    else
      *error = Status::Error(kMalformedRequest, "Malformed JSON request: " + p.error() + ".");
    return std::nullopt;
  }
  return r;
}

}  // namespace tovrin::json
