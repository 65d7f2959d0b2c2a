/*
 * Turns script values into 32-bit indexes and 1-based or from-the-end indexes into 0-based
 * positions, with nullopt for whatever names no place.
 */
#include "values/item_indexes.h"

#include <cmath>
#include <limits>

#include "scripting/text.h"

namespace tovrin {

std::optional<size_t> ItemPosition(int64_t index, size_t count) {
  int64_t n = int64_t(count);
  if (index == 0 || index > n || index < -n) return std::nullopt;
  // With 5 items, 1 gives 0, -1 gives 4 and -5 gives 0.
  return size_t(index > 0 ? index - 1 : n + index);
}

std::optional<size_t> BeforePosition(int64_t index, size_t count) {
  int64_t n = int64_t(count);
  // An empty list accepts only 1, which gives position 0.
  if (index == 0 || index > n + 1 || index < -n) return std::nullopt;
  return size_t(index > 0 ? index - 1 : n + index);
}

std::optional<int32_t> IndexFromValue(const Value& v) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (v.is_integer()) {
    const Integer& i = v.integer();
    // A negative value here is an unsigned one above the int64_t range, so it saturates high.
    if (i.width == IntWidth::kUnsigned64 && i.value < 0) return int32_t(hi);
    return int32_t(i.value < lo ? lo : (i.value > hi ? hi : i.value));
  }
  if (v.is_real()) {
    double d = std::trunc(v.real());
    // NaN passes both range tests below and its cast would be undefined; 0 is an index both
    // position functions reject.
    if (std::isnan(d)) return 0;
    if (d <= double(lo)) return int32_t(lo);
    if (d >= double(hi)) return int32_t(hi);
    return int32_t(d);
  }
  if (v.is_boolean()) return v.boolean() ? 1 : 0;
  return std::nullopt;
}

}  // namespace tovrin
