#include "commands/text/munge_text.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "commands/text/delimited_parse.h"
#include "commands/text/icu_regex.h"
#include "commands/text/literal_replace.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), size_t(s.length()));
}

bool IsWhite(UChar32 c) { return u_isUWhiteSpace(c); }

std::u16string UpperCase(std::u16string_view text) {
  icu::UnicodeString s(text.data(), int32_t(text.size()));
  s.toUpper(icu::Locale::getRoot());
  return FromIcu(s);
}

std::u16string LowerCase(std::u16string_view text) {
  icu::UnicodeString s(text.data(), int32_t(text.size()));
  s.toLower(icu::Locale::getRoot());
  return FromIcu(s);
}

// Each run of non-white-space characters is one word: its first character in title case
// (upper case, or the title form of a digraph: ‹ǆ› gives ‹ǅ›, ‹ß› gives ‹Ss›), the rest in
// lower case with the word as context (a final sigma stays final).
std::u16string CapitalizeWords(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    if (IsWhite(c)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    size_t end = i;
    while (end < n) {
      size_t k = end;
      U16_NEXT(text.data(), k, n, c);
      if (IsWhite(c)) break;
      end = k;
    }
    icu::UnicodeString word(text.data() + start, int32_t(end - start));
    word.toTitle(nullptr, icu::Locale::getRoot(),
                 U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    out.append(word.getBuffer(), size_t(word.length()));
    i = end;
  }
  return out;
}

std::u16string Trim(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e) {
    size_t k = b;
    UChar32 c;
    U16_NEXT(text.data(), k, e, c);
    if (!IsWhite(c)) break;
    b = k;
  }
  while (e > b) {
    size_t k = e;
    UChar32 c;
    U16_PREV(text.data(), b, k, c);
    if (!IsWhite(c)) break;
    e = k;
  }
  return std::u16string(text.substr(b, e - b));
}

std::u16string StraightenQuotes(std::u16string text) {
  for (char16_t& c : text) {
    if (c == u'‘' || c == u'’') c = u'\'';
    else if (c == u'“' || c == u'”') c = u'"';
  }
  return text;
}

// The patterns of the fixed text operations; compiled once per process.
const FixedRegex kDecadeApostrophe(u"'(\\d{2}'?s)");
const FixedRegex kOpeningApostrophe(u"(\\s|>)'");
const FixedRegex kLeadingApostrophe(u"^'");
const FixedRegex kOpeningQuote(u"(\\s|>)\"");
const FixedRegex kLeadingQuote(u"^\"");
const FixedRegex kLineStartSpaces(u"(?m)^ +");
const FixedRegex kLineEndSpaces(u"(?m) +$");
const FixedRegex kSpaceRuns(u"  +");
const FixedRegex kBlankLine(u"(?m)^[ \t]*[\r\n]");
const FixedRegex kTrailingBlankLine(u"[\r\n][ \t]*$");

std::u16string TidySpaces(std::u16string_view text) {
  std::u16string t = kLineStartSpaces.ReplaceAll(text, u"");
  t = kLineEndSpaces.ReplaceAll(t, u"");
  return kSpaceRuns.ReplaceAll(t, u" ");
}

std::u16string RemoveBlankLines(std::u16string_view text) {
  std::u16string t = kBlankLine.ReplaceAll(text, u"");
  return kTrailingBlankLine.ReplaceAll(t, u"");
}

bool IsUrlLegal(unsigned char b, bool escape_reserved) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '-': case '.': case '_': case '~':
    case '!': case '#': case '\'': case '(': case ')': case '*':
      return true;
    case ':': case '/': case '?': case '@': case ';': case ',': case '&': case '=': case '+':
    case '$':
      return !escape_reserved;
    default: return false;
  }
}

int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The state of one command's work: its options, read once, and the transforms it made.
struct Munger {
  std::vector<FourCC> options;
  std::u16string pad_string = u" ";
  int64_t pad_length = 20;
  std::optional<std::u16string> transform_name;
  bool transform_inverse = false;
  std::unique_ptr<icu::Transliterator> named, hex_to_any, to_xml_decimal, to_xml_hex;
  // Set when the direct parameter is one text or file: a parse then builds its rows here,
  // straight as descriptors, and sets rows_built.
  Descriptor* rows = nullptr;
  bool rows_built = false;

  // Runs one ICU transform; false when it cannot be made.
  static bool Transliterate(std::unique_ptr<icu::Transliterator>& cache, const char16_t* id,
                            UTransDirection dir, std::u16string* text) {
    if (!cache) {
      UParseError where;
      UErrorCode status = U_ZERO_ERROR;
      cache.reset(icu::Transliterator::createInstance(icu::UnicodeString(id), dir, where, status));
      if (U_FAILURE(status)) cache.reset();
      if (!cache) return false;
    }
    icu::UnicodeString s(text->data(), int32_t(text->size()));
    cache->transliterate(s);
    *text = FromIcu(s);
    return true;
  }

  // mungeTheText: the options in order on one text; a parse operation answers its rows at
  // once. Nothing with *error set.
  std::optional<Value> MungeTheText(std::u16string text, Status* error, size_t first = 0) {
    using namespace munge;
    for (size_t index = first; index < options.size(); ++index) {
      FourCC op = options[index];
      switch (op) {
        case kUpper: text = UpperCase(text); break;
        case kLower: text = LowerCase(text); break;
        case kCapitalize: text = CapitalizeWords(text); break;
        case kTrim: text = Trim(text); break;
        case kPad: {
          if (pad_length < 0) {
            *error = Status::Error(1027, "The pad length must be 0 or more.");
            return std::nullopt;
          }
          size_t want = size_t(pad_length);
          if (text.size() >= want) {
            text.resize(want);
            break;
          }
          if (pad_length > kMaxPadLength) {
            *error = Status::Error(1027, "The pad length must be " +
                                             std::to_string(kMaxPadLength) + " or less.");
            return std::nullopt;
          }
          if (pad_string.empty()) {
            *error = Status::Error(1028, "The pad string can’t be empty when the text needs padding.");
            return std::nullopt;
          }
          text.reserve(want);
          for (size_t k = 0; text.size() < want; ++k) text.push_back(pad_string[k % pad_string.size()]);
          break;
        }
        case kUrlEncode:
        case kUrlEncodeAll: {
          auto encoded = UrlEncode(text, op == kUrlEncodeAll);
          if (!encoded) {
            *error = Status::Error(1030, "The text can’t be URL-encoded: it holds an unpaired surrogate.");
            return std::nullopt;
          }
          text = FromUtf8(*encoded);
          break;
        }
        case kUrlDecode: {
          auto decoded = UrlDecode(text);
          if (!decoded) {
            *error = Status::Error(1029, "The text can’t be URL-decoded: it holds a malformed percent escape or escaped bytes that aren’t UTF-8.");
            return std::nullopt;
          }
          text = std::move(*decoded);
          break;
        }
        case kXmlEscape: text = XmlEscape(text); break;
        case kXmlUnescape: text = XmlUnescape(text); break;
        case kMd5: text = FromUtf8(Md5Hex(text)); break;
        case kTransform: {
          if (!transform_name) {
            *error = Status::Error(1024, "No 'ICU transform' parameter specified.");
            return std::nullopt;
          }
          if (!Transliterate(named, transform_name->c_str(),
                             transform_inverse ? UTRANS_REVERSE : UTRANS_FORWARD, &text)) {
            *error = Status::Error(1025, "ICU transform failed. Invalid transform specified?");
            return std::nullopt;
          }
          break;
        }
        case kHexToAny:
          if (!Transliterate(hex_to_any, u"Hex-Any", UTRANS_FORWARD, &text)) {
            *error = Status::Error(1023, "Conversion failed, reason unknown.");
            return std::nullopt;
          }
          break;
        case kToXmlDecimal:
          if (!Transliterate(to_xml_decimal, u"[^\\x20-\\x7e]-Hex/XML10", UTRANS_FORWARD, &text)) {
            *error = Status::Error(1021, "Conversion failed, reason unknown.");
            return std::nullopt;
          }
          break;
        case kToXmlHex:
          if (!Transliterate(to_xml_hex, u"[^\\x20-\\x7e]-Hex/XML", UTRANS_FORWARD, &text)) {
            *error = Status::Error(1022, "Conversion failed, reason unknown.");
            return std::nullopt;
          }
          break;
        case kCsv:
        case kTsv:
          if (rows) {
            *rows = op == kCsv ? ParseCsvDescriptor(text) : ParseTsvDescriptor(text);
            rows_built = true;
            return Value();
          }
          return Value::ListOf(op == kCsv ? ParseCsv(text) : ParseTsv(text));
        case kCurlQuotes: text = CurlQuotes(text); break;
        case kStraightenQuotes: text = StraightenQuotes(std::move(text)); break;
        case kStandardizePath: text = StandardizePath(text); break;
        case kTidySpaces: text = TidySpaces(text); break;
        case kRemoveBlankLines: text = RemoveBlankLines(text); break;
        default: break;  // codes of no operation are skipped
      }
    }
    return Value::Text(std::move(text));
  }
};

// Bytes that are entirely well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF), as the file reader decodes them. *carry receives an incomplete sequence
// at the end, to be completed by the next block.
bool ValidUtf8Block(std::string_view block, std::string* carry) {
  const auto* s = reinterpret_cast<const unsigned char*>(block.data());
  size_t n = block.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (i + len > n) {
      for (size_t k = i + 1; k < n; ++k)
        if ((s[k] & 0xC0) != 0x80) return false;
      carry->assign(block.substr(i));
      return true;
    }
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  carry->clear();
  return true;
}

// The MD5 of a file's text without making the text: the digest of its bytes when they are
// UTF-8 (which is what encoding the decoded text again would give). Nothing when the file
// cannot be read or is not UTF-8; the caller then reads it the usual way.
std::optional<std::string> Md5OfUtf8File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  // Two buffers: this thread reads and checks one block while another thread digests the
  // block before it. Each buffer keeps 4 bytes in front for the unfinished sequence that
  // the previous block ended with.
  constexpr size_t kBlock = 4 << 20, kFront = 4;
  std::unique_ptr<char[]> bufs[2] = {std::unique_ptr<char[]>(new char[kFront + kBlock]),
                                     std::unique_ptr<char[]>(new char[kFront + kBlock])};
  std::thread digest;
  char carry[kFront];
  size_t carry_len = 0;
  bool ok = true;
  for (size_t k = 0;; ++k) {
    char* block = bufs[k % 2].get() + kFront;
    ssize_t r;
    do r = ::read(fd, block, kBlock); while (r < 0 && errno == EINTR);
    if (r <= 0) {
      ok = r == 0 && carry_len == 0;  // a read error, or a sequence cut off by the end
      break;
    }
    std::memcpy(block - carry_len, carry, carry_len);
    std::string_view checked(block - carry_len, carry_len + size_t(r));
    std::string rest;
    if (!ValidUtf8Block(checked, &rest)) {
      ok = false;
      break;
    }
    carry_len = rest.size();
    std::memcpy(carry, rest.data(), carry_len);
    if (digest.joinable()) digest.join();
    digest = std::thread([&ctx, block, r] { EVP_DigestUpdate(ctx.get(), block, size_t(r)); });
  }
  if (digest.joinable()) digest.join();
  ::close(fd);
  if (!ok) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

const EnumerationSpec* Modifications() {
  return Dictionary::Get().FindEnumeration("string modification");
}

// One option: an enumerator, its code as a number, or its term as text. Nothing for a
// value that cannot name one.
std::optional<FourCC> OptionCode(const Descriptor& d) {
  if ((d.type() == code::kEnum || d.type() == code::kType) && d.data().size() == 4)
    return *d.CodeValue();
  if (IsTextType(d.type())) {
    std::u16string t = DescriptorTextValue(d);
    if (const EnumerationSpec* e = Modifications())
      for (const EnumeratorSpec& en : e->enumerators)
        if (t == FromUtf8(en.term)) return en.code;
    FourCC c;
    if (FourCCFromUtf16(t, &c)) return c;
    return FourCC(0);  // a text naming nothing: skipped like an unknown code
  }
  if (!d.is_list() && !d.is_record()) {
    auto v = Unpack(d);
    if (v && v->is_integer()) return FourCC(uint32_t(v->integer().value));
  }
  return std::nullopt;
}

}  // namespace

std::u16string CurlQuotes(std::u16string_view text) {
  std::u16string t = kDecadeApostrophe.ReplaceAll(text, u"’$1");
  t = kOpeningApostrophe.ReplaceAll(t, u"$1‘");
  t = kLeadingApostrophe.ReplaceFirst(t, u"‘");
  t = ReplaceLiteral(t, u"'", u"’");
  t = kOpeningQuote.ReplaceAll(t, u"$1“");
  t = kLeadingQuote.ReplaceFirst(t, u"“");
  return ReplaceLiteral(t, u"\"", u"”");
}

std::optional<std::string> UrlEncode(std::u16string_view text, bool escape_reserved) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(text[i])) {
      return std::nullopt;
    }
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string utf8 = ToUtf8(text);
  out.reserve(utf8.size());
  for (unsigned char b : utf8) {
    if (IsUrlLegal(b, escape_reserved)) {
      out.push_back(char(b));
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::optional<std::u16string> UrlDecode(std::u16string_view text) {
  if (text.find(u'%') == std::u16string_view::npos) return std::u16string(text);
  std::string bytes;
  bytes.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t pct = text.find(u'%', i);
    if (pct == std::u16string_view::npos) pct = text.size();
    AppendUtf8(text.substr(i, pct - i), &bytes);
    if (pct == text.size()) break;
    if (pct + 2 >= text.size()) return std::nullopt;  // a '%' without two digits after it
    int hi = HexValue(text[pct + 1]), lo = HexValue(text[pct + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(char(hi * 16 + lo));
    i = pct + 3;
  }
  std::u16string out;
  if (!Utf8ToUtf16(bytes, &out)) return std::nullopt;
  return out;
}

std::u16string XmlEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::u16string XmlUnescape(std::u16string_view text) {
  static const struct {
    std::u16string_view name;
    char16_t c;
  } kEntities[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    char16_t c = text[i];
    if (c != u'&') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t semi = text.find(u';', i + 1);
    // Entity names and references are short; a far-away semicolon is not theirs.
    if (semi == std::u16string_view::npos || semi - i > 12) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::u16string_view body = text.substr(i + 1, semi - i - 1);
    bool done = false;
    if (!body.empty() && body[0] == u'#') {
      bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
      std::u16string_view digits = body.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char16_t d : digits) {
        int v = hex ? HexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + uint32_t(v);
      }
      if (ok && cp != 0 && cp <= 0x10FFFF && !U_IS_SURROGATE(cp)) {
        if (cp <= 0xFFFF) {
          out.push_back(char16_t(cp));
        } else {
          out.push_back(char16_t(U16_LEAD(cp)));
          out.push_back(char16_t(U16_TRAIL(cp)));
        }
        done = true;
      }
    } else {
      for (const auto& e : kEntities) {
        if (body == e.name) {
          out.push_back(e.c);
          done = true;
          break;
        }
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string Md5Hex(std::u16string_view text) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  // The UTF-8 bytes are made and hashed a slice at a time, never all at once.
  constexpr size_t kSlice = 1 << 16;
  std::string bytes;
  bytes.reserve(kSlice * 3 + 4);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = std::min(text.size(), i + kSlice);
    if (end < text.size() && U16_IS_LEAD(text[end - 1])) --end;  // keep a pair together
    if (end == i) end = i + 1;
    bytes.clear();
    AppendUtf8(text.substr(i, end - i), &bytes);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    i = end;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned k = 0; k < len; ++k) {
    out.push_back(kHex[digest[k] >> 4]);
    out.push_back(kHex[digest[k] & 15]);
  }
  return out;
}

std::u16string StandardizePath(std::u16string_view path) {
  if (path.empty()) return std::u16string();
  std::string p = ToUtf8(path);
  if (p[0] == '~') {
    size_t slash = p.find('/');
    std::string user = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
      if (const char* h = std::getenv("HOME"); h && *h) home = h;
      else if (struct passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    } else if (struct passwd* pw = getpwnam(user.c_str())) {
      home = pw->pw_dir;
    }
    if (!home.empty()) p = home + (slash == std::string::npos ? "" : p.substr(slash));
  }
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && absolute) {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return FromUtf8(out);
}

std::optional<Descriptor> MungeText::PerformDefaultImplementation() {
  StartQuitTimer();
  SuspendExecution();
  auto munger = std::make_shared<Munger>();
  if (const Value* o = argument("stringMungeOption")) {
    const Descriptor* d = o->is_descriptor() ? &o->descriptor() : nullptr;
    std::optional<Descriptor> packed;
    if (!d) {
      packed = MakeDescriptor(*o);
      d = packed ? &*packed : nullptr;
    }
    if (d) {
      std::vector<Descriptor> items = d->is_list() ? d->items() : std::vector<Descriptor>{*d};
      for (const Descriptor& item : items) {
        auto code = OptionCode(item);
        if (!code) {
          Fail(CantMakeError(item, "constant"));
          return std::nullopt;
        }
        munger->options.push_back(*code);
      }
    }
  }
  if (const Value* p = argument("padString"); p && p->is_text()) munger->pad_string = p->text();
  if (const Value* l = argument("padLength"); l && l->is_integer()) munger->pad_length = l->integer().value;
  if (const Value* t = argument("transformName"); t && t->is_text()) munger->transform_name = t->text();
  if (const Value* r = argument("transformInverse"); r && r->is_number())
    munger->transform_inverse = r->truth();
  std::optional<Value> direct;
  if (const Value* d = direct_parameter()) direct = *d;

  QueueWork([this, munger, direct = std::move(direct)] {
    if (!direct) {
      ResumeWithNothing();
      return;
    }
    bool one_text = !direct->is_list() && !(direct->is_descriptor() && direct->descriptor().is_list());
    Descriptor rows;
    if (one_text) munger->rows = &rows;
    auto set_error = [this](const Status& error) {
      SetScriptErrorNumber(error.number);
      SetScriptErrorString(error.message);
    };
    FileShortcut md5_of_file;
    if (!munger->options.empty() && munger->options.front() == munge::kMd5) {
      md5_of_file = [&](const std::string& path) -> FileShortcutResult {
        auto hex = Md5OfUtf8File(path);
        if (!hex) return {};
        Status error;
        auto v = munger->MungeTheText(FromUtf8(*hex), &error, 1);
        if (!v) set_error(error);
        return {true, std::move(v)};
      };
    }
    auto result = WalkTexts(*this, *direct, 1026, [&](std::u16string&& text) -> std::optional<Value> {
      Status error;
      auto v = munger->MungeTheText(std::move(text), &error);
      if (!v) set_error(error);
      return v;
    }, &md5_of_file);
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    if (munger->rows_built) {
      ResumeExecutionWithResult(std::move(rows));
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

}  // namespace tovrin
