/*
 * Builds a table from a batch of records: one row per record, one column per requested label. The
 * work is queued after the command suspends, and it ends either in a single resume with the
 * finished table or in a failure that discards the rows built so far. Each record is moved into an
 * index before its labels are looked up, so the unpacked list is used up as the loop runs.
 */
#include "commands/records/record_support.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// Gets several labels' values from every record of a list.
class ValuesForLabel : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> ValuesForLabel::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    List labels;
    // Anything but a list leaves the labels empty, and each record then yields an empty row.
    if (const Value* d = direct_parameter(); d && d->is_list()) labels = d->list();
    const Value* in = argument("inRecords");
    List records = in ? UnpackItems(*in) : List{};
    List out;
    out.reserve(records.size());
    for (Value& item : records) {
      // The kind is checked before the move below, because both record() and the error need the
      // item intact.
      if (!item.is_record()) {
        Fail(WrongKind(item, "record"));
        return;
      }
      // The loop variable is a non-const reference so that the record can be moved out instead of
      // copied. Don't read the item after this line.
      IndexedRecord r(std::move(item.record()));
      List row;
      row.reserve(labels.size());
      for (const Value& l : labels) {
        // Find gives a position, negative when the label is absent. Labels name and age on
        // {name:"Anna"} give {"Anna", missing value}; a label listed twice fills two columns.
        ptrdiff_t at = r.Find(RecordKey(l.text()));
        row.push_back(at >= 0 ? r.ValueAt(size_t(at)) : Value::MissingValue());
      }
      out.push_back(Value::ListOf(std::move(row)));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

// The result text promises label order and missing values, which rest on the inner loop adding
// exactly one value per label.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRValuesForLabel",
      .term = "values for labels",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dVls"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfText, .optional = false, .help = "the labels"},
      .args = {RecordListArg("in records", FourCCOf("vIn "),
                             "the records (a single record counts as a list of one)")},
      .result = "list of lists: for each record, its value for each label in label order, "
                "or missing value",
      .help = "Gets several labels' values from every record of a list. An item that is not "
              "a record is refused with error -1700.",
      .make = MakeCommand<ValuesForLabel>,
      .family = "Lists and records",
      .examples =
          {
              {"values-for-labels name age --in-records '{{name:\"Anna\", age:41}}'",
               "{{\"Anna\", 41}}\n"},
          },
  });
});

}  // namespace
}  // namespace tovrin
