#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"

namespace tovrin {

std::optional<Descriptor> ValuesForLabel::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    List labels;
    if (const Value* d = direct_parameter(); d && d->is_list()) labels = d->list();
    const Value* in = argument("inRecords");
    List records = in ? UnpackItems(*in) : List{};
    List out;
    out.reserve(records.size());
    for (Value& item : records) {
      if (!item.is_record()) {
        Fail(WrongKind(item, "record"));
        return;
      }
      IndexedRecord r(std::move(item.record()));
      List row;
      row.reserve(labels.size());
      for (const Value& l : labels) {
        ptrdiff_t at = r.Find(RecordKey(l.text()));
        row.push_back(at >= 0 ? r.ValueAt(size_t(at)) : Value::MissingValue());
      }
      out.push_back(Value::ListOf(std::move(row)));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

}  // namespace tovrin
