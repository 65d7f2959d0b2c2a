#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"

namespace tovrin {

std::optional<Descriptor> LinkValuesWithLabels::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    // The values stay as they came (pass-through descriptors), so packing the record
    // sends each one back unchanged.
    const Value* direct = direct_parameter();
    List values = direct && direct->is_list() ? direct->list() : List{};
    if (direct && !direct->is_list()) values.push_back(*direct);
    const Value* labels_arg = argument("withLabels");
    const List empty;
    const List& labels = labels_arg && labels_arg->is_list() ? labels_arg->list() : empty;
    if (values.size() != labels.size()) {
      Fail(1390, "Number of values does not match number of labels.");
      return;
    }
    IndexedRecord out;
    if (const Value* start = argument("inRecord")) {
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

}  // namespace tovrin
