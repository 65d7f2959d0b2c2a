/*
 * Normalizes typed text through a fixed chain of replacements, each working on the output of the
 * one before. The command turns its optional arguments into a set of switches, suspends, and
 * queues a walk over the direct parameter that applies the chain to each text it meets. The order
 * of the steps matters, since early steps create characters that later ones match. Absent switches
 * stay distinct from false ones, because for some steps the two differ.
 */
#include "commands/text/icu_regex.h"
#include "commands/text/literal_replace.h"
#include "commands/text/text_transforms.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgLFLikeCR[] = "LFLikeCR";
constexpr char kArgTabsLikeSpaces[] = "tabsLikeSpaces";
constexpr char kArgTagsRemoved[] = "tagsRemoved";
constexpr char kArgDashesSpaced[] = "dashesSpaced";
constexpr char kArgEndashesBeforeNumerals[] = "endashesBeforeNumerals";
constexpr char kArgEmptyLines[] = "emptyLines";
constexpr char kArgCurledQuotes[] = "curledQuotes";

constexpr ErrorSpec kErrUnreadable{1261, "{reason}", "a file given for its text cannot be read"};

// The switches of the cleaning pipeline; an absent switch is nullopt.
struct CleanSwitches {
  std::optional<bool> lf_like_cr, tabs_like_spaces, tags_removed, dashes_spaced,
      endashes_before_numerals, empty_lines, curled_quotes;
};

// Matches exactly one character between the brackets: <b> goes, while </b> and <br> stay.
const FixedRegex kOneLetterTag(u"<[^>]>");
const FixedRegex kSpacedEmDash(u" *— *");
const FixedRegex kHyphenBeforeDigit(u"-([0-9])");
// Needs at least two returns, so a single line break is left alone. Line feeds don't count unless
// they were turned into returns earlier.
const FixedRegex kCarriageReturnRuns(u"\r\r+");

std::optional<bool> Switch(const Command& c, std::string_view key) {
  const Value* v = c.argument(key);
  // A value that doesn't count as a number is treated like an absent argument, so the step's
  // default applies rather than an error.
  if (!v || !v->is_number()) return std::nullopt;
  return v->truth();
}

// cleanTheText: the fixed pipeline on one text.
std::u16string CleanTheText(std::u16string_view text, const CleanSwitches& s) {
  // Pairs must be joined before single line feeds are converted. Otherwise "a\r\nb" would become
  // "a\r\rb", with an empty line that was never typed.
  std::u16string t = ReplaceLiteral(text, u"\r\n", u"\r");
  if (s.lf_like_cr.value_or(false)) t = ReplaceLiteral(t, u"\n", u"\r");
  // Comes before the dash and hyphen steps, so typed double hyphens are spaced like real em
  // dashes, and "--5" becomes "—5" instead of having its second hyphen turned into an en dash.
  t = ReplaceLiteral(t, u"--", u"—");
  // Converted before the trimming and the space runs below, so that tabs at line edges or in a row
  // are tidied as spaces.
  if (s.tabs_like_spaces.value_or(false)) t = ReplaceLiteral(t, u"\t", u" ");
  // Tags go before the trimming because removing one can expose spaces: "a <b> c" becomes "a  c",
  // which the later space-run step reduces to "a c".
  if (s.tags_removed.value_or(false)) t = kOneLetterTag.ReplaceAll(t, u"");
  t = kLineStartSpaces.ReplaceAll(t, u"");
  t = kLineEndSpaces.ReplaceAll(t, u"");
  // This switch has three states: true adds spaces, false strips them, and absent leaves the
  // dashes as typed.
  if (s.dashes_spaced.has_value()) {
    t = *s.dashes_spaced ? ReplaceLiteral(t, u"—", u" — ") : kSpacedEmDash.ReplaceAll(t, u"—");
  }
  // Has to follow the dash spacing, which adds spaces without looking for existing ones. "a — b"
  // first becomes "a  —  b" and is brought back to "a — b" here.
  t = kSpaceRuns.ReplaceAll(t, u" ");
  // The digit is captured and put back by $1, so "5-10" becomes "5–10". A leading minus is matched
  // as well: "-3" becomes "–3".
  if (s.endashes_before_numerals.value_or(false)) t = kHyphenBeforeDigit.ReplaceAll(t, u"–$1");
  // Only an explicit false joins the lines. Because spaces at line edges are already gone, lines
  // that held nothing but spaces count as empty too.
  if (s.empty_lines.has_value() && !*s.empty_lines) t = kCarriageReturnRuns.ReplaceAll(t, u"\r");
  // The one switch here that is on when absent.
  if (s.curled_quotes.value_or(true)) t = CurlQuotes(t);
  return t;
}

// Tidies typed text: line endings, dashes, tabs, one-letter tags, surplus spaces, en
// dashes before digits, empty lines and typographic quotes.
class CleanString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> CleanString::PerformDefaultImplementation() {
  SuspendExecution();
  // The switches are read up front and copied into the queued work together with the direct value,
  // so the work does not go back to the arguments.
  CleanSwitches s{.lf_like_cr = Switch(*this, kArgLFLikeCR),
                  .tabs_like_spaces = Switch(*this, kArgTabsLikeSpaces),
                  .tags_removed = Switch(*this, kArgTagsRemoved),
                  .dashes_spaced = Switch(*this, kArgDashesSpaced),
                  .endashes_before_numerals = Switch(*this, kArgEndashesBeforeNumerals),
                  .empty_lines = Switch(*this, kArgEmptyLines),
                  .curled_quotes = Switch(*this, kArgCurledQuotes)};
  const Value* direct = direct_parameter();
  if (!direct) {
    Fail(MissingParameterError(ArgSpec{}));
    return std::nullopt;
  }
  QueueWork([this, s, direct = *direct] {
    auto result = WalkTexts(*this, direct, kErrUnreadable, [&](std::u16string&& text) -> std::optional<Value> {
      return Value::Text(CleanTheText(text, s));
    });
    // An empty result means the walk has already recorded its error, so the command resumes with
    // that one instead of raising another.
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  // All seven arguments are booleans that differ only in names, code, help and default. The
  // default text must agree with what CleanTheText does for an absent switch, for instance "true"
  // for curling quotes and "neither" for spacing dashes.
  auto clean_switch = [](const char* key, const char* term, FourCC code, const char* help,
                         const char* default_text) {
    return ArgSpec{.key = key, .term = term, .code = code, .type = ArgType::kBoolean,
                   .help = help, .default_text = default_text};
  };
  d.AddCommand({
      .class_name = "TVRCleanString",
      .term = "clean string",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("aCln"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, a list (nesting kept), a file (its text; the file is not "
                         "changed); any other value comes back unchanged"},
      .args =
          {
              clean_switch(kArgLFLikeCR, "line feeds as returns", FourCCOf("aLfc"),
                           "true: every line feed becomes a carriage return", "false"),
              clean_switch(kArgTabsLikeSpaces, "tabs as spaces", FourCCOf("aTab"),
                           "true: every tab becomes a space", "false"),
              clean_switch(kArgTagsRemoved, "removing tags", FourCCOf("aTag"),
                           "true: tags of one character (<b>, <i>) are removed", "false"),
              clean_switch(kArgDashesSpaced, "spacing dashes", FourCCOf("aDsh"),
                           "true: one space each side of every em dash; false: spaces "
                           "around em dashes removed",
                           "neither"),
              clean_switch(kArgEndashesBeforeNumerals, "en dashes before numerals",
                           FourCCOf("aEnd"), "true: a hyphen before a digit becomes an en dash",
                           "false"),
              clean_switch(kArgEmptyLines, "keeping empty lines", FourCCOf("aEmp"),
                           "false: runs of carriage returns become one", "true"),
              clean_switch(kArgCurledQuotes, "curling quotes", FourCCOf("aCrl"),
                           "false: quotes stay straight", "true"),
          },
      .result = "the cleaned text(s), in the shape of the direct parameter",
      .help = "Tidies typed text in a fixed order: CR LF to CR; optionally LF to CR; -- to "
              "an em dash; optionally tabs to spaces and one-letter tags removed; spaces at "
              "line starts and ends removed; em dashes spaced or unspaced; runs of spaces "
              "made one; optionally en dashes before digits; optionally runs of carriage "
              "returns made one; quotes curled unless 'curling quotes' is false. An "
              "unreadable file is error 1261.",
      .make = MakeCommand<CleanString>,
      .family = "Text",
      .examples =
          {
              {"clean-string 'It was -- at last -- done' --spacing-dashes",
               "\"It was — at last — done\"\n"},
          },
      .errors = {kErrUnreadable},
  });
});

}  // namespace
}  // namespace tovrin
