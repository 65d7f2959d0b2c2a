// look in list: the 1-based positions of the items that equal (or equal none of) given
// values, in one list or in every sublist.
#include "commands/lists/list_arguments.h"
#include "commands/lists/list_commands.h"
#include "scripting/pack.h"
#include "values/value_equality.h"
#include "values/value_set.h"

namespace tovrin {
namespace {

struct Search {
  List values;
  std::optional<ValueSet> set;  // over `values`, when there are many
  bool inverted = false, only_first = false;

  bool Matches(const Value& item) const {
    bool found = false;
    if (set) {
      found = set->Contains(item);
    } else {
      for (const Value& v : values) {
        if (ValuesEqual(item, v)) {
          found = true;
          break;
        }
      }
    }
    return found != inverted;
  }

  Value PositionsIn(const List& target) const {
    List out;
    for (size_t i = 0; i < target.size(); ++i) {
      if (!Matches(target[i])) continue;
      int64_t pos = int64_t(i) + 1;
      out.push_back(Value::Int(pos, pos <= INT32_MAX ? IntWidth::kNarrow : IntWidth::kSigned64));
      if (only_first) break;
    }
    return Value::ListOf(std::move(out));
  }
};

}  // namespace

std::optional<Descriptor> LookInListFor::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  const Descriptor* dd = PassedDescriptor(direct);
  if (dd && dd->is_list() && dd->count() == 0) {
    Descriptor zero = Descriptor::List();
    zero.Append(Descriptor::Long(0));
    return zero;
  }
  bool one = has_argument("matchingItem"), many = has_argument("matchingItems");
  if (one && many) {
    Fail(1161, "You can't specify both 'matching' and 'matching items' parameters.");
    return std::nullopt;
  }
  if (!one && !many) {
    Fail(1162, "You must provide either the 'matching' or the 'matching items' parameters.");
    return std::nullopt;
  }
  Search search;
  search.values = one ? List{*UnpackedArgument(*this, "matchingItem")}
                      : *ListArgument(*this, "matchingItems");
  search.inverted = FlagArgument(*this, "invertingValue");
  search.only_first = FlagArgument(*this, "onlyFirst");
  bool do_sublists = FlagArgument(*this, "doSublists");
  std::optional<Value> target = direct ? std::optional<Value>(*direct) : std::nullopt;

  SuspendExecution();
  QueueWork([this, target = std::move(target), search = std::move(search), do_sublists]() mutable {
    Value items = Value::ListOf(UnpackedList(target));
    if (search.values.size() > 8) {
      search.set.emplace(search.values.size());
      for (const Value& v : search.values) search.set->Insert(&v);
    }
    if (!do_sublists) return ResumeWithValue(search.PositionsIn(items.list()));
    List out;
    out.reserve(items.list().size());
    for (const Value& sub : items.list()) {
      if (!sub.is_list()) return Fail(1163, "Not all elements are lists.");
      out.push_back(search.PositionsIn(sub.list()));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

}  // namespace tovrin
