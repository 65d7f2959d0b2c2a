#include "scripting/parallel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

void PopulatePages(void* p, size_t size) {
  constexpr size_t kMinPiece = size_t(4) << 20;
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // Whole pages inside the buffer only: its first and last pages may hold other data.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
  if (end <= begin || end - begin < kMinPiece) return;
  const size_t pages = (end - begin) / page, n = PieceCount(end - begin, kMinPiece);
  RunPieces(n, [&](size_t k) {
    uintptr_t from = begin + pages * k / n * page, to = begin + pages * (k + 1) / n * page;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
}

}  // namespace tovrin
