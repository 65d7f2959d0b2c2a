/*
 * Streams property list XML through libxml2's SAX2 callbacks and builds one Value from it. ReadXml
 * installs an XmlState as the parser's user data; Start opens a container frame or a scalar leaf,
 * Characters gathers the leaf's text, and End converts that text or closes the frame. Either
 * result goes to Deliver, which stores it in the enclosing container or as the top value. The
 * first Fail fills error and stops the parser, and Start, End and Characters do nothing once error
 * is set. ReadXml reports that error ahead of libxml2's own and gives a value only when neither
 * occurred.
 */
#include "formats/plist/plist_internal.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "scripting/civil_date.h"
#include "scripting/text.h"

namespace tovrin::plist::internal {
namespace {

enum class Elem : uint8_t {
  kNone, kPlist, kDict, kArray, kKey, kString, kInteger, kReal, kTrue, kFalse, kDate, kData
};

// The first byte picks the candidates, so a name costs at most three comparisons. The match is
// case-sensitive: "Dict" gives kNone, as does an empty name, whose first byte is the terminator.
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


// The result is a view into the caller's text, so that text must outlive it. Text of nothing but
// white space gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The sign is taken off first and the magnitude read as 64 unsigned bits, which covers everything
// from -2^63 to 2^64-1. "-0x10" becomes neg, base 16 and "10", and so -16.
bool ParseInteger(std::string_view s, Value* out) {
  s = Trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // from_chars knows no "0x" prefix, so it is removed here. A bare "0x" is too short for this
  // test, stays decimal, and fails below because parsing stops at the "x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t mag;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // The pointer test refuses trailing characters, as in "12a". A second sign fails too, since an
  // unsigned parse accepts none.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // The value alone picks the width: 2147483647 is narrow, 2147483648 is signed 64-bit, and 2^63
  // or more is unsigned, with its bits kept in an int64_t (2^64-1 is stored as -1).
  if (neg) {
    if (mag > (1ull << 63)) return false;
    // 2^63 does not fit a positive int64_t, so the lowest value is named directly instead of being
    // negated.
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

// Special words are matched before from_chars runs, and the sign is applied at the end, so "-0"
// keeps its negative zero.
bool ParseReal(std::string_view s, double* out) {
  s = Trim(s);
  std::string lower;
  // Folds ASCII only, independent of the locale, so that "NaN" and "Infinity" match the lower-case
  // words below.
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
  // from_chars would accept a minus here, so without this test "--5" would read as 5.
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
  // A part is read only after its separator, so a text may end after any whole part and the
  // defaults fill the rest: "2001-02" means 1 February at midnight, 31 days or 2678400 seconds
  // after the start of 2001.
  s = Trim(s);
  size_t i = 0;
  // Reads exactly n digits at i. Both i and *v change only on success, so a short or non-digit
  // field leaves them as they were.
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
            // Each digit weighs a tenth of the one before, so ".25" adds 0.2 and then 0.05. A
            // separator with no digit after it is refused.
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
              ++i;
              double scale = 0.1;
              size_t start = i;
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
  // The "Z" is optional and changes nothing, as the time is read as UTC either way. A zone offset
  // such as "+01:00" is left over and fails on the next line.
  if (i < s.size() && s[i] == 'Z') ++i;
  if (i != s.size()) return false;
  // Second 60 is accepted for leap seconds and runs on into the next minute: 23:59:60 equals
  // midnight of the following day.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 60) return false;
  int64_t days = DaysFromCivil(year, unsigned(mon), unsigned(day));
  double unix = double(days) * 86400 + h * 3600 + mi * 60 + sec + frac;
  *out = unix - kUnixTo2001;
  return true;
}

// Gives the six-bit value of a character in the standard alphabet, or -1. The "-" and "_" of the
// URL variant are not in it.
int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Shifts six bits in per character and takes a byte out once eight are waiting. For "TWE=" the
// counts run 6, 12 (byte "M", 4 left), 10 (byte "a", 2 left).
bool DecodeBase64(std::string_view s, std::string* out) {
  out->reserve(s.size() / 4 * 3);
  // Just the low `bits` bits are still wanted; older ones may shift out of the top.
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
  // Two or four leftover bits are normal for a short last group. Six mean a lone character that
  // cannot fill a byte, so the text is refused. Missing padding is accepted: "TWE" decodes like
  // "TWE=".
  return pad <= 2 && bits < 6;
}

// All state of one parse. Open containers are stacked in frames, while one leaf is enough for
// scalars because Start lets no element open inside one.
struct XmlState {
  // elem decides which of list and dict is in use. key waits between a <key> and its value, and
  // has_key marks it as waiting because an empty key is a key too.
  struct Frame {
    Elem elem;
    List list;
    RecordBuilder dict;
    std::u16string key;
    bool has_key = false;
  };

  // Borrowed from ReadXml, which frees it. Fail needs it for the line number and to stop the
  // parser.
  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<Frame> frames;  // open dicts and arrays
  Elem leaf = Elem::kNone;    // the open scalar element, if any
  bool leaf_empty = false;    // <true/>, <false/>: no text allowed
  std::string text;
  int plist_depth = 0;  // open <plist> elements (0 or 1)
  // Stays set after </plist>, unlike plist_depth.
  bool seen_plist = false;
  bool have_top = false;
  Value top;
  // Empty means no failure so far; the callbacks use it as their stop flag.
  std::u16string error;

  // Keeps the first message, so a later failure cannot hide the cause. Callers return right after
  // it, as it does not throw.
  void Fail(const std::u16string& why) {
    if (error.empty()) {
      error = u"The property list couldn’t be read: " + why + u" (line " +
              FromUtf8(std::to_string(xmlSAX2GetLineNumber(ctxt))) + u").";
    }
    xmlStopParser(ctxt);
  }
  void Fail(const char* why) { Fail(FromUtf8(why)); }

  // Containers arrive here when they close, scalars at their end tag, so a child is always
  // delivered before its parent.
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
      if (f.has_key) return Fail("a dict holds two keys in a row");
      // is_key is set only for a <key> element, for which End has built a text value.
      f.key = std::move(v.text());
      f.has_key = true;
      return;
    }
    if (!f.has_key) return Fail("a value in a dict has no key");
    f.dict.Put(std::move(f.key), std::move(v));
    // A moved-from string has unspecified contents, so it is cleared before the next key.
    f.key.clear();
    f.has_key = false;
  }

  // The parameter list is the one startElementNs demands. Prefix, namespace and attributes are
  // left unread, so the version of a <plist> has no effect.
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
        // A <plist> may stand only at the root and only once. It may also be absent: a bare <dict>
        // as the root is accepted.
        if (s->seen_plist || !s->frames.empty() || s->have_top)
          return s->Fail("a <plist> element stands inside the property list");
        s->seen_plist = true;
        ++s->plist_depth;
        return;
      case Elem::kDict:
      case Elem::kArray:
        // Tested before the push, so frames never holds more than kMaxPlistDepth open containers.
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

  // The tag name is not needed: an open leaf is what ends, else the innermost frame, else the
  // <plist>. Mismatched tags make the document not well formed, which ReadXml refuses.
  static void End(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* s = static_cast<XmlState*>(ctx);
    if (!s->error.empty()) return;
    if (s->leaf != Elem::kNone) {
      Elem e = s->leaf;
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
          // The message quotes at most 40 bytes, here and for the other scalars, so a huge text
          // does not fill it.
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
    if (!s->frames.empty()) {
      // The frame leaves the stack before Deliver runs, because Deliver writes into frames.back(),
      // which must by then be the parent.
      XmlState::Frame f = std::move(s->frames.back());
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

  // libxml2 may hand over one text in several pieces, each without a terminator, so pieces are
  // appended by length and converted only in End.
  static void Characters(void* ctx, const xmlChar* ch, int len) {
    auto* s = static_cast<XmlState*>(ctx);
    if (!s->error.empty()) return;
    const char* c = reinterpret_cast<const char*>(ch);
    if (s->leaf != Elem::kNone && !s->leaf_empty) {
      s->text.append(c, size_t(len));
      return;
    }
    // Between elements, and inside <true> or <false>, only white space may stand.
    for (int i = 0; i < len; ++i)
      if (!IsSpace(c[i])) return s->Fail("text stands outside a value element");
  }

  // Entities are not substituted, so a reference to an undefined one arrives here. Predefined ones
  // such as &amp; come through Characters.
  static void Reference(void* ctx, const xmlChar* name) {
    auto* s = static_cast<XmlState*>(ctx);
    s->Fail(u"the entity “&" + FromUtf8(reinterpret_cast<const char*>(name)) +
            u";” is not defined");
  }

  // Fails at the declaration, so even an entity that is not used refuses the document.
  static void EntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*,
                         xmlChar*) {
    static_cast<XmlState*>(ctx)->Fail("the document declares entities, which a property list "
                                      "may not");
  }

  // Drops the messages as they occur; ReadXml takes the last one from ctxt->lastError.
  static void Silent(void*, xmlErrorPtr) {}
};

}  // namespace

// On failure *error holds a full sentence and the result is empty; on success *error is not
// touched.
std::optional<Value> ReadXml(std::string_view bytes, std::u16string* error) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // libxml2 takes the length as an int, so a larger size could not be passed on.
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
  // Clearing the table removes the default handlers that build a tree; events without a handler
  // below are ignored. The magic number must be put back, or libxml2 does not use the
  // namespace-aware handlers.
  std::memset(sax, 0, sizeof *sax);
  sax->initialized = XML_SAX2_MAGIC;
  sax->startElementNs = XmlState::Start;
  sax->endElementNs = XmlState::End;
  sax->characters = XmlState::Characters;
  // CDATA sections go the same way as plain text, so both give the same value.
  sax->cdataBlock = XmlState::Characters;
  sax->reference = XmlState::Reference;
  sax->entityDecl = XmlState::EntityDecl;
  sax->serror = XmlState::Silent;
  // libxml2 passes this pointer to the callbacks as ctx, so state must stay alive until
  // xmlParseDocument returns.
  ctxt->userData = &state;
  int rc = xmlParseDocument(ctxt);
  bool well_formed = ctxt->wellFormed;
  std::u16string xml_error;
  // The message belongs to the context, so it is copied before the context is freed. Its line
  // breaks become spaces to keep the error on one line.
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
  // Must come before the test of rc: Fail stops the parser, which libxml2 counts as an error of
  // its own with a less useful text.
  if (!state.error.empty()) {
    *error = std::move(state.error);
    return std::nullopt;
  }
  if (rc != 0 || !well_formed) {
    *error = xml_error.empty() ? u"The property list couldn’t be read: the XML is not well formed."
                               : xml_error;
    return std::nullopt;
  }
  // Reached by a well-formed document such as an empty <plist>.
  if (!state.have_top) {
    *error = u"The property list couldn’t be read: it holds no value.";
    return std::nullopt;
  }
  return std::move(state.top);
}

}  // namespace tovrin::plist::internal
