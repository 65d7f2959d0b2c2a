/*
 * Runs the replace string command: checks the arguments on the calling side, then does the search
 * and replacement in queued work. PerformDefaultImplementation turns the argument values into
 * search options and an occurrence choice, suspends the command and queues a closure that hands
 * each text WalkTexts finds to ReplaceFolded. The script gets its answer when that closure resumes
 * the command, with either the rebuilt value or an error recorded beforehand. The dictionary row
 * at the end declares the same argument keys that the method reads, so the two must change
 * together.
 */
#include "commands/text/icu_regex.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"
#include "unicode/folded_search.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgStringToSearch[] = "stringToSearch";
constexpr char kArgReplacementPattern[] = "replacementPattern";
constexpr char kArgCaseMatters[] = "caseMatters";
constexpr char kArgDiacriticalFlag[] = "diacriticalFlag";
constexpr char kArgOnlyFirst[] = "onlyFirst";
constexpr char kArgOnlyLast[] = "onlyLast";

// The whole message is the {reason} placeholder, so the wording comes from whoever raises the
// error; here the spec is handed to WalkTexts.
constexpr ErrorSpec kErrUnreadable{1061, "{reason}", "a file given for its text cannot be read"};
constexpr ErrorSpec kErrFirstAndLast{1062, "The 'only last' option can't be used with the 'only first' option.",
                                     "both only first and only last are set"};
constexpr ErrorSpec kErrTooLong{1063, "The replaced text would be longer than {limit} characters.",
                                "the replaced text would be longer than the limit"};

// An absent argument, or one holding something other than a number, counts as false, so every
// option is off by default.
bool Flag(const Command& c, std::string_view key) {
  const Value* v = c.argument(key);
  return v && v->is_number() && v->truth();
}

// Literal replacement in a text, each text of a list or the text of files: every
// occurrence, or only the first or the last; case-insensitive unless told otherwise.
class ReplaceString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Each path returns nullopt: the outcome travels through Fail or one of the Resume calls, not
// through the return value.
std::optional<Descriptor> ReplaceString::PerformDefaultImplementation() {
  bool only_first = Flag(*this, kArgOnlyFirst), only_last = Flag(*this, kArgOnlyLast);
  if (only_first && only_last) {
    Fail(kErrFirstAndLast);
    return std::nullopt;
  }
  // The dictionary declares the direct parameter, stringToSearch and replacementPattern
  // required, so the scripting layer has refused a command without them.
  const Value* find = direct_parameter();
  const Value* in = argument(kArgStringToSearch);
  const Value* replacement = argument(kArgReplacementPattern);
  // Only the type is tested, so an empty text to find passes. The ArgSpec without a key stands for
  // the direct parameter.
  if (!find || !find->is_text()) {
    Fail(MissingParameterError(ArgSpec{}));
    return std::nullopt;
  }
  // The value to search may be of any type and needs only to be present, while the replacement
  // must be a text. If both are missing, the error names stringToSearch.
  if (!in || !replacement || !replacement->is_text()) {
    Fail(MissingParameterError(ArgSpec{.key = in ? kArgReplacementPattern : kArgStringToSearch}));
    return std::nullopt;
  }
  // The case flag is inverted: with no options given, case_insensitive is true and
  // diacritic_insensitive is false.
  FoldOptions options{.case_insensitive = !Flag(*this, kArgCaseMatters),
                      .diacritic_insensitive = Flag(*this, kArgDiacriticalFlag)};
  Occurrence which = only_first ? Occurrence::kFirst : only_last ? Occurrence::kLast : Occurrence::kEvery;
  // The command is suspended before the work is queued, and each path through the closure then
  // resumes it exactly once.
  SuspendExecution();
  // The closure can outlive this call, so it holds its own Value for the input instead of the
  // local pointer.
  QueueWork([this, find = find->text(), replacement = replacement->text(), in = *in, options, which] {
    auto result = WalkTexts(*this, in, kErrUnreadable, [&](std::u16string&& text) -> std::optional<Value> {
      auto replaced = ReplaceFolded(text, find, replacement, options, which, kMaxReplacedLength);
      if (!replaced) {
        // The error is recorded by hand because this callback can only signal failure to WalkTexts
        // by returning nullopt; the branch after the walk then resumes with what was set here.
        Status too_long = Error(kErrTooLong, kMaxReplacedLength);
        SetScriptErrorNumber(too_long.number);
        SetScriptErrorString(std::move(too_long.message));
        return std::nullopt;
      }
      return Value::Text(std::move(*replaced));
    });
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

namespace {

// A namespace-scope object, so its constructor receives the row during static initialisation
// without any explicit call. In the row's example, cat is found once in 'the cat sat' and becomes
// dog, with the text around it kept.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRReplaceString",
      .term = "replace string",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("aRep"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false,
                 .help = "the text to find, taken literally; an empty one is never found"},
      .args =
          {
              {.key = kArgStringToSearch, .term = "in", .code = FourCCOf("aIn "),
               .type = ArgType::kAnything, .optional = false,
               .help = "a text, a list (nesting kept), a file (its text; the file is not "
                       "changed); any other value comes back unchanged"},
              {.key = kArgReplacementPattern, .term = "replacing with", .code = FourCCOf("aRpw"),
               .type = ArgType::kText, .optional = false,
               .help = "what each occurrence becomes, taken literally"},
              {.key = kArgCaseMatters, .term = "case matters", .code = FourCCOf("aCas"),
               .type = ArgType::kBoolean,
               .help = "compare exactly; by default letters match after Unicode case "
                       "folding (‹ß› matches ‹ss›)",
               .default_text = "false"},
              {.key = kArgDiacriticalFlag, .term = "ignoring diacriticals", .code = FourCCOf("aDia"),
               .type = ArgType::kBoolean,
               .help = "compare ignoring the combining marks of the canonical decomposition "
                       "(‹é› matches ‹e›)",
               .default_text = "false"},
              {.key = kArgOnlyFirst, .term = "only first", .code = FourCCOf("aFst"),
               .type = ArgType::kBoolean, .help = "replace only the first occurrence",
               .default_text = "false"},
              {.key = kArgOnlyLast, .term = "only last", .code = FourCCOf("aLst"),
               .type = ArgType::kBoolean,
               .help = "replace only the last occurrence; with 'only first' error 1062",
               .default_text = "false"},
          },
      .result = "the text(s) after replacement, in the shape of 'in'",
      .help = "Replaces a literal text by another in a text, each text of a (nested) list "
              "or the text of a file. Comparison is case-insensitive unless 'case matters'; "
              "canonically equivalent texts (precomposed and decomposed accents) always "
              "match, and an occurrence never splits a character. The text to find, 'in' "
              "and 'replacing with' are required (error -1715). An unreadable file is "
              "error 1061; a result that would pass 268435456 UTF-16 units is error 1063.",
      .make = MakeCommand<ReplaceString>,
      .family = "Text",
      .examples =
          {
              {"replace-string cat --in 'the cat sat' --replacing-with dog", "\"the dog sat\"\n"},
          },
      .errors = {kErrUnreadable, kErrFirstAndLast, kErrTooLong},
  });
});

}  // namespace
}  // namespace tovrin
