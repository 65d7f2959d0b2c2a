#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"
#include "values/value_equality.h"

namespace tovrin {
namespace {

Value LabelValue(const RecordKey& key) {
  return key.is_descriptor() ? Value::Pass(*key.descriptor) : Value::Text(key.text);
}

}  // namespace

std::optional<Descriptor> AllLabelsOfRecord::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    auto record = UnpackArgument(direct_parameter());
    if (!record || !record->is_record()) {
      Fail(WrongKind(record ? *record : Value(), "record"));
      return;
    }
    const Record& r = record->record();
    List labels;
    if (const Value* for_values = argument("forValues")) {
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

}  // namespace tovrin
