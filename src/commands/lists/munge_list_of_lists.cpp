// sort list of lists: rows sorted on the items at one or more 1-based positions.
#include "commands/lists/list_arguments.h"
#include "commands/lists/list_parallel.h"
#include "commands/lists/sort_arguments.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "values/item_indexes.h"
#include "values/value_ordering.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgListIndexes[] = "listIndexes";


constexpr ErrorSpec kErrNotAllLists{1051, "One or more items in the list is not a list.",
                                    "an item of the direct parameter is not a list"};
constexpr ErrorSpec kErrNoIndexes{
    1052,
    "'indexes' parameter not supplied. Sublists can't be sorted without knowing the index of "
    "the item to sort on.",
    "by indexes is not given"};
constexpr ErrorSpec kErrEmptyIndexes{1053, "'indexes' parameter is an empty list.",
                                     "by indexes is an empty list"};
// Raised from the queued work, not while the positions are read, so a direct parameter holding
// something other than lists gives 1051 first.
constexpr ErrorSpec kErrIndexBelowOne{
    10543,
    "One or more of the values provided for indexes is less than 1. All values must be greater "
    "than 0.",
    "a sorting index is less than 1"};
constexpr ErrorSpec kErrSublistTooShort{
    1055, "One or more sublists has fewer items than one of the sorting indexes.",
    "a row is shorter than a sorting index"};
// Tested before kErrMixedClasses for the same item: a list found under a column of numbers gives
// 1056, not 1057.
constexpr ErrorSpec kErrNotSortable{
    1056,
    "The items at one or more of the sorting indexes are not of a sortable class (text, numbers, "
    "dates, booleans).",
    "an item at a sorting index is a list, a record or a missing value"};
constexpr ErrorSpec kErrMixedClasses{1057,
                                     "The items at one or more of the sorting indexes differ in class.",
                                     "the items at one sorting index are not all of one kind"};

}  // namespace

namespace {

// Sorts a list of lists on the items at one or more positions.
class MungeListOfLists : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Reads and checks the arguments before suspending, then leaves the unpacking, checking and
// sorting of the rows to the queued work. Every path returns nullopt; the outcome goes out through
// Fail or ResumeExecutionWithResult.
std::optional<Descriptor> MungeListOfLists::PerformDefaultImplementation() {
  auto given = ListArgument(*this, kArgListIndexes);
  if (!given) {
    Fail(kErrNoIndexes);
    return std::nullopt;
  }
  if (given->empty()) {
    Fail(kErrEmptyIndexes);
    return std::nullopt;
  }
  std::vector<int64_t> positions;
  for (const Value& p : *given) {
    auto i = IndexFromValue(p);
    // The test for booleans stands apart from the conversion, so that true is refused as a
    // position whatever IndexFromValue makes of it. Zero and negative numbers pass here and are
    // caught in the work.
    if (!i || p.is_boolean()) {
      Fail(CantMakeError(MakeDescriptor(p).value_or(Descriptor()), "integer"));
      return std::nullopt;
    }
    positions.push_back(*i);
  }
  Status error;
  // There must be one direction per position, since the column loop reads directions[k] unchecked.
  // For three positions, {true, false} becomes true, false, false.
  auto directions = DirectionsArgument(*this, positions.size(), &error);
  if (!directions) {
    Fail(error);
    return std::nullopt;
  }
  const Value* direct = direct_parameter();
  // The work runs after this method has given up its locals, so it gets its own copy of the direct
  // parameter, not the pointer.
  std::optional<Value> given_list = direct ? std::optional<Value>(*direct) : std::nullopt;
  bool unique = FlagArgument(*this, kArgUniqueOption);
  FourCC mode = OrderingArgument(*this);

  SuspendExecution();
  QueueWork([this, given_list = std::move(given_list), positions = std::move(positions),
             directions = std::move(*directions), unique, mode]() mutable {
    List rows = UnpackedList(given_list);
    // All rows are checked before anything else, because the column loop calls list() on each of
    // them without asking again.
    for (Value& r : rows) {
      if (!r.is_list()) return Fail(kErrNotAllLists);
    }
    // Duplicates must go before the columns are built: the cells point at items inside rows, and
    // replacing rows later would leave them dangling.
    if (unique) rows = DistinctItems(std::move(rows));
    std::vector<SortColumn> columns;
    // One column per position, in the order given. For rows {"b", 2} and {"a", 1} with positions 2
    // and 1, the first column holds 2, 1 and the second "b", "a".
    for (size_t k = 0; k < positions.size(); ++k) {
      int64_t p = positions[k];
      // This has to come before the casts to size_t: a position of 0 would pass the length test
      // and then index with 0 - 1, wrapped to a huge number. It is reached even when there are no
      // rows, so position 0 fails on an empty list too.
      if (p < 1)
        return Fail(kErrIndexBelowOne);
      SortColumn col;
      col.ascending = directions[k];
      col.cells.reserve(rows.size());
      for (const Value& r : rows) {
        // For position 3 a row of two items fails here (2 < 3); for position 2 it passes and item
        // 1, counted from zero, is read.
        if (r.list().size() < size_t(p))
          return Fail(kErrSublistTooShort);
        const Value& item = r.list()[size_t(p - 1)];
        SortKind kind = SortKindOf(item);
        if (kind == SortKind::kNone)
          return Fail(kErrNotSortable);
        // Empty cells mark the first row, whose item sets the kind that the others must match. The
        // test for kNone above keeps an unsortable kind from being set.
        if (col.cells.empty()) col.kind = kind;
        if (kind != col.kind)
          return Fail(kErrMixedClasses);
        // Only the address is kept, so rows must stay unchanged until SortedOrder has returned.
        col.cells.push_back(&item);
      }
      columns.push_back(std::move(col));
    }
    TextOrdering ordering(mode);
    // The order is worked out in full before rows is moved from on the next line, as the columns
    // still point into it.
    std::vector<size_t> order = SortedOrder(columns, rows.size(), ordering);
    ResumeExecutionWithResult(PackListInParallel(Permuted(std::move(rows), order)));
  });
  return std::nullopt;
}

namespace {

// SortDirectionArg(true) lets the caller give a list of directions, one per position, where sort
// list passes false and takes a single one.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRMungeListOfLists",
      .term = "sort list of lists",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("cSrR"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a list of lists (rows)"},
      .args =
          {
              {.key = kArgListIndexes, .term = "by indexes", .code = FourCCOf("sIdx"),
               .type = ArgType::kAnything,
               .help = "the 1-based positions to sort on, most significant first (a single "
                       "integer counts as a list of one); required (1052) and not empty (1053)"},
              SortDirectionArg(true),
              UniqueArg(),
              OrderingArg(),
          },
      .result = "the rows in sorted order, each unchanged",
      .help = "Sorts rows on the items at one or more positions: by the first position, ties "
              "broken by the next, each with its own direction. At every position the items "
              "must be texts, numbers (booleans with them) or dates (1056), of one kind in all "
              "rows (1057); every row must be a list (1051) long enough (1055); positions "
              "start at 1 (10543). Rows that tie on every key keep their order. An ordering "
              "code that is none of the five sorts texts in plain order.",
      .make = MakeCommand<MungeListOfLists>,
      .family = "Lists and records",
      .examples =
          {
              {"sort-list-of-lists '{{\"b\", 2}, {\"a\", 1}}' --by-indexes 1",
               "{{\"a\", 1}, {\"b\", 2}}\n"},
          },
      .errors = {kErrNotAllLists, kErrNoIndexes, kErrEmptyIndexes, kErrIndexBelowOne,
                 kErrSublistTooShort, kErrNotSortable, kErrMixedClasses},
  });
});

}  // namespace
}  // namespace tovrin
