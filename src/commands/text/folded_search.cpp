#include "commands/text/folded_search.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace tovrin {
namespace {

bool IsAscii(std::u16string_view s) {
  char16_t any = 0;
  for (char16_t c : s) any |= c;
  return any < 0x80;
}

char16_t AsciiLower(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; }

// A code point that belongs to the combining sequence of the character before it.
bool IsCombining(UChar32 c) {
  if (c < 0x300) return false;
  if (u_getCombiningClass(c) != 0) return true;
  int32_t cat = u_charType(c);
  return cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_COMBINING_SPACING_MARK;
}

// Folds a text code point by code point: canonical decomposition, then (optionally) full
// case folding and decomposition of its result, then (optionally) removal of combining
// marks; runs of marks are put in canonical order so that equivalent texts fold alike.
// Emits each folded code point with the original index of the code point it came from.
template <typename Emit>
void Fold(std::u16string_view text, FoldOptions options, Emit&& emit) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  struct Pending {
    UChar32 c;
    uint8_t ccc;
    uint32_t origin;
  };
  std::vector<Pending> run;  // marks with a non-zero combining class, awaiting ordering
  auto flush = [&] {
    if (run.empty()) return;
    std::stable_sort(run.begin(), run.end(),
                     [](const Pending& a, const Pending& b) { return a.ccc < b.ccc; });
    for (const Pending& p : run) emit(p.c, p.origin, true);
    run.clear();
  };
  auto put = [&](UChar32 d, uint32_t origin) {
    if (d < 0x300) {
      flush();
      emit(d, origin, false);
      return;
    }
    bool combining = IsCombining(d);
    if (combining && options.diacritic_insensitive) return;
    uint8_t ccc = u_getCombiningClass(d);
    if (ccc != 0) {
      run.push_back({d, ccc, origin});
      return;
    }
    flush();
    emit(d, origin, combining);
  };

  icu::UnicodeString piece, folded;
  size_t i = 0, n = text.size();
  while (i < n) {
    uint32_t origin = uint32_t(i);
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    if (c < 0x80) {
      put(options.case_insensitive ? AsciiLower(char16_t(c)) : c, origin);
      continue;
    }
    if (U_IS_SURROGATE(c)) {  // an unpaired surrogate compares as itself
      put(c, origin);
      continue;
    }
    if (!U_SUCCESS(status) || !nfd->getDecomposition(c, piece)) piece.setTo(c);
    if (options.case_insensitive) {
      folded = piece;
      folded.foldCase(U_FOLD_CASE_DEFAULT);
      if (folded != piece) {
        UErrorCode s2 = U_ZERO_ERROR;
        piece = nfd->normalize(folded, s2);
        if (U_FAILURE(s2)) piece = folded;
      }
    }
    for (int32_t k = 0; k < piece.length();) {
      UChar32 d = piece.char32At(k);
      put(d, origin);
      k += U16_LENGTH(d);
    }
  }
  flush();
}

void AppendUnits(UChar32 c, std::u16string* out) {
  if (c <= 0xFFFF) {
    out->push_back(char16_t(c));
  } else {
    out->push_back(char16_t(U16_LEAD(c)));
    out->push_back(char16_t(U16_TRAIL(c)));
  }
}

}  // namespace

std::u16string FoldForSearch(std::u16string_view text, FoldOptions options) {
  std::u16string out;
  if (IsAscii(text)) {
    out.assign(text);
    if (options.case_insensitive)
      for (char16_t& c : out) c = AsciiLower(c);
    return out;
  }
  out.reserve(text.size());
  Fold(text, options, [&](UChar32 c, uint32_t, bool) { AppendUnits(c, &out); });
  return out;
}

FoldedText::FoldedText(std::u16string_view original, FoldOptions options)
    : options_(options), original_length_(original.size()) {
  if (IsAscii(original)) {
    folded_.assign(original);
    if (options.case_insensitive)
      for (char16_t& c : folded_) c = AsciiLower(c);
    return;
  }
  folded_.reserve(original.size() + original.size() / 8);
  origin_.reserve(original.size() + original.size() / 8);
  bool marks_count = !options.diacritic_insensitive;
  Fold(original, options, [&](UChar32 c, uint32_t origin, bool mark) {
    size_t before = folded_.size();
    AppendUnits(c, &folded_);
    for (size_t k = before; k < folded_.size(); ++k) {
      origin_.push_back(origin);
      if (marks_count) mark_.push_back(mark);
    }
  });
}

bool FoldedText::Aligned(size_t fs, size_t fe) const {
  if (origin_.empty()) return true;  // unit for unit: every position is a boundary
  // The match must begin where a character of the original begins …
  if (fs > 0 && origin_[fs] == origin_[fs - 1]) return false;
  // … and end where one ends.
  if (fe < folded_.size() && origin_[fe] == origin_[fe - 1]) return false;
  if (!mark_.empty()) {
    // Never end inside a combining sequence.
    if (fe < folded_.size() && mark_[fe]) return false;
    // A match that begins inside a run of marks must not take marks that canonical
    // ordering moved across its start.
    if (fs > 0 && mark_[fs] && mark_[fs - 1]) {
      uint32_t before_max = 0;
      for (size_t k = fs; k > 0 && mark_[k - 1]; --k) before_max = std::max(before_max, origin_[k - 1]);
      for (size_t k = fs; k < fe && mark_[k]; ++k)
        if (origin_[k] < before_max) return false;
    }
  }
  return true;
}

TextRange FoldedText::ToOriginal(size_t fs, size_t fe) const {
  if (origin_.empty()) return {fs, fe - fs};
  size_t location = origin_[fs];
  if (!mark_.empty())
    for (size_t k = fs; k < fe && mark_[k]; ++k) location = std::min<size_t>(location, origin_[k]);
  // The end is where the next folded character's source begins, so marks that folding
  // removed right after the match belong to it.
  size_t end = fe < folded_.size() ? origin_[fe] : original_length_;
  return {location, end - location};
}

std::optional<TextRange> FoldedText::FirstFrom(const std::u16string& needle, size_t fpos) const {
  if (needle.empty()) return std::nullopt;
  std::u16string_view hay(folded_);
  while (fpos <= hay.size()) {
    size_t p = hay.find(needle, fpos);
    if (p == std::u16string_view::npos) return std::nullopt;
    if (Aligned(p, p + needle.size())) return ToOriginal(p, p + needle.size());
    fpos = p + 1;
  }
  return std::nullopt;
}

std::optional<TextRange> FoldedText::FindFirst(std::u16string_view needle, size_t from) const {
  std::u16string folded_needle = FoldForSearch(needle, options_);
  size_t fpos = from;
  if (!origin_.empty())
    fpos = size_t(std::lower_bound(origin_.begin(), origin_.end(), uint32_t(from)) - origin_.begin());
  return FirstFrom(folded_needle, fpos);
}

std::optional<TextRange> FoldedText::FindLast(std::u16string_view needle) const {
  std::u16string folded_needle = FoldForSearch(needle, options_);
  if (folded_needle.empty() || folded_needle.size() > folded_.size()) return std::nullopt;
  std::u16string_view hay(folded_);
  size_t pos = hay.size() - folded_needle.size();
  for (;;) {
    size_t p = hay.rfind(folded_needle, pos);
    if (p == std::u16string_view::npos) return std::nullopt;
    if (Aligned(p, p + folded_needle.size())) return ToOriginal(p, p + folded_needle.size());
    if (p == 0) return std::nullopt;
    pos = p - 1;
  }
}

std::vector<TextRange> FoldedText::FindAll(std::u16string_view needle) const {
  std::vector<TextRange> out;
  std::u16string folded_needle = FoldForSearch(needle, options_);
  if (folded_needle.empty()) return out;
  std::u16string_view hay(folded_);
  size_t fpos = 0;
  while (fpos + folded_needle.size() <= hay.size()) {
    size_t p = hay.find(folded_needle, fpos);
    if (p == std::u16string_view::npos) break;
    size_t fe = p + folded_needle.size();
    if (Aligned(p, fe)) {
      out.push_back(ToOriginal(p, fe));
      fpos = fe;
    } else {
      fpos = p + 1;
    }
  }
  return out;
}

std::u16string ReplaceFolded(std::u16string_view text, std::u16string_view find,
                             std::u16string_view replacement, FoldOptions options,
                             Occurrence which) {
  if (find.empty() || text.empty()) return std::u16string(text);
  FoldedText hay(text, options);
  std::vector<TextRange> ranges;
  switch (which) {
    case Occurrence::kEvery: ranges = hay.FindAll(find); break;
    case Occurrence::kFirst:
      if (auto r = hay.FindFirst(find)) ranges.push_back(*r);
      break;
    case Occurrence::kLast:
      if (auto r = hay.FindLast(find)) ranges.push_back(*r);
      break;
  }
  if (ranges.empty()) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const TextRange& r : ranges) {
    out.append(text.substr(at, r.location - at));
    out.append(replacement);
    at = r.end();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tovrin
