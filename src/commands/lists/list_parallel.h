#pragma once
// Unpacking and packing large lists on several threads. The rules are the core's own
// (Unpack for each item; MakeDescriptor for each item, missing value for an item that
// packs to nothing); only the work is split. Small lists are done on the calling thread.
#include <cstddef>
#include <functional>

#include "scripting/descriptor.h"
#include "scripting/value.h"

namespace tovrin {

// The threads to use for n items of work (1 below a threshold).
unsigned ListThreads(size_t n);

// Runs body(begin, end) over [0, n) split into ListThreads(n) ranges; the first range
// runs on the calling thread. body must be safe to run concurrently on disjoint ranges.
void ForRanges(size_t n, const std::function<void(size_t begin, size_t end)>& body);

// UnpackAEList, item by item on several threads.
List UnpackListInParallel(const Descriptor& list);

// MakeDescriptorForArray, item by item on several threads.
Descriptor PackListInParallel(const List& items);

}  // namespace tovrin
