#include "commands/lists/list_parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "scripting/hardware_threads.h"
#include "scripting/parallel.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

constexpr size_t kMinItemsPerThread = 16384;

}  // namespace

unsigned ListThreads(size_t n) {
  // 40000 items give 40000 / 16384 = 2 threads; below 32768 items the answer is 1.
  return unsigned(std::clamp<size_t>(n / kMinItemsPerThread, 1, std::min(HardwareThreads(), 8u)));
}

void ForRanges(size_t n, const std::function<void(size_t, size_t)>& body) {
  unsigned threads = ListThreads(n);
  if (threads <= 1) {
    body(0, n);
    return;
  }
  // Rounded up so that the ranges cover every item; min cuts the last ones at n.
  size_t step = (n + threads - 1) / threads;
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    size_t b = std::min(n, t * step), e = std::min(n, b + step);
    try {
      // b and e are copied because they end with this pass of the loop; body may be a reference
      // since the threads are joined before the return.
      pool.emplace_back([&body, b, e] { body(b, e); });
    } catch (const std::system_error&) {
      body(b, e);  // no thread to be had: do this range here
    }
  }
  body(0, std::min(n, step));
  for (auto& th : pool) th.join();
}

List UnpackListInParallel(const Descriptor& list) {
  const std::vector<Descriptor>& items = list.items();
  if (ListThreads(items.size()) <= 1) return UnpackAEList(list);
  List out = FreshVector<Value>(items.size());
  ForRanges(items.size(), [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      // As UnpackAEList: an item that unpacks to nothing is missing value.
      if (auto v = Unpack(items[i])) out[i] = std::move(*v);
    }
  });
  return out;
}

Descriptor PackListInParallel(const List& items) {
  if (ListThreads(items.size()) <= 1) return MakeDescriptorForArray(items);
  Descriptor out = Descriptor::List();
  std::vector<Descriptor>& packed = out.mutable_items();
  ReserveFresh(packed, items.size());
  packed.resize(items.size());
  ForRanges(items.size(), [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) packed[i] = MakeDescriptor(items[i]).value_or(DescriptorWithMissingValue());
  });
  return out;
}

}  // namespace tovrin
