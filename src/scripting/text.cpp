#include "scripting/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scripting/fourcc.h"
#include "scripting/parallel.h"

namespace tovrin {
namespace {

// Entry i is the character of byte 0x80 + i, so the order matters: byte 0xC7 is entry 71, U+00AB
// («).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4,
    0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF,
    0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020,
    0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4,
    0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202,
    0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1,
    0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3,
    0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A,
    0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC,
    0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF,
    0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Decodes one sequence starting at in[i]; returns the code point or -1, advancing i.
inline int32_t DecodeOne(std::string_view in, size_t& i) {
  // The caller guarantees i < in.size(). A failure advances i by one byte whatever the lead byte
  // promised, so decoding resumes at the next byte: a cut-off E2 82 gives two failures.
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  unsigned char c = s[i];
  if (c < 0x80) { ++i; return c; }
  int len;
  int32_t cp;
  int32_t min;
  // C0 and C1 could start only overlong forms, and F5 and above only values past U+10FFFF, so they
  // are refused as lead bytes. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { ++i; return -1; }
  if (i + len > n) { ++i; return -1; }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) { ++i; return -1; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return -1; }
  i += len;
  return cp;
}

constexpr size_t kIllFormed = SIZE_MAX;

// Decodes s[0, n) into o, or (kWrite false) only counts the code units it gives; the
// number of units, or kIllFormed for ill-formed input in strict mode (lenient: U+FFFD).
template <bool kStrict, bool kWrite = true>
size_t DecodeRun(const unsigned char* s, size_t n, char16_t* o) {
  const std::string_view in(reinterpret_cast<const char*>(s), n);
  constexpr bool write = kWrite;
  size_t units = 0, i = 0;
  while (i < n) {
    // ASCII runs dominate real text: take them sixteen or eight bytes at a time where
    // possible.
#ifdef __SSE2__
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(v) != 0) break;
      if constexpr (write) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + units), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + units + 8), _mm_unpackhi_epi8(v, zero));
      }
      units += 16;
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      if constexpr (write)
        for (int k = 0; k < 8; ++k) o[units + k] = char16_t(s[i + k]);
      units += 8;
      i += 8;
    }
    while (i < n && s[i] < 0x80) {
      if constexpr (write) o[units] = char16_t(s[i]);
      ++units;
      ++i;
    }
    if (i >= n) break;
    int32_t cp = DecodeOne(in, i);
    if (cp < 0) {
      if (kStrict) return kIllFormed;
      if constexpr (write) o[units] = 0xFFFD;
      ++units;
      continue;
    }
    if (cp < 0x10000) {
      if constexpr (write) o[units] = char16_t(cp);
      ++units;
    } else {
      cp -= 0x10000;
      if constexpr (write) {
        o[units] = char16_t(0xD800 + (cp >> 10));
        o[units + 1] = char16_t(0xDC00 + (cp & 0x3FF));
      }
      units += 2;
    }
  }
  return units;
}

}  // namespace

std::vector<size_t> Utf8SequenceCuts(std::string_view in, size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t size = in.size();
  std::vector<size_t> cut(n + 1, size);
  cut[0] = 0;
  for (size_t k = 1; k < n; ++k) {
    size_t t = std::max(cut[k - 1], size / n * k);
    while (t < size && (s[t] & 0xC0) == 0x80) ++t;
    cut[k] = t;
  }
  return cut;
}

namespace {

// Decodes in into *out, or after what *out holds with append (on failure *out is
// unspecified either way).
template <bool kStrict>
bool Decode(std::string_view in, std::u16string* out, bool append = false) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t size = in.size();
  const size_t n = PieceCount(size, size_t(4) << 20);
  const size_t old = append ? out->size() : 0;
  if (n == 1) {
    // Every byte gives at most one code unit, so the output never outgrows the input.
    out->resize(old + size);
    size_t units = DecodeRun<kStrict>(s, size, out->data() + old);
    if (units == kIllFormed) return false;
    out->resize(old + units);
    return true;
  }
  // A long text in pieces on several threads: each cut falls on a byte that starts a
  // sequence (or stands alone), where the single pass over the whole text would stand
  // too, since no sequence it decodes runs past such a byte. The pieces are measured
  // first, then each is decoded straight into its own part of the text.
  const std::vector<size_t> cut = Utf8SequenceCuts(in, n);
  std::vector<size_t> units(n + 1, 0);
  RunPieces(n, [&](size_t k) { 
    units[k + 1] = DecodeRun<kStrict, false>(s + cut[k], cut[k + 1] - cut[k], nullptr);
  });
  for (size_t k = 1; k <= n; ++k) {
    if (units[k] == kIllFormed) return false;
    units[k] += units[k - 1];
  }
  if (append) {
    // Into room the caller may have reserved: its pages are taken on several threads
    // before the string clears them.
    if (out->capacity() < old + units[n]) out->reserve(std::max(old + units[n], 2 * out->capacity()));
    PopulatePages(out->data() + old, units[n] * sizeof(char16_t));
    out->resize(old + units[n]);
  } else {
    *out = ZeroedText(units[n]);
  }
  char16_t* o = out->data() + old;
  RunPieces(n, [&](size_t k) { DecodeRun<kStrict>(s + cut[k], cut[k + 1] - cut[k], o + units[k]); });
  return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string* out) { return Decode<true>(in, out); }

bool AppendUtf8ToUtf16(std::string_view in, std::u16string* out) {
  return Decode<true>(in, out, true);
}

std::u16string ZeroedText(size_t n) {
  std::u16string text;
  text.reserve(n);
  PopulatePages(text.data(), n * sizeof(char16_t));
  text.resize(n);
  return text;
}

std::u16string FromUtf8(std::string_view in) {
  std::u16string out;
  Decode<false>(in, &out);
  return out;
}

void AppendUtf8(std::u16string_view in, std::string* out) {
  // At most three bytes per code unit (a surrogate pair's four bytes are two units); a
  // long text is measured first, so that only the room it needs is taken and touched.
  size_t start = out->size();
  size_t bound = in.size() * 3;
  if (in.size() >= (size_t(1) << 16)) {
    size_t extra = 0;
    // Counts the bytes beyond one per unit: none for ASCII, one from 0x80, two from 0x800. A
    // surrogate pair is counted as six bytes though it takes four, so this stays an upper bound.
    for (char16_t c : in) extra += size_t(c >= 0x80) + size_t(c >= 0x800);
    bound = in.size() + extra;
  }
  // Text already in out is kept; the new bytes go after it.
  out->resize(start + bound);
  char* o = out->data() + start;
  size_t n = in.size();
  const char16_t* p = in.data();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    if (c < 0x80) {
      *o++ = char(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // U+FFFD takes three bytes, which is what both bounds allow for a lone surrogate.
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *o++ = char(0xC0 | (c >> 6));
      *o++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = char(0xE0 | (c >> 12));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    } else {
      *o++ = char(0xF0 | (c >> 18));
      *o++ = char(0x80 | ((c >> 12) & 0x3F));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    }
  }
  out->resize(size_t(o - out->data()));
}

std::string ToUtf8(std::u16string_view in) {
  std::string out;
  AppendUtf8(in, &out);
  return out;
}

std::u16string MacRomanToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (unsigned char c : in) out.push_back(c < 0x80 ? char16_t(c) : kMacRomanHigh[c - 0x80]);
  return out;
}

// ASCII maps to itself; the rest is a linear search of the table.
int Utf16ToMacRomanByte(char16_t c) {
  if (c < 0x80) return c;
  for (int i = 0; i < 128; ++i)
    if (kMacRomanHigh[i] == c) return 0x80 + i;
  return -1;
}

// The most significant byte is the first character: 0x64697370 is "disp".
std::u16string FourCCToUtf16(FourCC code) {
  std::string bytes{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
  return MacRomanToUtf16(bytes);
}

std::string FourCCToUtf8(FourCC code) { return ToUtf8(FourCCToUtf16(code)); }

// Needs exactly four UTF-16 units, each with a Mac OS Roman byte; out is written only on success.
bool FourCCFromUtf16(std::u16string_view text, FourCC* out) {
  if (text.size() != 4) return false;
  FourCC v = 0;
  for (char16_t c : text) {
    int b = Utf16ToMacRomanByte(c);
    if (b < 0) return false;
    v = (v << 8) | FourCC(b);
  }
  *out = v;
  return true;
}

bool FourCCFromUtf8(std::string_view text, FourCC* out) {
  std::u16string u;
  return Utf8ToUtf16(text, &u) && FourCCFromUtf16(u, out);
}

}  // namespace tovrin
