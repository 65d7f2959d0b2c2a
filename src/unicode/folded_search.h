#pragma once
// Literal search that can ignore case (full Unicode case folding) and diacritical marks
// (combining marks of the canonical decomposition), with every found range given in
// UTF-16 code units of the ORIGINAL text, exact even where folding changes lengths
// (‹ß› is found by ‹ss›, a precomposed ‹é› by a decomposed one, and the other way round).
//
// Canonically equivalent texts always compare equal (precomposed and decomposed forms,
// combining marks in any canonical order). A match never splits a character of the
// original, never splits what one character folds to (‹s› does not match inside ‹ß›),
// and, when marks count, never ends inside a combining sequence (‹e› does not match the
// ‹e› of a decomposed ‹é›). An empty needle, or one that folds to nothing, matches nothing.
//
//   FoldedText hay(text, {.case_insensitive = true});
//   for (TextRange r : hay.FindAll(u"ss")) ...   // r is in text's own indices
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct FoldOptions {
  bool case_insensitive = true;        // Unicode full case folding
  bool diacritic_insensitive = false;  // combining marks removed
};

struct TextRange {
  size_t location = 0;  // UTF-16 code units
  size_t length = 0;
  size_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

// The folded form of a text (what the comparison sees). Needles go through this, and so
// does every other comparison that ignores case or marks (splitting, the predicate
// language's [c] and [d], the case-insensitive text orderings): there is one folding.
std::u16string FoldForSearch(std::u16string_view text, FoldOptions options);

// A code point that belongs to the combining sequence of the character before it: a
// non-zero combining class, or a mark (Mn, Mc, Me). These are what diacritic-insensitive
// folding removes, and where a match may not end when marks count.
bool IsCombiningMark(int32_t c);
// Whether what c folds to (as FoldForSearch folds it, marks kept) begins with a
// combining mark.
bool FoldsToCombiningMark(int32_t c, bool case_insensitive);

// A haystack folded once, searchable many times. Holds the folded text and a map back to
// the original that costs one entry per stretch of characters folding in place (ASCII and
// the like) and one per character that folding changes in length or decomposes.
class FoldedText {
 public:
  FoldedText(std::u16string_view original, FoldOptions options);

  // The first occurrence that starts at or after original index `from`.
  std::optional<TextRange> FindFirst(std::u16string_view needle, size_t from = 0) const;
  // The last occurrence.
  std::optional<TextRange> FindLast(std::u16string_view needle) const;
  // Every non-overlapping occurrence, left to right.
  std::vector<TextRange> FindAll(std::u16string_view needle) const;

 private:
  // The original index of the character folded unit i came from.
  size_t Origin(size_t i) const;
  // Folded-text positions of one candidate, checked against the original's characters.
  bool Aligned(size_t fs, size_t fe) const;
  TextRange ToOriginal(size_t fs, size_t fe) const;
  std::optional<TextRange> FirstFrom(const std::u16string& folded_needle, size_t fpos,
                                     size_t from) const;

  // A stretch of the folded text. Positional: unit k came from original index origin + k
  // (ASCII, and every character that folds to itself or to one character of its own
  // length). Otherwise all its units came from the one character at origin.
  // Canonical ordering can move a mark ahead of marks that come before it in the
  // original, so origins are not sorted by folded position; reach is the largest origin of
  // this run and every run before it, which is, and so can be searched for `from`.
  struct Run {
    uint32_t folded;
    uint32_t origin;
    uint32_t reach;
    bool positional;
  };

  FoldOptions options_;
  size_t original_length_ = 0;
  std::u16string folded_;
  std::vector<Run> runs_;  // by folded position; empty: unit i came from index i
};

enum class Occurrence { kEvery, kFirst, kLast };

// Replaces occurrences of `find` in `text` by `replacement` (taken literally). Nothing
// when the result would be longer than max_length code units (it is not built).
std::optional<std::u16string> ReplaceFolded(std::u16string_view text, std::u16string_view find,
                                            std::u16string_view replacement, FoldOptions options,
                                            Occurrence which, size_t max_length = SIZE_MAX);

}  // namespace tovrin
