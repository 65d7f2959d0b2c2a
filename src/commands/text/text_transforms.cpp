/*
 * Turns one UTF-16 text into another text, a percent-encoded string or a hex digest; no function
 * calls on the result of another public one, and nothing is kept between calls except the compiled
 * patterns. The regex-based transforms run their patterns as an ordered chain, each step working
 * on the output of the one before. The URL, digest and path functions pass through UTF-8 bytes,
 * while the rest stay in UTF-16 and step over surrogate pairs where a character's class matters.
 * UrlEncode and UrlDecode report unusable input as an empty optional; XmlUnescape instead copies
 * what it can't read.
 */
#include "commands/text/text_transforms.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "commands/text/icu_regex.h"
#include "commands/text/literal_replace.h"
#include "scripting/text.h"

namespace tovrin {

// Compiled once per process, on first use.
const FixedRegex kLineStartSpaces(u"(?m)^ +");
const FixedRegex kLineEndSpaces(u"(?m) +$");
// Two literal spaces with the second repeated, so a single space is no match and is left alone.
const FixedRegex kSpaceRuns(u"  +");

namespace {

// The length is passed explicitly because getBuffer() does not promise a terminating zero.
std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), size_t(s.length()));
}

bool IsWhite(UChar32 c) { return u_isUWhiteSpace(c); }

// The patterns of the fixed text operations; compiled once per process.
const FixedRegex kDecadeApostrophe(u"'(\\d{2}'?s)");
const FixedRegex kOpeningApostrophe(u"(\\s|>)'");
// No (?m) is needed: a quote that opens a later line follows a line break, which the \s of the
// pattern above already matches.
const FixedRegex kLeadingApostrophe(u"^'");
const FixedRegex kOpeningQuote(u"(\\s|>)\"");
const FixedRegex kLeadingQuote(u"^\"");
const FixedRegex kBlankLine(u"(?m)^[ \t]*[\r\n]");
const FixedRegex kTrailingBlankLine(u"[\r\n][ \t]*$");

// Judges one byte of UTF-8, not a character. Bytes from 0x80 up reach the default, so a non-ASCII
// character has all its bytes escaped; so does '%', which keeps a literal percent sign distinct
// from an escape.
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

}  // namespace

// The root locale keeps the result independent of the user's settings; under a Turkish locale ‹i›
// would become ‹İ›.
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
    // k looks one code point ahead and end follows only past non-white ones, so the white space
    // that ends the word is left for the outer loop to copy unchanged.
    while (end < n) {
      size_t k = end;
      U16_NEXT(text.data(), k, n, c);
      if (IsWhite(c)) break;
      end = k;
    }
    icu::UnicodeString word(text.data() + start, int32_t(end - start));
    // The flags make the whole word one segment and title-case exactly its first character, letter
    // or not: ‹O'NEIL› gives ‹O'neil›, and ‹(ABC› gives ‹(abc›.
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
  // Stops at b, so a text of nothing but white space, where b has already reached e, gives an
  // empty result.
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

std::u16string TidySpaces(std::u16string_view text) {
  std::u16string t = kLineStartSpaces.ReplaceAll(text, u"");
  t = kLineEndSpaces.ReplaceAll(t, u"");
  return kSpaceRuns.ReplaceAll(t, u" ");
}

// The first pattern needs a line break after the blanks, so a last line without one is left to the
// second, which takes the break before it: "a\n\nb\n " becomes "a\nb\n " and then "a\nb".
std::u16string RemoveBlankLines(std::u16string_view text) {
  std::u16string t = kBlankLine.ReplaceAll(text, u"");
  return kTrailingBlankLine.ReplaceAll(t, u"");
}

// The order matters. Decades go first, or the apostrophe in " '90s" would be taken for an opening
// quote; the literal replacements go after the opening patterns because they turn every straight
// mark still left into a closing one.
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
  // Checked before conversion, since an unpaired surrogate has no valid UTF-8 form to escape.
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
    // Plain stretches and decoded escapes share one byte buffer, because a character may span
    // several escapes: "%C3%A9" is two bytes but one ‹é›. Validity can therefore be judged only at
    // the end.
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

// One pass over the input, so the ampersands it writes are never escaped again.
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

// Output is never scanned again, so "&amp;lt;" gives "&lt;" and not "<".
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
        // Testing cp before it is multiplied keeps it far below the 32-bit limit however many
        // digits follow; the last digit's result is checked after the loop.
        if (v < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + uint32_t(v);
      }
      // Zero and surrogate code points are refused, so a reference can't put a NUL or half a pair
      // into the text.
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
      // Only the '&' is copied and scanning resumes right after it, so an entity inside the
      // rejected stretch is still found: "&x&lt;" gives "&x<".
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
  // A UTF-16 unit needs at most three UTF-8 bytes, and a pair four for its two units, so a full
  // slice fits without reallocation.
  bytes.reserve(kSlice * 3 + 4);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = std::min(text.size(), i + kSlice);
    if (end < text.size() && U16_IS_LEAD(text[end - 1])) --end;  // keep a pair together
    // Guarantees progress: were a slice a single unit, stepping back from a lead surrogate would
    // leave end at i and the loop would never finish.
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
    // For "~" or "~/x" a non-empty HOME wins over the password database; "~name" looks that user
    // up. If no home is found the tilde stays as ordinary text, and the path is treated as
    // relative.
    if (user.empty()) {
      if (const char* h = std::getenv("HOME"); h && *h) home = h;
      else if (struct passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    } else if (struct passwd* pw = getpwnam(user.c_str())) {
      home = pw->pw_dir;
    }
    if (!home.empty()) p = home + (slash == std::string::npos ? "" : p.substr(slash));
  }
  // Decided after the tilde is expanded, so a home directory path counts as absolute.
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes p.size() so that the last component is handled; i then becomes p.size() + 1
  // and ends the loop.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // "/a/../../b" gives "/b", as the second ".." finds nothing to remove. A relative "a/../b"
    // keeps its "..".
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
  // Reached only by relative paths whose components all vanished, such as "./"; an absolute one
  // still has its "/".
  if (out.empty()) out = ".";
  return FromUtf8(out);
}

}  // namespace tovrin
