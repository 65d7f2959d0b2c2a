// tovrin: the command-line client of Tovrin.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/client.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tovrin::cli::RunClient(args);
  std::fflush(stdout);
  return status;
}
