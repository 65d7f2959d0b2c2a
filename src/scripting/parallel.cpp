#include "scripting/parallel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "scripting/hardware_threads.h"
#include "scripting/request_context.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace tovrin {

size_t PieceCount(size_t total, size_t min_piece, size_t max_pieces) {
  size_t threads = std::min<size_t>(max_pieces, HardwareThreads());
  return std::max<size_t>(1, std::min(threads, total / std::max<size_t>(1, min_piece)));
}

void RunPieces(size_t n, const std::function<void(size_t)>& work) {
  if (n <= 1) {
    if (n == 1) work(0);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  for (size_t k = 1; k < n; ++k) {
    try {
      threads.emplace_back([&work, k, ctx = CurrentRequest()] {
        ScopedRequest scope(ctx);
        work(k);
      });
    } catch (const std::system_error&) {
      work(k);  // no thread to be had: this piece runs here
    }
  }
  work(0);
  for (auto& t : threads) t.join();
}

bool PopulatePages(void* p, size_t size) {
  constexpr size_t kMinPiece = size_t(4) << 20;
  constexpr size_t kStep = size_t(2) << 20;  // between looks at the request's cancellation
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // Whole pages inside the buffer only: its first and last pages may hold other data.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
  if (end <= begin || end - begin < kMinPiece) return true;
  // Four threads at most: more wait on each other in the kernel's page allocator (200 MB
  // took 17-25 ms on 4 threads, 30-48 ms on 8, 60 ms on one, on a 15-core machine).
  constexpr size_t kMaxPieces = 4;
  const size_t pages = (end - begin) / page, n = PieceCount(end - begin, kMinPiece, kMaxPieces);
  std::atomic<bool> stopped{false};
  RunPieces(n, [&](size_t k) {
    uintptr_t from = begin + pages * k / n * page, to = begin + pages * (k + 1) / n * page;
    for (uintptr_t at = from; at < to; at += kStep) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (CancelRequested()) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      if (::madvise(reinterpret_cast<void*>(at), std::min<uintptr_t>(kStep, to - at), MADV_POPULATE_WRITE) != 0)
        return;  // not on this system: the pages come as they are written
    }
  });
  return !stopped.load();
}

void ThrowIfCancelled() {
  if (CancelRequested()) throw WorkCancelled();
}

}  // namespace tovrin
