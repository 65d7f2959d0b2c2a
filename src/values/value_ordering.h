#pragma once
// The order of values for sorting: the sortable kinds, numeric order, and a stable
// multi-key sort of items by columns of values.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "scripting/status.h"
#include "scripting/value.h"
#include "unicode/text_ordering.h"

namespace tovrin {

// Texts sort by a text ordering mode, numbers (integers, reals and booleans together, a
// boolean as 0 or 1) and dates by their natural order.
enum class SortKind { kNone, kText, kNumber, kDate };
SortKind SortKindOf(const Value& v);

// Numeric order; integers compare exactly, a NaN after every other number.
int CompareNumbers(const Value& a, const Value& b);

// One sort key over all items.
struct SortColumn {
  SortKind kind = SortKind::kNone;
  bool ascending = true;
  // One cell per item; nullptr where the item has no value for the key (such items sort
  // after all the others, in both directions). A cell of another kind than the column's
  // cannot be compared with the others: see SortedOrder.
  std::vector<const Value*> cells;
};

// Thrown by SortedOrder when the sort has to compare a value of another kind than its
// column's with another value: that is, when two items that end up next to each other tie
// on every earlier key and one of them holds such a value at this key.
struct UncomparableValues {};

// The order of items 0 … n − 1 by the columns, most significant first; items that tie on
// every key keep their input order. Texts compare by sort keys of `ordering`'s mode,
// built once per text; large inputs are keyed and sorted on several threads (each with its
// own TextOrdering of the same mode). Throws UncomparableValues.
std::vector<size_t> SortedOrder(const std::vector<SortColumn>& columns, size_t n,
                                const TextOrdering& ordering);

// The same order for one ascending or descending column of texts given as 'utxt' atoms
// (every item one, of an even size), read in place without unpacking them.
std::vector<size_t> SortedUtxtOrder(const std::vector<Descriptor>& texts, bool ascending,
                                    const TextOrdering& ordering);

// items permuted by order.
List Permuted(List&& items, const std::vector<size_t>& order);

// The distinct items (value equality), in first-occurrence order.
List DistinctItems(List&& items);

}  // namespace tovrin
