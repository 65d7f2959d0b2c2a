#include "commands/records/record_support.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgWithLabels[] = "withLabels";
constexpr char kArgInRecord[] = "inRecord";


constexpr ErrorSpec kErrCount{1390, "Number of values does not match number of labels.",
                              "the values are not as many as the labels"};

}  // namespace

namespace {

// Builds one record from a list of values and a list of labels.
class LinkValuesWithLabels : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> LinkValuesWithLabels::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    // The values stay as they came (pass-through descriptors), so packing the record
    // sends each one back unchanged.
    const Value* direct = direct_parameter();
    List values = direct && direct->is_list() ? direct->list() : List{};
    if (direct && !direct->is_list()) values.push_back(*direct);
    const Value* labels_arg = argument(kArgWithLabels);
    const List empty;
    const List& labels = labels_arg && labels_arg->is_list() ? labels_arg->list() : empty;
    if (values.size() != labels.size()) {
      Fail(kErrCount);
      return;
    }
    IndexedRecord out;
    if (const Value* start = argument(kArgInRecord)) {
      auto r = UnpackArgument(start);
      if (!r || !r->is_record()) {
        Fail(WrongKind(r ? *r : Value(), "record"));
        return;
      }
      out = IndexedRecord(std::move(r->record()));
    }
    // A label given twice keeps the later value, as a label the start record has does.
    for (size_t k = 0; k < values.size(); ++k)
      out.Set(RecordKey(labels[k].text()), std::move(values[k]));
    ResumeWithValue(Value::RecordOf(out.Take()));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRLinkValuesWithLabels",
      .term = "link values",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dLnk"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "the values, kept exactly as they came"},
      .args =
          {
              {.key = kArgWithLabels, .term = "with labels", .code = FourCCOf("lLbl"),
               .type = ArgType::kListOfText, .optional = false,
               .help = "one label per value (a label of the form «xxxx» becomes a keyword "
                       "entry); a label given twice keeps the later value"},
              {.key = kArgInRecord, .term = "in record", .code = FourCCOf("lRec"),
               .type = ArgType::kRecord,
               .help = "a record to add the entries to; a label it already has takes the new "
                       "value"},
          },
      .result = "record",
      .help = "Builds a record from a list of values and a list of labels: value k under "
              "label k. Error 1390 when the counts differ.",
      .make = MakeCommand<LinkValuesWithLabels>,
      .family = "Lists and records",
      .examples =
          {
              {"link-values '{\"Anna\", 41}' --with-labels name --with-labels age",
               "{name:\"Anna\", age:41}\n"},
          },
      .errors = {kErrCount},
  });
});

}  // namespace
}  // namespace tovrin
