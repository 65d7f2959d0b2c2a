/*
 * Computes sort orders as index vectors and applies them to lists. SortedOrder compares rows
 * column by column using prebuilt text keys, CompareNumbers and CompareDoubles, and Permuted then
 * moves the items into the resulting order. DistinctItems reuses Permuted with a shorter index
 * list to drop repeats. Values whose kind does not fit their column raise UncomparableValues, so
 * callers of SortedOrder must be ready for that exception.
 */
#include "commands/lists/sort_support.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "commands/lists/list_arguments.h"
#include "commands/lists/value_equality.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {

SortKind SortKindOf(const Value& v) {
  if (v.is_text()) return SortKind::kText;
  if (v.is_number()) return SortKind::kNumber;
  if (v.is_date()) return SortKind::kDate;
  return SortKind::kNone;
}

namespace {

// NaN ranks above every other number and equal to itself. Plain < and > would make it tie with
// everything, which breaks the strict weak ordering std::stable_sort requires.
int CompareDoubles(double x, double y) {
  bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// An unsigned 64-bit value of 2^63 or more shows up as negative in the signed field; 2^63 itself
// reads as -2^63.
bool IsBigUnsigned(const Value& v) {
  return v.integer().width == IntWidth::kUnsigned64 && v.integer().value < 0;
}

}  // namespace

// Two integers are compared without going through double, which would make 2^53 and 2^53 + 1
// equal. A big unsigned value exceeds every int64_t, so against any other integer its flag alone
// decides.
int CompareNumbers(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    bool ua = IsBigUnsigned(a), ub = IsBigUnsigned(b);
    if (ua || ub) {
      if (ua && ub) {
        uint64_t x = a.integer().unsigned_value(), y = b.integer().unsigned_value();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      return ua ? 1 : -1;
    }
    int64_t x = a.integer().value, y = b.integer().value;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareDoubles(a.number(), b.number());
}

std::optional<std::vector<bool>> DirectionsArgument(const Command& cmd, size_t keys,
                                                    Status* error) {
  std::vector<bool> dirs;
  if (auto v = UnpackedArgument(cmd, "sortDirection")) {
    List given = v->is_list() ? std::move(v->list()) : List{std::move(*v)};
    for (const Value& d : given) {
      if (!d.is_number()) {
        *error = CantMakeError(MakeDescriptor(d).value_or(Descriptor()), "boolean");
        return std::nullopt;
      }
      dirs.push_back(d.truth());
    }
  }
  if (dirs.empty()) dirs.push_back(true);
  while (dirs.size() < keys) dirs.push_back(dirs.back());
  return dirs;
}

FourCC OrderingArgument(const Command& cmd) {
  const Value* v = cmd.argument("listMungeOption");
  if (v && v->is_integer()) return FourCC(uint32_t(v->integer().value));
  return kDefaultTextOrdering;
}

// Each column must supply at least n cells; a null cell means the row has no value there.
std::vector<size_t> SortedOrder(const std::vector<SortColumn>& columns, size_t n,
                                const TextOrdering& ordering) {
  // Sort keys of every text cell, built once.
  std::vector<std::vector<std::string>> keys(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].kind != SortKind::kText) continue;
    keys[c].resize(n);
    for (size_t i = 0; i < n; ++i) {
      const Value* v = columns[c].cells[i];
      if (v && v->is_text()) ordering.AppendSortKey(v->text(), &keys[c][i]);
    }
  }
  auto compare_cells = [&](size_t c, size_t a, size_t b) -> int {
    const SortColumn& col = columns[c];
    const Value *x = col.cells[a], *y = col.cells[b];
    // Returning here skips the direction flip below, which is what keeps absent values last in a
    // descending column too.
    if (!x || !y) return x == y ? 0 : (x ? -1 : 1);  // absent values last, either direction
    if (SortKindOf(*x) != col.kind || SortKindOf(*y) != col.kind) throw UncomparableValues{};
    int r = 0;
    switch (col.kind) {
      case SortKind::kText: r = keys[c][a].compare(keys[c][b]); break;
      case SortKind::kNumber: r = CompareNumbers(*x, *y); break;
      case SortKind::kDate: r = CompareDoubles(x->date().seconds, y->date().seconds); break;
      case SortKind::kNone: throw UncomparableValues{};
    }
    // string::compare may return any int, so the result is reduced to -1, 0 or 1 before it is
    // negated.
    r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    return col.ascending ? r : -r;
  };
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // A later column is consulted only when all earlier ones tie; rows that tie throughout keep
  // their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t c = 0; c < columns.size(); ++c) {
      int r = compare_cells(c, a, b);
      if (r != 0) return r < 0;
    }
    return false;
  });
  return order;
}

// Each index may occur only once, since a second use would read a moved-from item. Items whose
// index is left out are dropped.
List Permuted(List&& items, const std::vector<size_t>& order) {
  List out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(std::move(items[i]));
  return out;
}

List DistinctItems(List&& items) {
  struct H {
    size_t operator()(const Value* v) const { return ValueHash(*v); }
  };
  struct E {
    bool operator()(const Value* a, const Value* b) const { return ValuesEqual(*a, *b); }
  };
  // The set holds pointers into items, so nothing may move until the scan is over. ValueHash must
  // agree with ValuesEqual, or equal items could land in different buckets and both survive. For
  // {1, 2, 1}, kept is {0, 1}: the first occurrence stays.
  std::unordered_set<const Value*, H, E> seen;
  seen.reserve(items.size());
  std::vector<size_t> kept;
  for (size_t i = 0; i < items.size(); ++i)
    if (seen.insert(&items[i]).second) kept.push_back(i);
  return Permuted(std::move(items), kept);
}

}  // namespace tovrin
