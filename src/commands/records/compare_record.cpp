#include <vector>

#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"
#include "values/value_equality.h"

namespace tovrin {

std::optional<Descriptor> CompareRecord::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    auto a = UnpackArgument(direct_parameter());
    auto b = UnpackArgument(argument("toRecord"));
    for (const auto* v : {&a, &b})
      if (!*v || !(*v)->is_record()) {
        Fail(WrongKind(*v ? **v : Value(), "record"));
        return;
      }
    const Value* labels_only = argument("inRecords");
    bool by_labels = labels_only && labels_only->truth();

    // Equal records need no test of their own: every label is shared with an equal value,
    // so both sides come out empty in either mode. Flag, on each side, the entries that
    // the comparison takes away.
    IndexedRecord ia(std::move(a->record())), ib(std::move(b->record()));
    std::vector<bool> drop_a(ia.size()), drop_b(ib.size());
    const auto& ea = ia.record().entries();
    for (size_t i = 0; i < ea.size(); ++i) {
      ptrdiff_t j = ib.Find(ea[i].key);
      if (j < 0) continue;
      if (by_labels || ValuesEqual(ea[i].value, ib.record().entries()[size_t(j)].value))
        drop_a[i] = drop_b[size_t(j)] = true;
    }
    ia.RemoveFlagged(drop_a);
    ib.RemoveFlagged(drop_b);
    List both;
    both.push_back(Value::RecordOf(ia.Take()));
    both.push_back(Value::RecordOf(ib.Take()));
    ResumeWithValue(Value::ListOf(std::move(both)));
  });
  return std::nullopt;
}

}  // namespace tovrin
