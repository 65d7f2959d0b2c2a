#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"

namespace tovrin {
namespace {

// lookForKey:inObject:addingTo: — the value found at one level comes before the values
// found below it; a found record or list is searched in turn.
void LookForKey(const RecordKey& label, const Value& v, List* found) {
  if (v.is_record()) {
    const Record& r = v.record();
    if (const Value* hit = r.Find(label)) found->push_back(*hit);
    for (const RecordEntry& e : r.entries())
      if (e.value.is_record() || e.value.is_list()) LookForKey(label, e.value, found);
  } else if (v.is_list()) {
    for (const Value& item : v.list())
      if (item.is_record() || item.is_list()) LookForKey(label, item, found);
  }
}

}  // namespace

std::optional<Descriptor> ValueForLabel::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    const Value* d = direct_parameter();
    RecordKey label(d && d->is_text() ? d->text() : std::u16string());
    const Value* in = argument("inRecords");
    List records = in ? UnpackItems(*in) : List{};
    const Value* rec = argument("doRecursion");
    bool deep = rec && rec->truth();
    List out;
    out.reserve(records.size());
    for (const Value& item : records) {
      if (deep) {
        List found;
        LookForKey(label, item, &found);
        out.push_back(Value::ListOf(std::move(found)));
        continue;
      }
      if (!item.is_record()) {
        Fail(WrongKind(item, "record"));
        return;
      }
      const Value* v = item.record().Find(label);
      out.push_back(v ? *v : Value::MissingValue());
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

}  // namespace tovrin
