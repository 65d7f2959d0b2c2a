// sort records: a list of records sorted on the values of one or more labels.
#include "commands/lists/list_arguments.h"
#include "commands/lists/list_parallel.h"
#include "commands/lists/sort_arguments.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "values/value_ordering.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgRecordKeys[] = "recordKeys";


constexpr ErrorSpec kErrNotAllRecords{1041, "One or more items in the list is not a record.",
                                      "an item of the direct parameter is not a record"};
constexpr ErrorSpec kErrNoLabels{
    1042,
    "'label key' parameter not supplied. Records can't be sorted without knowing the label for "
    "the value on which to sort.",
    "by labels is not given"};
// Found while a column is built, from the kinds of its values, before any two of them are
// compared.
constexpr ErrorSpec kErrMixedClasses{1043,
                                     "Unable to sort on a key that has values of more than one class.",
                                     "the values under one label are not all of one kind"};
// Raised only for a column that is sorted as text; columns of numbers or dates never look at the
// ordering code.
constexpr ErrorSpec kErrUnknownOrdering{1044, "Unknown error.",
                                        "texts are to be sorted with an ordering code that is none of the five"};
// Has the same message as 1043 but comes from the sort itself, when SortedOrder throws
// UncomparableValues.
constexpr ErrorSpec kErrUnsortable{1045,
                                   "Unable to sort on a key that has values of more than one class.",
                                   "the values under a label cannot be put in order"};
constexpr ErrorSpec kErrLabelNotText{1046, "Invalid type for keys.", "a label is not a text"};

}  // namespace

namespace {

// Sorts a list of records on the values of one or more labels.
class MungeRecords : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Takes the labels and directions first, then suspends and sorts in the queued work. An empty list
// of labels is let through, unlike the empty list of positions in sort list of lists: no columns
// are built and no key decides the order. Every path returns nullopt, with errors and the result
// sent through Fail and ResumeExecutionWithResult.
std::optional<Descriptor> MungeRecords::PerformDefaultImplementation() {
  auto given = ListArgument(*this, kArgRecordKeys);
  if (!given) {
    Fail(kErrNoLabels);
    return std::nullopt;
  }
  std::vector<RecordKey> labels;
  for (const Value& k : *given) {
    // A label of the wrong kind ends the command here, before any record is unpacked.
    if (!k.is_text()) {
      Fail(kErrLabelNotText);
      return std::nullopt;
    }
    labels.emplace_back(k.text());
  }
  Status error;
  // Asks for one direction per label, as directions[k] is read for each column below. With no
  // labels the count is 0.
  auto directions = DirectionsArgument(*this, labels.size(), &error);
  if (!directions) {
    Fail(error);
    return std::nullopt;
  }
  const Value* direct = direct_parameter();
  std::optional<Value> given_list = direct ? std::optional<Value>(*direct) : std::nullopt;
  bool unique = FlagArgument(*this, kArgUniqueOption);
  FourCC mode = OrderingArgument(*this);

  SuspendExecution();
  QueueWork([this, given_list = std::move(given_list), labels = std::move(labels),
             directions = std::move(*directions), unique, mode]() mutable {
    List records = UnpackedList(given_list);
    // The whole list is checked first, because record() is called on each item below without
    // another test.
    for (Value& r : records) {
      if (!r.is_record()) return Fail(kErrNotAllRecords);
    }
    // Done before the columns are built, since their cells point at values inside records and
    // would not survive its replacement.
    if (unique) records = DistinctItems(std::move(records));
    std::vector<SortColumn> columns;
    for (size_t k = 0; k < labels.size(); ++k) {
      SortColumn col;
      col.ascending = directions[k];
      // The kinds seen under this label are gathered over all records and judged after the loop,
      // so the outcome doesn't depend on which record comes first.
      bool texts = false, numbers = false, dates = false;
      col.cells.reserve(records.size());
      for (const Value& r : records) {
        const Value* v = r.record().Find(labels[k]);
        // A record without the label still gets a cell, a null one, so that cell i belongs to
        // record i. Skipping it would shift the later cells onto the wrong records.
        col.cells.push_back(v);
        if (!v) continue;
        switch (SortKindOf(*v)) {
          case SortKind::kText: texts = true; break;
          case SortKind::kNumber: numbers = true; break;
          case SortKind::kDate: dates = true; break;
          // A list, record or missing value sets no flag, so it isn't an error yet; its cell stays
          // in the column and the sort may throw on it.
          case SortKind::kNone: break;
        }
      }
      // Values 1 and "a" set two flags and fail; 1 and a missing value set one and go on to the
      // sort.
      if (int(texts) + int(numbers) + int(dates) > 1)
        return Fail(kErrMixedClasses);
      // With no flag set, because there are no records, none has the label or no value is
      // sortable, the column counts as text. The ordering code is then checked as well, so an
      // unknown one fails even on an empty list, provided a label was given.
      col.kind = numbers ? SortKind::kNumber : (dates ? SortKind::kDate : SortKind::kText);
      if (col.kind == SortKind::kText && !IsTextOrderingMode(mode)) return Fail(kErrUnknownOrdering);
      columns.push_back(std::move(col));
    }
    std::vector<size_t> order;
    // Only UncomparableValues is turned into an error of this command; other exceptions pass
    // through. The order is declared outside the block because it is used after it.
    try {
      TextOrdering ordering(mode);
      order = SortedOrder(columns, records.size(), ordering);
    } catch (const UncomparableValues&) {
      return Fail(kErrUnsortable);
    }
    // Records may be moved from only now that the sort is done with the pointers into it.
    ResumeExecutionWithResult(PackListInParallel(Permuted(std::move(records), order)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRMungeRecords",
      .term = "sort records",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("cSrD"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a list of records"},
      .args =
          {
              {.key = kArgRecordKeys, .term = "by labels", .code = FourCCOf("sKey"),
               .type = ArgType::kAnything,
               .help = "the labels to sort on, as texts, most significant first (a keyword "
                       "label written «xxxx»; a single text counts as a list of one); "
                       "required (1042); a label that is not a text is error 1046"},
              SortDirectionArg(true),
              UniqueArg(),
              OrderingArg(),
          },
      .result = "the records in sorted order",
      .help = "Sorts records on the values of one or more labels, ties broken by the next "
              "label, each with its own direction. A label's values must be all texts, all "
              "numbers (booleans with them) or all dates (1043). Records that lack a label "
              "sort after all the records that have it, in either direction; a value of "
              "another kind (a list, a record, missing value) ends the command with 1045 as "
              "soon as it has to be compared. Records that tie on every label keep their "
              "order; an empty list of labels leaves the order as it was.",
      .make = MakeCommand<MungeRecords>,
      .family = "Lists and records",
      .examples =
          {
              {"sort-records '{{name:\"Ben\"}, {name:\"Anna\"}}' --by-labels name",
               "{{name:\"Anna\"}, {name:\"Ben\"}}\n"},
          },
      .errors = {kErrNotAllRecords, kErrNoLabels, kErrMixedClasses, kErrUnknownOrdering,
                 kErrUnsortable, kErrLabelNotText},
  });
});

}  // namespace
}  // namespace tovrin
