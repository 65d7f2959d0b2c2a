/*
 * Follows a key path into a value and reports one of three outcomes: a value, no result, or an
 * error. The path is checked for blanks at once, before the command suspends; unpacking the value
 * and evaluating the path happen in the queued lambda. ValueForKeyPath does the evaluation, and
 * the code here only maps its result onto the command's answer.
 */
#include "commands/records/record_support.h"
#include "scripting/dictionary.h"
#include "values/key_path.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgOfItem[] = "ofItem";


constexpr ErrorSpec kErrSpace{1281, "A keyPath cannot contain a space character.",
                              "the key path contains a blank"};
// The message consists entirely of the reason the evaluation reports, so its wording comes from
// ValueForKeyPath.
constexpr ErrorSpec kErrPath{1282, "{reason}", "the key path cannot be followed in an item"};

}  // namespace

namespace {

// Evaluates a dotted key path on any value.
class ValueForKeyPathCommand : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> ValueForKeyPathCommand::PerformDefaultImplementation() {
  const Value* d = direct_parameter();
  // A direct value that is absent or not text becomes an empty path, which passes the blank check
  // and is left for ValueForKeyPath to judge.
  std::u16string path = d && d->is_text() ? d->text() : std::u16string();
  // Only the blank is refused here; other white space is an ordinary key character.
  if (path.find(u' ') != std::u16string::npos) {
    // This refusal comes before SuspendExecution and queues no work, so it ends the command
    // directly. The later failures happen inside the lambda, after the command has been suspended.
    Fail(kErrSpace);
    return std::nullopt;
  }
  SuspendExecution();
  // The lambda takes the path by move because the local string is gone once this method returns.
  // Code after this point must not read path.
  QueueWork([this, path = std::move(path)] {
    // The argument is unpacked first because it may arrive as a raw pass-through descriptor, which
    // has to become a value before a key can be applied to it.
    auto item = UnpackArgument(argument(kArgOfItem));
    // Covers an absent argument as well as one that unpacks to nothing; both end without a result
    // rather than with an error.
    if (!item) {
      ResumeWithNothing();
      return;
    }
    KeyPathResult r = ValueForKeyPath(*item, path);
    // Checked before has_value, because a failed evaluation has to be reported as 1282 and not
    // pass for an empty result.
    if (!r.ok) {
      Fail(kErrPath, r.reason);
      return;
    }
    // The path was valid but led to nothing, as with the path b on {a:1}. The command still has to
    // be resumed here, since it was suspended above.
    if (!r.has_value) {
      ResumeWithNothing();
      return;
    }
    ResumeWithValue(r.value);
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRValueForKeyPathCommand",
      .term = "value for key path",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dKey"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false,
                 .help = "the key path: keys separated by dots; it may not contain a space "
                         "(error 1281)"},
      .args =
          {
              {.key = kArgOfItem, .term = "of", .code = FourCCOf("kOf "),
               .type = ArgType::kAnything, .optional = false, .help = "the value to look into"},
          },
      .result = "whatever the path gives; no result when it names a label that is absent",
      .help = "Evaluates a key path. On a record a key gives the value under that label; on "
              "a list a key applies to every item and gives the list of results (missing "
              "value where an item has none). Collection operators apply to a list, the rest "
              "of the path naming what to collect from each item (without a rest, the items "
              "themselves): @count, @sum, @avg, @max, @min, @unionOfObjects, "
              "@distinctUnionOfObjects, @unionOfArrays, @distinctUnionOfArrays. @sum of "
              "integers is an integer, @avg a real (0 for no numbers); @max and @min compare "
              "numbers, texts or dates and give no result for an empty list; missing values "
              "are skipped. A record answers @count, @allKeys and @allValues. Texts answer "
              "length, numbers intValue, integerValue, doubleValue, boolValue and "
              "stringValue, any value self. Anything else fails with error 1282, whose "
              "message names the key and the value.",
      .make = MakeCommand<ValueForKeyPathCommand>,
      .family = "Lists and records",
      .examples =
          {
              {"value-for-key-path person.name --of '{person:{name:\"Anna\"}}'", "\"Anna\"\n"},
          },
      .errors = {kErrSpace, kErrPath},
  });
});

}  // namespace
}  // namespace tovrin
