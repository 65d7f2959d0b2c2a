/*
 * Cuts [0, count) into chunks of equal size, the last perhaps shorter, runs the first on the
 * calling thread and the rest on new ones, and joins them before returning.
 */
#include "commands/text/number_format_parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "scripting/hardware_threads.h"

namespace tovrin {

void ForEachChunk(size_t count, const std::function<void(size_t, size_t)>& work) {
  constexpr size_t kMinPerThread = 8192;
  constexpr size_t kMaxThreads = 8;
  // 20000 items allow 20000 / 8192 = 2 threads of 10000 each; below 16384 the quotient is at most
  // 1 and no thread starts.
  size_t threads = std::min({kMaxThreads, size_t(HardwareThreads()), count / kMinPerThread});
  if (threads <= 1) {
    if (count) work(0, count);
    return;
  }
  size_t per = (count + threads - 1) / threads;
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    size_t begin = t * per, end = std::min(count, begin + per);
    if (begin >= end) break;
    try {
      pool.emplace_back([&work, begin, end] { work(begin, end); });
    } catch (const std::system_error&) {
      work(begin, end);  // no thread to be had: do this chunk here
    }
  }
  work(0, std::min(count, per));
  for (auto& th : pool) th.join();
}

}  // namespace tovrin
