#pragma once
// Sharing a long run of independent items out among a few threads. Formatting a
// million numbers or dates is pure per-item work; below a few thousand items the
// threads cost more than they save and the work runs on the calling thread.
#include <cstddef>
#include <functional>

namespace tovrin {

// Calls work(begin, end) over consecutive chunks covering [0, count), concurrently when
// count is large, and returns when every chunk is done. work must not throw.
void ForEachChunk(size_t count, const std::function<void(size_t begin, size_t end)>& work);

}  // namespace tovrin
