// tovrin: the command-line client of Tovrin.
#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/client.h"

namespace {

// Big requests and results are hundreds of megabytes of small blocks, and faulting them
// in 4 KB at a time costs more than making them. The heap is grown once, ahead, and the
// part of it that only big runs reach is advised for transparent huge pages, so that the
// kernel fills it 2 MB at a time. Nothing is touched until it is used; a small run stays
// in the first, ordinary pages.
void ReserveBigHeap() {
  // In pieces below the mmap threshold, so that they come from the heap, one after another.
  constexpr size_t kPiece = size_t(192) << 20, kPieces = 4;
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  void* pieces[kPieces] = {};
  uintptr_t first = 0, last = 0;
  for (size_t k = 0; k < kPieces; ++k) {
    pieces[k] = std::malloc(kPiece);
    if (!pieces[k]) break;
    uintptr_t at = uintptr_t(pieces[k]);
    if (k > 0 && at != last) {  // not contiguous (the heap met a mapping): stop there
      std::free(pieces[k]);
      pieces[k] = nullptr;
      break;
    }
    if (k == 0) first = at;
    last = at + kPiece + 16;  // the next piece follows this one's chunk header
  }
  if (first) {
    // The first huge page boundary is past the first megabytes a small run uses.
    uintptr_t begin = ((first + kHuge - 1) & ~(kHuge - 1)) + kHuge;
    uintptr_t end = (last - 16) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  // Back to the top of the heap, which the trim threshold keeps.
  for (size_t k = kPieces; k-- > 0;)
    if (pieces[k]) std::free(pieces[k]);
}

}  // namespace

int main(int argc, char** argv) {
  // Large lists grow their buffers by doubling; kept on the heap instead of fresh
  // mappings each time, the pages are touched once rather than on every growth.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  ReserveBigHeap();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tovrin::cli::RunClient(args);
  // An answer that could not be written (a full disk) is not a success.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = tovrin::cli::StdoutWriteError() ? tovrin::cli::StdoutWriteError() : errno;
    if (err == EPIPE) {
      // Nobody reads on (… | head): end as a pipeline's writer does.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    std::fprintf(stderr, "tovrin: the answer could not be written to standard output%s%s\n",
                 err ? ": " : "", err ? std::strerror(err) : "");
    if (status == tovrin::cli::kExitOk) status = tovrin::cli::kExitCommandError;
  }
  return status;
}
