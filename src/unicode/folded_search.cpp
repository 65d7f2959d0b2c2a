#include "unicode/folded_search.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "unicode/normalizers.h"

namespace tovrin {
namespace {

bool IsAscii(std::u16string_view s) {
  char16_t any = 0;
  for (char16_t c : s) any |= c;
  return any < 0x80;
}

char16_t AsciiLower(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; }

bool IsCombining(UChar32 c) { return IsCombiningMark(c); }

// What one character folds to before marks are dropped or put in order: its canonical
// decomposition, then with case_insensitive its full case folding, decomposed again.
void FoldCharacter(UChar32 c, bool case_insensitive, icu::UnicodeString* piece,
                   icu::UnicodeString* scratch) {
  const icu::Normalizer2* nfd = Nfd();
  if (!nfd || !nfd->getDecomposition(c, *piece)) piece->setTo(c);
  if (!case_insensitive) return;
  *scratch = *piece;
  scratch->foldCase(U_FOLD_CASE_DEFAULT);
  if (*scratch == *piece) return;
  UErrorCode e = U_ZERO_ERROR;
  *piece = nfd ? nfd->normalize(*scratch, e) : *scratch;
  if (U_FAILURE(e)) *piece = *scratch;
}

// Folds a text: canonical decomposition, then (optionally) full case folding and
// decomposition of its result, then (optionally) removal of combining marks; runs of
// marks are put in canonical order so that equivalent texts fold alike. Calls
// emit(units, count, origin, positional) in order: positional when unit k of the call came
// from original index origin + k, else every unit came from the character at origin.
template <typename Emit>
void Fold(std::u16string_view text, FoldOptions options, Emit&& emit) {
  struct Pending {
    UChar32 c;
    uint8_t ccc;
    uint32_t origin;
  };
  std::vector<Pending> marks;  // marks with a non-zero combining class, awaiting ordering
  auto flush = [&] {
    if (marks.empty()) return;
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Pending& a, const Pending& b) { return a.ccc < b.ccc; });
    for (const Pending& m : marks) {
      char16_t u[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(u, n, m.c);
      emit(u, size_t(n), m.origin, false);
    }
    marks.clear();
  };

  std::u16string ascii;
  icu::UnicodeString piece, folded;
  std::vector<UChar32> out;  // what one character folds to, marks to be ordered aside
  size_t i = 0, n = text.size();
  while (i < n) {
    if (text[i] < 0x80) {  // an ASCII run, folded in one piece
      size_t j = i;
      while (j < n && text[j] < 0x80) ++j;
      flush();
      if (options.case_insensitive) {
        ascii.assign(text.substr(i, j - i));
        for (char16_t& c : ascii) c = AsciiLower(c);
        emit(ascii.data(), ascii.size(), uint32_t(i), true);
      } else {
        emit(text.data() + i, j - i, uint32_t(i), true);
      }
      i = j;
      continue;
    }
    uint32_t origin = uint32_t(i);
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    size_t source_len = i - origin;
    if (U_IS_SURROGATE(c)) {  // an unpaired surrogate compares as itself
      flush();
      emit(text.data() + origin, 1, origin, true);
      continue;
    }
    FoldCharacter(c, options.case_insensitive, &piece, &folded);
    out.clear();
    bool deferred = false;
    for (int32_t k = 0; k < piece.length();) {
      UChar32 d = piece.char32At(k);
      k += U16_LENGTH(d);
      if (options.diacritic_insensitive && IsCombining(d)) continue;
      uint8_t ccc = d < 0x300 ? 0 : u_getCombiningClass(d);
      if (ccc != 0) {
        marks.push_back({d, ccc, origin});
        deferred = true;
        continue;
      }
      flush();
      out.push_back(d);
    }
    bool positional = !deferred && out.size() == 1 && size_t(U16_LENGTH(out[0])) == source_len;
    for (UChar32 d : out) {
      char16_t u[2];
      int32_t len = 0;
      U16_APPEND_UNSAFE(u, len, d);
      emit(u, size_t(len), origin, positional);
    }
  }
  flush();
}

UChar32 CodePointAt(const std::u16string& s, size_t i) {
  UChar32 c;
  U16_GET(s.data(), 0, i, s.size(), c);
  return c;
}

}  // namespace

bool IsCombiningMark(UChar32 c) {
  if (c < 0x300) return false;
  if (u_getCombiningClass(c) != 0) return true;
  int32_t cat = u_charType(c);
  return cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_COMBINING_SPACING_MARK;
}

bool FoldsToCombiningMark(UChar32 c, bool case_insensitive) {
  if (c < 0x300) return false;
  icu::UnicodeString piece, scratch;
  FoldCharacter(c, case_insensitive, &piece, &scratch);
  return !piece.isEmpty() && IsCombiningMark(piece.char32At(0));
}

std::u16string FoldForSearch(std::u16string_view text, FoldOptions options) {
  std::u16string out;
  if (IsAscii(text)) {
    out.assign(text);
    if (options.case_insensitive)
      for (char16_t& c : out) c = AsciiLower(c);
    return out;
  }
  out.reserve(text.size());
  Fold(text, options, [&](const char16_t* u, size_t n, uint32_t, bool) { out.append(u, n); });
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
  Fold(original, options, [&](const char16_t* u, size_t n, uint32_t origin, bool positional) {
    uint32_t at = uint32_t(folded_.size());
    folded_.append(u, n);
    if (!runs_.empty()) {
      const Run& last = runs_.back();
      if (positional && last.positional && at - last.folded == origin - last.origin) return;
      if (!positional && !last.positional && origin == last.origin) return;  // same character
    }
    uint32_t reach = runs_.empty() ? origin : std::max(runs_.back().reach, origin);
    runs_.push_back({at, origin, reach, positional});
  });
}

size_t FoldedText::Origin(size_t i) const {
  if (runs_.empty()) return i;
  auto it = std::upper_bound(runs_.begin(), runs_.end(), i,
                             [](size_t pos, const Run& r) { return pos < r.folded; });
  const Run& r = *(it - 1);
  return r.positional ? r.origin + (i - r.folded) : r.origin;
}

bool FoldedText::Aligned(size_t fs, size_t fe) const {
  if (runs_.empty()) return true;  // ASCII: every position is a boundary
  const size_t n = folded_.size();
  // Never between the two halves of a surrogate pair.
  if (fs > 0 && U16_IS_TRAIL(folded_[fs]) && U16_IS_LEAD(folded_[fs - 1])) return false;
  if (fe < n && U16_IS_TRAIL(folded_[fe]) && U16_IS_LEAD(folded_[fe - 1])) return false;
  // The match must begin where a character of the original begins, and end where one ends.
  if (fs > 0 && Origin(fs) == Origin(fs - 1)) return false;
  if (fe < n && Origin(fe) == Origin(fe - 1)) return false;
  if (!options_.diacritic_insensitive) {
    // Never end inside a combining sequence.
    if (fe < n && IsCombining(CodePointAt(folded_, fe))) return false;
    // A match that begins inside a run of marks must not take marks that canonical
    // ordering moved across its start.
    if (fs > 0 && IsCombining(CodePointAt(folded_, fs)) && IsCombining(CodePointAt(folded_, fs - 1))) {
      size_t before_max = 0;
      for (size_t k = fs; k > 0 && IsCombining(CodePointAt(folded_, k - 1)); --k)
        before_max = std::max(before_max, Origin(k - 1));
      for (size_t k = fs; k < fe && IsCombining(CodePointAt(folded_, k)); ++k)
        if (Origin(k) < before_max) return false;
    }
  }
  return true;
}

TextRange FoldedText::ToOriginal(size_t fs, size_t fe) const {
  if (runs_.empty()) return {fs, fe - fs};
  size_t location = Origin(fs);
  if (!options_.diacritic_insensitive)
    for (size_t k = fs; k < fe && IsCombining(CodePointAt(folded_, k)); ++k)
      location = std::min(location, Origin(k));
  // The end is where the next folded character's source begins, so marks that folding
  // removed right after the match belong to it.
  size_t end = fe < folded_.size() ? Origin(fe) : original_length_;
  return {location, end - location};
}

std::optional<TextRange> FoldedText::FirstFrom(const std::u16string& needle, size_t fpos,
                                               size_t from) const {
  if (needle.empty()) return std::nullopt;
  std::u16string_view hay(folded_);
  while (fpos <= hay.size()) {
    size_t p = hay.find(needle, fpos);
    if (p == std::u16string_view::npos) return std::nullopt;
    size_t fe = p + needle.size();
    if (Aligned(p, fe)) {
      TextRange r = ToOriginal(p, fe);
      if (r.location >= from) return r;
    }
    fpos = p + 1;
  }
  return std::nullopt;
}

std::optional<TextRange> FoldedText::FindFirst(std::u16string_view needle, size_t from) const {
  std::u16string folded_needle = FoldForSearch(needle, options_);
  size_t fpos = std::min(from, folded_.size());
  if (!runs_.empty()) {
    // The run just before the first one that reaches `from`: everything before that came
    // from earlier in the original, and that run may be a stretch that covers `from`.
    // FirstFrom skips what begins earlier in the original among the runs after it.
    auto it = std::lower_bound(runs_.begin(), runs_.end(), from,
                               [](const Run& r, size_t o) { return r.reach < o; });
    fpos = it == runs_.begin() ? 0 : (it - 1)->folded;
  }
  return FirstFrom(folded_needle, fpos, from);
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

std::optional<std::u16string> ReplaceFolded(std::u16string_view text, std::u16string_view find,
                                            std::u16string_view replacement, FoldOptions options,
                                            Occurrence which, size_t max_length) {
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
  size_t length = text.size();
  for (const TextRange& r : ranges) {
    length -= r.length;
    if (replacement.size() > max_length - length) return std::nullopt;
    length += replacement.size();
  }
  if (length > max_length) return std::nullopt;
  std::u16string out;
  out.reserve(length);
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
