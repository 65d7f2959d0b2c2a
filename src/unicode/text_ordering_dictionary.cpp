// The text ordering modes as an enumeration of the dictionary, for every command that sorts
// or compares texts by a chosen ordering.
#include "scripting/dictionary.h"
#include "unicode/text_ordering.h"

namespace tovrin {
namespace {

// Each row pairs a script-visible name with a mode constant from text_ordering.h, so a chosen
// enumerator's code is one that IsTextOrderingMode accepts. A row added here with a code missing
// there would silently order as plain, because the TextOrdering constructor falls back to that.
const DictionaryRows kRows([](Dictionary& d) {
  // The descriptions restate what TextOrdering::Compare does and must change with it. For "a" and
  // "A" in case-insensitive order, both fold to "a", then plain order puts "A" (U+0041) before "a"
  // (U+0061).
  d.AddEnumeration({
      .name = "text ordering",
      .enumerators =
          {
              {"plain order", kOrderPlain,
               "by Unicode code point after canonical decomposition; case-sensitive; the "
               "same in every locale (capitals before small letters)"},
              {"localized order", kOrderLocalized,
               "the collation of the current locale, case-sensitive"},
              {"case-insensitive order", kOrderCaseInsensitive,
               "plain order with case ignored; texts that differ only in case are then put "
               "in plain order (capitals first), never tied"},
              {"localized case-insensitive order", kOrderLocalizedCaseInsensitive,
               "the collation of the current locale with case ignored over the whole text; "
               "texts that differ only in case are then put in plain order"},
              {"natural order", kOrderNatural,
               "as localized case-insensitive order, but runs of digits compare by their "
               "numeric value, so file2 sorts before file10"},
          },
  });
});

}  // namespace
}  // namespace tovrin
