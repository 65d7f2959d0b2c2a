#include <unordered_set>

#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"

namespace tovrin {

std::optional<Descriptor> RemoveEntriesFromRecord::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    std::unordered_set<std::u16string> labels;
    if (const Value* d = direct_parameter(); d && d->is_list())
      for (const Value& l : d->list()) labels.insert(l.text());
    const Value* in = argument("inRecords");
    List records = in ? UnpackItems(*in) : List{};
    for (Value& r : records) {
      if (!r.is_record()) {
        Fail(WrongKind(r, "record"));
        return;
      }
      auto& entries = r.record().mutable_entries();
      std::erase_if(entries, [&](const RecordEntry& e) {
        return !e.key.is_descriptor() && labels.count(e.key.text);
      });
    }
    ResumeWithValue(Value::ListOf(std::move(records)));
  });
  return std::nullopt;
}

}  // namespace tovrin
