#pragma once
// Item and before indexes of the list commands. Indexes are 1-based and may count from
// the end of the list:
//   an item index i names an existing item: valid when −n ≤ i ≤ n and i ≠ 0; −1 is the
//   last item (0-based position n + i);
//   a before index b names the gap before an item: valid when −n ≤ b ≤ n + 1 and b ≠ 0;
//   1 is the front, n + 1 appends, a negative b gives the position n + b (−1 inserts
//   before the last item, −n at the front; no negative value appends).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scripting/value.h"

namespace tovrin {

// The 0-based position of item index `index` in a list of `count` items; nothing when
// the index names no item.
std::optional<size_t> ItemPosition(int64_t index, size_t count);

// The 0-based insertion position of before index `index` in a list of `count` items;
// nothing when the index names no gap.
std::optional<size_t> BeforePosition(int64_t index, size_t count);

// The message of an index beyond a list, as an error template: the index as given and
// the list's count.
inline constexpr char kCantGetItemMessage[] = "Can't get item {index}; list has {count} items.";

// A number taken as a 32-bit signed index: a real is cut to its whole part, and values
// beyond the 32-bit range saturate at its ends (so they stay out of range); a boolean,
// being a number with a truth value, is 1 or 0. Nothing for a value that is not a number.
std::optional<int32_t> IndexFromValue(const Value& v);

}  // namespace tovrin
