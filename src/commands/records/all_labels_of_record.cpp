/*
 * Answers with the labels of a record, either all of them or those whose value equals one of the
 * values asked for. The command suspends at once, and the queued work unpacks the direct
 * parameter, walks its entries in order and turns each matching key into a value through
 * LabelValue. The list goes back through ResumeWithValue, while a direct parameter that isn't a
 * record ends in Fail.
 */
#include "commands/records/record_support.h"
#include "scripting/dictionary.h"
#include "values/value_equality.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgForValues[] = "forValues";

}  // namespace
namespace {

// The descriptor is dereferenced only when the key says it has one; such a key is handed on as its
// descriptor, not as text.
Value LabelValue(const RecordKey& key) {
  return key.is_descriptor() ? Value::Pass(*key.descriptor) : Value::Text(key.text);
}

// Lists the labels of a record, or the labels that hold given values.
class AllLabelsOfRecord : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> AllLabelsOfRecord::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    auto record = UnpackArgument(direct_parameter());
    // Unpacking may yield nothing, so that is tested first; the error then carries an empty Value
    // in place of the item.
    if (!record || !record->is_record()) {
      Fail(WrongKind(record ? *record : Value(), "record"));
      return;
    }
    const Record& r = record->record();
    List labels;
    // The argument's presence picks the branch, not its content: if it unpacks to no values, the
    // answer is an empty list, not all labels.
    if (const Value* for_values = argument(kArgForValues)) {
      // Each given value in turn, every label that holds it; a value given twice lists its
      // labels twice.
      for (const Value& wanted : UnpackItems(*for_values))
        for (const RecordEntry& e : r.entries())
          if (ValuesEqual(e.value, wanted)) labels.push_back(LabelValue(e.key));
    } else {
      labels.reserve(r.size());
      for (const RecordEntry& e : r.entries()) labels.push_back(LabelValue(e.key));
    }
    ResumeWithValue(Value::ListOf(std::move(labels)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRAllLabelsOfRecord",
      .term = "all labels of",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dLbl"),
      .has_direct = true,
      .direct = {.type = ArgType::kRecord, .optional = false, .help = "the record"},
      .args =
          {
              {.key = kArgForValues, .term = "for values", .code = FourCCOf("lFor"),
               .type = ArgType::kListOfAnything,
               .help = "list only the labels whose values equal one of these (value equality: "
                       "texts by exact code units, 1 equals 1.0); for each value in turn, every "
                       "label holding it, so a value given twice lists its labels twice"},
          },
      .result = "list of texts: the labels (keyword entries as «xxxx»), in the record's own "
                "order",
      .help = "Lists the labels of a record, or only those that hold given values.",
      .make = MakeCommand<AllLabelsOfRecord>,
      .family = "Lists and records",
      .examples =
          {
              {"all-labels-of '{name:\"Anna\", age:41}'", "{\"name\", \"age\"}\n"},
          },
  });
});

}  // namespace
}  // namespace tovrin
