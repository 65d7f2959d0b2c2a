/*
 * Turns a table of rows into records by pairing item k of each row with label k. The command
 * suspends itself, queues a lambda and returns no descriptor; the answer or the error comes from
 * inside that lambda. There the rows are unpacked into a local list, checked one at a time, and
 * their values moved into an IndexedRecord per row. The labels are shared by all rows and only
 * read. The first bad row ends the work, so a caller gets either a record for each row or an
 * error, and no partial list.
 */
#include "commands/records/record_support.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgWithLabels[] = "withLabels";


constexpr ErrorSpec kErrNotAList{1395, "One of the items of the target list is not a list.",
                                 "an item of the direct parameter is not a list"};
constexpr ErrorSpec kErrCount{1396, "Number of values does not match number of labels.",
                              "a list of values is not as long as the labels"};

}  // namespace

namespace {

// Builds one record per row from a list of rows and a list of labels.
class LinkValueListsWithLabels : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> LinkValueListsWithLabels::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    const Value* direct = direct_parameter();
    // A direct value that is not a list comes back from UnpackItems as a single row, which the
    // loop then refuses with 1395. An absent direct value gives no rows and so an empty list as
    // the answer.
    List rows = direct ? UnpackItems(*direct) : List{};
    const Value* labels_arg = argument(kArgWithLabels);
    const List empty;
    // Binds without copying the labels; empty is a named local because the reference must stay
    // valid through the whole loop.
    const List& labels = labels_arg && labels_arg->is_list() ? labels_arg->list() : empty;
    List out;
    out.reserve(rows.size());
    for (Value& row : rows) {
      if (!row.is_list()) {
        Fail(kErrNotAList);
        return;
      }
      // The check comes before the pairing loop, which indexes row and labels with the same k and
      // would otherwise run past the shorter one. With two labels a row of three values fails;
      // with no labels only empty rows pass, each giving an empty record.
      if (row.list().size() != labels.size()) {
        Fail(kErrCount);
        return;
      }
      IndexedRecord r;
      // Set rather than Append, since Append expects a label the record lacks: labels a, a with
      // the row {1, 2} give {a:2}. The values can be moved out because rows is this lambda's own
      // list.
      for (size_t k = 0; k < labels.size(); ++k)
        r.Set(RecordKey(labels[k].text()), std::move(row.list()[k]));
      out.push_back(Value::RecordOf(r.Take()));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRLinkValueListsWithLabels",
      .term = "link value lists",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dLkL"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "the rows: a list of lists of values"},
      .args =
          {
              {.key = kArgWithLabels, .term = "with labels", .code = FourCCOf("lLbl"),
               .type = ArgType::kListOfText, .optional = false,
               .help = "one label per item of a row; a label given twice keeps the later "
                       "value"},
          },
      .result = "list of records, one per row, in row order",
      .help = "Builds one record per row: item k of the row under label k. Error 1395 when a "
              "row is not a list, 1396 when a row has a different number of items than there "
              "are labels; the first faulty row ends the command.",
      .make = MakeCommand<LinkValueListsWithLabels>,
      .family = "Lists and records",
      .examples =
          {
              {"link-value-lists '{{\"Anna\", 41}, {\"Ben\", 35}}' --with-labels name --with-labels age",
               "{{name:\"Anna\", age:41}, {name:\"Ben\", age:35}}\n"},
          },
      .errors = {kErrNotAList, kErrCount},
  });
});

}  // namespace
}  // namespace tovrin
