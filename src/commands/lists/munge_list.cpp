// sort list: a plain list of texts, numbers or dates, optionally uniqued first.
#include "commands/lists/list_arguments.h"
#include "commands/lists/list_parallel.h"
#include "commands/lists/sort_arguments.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/parallel.h"
#include "values/value_ordering.h"

namespace tovrin {

namespace {

constexpr ErrorSpec kErrMixedKinds{
    1031, "The items of the list must be all texts, all numbers or all dates to be sorted.",
    "the items are not all texts, all numbers or all dates (lists, records and missing values "
    "included)"};

// Sorts a list of texts, numbers or dates.
class MungeList : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// Whether every item of a non-empty list is a 'utxt' atom of an even size: a text that
// unpacks to its own bytes and packs back to the same atom.
bool AllUtxt(const Descriptor& list) {
  const std::vector<Descriptor>& items = list.items();
  if (items.empty()) return false;
  for (const Descriptor& d : items)
    if (d.form() != Descriptor::Form::kAtom || d.type() != code::kUtxt || d.data_size() % 2 != 0)
      return false;
  return true;
}

// The common case of a list of 'utxt' texts, sorted as descriptors: they are keyed in
// place and moved into the answer in their new order, so that no text is unpacked or
// packed again. The answer is the one the general path gives.
Descriptor SortedUtxtList(Descriptor list, bool ascending, FourCC mode) {
  std::vector<Descriptor>& items = list.mutable_items();
  std::vector<size_t> order = SortedUtxtOrder(items, ascending, TextOrdering(mode));
  Descriptor out = Descriptor::List();
  std::vector<Descriptor>& sorted = out.mutable_items();
  ReserveFresh(sorted, items.size(), OnCancel::kStop);
  sorted.resize(items.size());
  ForRanges(items.size(), [&](size_t b, size_t e) {
    // The items are taken in a random order (and left empty): each is asked for, to be
    // written, ahead of its turn.
    constexpr size_t kAhead = 16;
    for (size_t i = b; i < e; ++i) {
      if (i + kAhead < e) __builtin_prefetch(&items[order[i + kAhead]], 1);
      sorted[i] = std::move(items[order[i]]);
    }
  });
  return out;
}

}  // namespace

std::optional<Descriptor> MungeList::PerformDefaultImplementation() {
  bool ascending = !has_argument(kArgSortDirection) || FlagArgument(*this, kArgSortDirection);
  bool unique = FlagArgument(*this, kArgUniqueOption);
  FourCC mode = OrderingArgument(*this);
  // A list passed as it came is taken over (the command's copy is left empty), so that
  // the work may move its items into the answer.
  Value* direct = mutable_direct_parameter();
  std::optional<Value> given_list;
  if (direct && direct->is_descriptor() && direct->descriptor().is_list())
    given_list = Value::Pass(direct->TakeDescriptor());
  else if (direct)
    given_list = *direct;
  SuspendExecution();
  QueueWork([this, given_list = std::move(given_list), ascending, unique, mode]() mutable {
    if (!unique && given_list && given_list->is_descriptor() && AllUtxt(given_list->descriptor()))
      return ResumeExecutionWithResult(SortedUtxtList(given_list->TakeDescriptor(), ascending, mode));
    List items = UnpackedList(given_list);
    if (items.empty()) return ResumeWithValue(Value::ListOf({}));
    SortKind kind = SortKindOf(items[0]);
    for (const Value& v : items) {
      if (kind == SortKind::kNone || SortKindOf(v) != kind)
        return Fail(kErrMixedKinds);
    }
    if (unique) items = DistinctItems(std::move(items));
    // Numbers and dates ignore the mode; so does a list whose first item is not text.
    TextOrdering ordering(kind == SortKind::kText ? mode : kOrderPlain);
    std::vector<SortColumn> columns(1);
    columns[0].kind = kind;
    columns[0].ascending = ascending;
    columns[0].cells.reserve(items.size());
    for (const Value& v : items) columns[0].cells.push_back(&v);
    std::vector<size_t> order = SortedOrder(columns, items.size(), ordering);
    ResumeExecutionWithResult(PackListInParallel(Permuted(std::move(items), order)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRMungeList",
      .term = "sort list",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("cSrL"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a list of texts, of numbers (booleans count as 0 and 1), or of dates (a "
                         "single value counts as a list of one)"},
      .args = {SortDirectionArg(false), UniqueArg(), OrderingArg()},
      .result = "the sorted list",
      .help = "Sorts a list of texts, numbers or dates. Texts sort by the chosen ordering; "
              "numbers and dates by value whatever the ordering (so does any list whose first "
              "item is not a text). The items must all be of one kind: all texts, all numbers "
              "or all dates (error 1031 otherwise, also for lists, records or missing values "
              "in the list). Items that tie keep their order. An empty list gives an empty "
              "list.",
      .make = MakeCommand<MungeList>,
      .family = "Lists and records",
      .examples =
          {
              {"sort-list '{\"file10\", \"File2\", \"file1\"}' --ordering natural-order",
               "{\"file1\", \"File2\", \"file10\"}\n"},
          },
      .errors = {kErrMixedKinds},
  });
});

}  // namespace
}  // namespace tovrin
