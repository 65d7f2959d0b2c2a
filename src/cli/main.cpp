// tovrin: the command-line client of Tovrin.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/client.h"

namespace {

// Big requests and results are hundreds of megabytes of small blocks, and faulting them
// in 4 KB at a time costs more than making them. The heap is grown once, ahead, and the
// part of it that only big runs reach is advised for transparent huge pages, so that the
// kernel fills it 2 MB at a time. Nothing is touched until it is used; a small run stays
// in the first, ordinary pages.
void ReserveBigHeap() {
  constexpr size_t kHeap = size_t(192) << 20;  // below the mmap threshold: from the heap
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  void* p = std::malloc(kHeap);
  if (!p) return;
  uintptr_t begin = (uintptr_t(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (uintptr_t(p) + kHeap) & ~(kHuge - 1);
  // The first huge page boundary is past the first megabytes a small run uses.
  begin += kHuge;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(p);  // back to the top of the heap, which the trim threshold keeps
}

}  // namespace

int main(int argc, char** argv) {
  // Large lists grow their buffers by doubling; kept on the heap instead of fresh
  // mappings each time, the pages are touched once rather than on every growth.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  ReserveBigHeap();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tovrin::cli::RunClient(args);
  std::fflush(stdout);
  return status;
}
