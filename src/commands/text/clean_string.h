#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "scripting/command.h"

namespace tovrin {

// The switches of the cleaning pipeline; an absent switch is nullopt.
struct CleanSwitches {
  std::optional<bool> lf_like_cr, tabs_like_spaces, tags_removed, dashes_spaced,
      endashes_before_numerals, empty_lines, curled_quotes;
};

// cleanTheText: the fixed pipeline on one text.
std::u16string CleanTheText(std::u16string_view text, const CleanSwitches& s);

// Tidies typed text: line endings, dashes, tabs, one-letter tags, surplus spaces, en
// dashes before digits, empty lines and typographic quotes.
class CleanString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
