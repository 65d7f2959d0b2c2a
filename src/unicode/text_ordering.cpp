#include "unicode/text_ordering.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstring>

#include "unicode/folded_search.h"
#include "unicode/normalizers.h"

namespace tovrin {
namespace {

// Nothing below U+00C0 has a canonical decomposition or a case folding beyond ASCII's.
bool AllBelowC0(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0xC0) return false;
  return true;
}

// s in canonically decomposed form; either s itself or a view of *buf.
std::u16string_view Decomposed(std::u16string_view s, std::u16string* buf) {
  if (AllBelowC0(s)) return s;
  const icu::Normalizer2* nfd = Nfd();
  if (!nfd) return s;
  icu::UnicodeString in(false, s.data(), int32_t(s.size()));
  UErrorCode e = U_ZERO_ERROR;
  if (nfd->isNormalized(in, e) && U_SUCCESS(e)) return s;
  e = U_ZERO_ERROR;
  icu::UnicodeString out = nfd->normalize(in, e);
  if (U_FAILURE(e)) return s;
  buf->assign(out.getBuffer(), size_t(out.length()));
  return *buf;
}

// Case folded as every case-insensitive comparison folds (a folded search's folding).
std::u16string CaseFolded(std::u16string_view s) {
  return FoldForSearch(s, {.case_insensitive = true, .diacritic_insensitive = false});
}

int CodePointCompare(std::u16string_view a, std::u16string_view b) {
  int c = u_strCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), true);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int PlainCompare(std::u16string_view a, std::u16string_view b) {
  if (a == b) return 0;
  std::u16string ba, bb;
  return CodePointCompare(Decomposed(a, &ba), Decomposed(b, &bb));
}

int CaseInsensitiveCompare(std::u16string_view a, std::u16string_view b) {
  if (a == b) return 0;
  std::u16string da, db;
  std::u16string_view na = Decomposed(a, &da), nb = Decomposed(b, &db);
  int c = CodePointCompare(CaseFolded(na), CaseFolded(nb));
  return c != 0 ? c : CodePointCompare(na, nb);
}

// Appends the code points of s as UTF-8 (a lone surrogate as its own three bytes, so the
// byte order is the code point order), escaped so that the bytes hold no 0x00, then a
// 0x00 terminator: 0x00 → 01 01, 0x01 → 01 02. Keys made this way concatenate without
// losing their order.
void AppendEscapedCodePoints(std::u16string_view s, std::string* out) {
  // At most three bytes per code unit (a pair's four bytes stand for two units), plus
  // the escapes of 0x00 and 0x01 and the terminator.
  size_t at = out->size();
  out->resize(at + s.size() * 3 + 1);
  char* p = out->data() + at;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c < 0x80) {
      if (c <= 1) {
        // Escapes take two bytes for one: make room.
        size_t used = size_t(p - out->data());
        out->resize(out->size() + 1);
        p = out->data() + used;
        *p++ = '\x01';
        *p++ = char(c + 1);
      } else {
        *p++ = char(c);
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
      *p++ = char(0xF0 | (c >> 18));
      *p++ = char(0x80 | ((c >> 12) & 0x3F));
      *p++ = char(0x80 | ((c >> 6) & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x800) {
      *p++ = char(0xC0 | (c >> 6));
      *p++ = char(0x80 | (c & 0x3F));
    } else {
      // Lone surrogates too, as their own three bytes: byte order stays code point order.
      *p++ = char(0xE0 | (c >> 12));
      *p++ = char(0x80 | ((c >> 6) & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    }
  }
  *p++ = '\0';
  out->resize(size_t(p - out->data()));
}

void AppendPlainKey(std::u16string_view s, std::string* out) {
  std::u16string buf;
  AppendEscapedCodePoints(Decomposed(s, &buf), out);
}

// An ASCII text's case-insensitive key, made in one pass: decomposition leaves it as it
// is and case folding only lowers its capitals, so this is the key of the general way.
void AppendAsciiCaseInsensitiveKey(std::u16string_view s, std::string* out) {
  size_t at = out->size();
  out->resize(at + 4 * s.size() + 2);  // every unit escaped at worst, twice, and the ends
  char* p = out->data() + at;
  for (int pass = 0; pass < 2; ++pass) {
    for (char16_t c : s) {
      if (pass == 0 && c >= 'A' && c <= 'Z') c = char16_t(c + 32);
      if (c <= 1) {
        *p++ = '\x01';
        *p++ = char(c + 1);
      } else {
        *p++ = char(c);
      }
    }
    *p++ = '\0';
  }
  out->resize(size_t(p - out->data()));
}

bool IsAsciiText(std::u16string_view s) {
  char16_t any = 0;
  for (char16_t c : s) any |= c;
  return any < 0x80;
}

void AppendCaseInsensitiveKey(std::u16string_view s, std::string* out) {
  if (IsAsciiText(s)) return AppendAsciiCaseInsensitiveKey(s, out);
  std::u16string d;
  std::u16string_view n = Decomposed(s, &d);
  AppendEscapedCodePoints(CaseFolded(n), out);
  AppendEscapedCodePoints(n, out);
}

std::unique_ptr<icu::Collator> MakeCollator(FourCC mode) {
  icu::Locale loc = icu::Locale::getDefault();
  // The POSIX locale's "collation" is code point order, which would make the
  // case-insensitive modes case-sensitive; the root collation is the sensible reading.
  if (std::strcmp(loc.getVariant(), "POSIX") == 0) loc = icu::Locale::getRoot();
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(loc, e));
  if (U_FAILURE(e) || !c) {
    e = U_ZERO_ERROR;
    c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), e));
    if (U_FAILURE(e)) return nullptr;
  }
  e = U_ZERO_ERROR;
  c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, e);
  c->setStrength(mode == kOrderLocalized ? icu::Collator::TERTIARY : icu::Collator::SECONDARY);
  if (mode == kOrderNatural) c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, e);
  return c;
}

}  // namespace

bool IsTextOrderingMode(FourCC code) {
  return code == kOrderPlain || code == kOrderLocalized || code == kOrderCaseInsensitive ||
         code == kOrderLocalizedCaseInsensitive || code == kOrderNatural;
}

TextOrdering::TextOrdering(FourCC mode) : mode_(IsTextOrderingMode(mode) ? mode : kOrderPlain) {
  if (mode_ == kOrderLocalized || mode_ == kOrderLocalizedCaseInsensitive || mode_ == kOrderNatural)
    collator_ = MakeCollator(mode_);
}

TextOrdering::~TextOrdering() = default;
TextOrdering::TextOrdering(TextOrdering&&) noexcept = default;
TextOrdering& TextOrdering::operator=(TextOrdering&&) noexcept = default;

int TextOrdering::Compare(std::u16string_view a, std::u16string_view b) const {
  switch (mode_) {
    case kOrderCaseInsensitive:
      return CaseInsensitiveCompare(a, b);
    case kOrderLocalized:
    case kOrderLocalizedCaseInsensitive:
    case kOrderNatural: {
      if (a == b) return 0;
      if (collator_) {
        UErrorCode e = U_ZERO_ERROR;
        UCollationResult r =
            collator_->compare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), e);
        if (U_SUCCESS(e) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
      }
      return mode_ == kOrderLocalized ? PlainCompare(a, b) : CaseInsensitiveCompare(a, b);
    }
    default:
      return PlainCompare(a, b);
  }
}

namespace {

// The collation key, ending with its own 0x00 and holding no other.
void AppendCollationKey(const icu::Collator& collator, std::u16string_view text, std::string* out) {
  // The key of a short text is made in a small buffer here, which spares clearing room
  // in *out for it; a longer one (or a short one whose key is longer than most) in *out.
  constexpr size_t kSmall = 256;
  size_t room = text.size() * 4 + 16;
  if (room <= kSmall) {
    uint8_t small[kSmall];
    const int32_t n = collator.getSortKey(text.data(), int32_t(text.size()), small, int32_t(kSmall));
    if (n <= 0) {
      out->push_back('\0');
      return;
    }
    if (size_t(n) <= kSmall) {
      out->append(reinterpret_cast<const char*>(small), size_t(n));
      return;
    }
    room = size_t(n);
  }
  size_t at = out->size();
  for (;;) {
    out->resize(at + room);
    int32_t n = collator.getSortKey(text.data(), int32_t(text.size()),
                                    reinterpret_cast<uint8_t*>(out->data() + at), int32_t(room));
    if (n <= 0) {
      out->resize(at);
      out->push_back('\0');
      return;
    }
    if (size_t(n) <= room) {
      out->resize(at + size_t(n));
      return;
    }
    room = size_t(n);
  }
}

}  // namespace

void TextOrdering::AppendPrimaryKey(std::u16string_view text, std::string* out) const {
  switch (mode_) {
    case kOrderLocalized:
    case kOrderLocalizedCaseInsensitive:
    case kOrderNatural:
      if (collator_) {
        AppendCollationKey(*collator_, text, out);
      } else {
        out->push_back('\0');
      }
      return;
    default:
      AppendSortKey(text, out);
  }
}

int TextOrdering::TieBreak(std::u16string_view a, std::u16string_view b) const {
  return mode_ == kOrderLocalized || mode_ == kOrderPlain ? PlainCompare(a, b)
                                                          : CaseInsensitiveCompare(a, b);
}

void TextOrdering::AppendTieBreakKey(std::u16string_view text, std::string* out) const {
  if (mode_ == kOrderLocalized || mode_ == kOrderPlain)
    AppendPlainKey(text, out);
  else
    AppendCaseInsensitiveKey(text, out);
}

void TextOrdering::AppendSortKey(std::u16string_view text, std::string* out) const {
  switch (mode_) {
    case kOrderCaseInsensitive:
      AppendCaseInsensitiveKey(text, out);
      return;
    case kOrderLocalized:
    case kOrderLocalizedCaseInsensitive:
    case kOrderNatural:
      AppendPrimaryKey(text, out);
      if (mode_ == kOrderLocalized)
        AppendPlainKey(text, out);
      else
        AppendCaseInsensitiveKey(text, out);
      return;
    default:
      AppendPlainKey(text, out);
  }
}

std::string TextOrdering::SortKey(std::u16string_view text) const {
  std::string key;
  AppendSortKey(text, &key);
  return key;
}

}  // namespace tovrin
