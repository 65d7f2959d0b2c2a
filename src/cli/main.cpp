// tovrin: the command-line client of Tovrin.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/client.h"

int main(int argc, char** argv) {
  // Large lists grow their buffers by doubling; kept on the heap instead of fresh
  // mappings each time, the pages are touched once rather than on every growth.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tovrin::cli::RunClient(args);
  std::fflush(stdout);
  return status;
}
