#include "cli/utf.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "scripting/fourcc.h"
#include "scripting/parallel.h"
#include "scripting/text.h"

namespace tovrin::cli {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Decodes the multi-byte sequence at s[i] (s[i] >= 0x80); the code point, or -1 when it
// is ill-formed. *len is its length in bytes.
inline int32_t DecodeMulti(const unsigned char* s, size_t i, size_t n, int* len) {
  unsigned char c = s[i];
  int32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) { *len = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { *len = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { *len = 4; cp = c & 0x07; min = 0x10000; }
  else return -1;
  if (i + size_t(*len) > n) return -1;
  for (int k = 1; k < *len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

inline void Put16(char* o, char16_t c) { std::memcpy(o, &c, 2); }

constexpr size_t kMinPiece = size_t(4) << 20;  // bytes of a piece on a thread of its own

bool IsUtf8Run(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0, n = in.size();
  while (i < n) {
    while (i + 16 <= n) {
      uint64_t a, b;
      std::memcpy(&a, s + i, 8);
      std::memcpy(&b, s + i + 8, 8);
      if ((a | b) & kHighBits) break;
      i += 16;
    }
    while (i < n && s[i] < 0x80) ++i;
    if (i >= n) break;
    int len;
    if (DecodeMulti(s, i, n, &len) < 0) return false;
    i += size_t(len);
  }
  return true;
}

}  // namespace

bool IsUtf8(std::string_view in) {
  const size_t n = PieceCount(in.size(), kMinPiece);
  if (n == 1) return IsUtf8Run(in);
  const std::vector<size_t> cut = Utf8SequenceCuts(in, n);
  std::vector<char> ok(n, 0);
  RunPieces(n, [&](size_t k) { ok[k] = IsUtf8Run(in.substr(cut[k], cut[k + 1] - cut[k])); });
  for (char b : ok)
    if (!b) return false;
  return true;
}

bool Utf8ToUtxt(std::string_view in, std::string* out) {
  // Every byte gives at most one code unit (two bytes of output).
  out->resize(in.size() * 2);
  char* o = out->data();
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0, n = in.size();
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & kHighBits) break;
      // Eight ASCII bytes widen to eight little- or big-endian units.
      char16_t u[8];
      for (int k = 0; k < 8; ++k) u[k] = char16_t(s[i + k]);
      std::memcpy(o, u, 16);
      o += 16;
      i += 8;
    }
    while (i < n && s[i] < 0x80) {
      Put16(o, char16_t(s[i++]));
      o += 2;
    }
    if (i >= n) break;
    int len;
    int32_t cp = DecodeMulti(s, i, n, &len);
    if (cp < 0) return false;
    i += size_t(len);
    if (cp < 0x10000) {
      Put16(o, char16_t(cp));
      o += 2;
    } else {
      cp -= 0x10000;
      Put16(o, char16_t(0xD800 + (cp >> 10)));
      Put16(o + 2, char16_t(0xDC00 + (cp & 0x3FF)));
      o += 4;
    }
  }
  out->resize(size_t(o - out->data()));
  return true;
}

bool Utf8ToUtxtAtom(std::string_view in, Descriptor* out) {
  if (PieceCount(in.size(), kMinPiece) > 1) {
    // A long text is decoded on several threads into memory taken on several threads
    // (the same units), and the atom takes it over.
    std::u16string text;
    if (!Utf8ToUtf16(in, &text)) return false;
    *out = Descriptor::TextOwning(std::move(text));
    return true;
  }
  std::string bytes;
  if (!Utf8ToUtxt(in, &bytes)) return false;
  *out = Descriptor::Atom(code::kUtxt, std::move(bytes));
  return true;
}

size_t Utf8SizeBound(const char* p, size_t n) {
  if (n < (size_t(1) << 16)) return n * 3;
  size_t extra = 0;
  for (size_t k = 0; k < n; ++k) {
    char16_t c;
    std::memcpy(&c, p + 2 * k, 2);
    extra += size_t(c >= 0x80) + size_t(c >= 0x800);
  }
  return n + extra;
}

void AppendUtxtAsUtf8(const char* p, size_t n, std::string* out) {
  // At most three bytes per code unit (a surrogate pair's four bytes are two units); a
  // long text is measured first, so that only the room it needs is taken and touched.
  size_t start = out->size();
  out->resize(start + Utf8SizeBound(p, n));
  char* o = out->data() + start;
  size_t i = 0;
  auto unit = [p](size_t k) {
    char16_t c;
    std::memcpy(&c, p + 2 * k, 2);
    return uint32_t(c);
  };
  while (i < n) {
    // Four ASCII units at a time.
    while (i + 4 <= n) {
      uint64_t w;
      std::memcpy(&w, p + 2 * i, 8);
      char16_t u[4];
      std::memcpy(u, &w, 8);
      if ((u[0] | u[1] | u[2] | u[3]) >= 0x80) break;
      o[0] = char(u[0]);
      o[1] = char(u[1]);
      o[2] = char(u[2]);
      o[3] = char(u[3]);
      o += 4;
      i += 4;
    }
    if (i >= n) break;
    uint32_t c = unit(i);
    if (c < 0x80) {
      *o++ = char(c);
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    ++i;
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

}  // namespace tovrin::cli
