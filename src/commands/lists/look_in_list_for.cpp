// look in list: the 1-based positions of the items that equal (or equal none of) given
// values, in one list or in every sublist.
#include "commands/lists/list_arguments.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "values/value_equality.h"
#include "values/value_set.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgMatchingItem[] = "matchingItem";
constexpr char kArgMatchingItems[] = "matchingItems";
constexpr char kArgInvertingValue[] = "invertingValue";
constexpr char kArgOnlyFirst[] = "onlyFirst";
constexpr char kArgDoSublists[] = "doSublists";


constexpr ErrorSpec kErrBothGiven{1161, "You can't specify both 'matching' and 'matching items' parameters.",
                                  "both matching and matching items are given"};
constexpr ErrorSpec kErrNeitherGiven{1162,
                                     "You must provide either the 'matching' or the 'matching items' parameters.",
                                     "neither matching nor matching items is given"};
constexpr ErrorSpec kErrNotAllLists{1163, "Not all elements are lists.",
                                    "for sublists is set and an item of the list is not a list"};

}  // namespace
namespace {

// The caller fills the values and flags before the work is queued, and the work itself fills
// `set`. Matches and PositionsIn are const, so one Search can serve every sublist in turn.
struct Search {
  List values;
  std::optional<ValueSet> set;  // over `values`, when there are many
  bool inverted = false, only_first = false;

  bool Matches(const Value& item) const {
    bool found = false;
    // Both branches answer the same question. The loop compares the item with each value in turn,
    // while the set avoids that walk once there are many values.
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
    // Inverting flips the whole answer, not each comparison: with values {1, 2} inverted, 3
    // matches because it equals neither, and 1 does not.
    return found != inverted;
  }

  // Walks the target front to back, so the positions come out ascending. For {a, b, a} and the
  // value a it gives {1, 3}, inverted {2}, and with only_first {1}. No match, or an empty target,
  // gives an empty list.
  Value PositionsIn(const List& target) const {
    List out;
    for (size_t i = 0; i < target.size(); ++i) {
      if (!Matches(target[i])) continue;
      int64_t pos = int64_t(i) + 1;
      // Positions up to INT32_MAX are stored as narrow integers; only larger ones take the 64-bit
      // width.
      out.push_back(Value::Int(pos, pos <= INT32_MAX ? IntWidth::kNarrow : IntWidth::kSigned64));
      if (only_first) break;
    }
    return Value::ListOf(std::move(out));
  }
};

// Answers the positions of the items that equal (or equal none of) given values.
class LookInListFor : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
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
  bool one = has_argument(kArgMatchingItem), many = has_argument(kArgMatchingItems);
  if (one && many) {
    Fail(kErrBothGiven);
    return std::nullopt;
  }
  if (!one && !many) {
    Fail(kErrNeitherGiven);
    return std::nullopt;
  }
  Search search;
  search.values = one ? List{*UnpackedArgument(*this, kArgMatchingItem)}
                      : *ListArgument(*this, kArgMatchingItems);
  search.inverted = FlagArgument(*this, kArgInvertingValue);
  search.only_first = FlagArgument(*this, kArgOnlyFirst);
  bool do_sublists = FlagArgument(*this, kArgDoSublists);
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
      if (!sub.is_list()) return Fail(kErrNotAllLists);
      out.push_back(search.PositionsIn(sub.list()));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRLookInListFor",
      .term = "look in list",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("cLok"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "the list to search (a single value counts as a list of one); with for "
                         "sublists, a list of lists"},
      .args =
          {
              {.key = kArgMatchingItem, .term = "for", .code = FourCCOf("lOne"),
               .type = ArgType::kAnything, .help = "the one value to look for"},
              {.key = kArgMatchingItems, .term = "for any of", .code = FourCCOf("lAny"),
               .type = ArgType::kAnything,
               .help = "the values to look for (give exactly one of for and for any of)"},
              {.key = kArgInvertingValue, .term = "inverting", .code = FourCCOf("lInv"),
               .type = ArgType::kBoolean,
               .help = "answer the positions of the items that match none of the values",
               .default_text = "false"},
              {.key = kArgOnlyFirst, .term = "only first", .code = FourCCOf("lFst"),
               .type = ArgType::kBoolean, .help = "stop at the first match",
               .default_text = "false"},
              {.key = kArgDoSublists, .term = "for sublists", .code = FourCCOf("lSub"),
               .type = ArgType::kBoolean,
               .help = "search every sublist separately (1163 when an item is not a list)",
               .default_text = "false"},
          },
      .result = "a list of 1-based positions, ascending; with for sublists, one such list per "
                "sublist; {0} for an empty list",
      .help = "Finds the positions of the items that equal a value. Items match by value "
              "equality: texts by exact code units (case and accents matter), an integer "
              "equals a real of the same value, true is not 1, lists and records by their "
              "contents. An empty list answers {0} at once, before any other check.",
      .make = MakeCommand<LookInListFor>,
      .family = "Lists and records",
      .examples =
          {
              {"look-in-list '{\"a\", \"b\", \"a\"}' --for a", "{1, 3}\n"},
          },
      .errors = {kErrBothGiven, kErrNeitherGiven, kErrNotAllLists},
  });
});

}  // namespace
}  // namespace tovrin
