#pragma once
// The five ways of ordering two texts that the sorting commands offer (list, list of
// lists, records, files), chosen by an enumerator code:
//
//   'aÂe1' plain: code points after canonical decomposition; case-sensitive; no locale
//   'aÂe2' localized: the current locale's collation, case-sensitive
//   'aÂe3' case-insensitive: plain order of the case-folded texts; texts that differ only
//          in case are then ordered by the plain comparison (they never tie)
//   'aÂe4' localized case-insensitive (the default): the current locale's collation with
//          case ignored over the whole text; ties are broken as in 'aÂe3'
//   'aÂe5' natural: as 'aÂe4', but runs of digits compare by their numeric value
//          (file2 before file10)
//
// A code that is none of the five orders as plain. In every mode two texts compare equal
// only when they are canonically equivalent (the same after decomposition), so the order
// of a sort does not depend on the order of its input.
//
// "The current locale" is ICU's default locale when the ordering is made; the POSIX
// locale (LANG=C) has no real collation, so it orders by the root collation instead.
//
// Large sorts should build one SortKey per text and compare the keys bytewise, rather than
// calling Compare at every step: the key is built once, the comparison is a memcmp.
#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

#include "scripting/fourcc.h"

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace tovrin {

inline constexpr FourCC kOrderPlain = EnumCode('a', 'e', '1');
inline constexpr FourCC kOrderLocalized = EnumCode('a', 'e', '2');
inline constexpr FourCC kOrderCaseInsensitive = EnumCode('a', 'e', '3');
inline constexpr FourCC kOrderLocalizedCaseInsensitive = EnumCode('a', 'e', '4');
inline constexpr FourCC kOrderNatural = EnumCode('a', 'e', '5');
inline constexpr FourCC kDefaultTextOrdering = kOrderLocalizedCaseInsensitive;

// Whether code is one of the five mode codes.
bool IsTextOrderingMode(FourCC code);

// One ordering mode, ready to compare. Holds its own ICU collator (for the locale-aware
// modes), made for the locale current at construction. Compare and SortKey are const
// and keep no state, but the collator is not shared: give each thread its own object.
class TextOrdering {
 public:
  explicit TextOrdering(FourCC mode);
  ~TextOrdering();
  TextOrdering(TextOrdering&&) noexcept;
  TextOrdering& operator=(TextOrdering&&) noexcept;

  // The mode in effect ('aÂe1' for a code that is none of the five).
  FourCC mode() const { return mode_; }

  // Negative, zero or positive as a orders before, with or after b.
  int Compare(std::u16string_view a, std::u16string_view b) const;

  // A byte string whose order (std::string's compare: bytewise, a prefix first) is
  // exactly the order of Compare: Compare(a, b) < 0 ⇔ SortKey(a) < SortKey(b), and equal
  // keys for equal texts.
  std::string SortKey(std::u16string_view text) const;
  // The same, appended to *out (reuses its buffer).
  void AppendSortKey(std::u16string_view text, std::string* out) const;

  // For large sorts, a cheaper pair: a primary key whose bytewise order agrees with
  // Compare wherever two keys differ, and TieBreak, the order of two texts whose primary
  // keys are equal (ties are rare: texts that differ only in case, say). TieBreak uses no
  // collator, so one object's TieBreak may be called from several threads at once.
  void AppendPrimaryKey(std::u16string_view text, std::string* out) const;
  int TieBreak(std::u16string_view a, std::u16string_view b) const;
  // A key whose bytewise order is TieBreak's (no collator either).
  void AppendTieBreakKey(std::u16string_view text, std::string* out) const;

 private:
  FourCC mode_;
  std::unique_ptr<icu::Collator> collator_;  // modes 2, 4, 5
};

}  // namespace tovrin
