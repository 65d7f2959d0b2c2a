// modify list: twenty optional changes to a list, applied in one fixed order whatever
// order the caller wrote them in; with doSublists, to every item of the list separately.
#include <algorithm>
#include <string>
#include <utility>

#include "commands/lists/list_arguments.h"
#include "commands/lists/list_parallel.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "values/item_indexes.h"
#include "values/value_equality.h"
#include "values/value_set.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgDoSublists[] = "doSublists";
constexpr char kArgAddingPadding[] = "addingPadding";
constexpr char kArgSwapColsAndRows[] = "swapColsAndRows";
constexpr char kArgDeletingIndexes[] = "deletingIndexes";
constexpr char kArgFlattening[] = "flattening";
constexpr char kArgFullFlattening[] = "fullFlattening";
constexpr char kArgGroupingEvery[] = "groupingEvery";
constexpr char kArgInsertingInOrder[] = "insertingInOrder";
constexpr char kArgInsertingItem[] = "insertingItem";
constexpr char kArgInsertingItems[] = "insertingItems";
constexpr char kArgIntersectingWithList[] = "intersectingWithList";
constexpr char kArgMakingUnique[] = "makingUnique";
constexpr char kArgMergingIndexes[] = "mergingIndexes";
constexpr char kArgMovingIndex[] = "movingIndex";
constexpr char kArgRemovingBlanks[] = "removingBlanks";
constexpr char kArgReplacingNullsWith[] = "replacingNullsWith";
constexpr char kArgSubtractingList[] = "subtractingList";
constexpr char kArgSwappingIndexes[] = "swappingIndexes";
constexpr char kArgTrimmingBlanks[] = "trimmingBlanks";
constexpr char kArgXtraColsToRows[] = "xtraColsToRows";
constexpr char kArgReversingOrder[] = "reversingOrder";
// One index serves four steps: inserting in order, inserting an item, inserting items and moving.
// Each of them resolves it again against the list it works on.
constexpr char kArgBeforeIndex[] = "beforeIndex";

}  // namespace
namespace {

// Padding multiplies a list's size by its longest sublist; past this many items in all
// the command refuses rather than allocate without bound.
constexpr size_t kMaxPaddedItems = 50'000'000;


constexpr ErrorSpec kErrNotAList{1121, "Direct parameter is not a list.",
                                 "the direct parameter is not a list"};
constexpr ErrorSpec kErrXtraAfterFlattening{1122, "Can't perform 'xtra cols to rows' after flattening.",
                                            "xtra cols to rows is asked for with flattening"};
constexpr ErrorSpec kErrDeleteIndex{1123, kCantGetItemMessage, "an index to delete is beyond the list"};
constexpr ErrorSpec kErrBeforeIndex{1124, kCantGetItemMessage,
                                    "the before index or the moving index is beyond the list"};
constexpr ErrorSpec kErrSublistNotList{
    1125, "With 'do sublists', every item of the direct parameter must be a list.",
    "for sublists is set and an item of the direct parameter is not a list"};
constexpr ErrorSpec kErrPadTooLarge{1126,
                                    "Padding would make more than {limit} items; the list is too large to pad.",
                                    "padding would make the list larger than the limit"};
constexpr ErrorSpec kErrDeleteKind{1127, "Unknown error. Please report circumstances.",
                                   "the indexes to delete are neither a number nor a list"};
constexpr ErrorSpec kErrGrouping{1128, "The 'grouping every' value must be a positive number.",
                                 "grouping every is less than 1"};
constexpr ErrorSpec kErrMergeSeparator{
    1129, "Invalid merge parameter. The third item in the list must be a string.",
    "the third item of merging indexes is not a text"};
constexpr ErrorSpec kErrSwapPair{1281, "It takes two to swap.",
                                 "swapping indexes is not a list of two items"};
constexpr ErrorSpec kErrSwapRange{
    1282, "One or both of the swap indexes are out of range; list has only {count} items.",
    "a swapping index is beyond the list"};
constexpr ErrorSpec kErrSwapZero{1283, "You can't use 0 as an index for swapping items.",
                                 "a swapping index is 0"};
constexpr ErrorSpec kErrColsToRowsNotLists{
    1285, "Can't perform cols to rows on a list that doesn't consist solely of lists.",
    "cols and rows are swapped in a list whose first item is not a list"};
constexpr ErrorSpec kErrColsToRowsCounts{
    1286, "Can't perform cols to rows when lists have differing item counts.",
    "cols and rows are swapped in lists of differing lengths"};
constexpr ErrorSpec kErrColsToRowsStrange{
    1287, "Strangely, the list's list is not a list. Please report the circumstances.",
    "cols and rows are swapped in a list whose later item is not a list"};
constexpr ErrorSpec kErrPadNotLists{
    1288, "Can't perform pad arrays on a list that doesn't consist solely of lists.",
    "padding is asked for and an item is not a list"};
constexpr ErrorSpec kErrInOrderCount{
    1381, "The number of items in 'inserting in order' list doesn't match that of the main list.",
    "inserting in order has other than one item a row"};
constexpr ErrorSpec kErrInOrderNotLists{
    1382, "Can't perform 'inserting in order' on a list that doesn't consist solely of lists.",
    "inserting in order is asked for and an item is not a list"};
constexpr ErrorSpec kErrMergeShape{
    1383,
    "Invalid merge indexes parameter; the list must contain only two integers or two integers "
    "plus a string.",
    "merging indexes is not a list of two or three items"};
constexpr ErrorSpec kErrMergeNotTexts{1384, "Unable to merge; one of the items is not a string.",
                                      "an item to merge is not a text"};
constexpr ErrorSpec kErrColsToRowsEmpty{1385, "Can't perform cols to rows on an empty list.",
                                        "cols and rows are swapped in an empty list"};
constexpr ErrorSpec kErrMergeNotIntegers{1386, "Merge indexes must be integers.",
                                         "a merging index is not a number"};
constexpr ErrorSpec kErrMergeRange{
    1387, "At least one of the merge indexes is out of range or otherwise invalid.",
    "a merging index is beyond the list, or both are the same"};
constexpr ErrorSpec kErrNotListOfLists{1388, "Target is not a list of lists.",
                                       "flattening one level is asked for and an item is not a list"};

// Missing value, the empty text, the empty list, or a list of blanks at any depth.
bool ItemIsAnEmpty(const Value& v) {
  if (v.is_missing()) return true;
  if (v.is_text()) return v.text().empty();
  // A list is blank when no member fails the test, so an empty list passes without a single check.
  // {"", {missing value}} is blank; {"", 0} is not, because the number falls through to the last
  // return.
  if (v.is_list()) {
    for (const Value& i : v.list())
      if (!ItemIsAnEmpty(i)) return false;
    return true;
  }
  return false;
}

// Depth first, every non-list value of list appended to *out.
void AddItemsWithinArray(List&& list, List* out) {
  for (Value& v : list) {
    // An empty sublist adds nothing, so {1, {2, {}}, 3} becomes {1, 2, 3}. Values are moved, which
    // leaves the source list hollow; the caller has to replace it afterwards.
    if (v.is_list())
      AddItemsWithinArray(std::move(v.list()), out);
    else
      out->push_back(std::move(v));
  }
}

// Counts just what AddItemsWithinArray will append, so the output can be reserved in one go: {1,
// {2, {}}, 3} counts 3. If one of the two changes how it treats a kind of value, the other should
// follow.
size_t CountLeaves(const List& list) {
  size_t n = 0;
  for (const Value& v : list) n += v.is_list() ? CountLeaves(v.list()) : 1;
  return n;
}

Status ColsToRowsIn(List* l) {
  if (l->empty()) return Error(kErrColsToRowsEmpty);
  if (!(*l)[0].is_list())
    return Error(kErrColsToRowsNotLists);
  size_t m = (*l)[0].list().size();
  std::vector<List> rows(m);
  for (List& r : rows) r.reserve(l->size());
  for (Value& item : *l) {
    if (!item.is_list())
      return Error(kErrColsToRowsStrange);
    if (item.list().size() != m)
      return Error(kErrColsToRowsCounts);
    for (size_t k = 0; k < m; ++k) rows[k].push_back(std::move(item.list()[k]));
  }
  List out;
  out.reserve(m);
  for (List& r : rows) out.push_back(Value::ListOf(std::move(r)));
  *l = std::move(out);
  return Status::Ok();
}

Status PadArrays(List* l, const Value& padding) {
  size_t m = 0;
  for (const Value& item : *l) {
    if (!item.is_list())
      return Error(kErrPadNotLists);
    m = std::max(m, item.list().size());
  }
  if (!l->empty() && m > kMaxPaddedItems / l->size())
    return Error(kErrPadTooLarge, kMaxPaddedItems);
  for (Value& item : *l)
    while (item.list().size() < m) item.list().push_back(padding);
  return Status::Ok();
}

// The set points at the items of `l` instead of owning them, so that list must outlive the set and
// stay unchanged while it is used.
ValueSet SetOf(const List& l) {
  ValueSet s(l.size());
  for (const Value& v : l) s.Insert(&v);
  return s;
}

// Keeps, in first-occurrence order, the distinct items for which keep(item) holds.
template <typename Keep>
void KeepDistinct(List* l, Keep keep) {
  // The shared core of three steps: intersecting, making unique and subtracting differ only in the
  // `keep` they pass. All three therefore drop duplicates as well.
  ValueSet seen(l->size());
  // `seen` points into *l, whose items are moved out only after the walk.
  std::vector<size_t> kept;
  kept.reserve(l->size());
  for (size_t i = 0; i < l->size(); ++i) {
    const Value& v = (*l)[i];
    // Insert reports whether the value is new, so a repeat fails here. `keep` is asked first, and
    // rejected items never enter `seen`. For {3, 1, 3, 2} and a `keep` that accepts 2 and 3, the
    // positions kept are 0 and 3, giving {3, 2}.
    if (keep(v) && seen.Insert(&v)) kept.push_back(i);
  }
  List out;
  out.reserve(kept.size());
  for (size_t i : kept) out.push_back(std::move((*l)[i]));
  *l = std::move(out);
}

// The parsed arguments, listed in the order in which RunPipeline applies them. An empty optional
// or a false flag means that the step is skipped. An optional that holds an empty list still runs
// its step, so intersecting with an empty list removes everything.
struct Options {
  std::optional<Value> padding;
  bool swap_early = false;
  std::optional<Value> deleting;
  bool flatten = false, full_flatten = false;
  std::optional<Value> grouping;
  std::optional<List> in_order;
  std::optional<Value> insert_item;
  std::optional<List> insert_items;
  std::optional<List> intersect;
  bool unique = false;
  std::optional<Value> merge;
  // Zero stands for no move, which costs nothing because indexes start at 1 or count back from -1.
  int32_t moving = 0;
  // Used when the caller gives no before index, and so the front of the list. It has to agree with
  // the default_text in the dictionary row.
  int32_t before = 1;
  bool remove_blanks = false;
  std::optional<Value> nulls_with;
  std::optional<List> subtract;
  std::optional<Value> swap;
  bool trim = false, swap_late = false, reverse = false;
};

Status DeleteIndexes(const Value& arg, List* l) {
  size_t n = l->size();
  std::vector<size_t> positions;
  auto add = [&](const Value& v) -> Status {
    int32_t i = *IndexFromValue(v);
    auto p = ItemPosition(i, n);
    if (!p) return Error(kErrDeleteIndex, i, n);
    positions.push_back(*p);
    return Status::Ok();
  };
  if (arg.is_number()) {
    if (Status s = add(arg); !s.ok()) return s;
  } else if (arg.is_list()) {
    for (const Value& m : arg.list()) {
      if (!m.is_number()) continue;
      if (Status s = add(m); !s.ok()) return s;
    }
  } else {
    return Error(kErrDeleteKind);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // One pass that skips the named positions, rather than erasing one at a time.
  List out;
  out.reserve(n - positions.size());
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    out.push_back(std::move((*l)[i]));
  }
  *l = std::move(out);
  return Status::Ok();
}

Status MergeIndexes(const Value& p, List* l) {
  const List* members = p.is_list() ? &p.list() : nullptr;
  if (!members || members->size() < 2 || members->size() > 3)
    return Error(kErrMergeShape);
  if (!(*members)[0].is_number() || !(*members)[1].is_number())
    return Error(kErrMergeNotIntegers);
  int64_t a = *IndexFromValue((*members)[0]), b = *IndexFromValue((*members)[1]);
  int64_t n = int64_t(l->size());
  if (a < 1 || a > n || b < 1 || b > n || a == b)
    return Error(kErrMergeRange);
  std::u16string sep;
  if (members->size() == 3) {
    if (!(*members)[2].is_text())
      return Error(kErrMergeSeparator);
    sep = (*members)[2].text();
  }
  Value& first = (*l)[size_t(a - 1)];
  const Value& second = (*l)[size_t(b - 1)];
  if (!first.is_text() || !second.is_text())
    return Error(kErrMergeNotTexts);
  std::u16string joined;
  const std::u16string &x = first.text(), &y = second.text();
  if (!x.empty() && !y.empty())
    joined = x + sep + y;
  else
    joined = x.empty() ? y : x;
  first = Value::Text(std::move(joined));
  l->erase(l->begin() + (b - 1));
  return Status::Ok();
}

Status SwapIndexes(const Value& p, List* l) {
  if (!p.is_list() || p.list().size() != 2) return Error(kErrSwapPair);
  int64_t n = int64_t(l->size());
  // A member that is not a number counts as 0.
  int64_t i = IndexFromValue(p.list()[0]).value_or(0), j = IndexFromValue(p.list()[1]).value_or(0);
  if (i > n || j > n)
    return Error(kErrSwapRange, n);
  for (int64_t* k : {&i, &j}) {
    if (*k < 0) *k += n + 1;
    if (*k < 1) return Error(kErrSwapZero);
  }
  if (i != j) std::swap((*l)[size_t(i - 1)], (*l)[size_t(j - 1)]);
  return Status::Ok();
}

Status Insert(List* l, int32_t before, List items) {
  auto d = BeforePosition(before, l->size());
  if (!d) return Error(kErrBeforeIndex, before, l->size());
  l->insert(l->begin() + std::ptrdiff_t(*d), std::make_move_iterator(items.begin()),
            std::make_move_iterator(items.end()));
  return Status::Ok();
}

Status RunPipeline(const Options& o, const ValueSet* intersect, const ValueSet* subtract, List* l) {
  if (o.padding)
    if (Status s = PadArrays(l, *o.padding); !s.ok()) return s;
  if (o.swap_early)
    if (Status s = ColsToRowsIn(l); !s.ok()) return s;
  if (o.deleting)
    if (Status s = DeleteIndexes(*o.deleting, l); !s.ok()) return s;
  if (o.flatten && !l->empty()) {
    size_t total = 0;
    for (const Value& item : *l) {
      if (!item.is_list()) return Error(kErrNotListOfLists);
      total += item.list().size();
    }
    List out;
    out.reserve(total);
    for (Value& item : *l)
      for (Value& v : item.list()) out.push_back(std::move(v));
    *l = std::move(out);
  }
  if (o.full_flatten && !l->empty()) {
    List out;
    out.reserve(CountLeaves(*l));
    AddItemsWithinArray(std::move(*l), &out);
    *l = std::move(out);
  }
  if (o.grouping) {
    int64_t g = o.grouping->is_number() ? int64_t(o.grouping->number()) : 0;
    if (g < 1) return Error(kErrGrouping);
    List out;
    size_t step = size_t(g);
    out.reserve(l->size() / step + 1);
    for (size_t at = 0; at < l->size(); at += step) {
      size_t end = std::min(l->size(), at + step);
      out.push_back(Value::ListOf(List(std::make_move_iterator(l->begin() + std::ptrdiff_t(at)),
                                       std::make_move_iterator(l->begin() + std::ptrdiff_t(end)))));
      if (end == l->size()) break;
    }
    *l = std::move(out);
  }
  if (o.in_order) {
    const List& v = *o.in_order;
    if (v.size() != l->size())
      return Error(kErrInOrderCount);
    for (size_t k = 0; k < l->size(); ++k) {
      Value& row = (*l)[k];
      if (!row.is_list())
        return Error(kErrInOrderNotLists);
      if (Status s = Insert(&row.list(), o.before, List{v[k]}); !s.ok()) return s;
    }
  }
  if (o.insert_item)
    if (Status s = Insert(l, o.before, List{*o.insert_item}); !s.ok()) return s;
  if (o.insert_items)
    if (Status s = Insert(l, o.before, *o.insert_items); !s.ok()) return s;
  if (intersect) KeepDistinct(l, [&](const Value& v) { return intersect->Contains(v); });
  if (o.unique) KeepDistinct(l, [](const Value&) { return true; });
  if (o.merge)
    if (Status s = MergeIndexes(*o.merge, l); !s.ok()) return s;
  if (o.moving != 0) {
    size_t n = l->size();
    auto d = BeforePosition(o.before, n);
    if (!d) return Error(kErrBeforeIndex, o.before, n);
    auto s = ItemPosition(o.moving, n);
    if (!s) return Error(kErrBeforeIndex, o.moving, n);
    if (*s > *d) {
      Value item = std::move((*l)[*s]);
      l->erase(l->begin() + std::ptrdiff_t(*s));
      l->insert(l->begin() + std::ptrdiff_t(*d), std::move(item));
    } else if (*s < *d) {
      // Insert at d, then remove the old place: the item lands just before the item that
      // stood at the before index.
      std::rotate(l->begin() + std::ptrdiff_t(*s), l->begin() + std::ptrdiff_t(*s) + 1,
                  l->begin() + std::ptrdiff_t(*d));
    }
  }
  if (o.remove_blanks) std::erase_if(*l, [](const Value& v) { return ItemIsAnEmpty(v); });
  if (o.nulls_with)
    for (Value& v : *l)
      if (v.is_missing()) v = *o.nulls_with;
  if (subtract) KeepDistinct(l, [&](const Value& v) { return !subtract->Contains(v); });
  if (o.swap)
    if (Status s = SwapIndexes(*o.swap, l); !s.ok()) return s;
  if (o.trim)
    while (!l->empty() && ItemIsAnEmpty(l->back())) l->pop_back();
  if (o.swap_late)
    if (Status s = ColsToRowsIn(l); !s.ok()) return s;
  if (o.reverse) std::reverse(l->begin(), l->end());
  return Status::Ok();
}

// Applies any of twenty changes to a list, in one fixed pipeline order.
class ModifyList : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> ModifyList::PerformDefaultImplementation() {
  const Descriptor* direct = PassedDescriptor(direct_parameter());
  if (!direct || !direct->is_list()) {
    Fail(kErrNotAList);
    return std::nullopt;
  }
  Options o;
  o.swap_late = FlagArgument(*this, kArgXtraColsToRows);
  o.flatten = FlagArgument(*this, kArgFlattening);
  o.full_flatten = FlagArgument(*this, kArgFullFlattening);
  if (o.swap_late && (o.flatten || o.full_flatten)) {
    Fail(kErrXtraAfterFlattening);
    return std::nullopt;
  }
  bool do_sublists = FlagArgument(*this, kArgDoSublists);
  o.padding = UnpackedArgument(*this, kArgAddingPadding);
  o.swap_early = FlagArgument(*this, kArgSwapColsAndRows);
  o.deleting = UnpackedArgument(*this, kArgDeletingIndexes);
  o.grouping = UnpackedArgument(*this, kArgGroupingEvery);
  o.in_order = ListArgument(*this, kArgInsertingInOrder);
  o.insert_item = UnpackedArgument(*this, kArgInsertingItem);
  o.insert_items = ListArgument(*this, kArgInsertingItems);
  o.intersect = ListArgument(*this, kArgIntersectingWithList);
  o.unique = FlagArgument(*this, kArgMakingUnique);
  o.merge = UnpackedArgument(*this, kArgMergingIndexes);
  if (auto m = UnpackedArgument(*this, kArgMovingIndex)) o.moving = IndexFromValue(*m).value_or(0);
  if (auto b = UnpackedArgument(*this, kArgBeforeIndex)) o.before = IndexFromValue(*b).value_or(0);
  o.remove_blanks = FlagArgument(*this, kArgRemovingBlanks);
  o.nulls_with = UnpackedArgument(*this, kArgReplacingNullsWith);
  o.subtract = ListArgument(*this, kArgSubtractingList);
  o.swap = UnpackedArgument(*this, kArgSwappingIndexes);
  o.trim = FlagArgument(*this, kArgTrimmingBlanks);
  o.reverse = FlagArgument(*this, kArgReversingOrder);

  SuspendExecution();
  // The pass-through value shares the caller's descriptor rather than copying it.
  QueueWork([this, list = *direct_parameter(), o = std::move(o), do_sublists] {
    List targets = UnpackListInParallel(list.descriptor());
    std::optional<ValueSet> intersect, subtract;
    if (o.intersect) intersect = SetOf(*o.intersect);
    if (o.subtract) subtract = SetOf(*o.subtract);
    const ValueSet* ip = intersect ? &*intersect : nullptr;
    const ValueSet* sp = subtract ? &*subtract : nullptr;
    if (!do_sublists) {
      if (Status s = RunPipeline(o, ip, sp, &targets); !s.ok()) return Fail(s);
      return ResumeExecutionWithResult(PackListInParallel(targets));
    }
    for (Value& t : targets) {
      if (!t.is_list())
        return Fail(kErrSublistNotList);
      if (Status s = RunPipeline(o, ip, sp, &t.list()); !s.ok()) return Fail(s);
    }
    ResumeExecutionWithResult(PackListInParallel(targets));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRModifyList",
      .term = "modify list",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("cMod"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "the list to change (error 1121 when it is not a list)"},
      .args =
          {
              {.key = kArgDoSublists, .term = "for sublists", .code = FourCCOf("mSub"),
               .type = ArgType::kBoolean,
               .help = "run all the changes separately on every item of the list; every item "
                       "must then be a list (error 1125 otherwise)",
               .default_text = "false"},
              {.key = kArgAddingPadding, .term = "adding padding", .code = FourCCOf("mPad"),
               .type = ArgType::kAnything,
               .help = "step 1: pad every sublist with this value to the length of the "
                       "longest (1288 when an item is not a list; 1126 when the padded list "
                       "would hold more than 50,000,000 items)"},
              {.key = kArgSwapColsAndRows, .term = "swapping cols and rows", .code = FourCCOf("mSwE"),
               .type = ArgType::kBoolean,
               .help = "step 2: transpose a list of lists (errors 1285, 1286, 1287, 1385)"},
              {.key = kArgDeletingIndexes, .term = "deleting indexes", .code = FourCCOf("mDel"),
               .type = ArgType::kAnything,
               .help = "step 3: delete the items at this index or list of indexes, all "
                       "counted on the list before the step (negative from the end; a real is "
                       "cut to its whole part; list members that are not numbers are ignored; "
                       "1123 for an index out of range)"},
              {.key = kArgFlattening, .term = kArgFlattening, .code = FourCCOf("mFl1"),
               .type = ArgType::kBoolean,
               .help = "step 4: flatten one level; every item must be a list (1388)"},
              {.key = kArgFullFlattening, .term = "fully flattening", .code = FourCCOf("mFlA"),
               .type = ArgType::kBoolean,
               .help = "step 5: flatten all levels; empty sublists vanish"},
              {.key = kArgGroupingEvery, .term = "grouping every", .code = FourCCOf("mGrp"),
               .type = ArgType::kInteger,
               .help = "step 6: cut the list into sublists of this many items, the last one "
                       "shorter (1128 below 1)"},
              {.key = kArgInsertingInOrder, .term = "inserting in order", .code = FourCCOf("mIOr"),
               .type = ArgType::kAnything,
               .help = "step 7: insert item k of this list into sublist k at the before "
                       "index (1381 when the counts differ; 1382 when an item of the list is "
                       "not a list; 1124 for a bad before index)"},
              {.key = kArgInsertingItem, .term = "inserting item", .code = FourCCOf("mIns"),
               .type = ArgType::kAnything,
               .help = "step 8: insert this value at the before index"},
              {.key = kArgInsertingItems, .term = "inserting items", .code = FourCCOf("mInL"),
               .type = ArgType::kAnything,
               .help = "step 9: insert these values as a run at the before index (a single "
                       "value counts as a list of one)"},
              {.key = kArgIntersectingWithList, .term = "intersecting with",
               .code = FourCCOf("mInt"), .type = ArgType::kAnything,
               .help = "step 10: keep the distinct items that also occur in this list, in the "
                       "order of their first occurrence (value equality: texts by exact code "
                       "units, 1 equals 1.0, true is not 1)"},
              {.key = kArgMakingUnique, .term = "making unique", .code = FourCCOf("mUnq"),
               .type = ArgType::kBoolean,
               .help = "step 11: drop repeated items, keeping first occurrences in order"},
              {.key = kArgMergingIndexes, .term = "merging indexes", .code = FourCCOf("mMrg"),
               .type = ArgType::kAnything,
               .help = "step 12: {a, b} or {a, b, separator}: join text items a and b (1-based, "
                       "no negatives) into item a and remove item b (1383, 1386, 1387, 1129, "
                       "1384)"},
              {.key = kArgMovingIndex, .term = "moving index", .code = FourCCOf("mMov"),
               .type = ArgType::kInteger,
               .help = "step 13: move the item at this index to just before the item at the "
                       "before index (0 does nothing; 1124 for a bad index)"},
              {.key = kArgRemovingBlanks, .term = "removing blanks", .code = FourCCOf("mRmB"),
               .type = ArgType::kBoolean,
               .help = "step 14: drop blank items: missing value, empty text, and lists made "
                       "only of blanks (a text of spaces, 0, false and {} records are not blank)"},
              {.key = kArgReplacingNullsWith, .term = "replacing missing values with",
               .code = FourCCOf("mNul"), .type = ArgType::kAnything,
               .help = "step 15: replace every missing value item (not inside sublists) with "
                       "this value"},
              {.key = kArgSubtractingList, .term = "subtracting", .code = FourCCOf("mSbt"),
               .type = ArgType::kAnything,
               .help = "step 16: keep the distinct items that occur nowhere in this list, in "
                       "the order of their first occurrence (so an empty list removes "
                       "duplicates)"},
              {.key = kArgSwappingIndexes, .term = "swapping indexes", .code = FourCCOf("mSwp"),
               .type = ArgType::kAnything,
               .help = "step 17: {i, j}: exchange the two items (negative from the end; 1281, "
                       "1282, 1283; a member that is not a number counts as 0)"},
              {.key = kArgTrimmingBlanks, .term = "trimming blanks", .code = FourCCOf("mTrm"),
               .type = ArgType::kBoolean,
               .help = "step 18: drop blank items from the end of the list"},
              {.key = kArgXtraColsToRows, .term = "finally swapping cols and rows",
               .code = FourCCOf("mSwL"), .type = ArgType::kBoolean,
               .help = "step 19: transpose a list of lists late in the pipeline (1122 together "
                       "with flattening)"},
              {.key = kArgReversingOrder, .term = "reversing", .code = FourCCOf("mRev"),
               .type = ArgType::kBoolean, .help = "step 20: reverse the list"},
              {.key = kArgBeforeIndex, .term = "before index", .code = FourCCOf("mBef"),
               .type = ArgType::kInteger,
               .help = "where steps 7, 8, 9 and 13 insert: 1 is the front, count + 1 appends, "
                       "−1 is before the last item (0 is error 1124)",
               .default_text = "1"},
          },
      .result = "the changed list; with for sublists, the list of changed lists",
      .help = "Changes a list in any of twenty ways at once. The changes always run in the "
              "order of their step numbers, whatever order they are written in, each on the "
              "list the step before left; indexes are 1-based, negative ones count from the "
              "end, and each is taken against the list's count at its own step. The first "
              "error ends the command with no result.",
      .make = MakeCommand<ModifyList>,
      .family = "Lists and records",
      .examples =
          {
              {"modify-list '{1, 2, 2, 3}' --making-unique", "{1, 2, 3}\n"},
              {"modify-list '{3, 1, 2}' --reversing", "{2, 1, 3}\n"},
          },
      .errors = {kErrNotAList, kErrXtraAfterFlattening, kErrDeleteIndex, kErrBeforeIndex,
                 kErrSublistNotList, kErrPadTooLarge, kErrDeleteKind, kErrGrouping,
                 kErrMergeSeparator, kErrSwapPair, kErrSwapRange, kErrSwapZero,
                 kErrColsToRowsNotLists, kErrColsToRowsCounts, kErrColsToRowsStrange,
                 kErrPadNotLists, kErrInOrderCount, kErrInOrderNotLists, kErrMergeShape,
                 kErrMergeNotTexts, kErrColsToRowsEmpty, kErrMergeNotIntegers, kErrMergeRange,
                 kErrNotListOfLists},
  });
});

}  // namespace
}  // namespace tovrin
