#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"

namespace tovrin {

std::optional<Descriptor> LinkValueListsWithLabels::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    const Value* direct = direct_parameter();
    List rows = direct ? UnpackItems(*direct) : List{};
    const Value* labels_arg = argument("withLabels");
    const List empty;
    const List& labels = labels_arg && labels_arg->is_list() ? labels_arg->list() : empty;
    List out;
    out.reserve(rows.size());
    for (Value& row : rows) {
      if (!row.is_list()) {
        Fail(1395, "One of the items of the target list is not a list.");
        return;
      }
      if (row.list().size() != labels.size()) {
        Fail(1396, "Number of values does not match number of labels.");
        return;
      }
      IndexedRecord r;
      for (size_t k = 0; k < labels.size(); ++k)
        r.Set(RecordKey(labels[k].text()), std::move(row.list()[k]));
      out.push_back(Value::RecordOf(r.Take()));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

}  // namespace tovrin
