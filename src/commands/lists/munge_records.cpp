// sort records: a list of records sorted on the values of one or more labels.
#include "commands/lists/list_arguments.h"
#include "commands/lists/list_commands.h"
#include "commands/lists/list_parallel.h"
#include "commands/lists/sort_arguments.h"
#include "scripting/pack.h"
#include "values/value_ordering.h"

namespace tovrin {

std::optional<Descriptor> MungeRecords::PerformDefaultImplementation() {
  auto given = ListArgument(*this, "recordKeys");
  if (!given) {
    Fail(1042,
         "'label key' parameter not supplied. Records can't be sorted without knowing the label "
         "for the value on which to sort.");
    return std::nullopt;
  }
  std::vector<RecordKey> labels;
  for (const Value& k : *given) {
    if (!k.is_text()) {
      Fail(1046, "Invalid type for keys.");
      return std::nullopt;
    }
    labels.emplace_back(k.text());
  }
  Status error;
  auto directions = DirectionsArgument(*this, labels.size(), &error);
  if (!directions) {
    Fail(error);
    return std::nullopt;
  }
  const Value* direct = direct_parameter();
  std::optional<Value> given_list = direct ? std::optional<Value>(*direct) : std::nullopt;
  bool unique = FlagArgument(*this, "uniqueOption");
  FourCC mode = OrderingArgument(*this);

  SuspendExecution();
  QueueWork([this, given_list = std::move(given_list), labels = std::move(labels),
             directions = std::move(*directions), unique, mode]() mutable {
    List records = UnpackedList(given_list);
    for (Value& r : records) {
      if (!r.is_record()) return Fail(1041, "One or more items in the list is not a record.");
    }
    if (unique) records = DistinctItems(std::move(records));
    std::vector<SortColumn> columns;
    for (size_t k = 0; k < labels.size(); ++k) {
      SortColumn col;
      col.ascending = directions[k];
      bool texts = false, numbers = false, dates = false;
      col.cells.reserve(records.size());
      for (const Value& r : records) {
        const Value* v = r.record().Find(labels[k]);
        col.cells.push_back(v);
        if (!v) continue;
        switch (SortKindOf(*v)) {
          case SortKind::kText: texts = true; break;
          case SortKind::kNumber: numbers = true; break;
          case SortKind::kDate: dates = true; break;
          case SortKind::kNone: break;
        }
      }
      if (int(texts) + int(numbers) + int(dates) > 1)
        return Fail(1043, "Unable to sort on a key that has values of more than one class.");
      col.kind = numbers ? SortKind::kNumber : (dates ? SortKind::kDate : SortKind::kText);
      if (col.kind == SortKind::kText && !IsTextOrderingMode(mode)) return Fail(1044, "Unknown error.");
      columns.push_back(std::move(col));
    }
    std::vector<size_t> order;
    try {
      TextOrdering ordering(mode);
      order = SortedOrder(columns, records.size(), ordering);
    } catch (const UncomparableValues&) {
      return Fail(1045, "Unable to sort on a key that has values of more than one class.");
    }
    ResumeExecutionWithResult(PackListInParallel(Permuted(std::move(records), order)));
  });
  return std::nullopt;
}

}  // namespace tovrin
