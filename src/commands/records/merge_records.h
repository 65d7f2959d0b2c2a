#pragma once
// The fold of the merge command, callable without the frame (the benchmark uses it).
#include <cstdint>

#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin {

enum class MergeMode { kCombine, kCombineAndJoin, kAdd, kAddAndJoin, kSubtract };

// 'hÂe1' … 'hÂe5'; any other code merges as combine.
MergeMode MergeModeFromCode(int64_t code);

// Merges the records into the first, in order. Errors 1401 (fewer than two items), 1402
// (an item is not a record) and 1403 (add mode nested the answer deeper than the
// system's value nesting limit, kMaxValueDepth).
Status MergeRecordList(List records, MergeMode mode, Record* out);

}  // namespace tovrin
