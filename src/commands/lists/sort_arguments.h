#pragma once
// The arguments the three sorting commands (list, list of lists, records) share.
#include <cstddef>
#include <optional>
#include <vector>

#include "scripting/command.h"
#include "scripting/dictionary.h"
#include "scripting/fourcc.h"
#include "scripting/status.h"

namespace tovrin {

// The sortDirection argument as one direction per key (true: ascending). Absent, or an
// empty list: ascending. A boolean counts as a list of one; the list is extended by
// repeating its last entry, surplus entries are ignored. A value that is not a boolean
// (nor a number, taken by its truth) is error −1700 in *error.
std::optional<std::vector<bool>> DirectionsArgument(const Command& cmd, size_t keys, Status* error);

// The listMungeOption argument: the enumerator code, or the default 'aÂe4'.
FourCC OrderingArgument(const Command& cmd);

// The keys of the arguments the three sorts share.
inline constexpr char kArgSortDirection[] = "sortDirection";
inline constexpr char kArgUniqueOption[] = "uniqueOption";
inline constexpr char kArgListMungeOption[] = "listMungeOption";

// The rows of the arguments the three sorts share. list_allowed: the direction may be a list
// of booleans, one per sort key.
ArgSpec SortDirectionArg(bool list_allowed);
ArgSpec UniqueArg();
ArgSpec OrderingArg();

}  // namespace tovrin
