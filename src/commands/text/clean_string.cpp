/*
 * Tidies text with a fixed chain of replacements, applied to each text that WalkTexts finds in the
 * direct parameter. The switches are read once, before the work is queued, and captured by value.
 * Later steps in CleanTheText rely on what earlier ones leave behind, so their order is part of
 * the result.
 */
#include "commands/text/clean_string.h"

#include "commands/text/icu_regex.h"
#include "commands/text/literal_replace.h"
#include "commands/text/text_transforms.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// Matches exactly one character between the brackets: "<b>" goes, "</b>" and "<br>" stay.
const FixedRegex kOneLetterTag(u"<[^>]>");
const FixedRegex kLineStartSpaces(u"(?m)^ +");
const FixedRegex kLineEndSpaces(u"(?m) +$");
const FixedRegex kSpacedEmDash(u" *— *");
const FixedRegex kSpaceRuns(u"  +");
const FixedRegex kHyphenBeforeDigit(u"-([0-9])");
const FixedRegex kCarriageReturnRuns(u"\r\r+");

// Nullopt for an absent or non-number argument lets CleanTheText apply a default for each switch.
std::optional<bool> Switch(const Command& c, std::string_view key) {
  const Value* v = c.argument(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->truth();
}

}  // namespace

std::u16string CleanTheText(std::u16string_view text, const CleanSwitches& s) {
  // Pairs go first; otherwise the next step would turn one "\r\n" into two returns, an extra empty
  // line.
  std::u16string t = ReplaceLiteral(text, u"\r\n", u"\r");
  if (s.lf_like_cr.value_or(false)) t = ReplaceLiteral(t, u"\n", u"\r");
  t = ReplaceLiteral(t, u"--", u"—");
  // Done before trimming, so former tabs at line ends are trimmed too.
  if (s.tabs_like_spaces.value_or(false)) t = ReplaceLiteral(t, u"\t", u" ");
  if (s.tags_removed.value_or(false)) t = kOneLetterTag.ReplaceAll(t, u"");
  t = kLineStartSpaces.ReplaceAll(t, u"");
  t = kLineEndSpaces.ReplaceAll(t, u"");
  if (s.dashes_spaced.has_value()) {
    t = *s.dashes_spaced ? ReplaceLiteral(t, u"—", u" — ") : kSpacedEmDash.ReplaceAll(t, u"—");
  }
  // Also evens out the dash step: "a — b" briefly becomes "a  —  b".
  t = kSpaceRuns.ReplaceAll(t, u" ");
  if (s.endashes_before_numerals.value_or(false)) t = kHyphenBeforeDigit.ReplaceAll(t, u"–$1");
  // Only an explicit false merges lines. Lines of spaces count as empty, having been trimmed
  // above.
  if (s.empty_lines.has_value() && !*s.empty_lines) t = kCarriageReturnRuns.ReplaceAll(t, u"\r");
  if (s.curled_quotes.value_or(true)) t = CurlQuotes(t);
  return t;
}

std::optional<Descriptor> CleanString::PerformDefaultImplementation() {
  SuspendExecution();
  CleanSwitches s{.lf_like_cr = Switch(*this, "LFLikeCR"),
                  .tabs_like_spaces = Switch(*this, "tabsLikeSpaces"),
                  .tags_removed = Switch(*this, "tagsRemoved"),
                  .dashes_spaced = Switch(*this, "dashesSpaced"),
                  .endashes_before_numerals = Switch(*this, "endashesBeforeNumerals"),
                  .empty_lines = Switch(*this, "emptyLines"),
                  .curled_quotes = Switch(*this, "curledQuotes")};
  const Value* direct = direct_parameter();
  if (!direct) {
    Fail(MissingParameterError(ArgSpec{}));
    return std::nullopt;
  }
  QueueWork([this, s, direct = *direct] {
    auto result = WalkTexts(*this, direct, 1261, [&](std::u16string&& text) -> std::optional<Value> {
      return Value::Text(CleanTheText(text, s));
    });
    // The callback returns a value for each text, so a failure here comes from the walk, which has
    // set the error.
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

}  // namespace tovrin
