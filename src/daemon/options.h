#pragma once
// tovrind's command line and environment, parsed into one value.
#include <cstdint>
#include <string>
#include <vector>

namespace tovrin::daemon {

struct Options {
  bool quit_when_idle = false;
  // --mode Y|N: one more component of the program's name for the launch mode; empty:
  // the name alone decides.
  std::string mode;
  std::string socket_path;   // empty: SocketPath() (TOVRIN_SOCKET, else the runtime folder)
  uint32_t max_message = 0;  // 0: wire::kDefaultMaxMessage
  int workers = 0;           // 0: WorkerPool::DefaultMaxThreads() (TOVRIN_WORKERS, else cores)
  bool help = false;
  bool version = false;
  // Test programs only: the idle-quit interval in milliseconds (0: the real 60 seconds).
  unsigned test_idle_quit_ms = 0;
};

// Parses argv (without argv[0]) and the environment variables TOVRIN_MAX_MESSAGE and, in
// test builds, TOVRIN_TEST_IDLE_QUIT_MS. A command-line option wins over the
// environment. False with *error on a bad option or value.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error);

// A byte count: decimal digits, optionally followed by K, M or G (powers of 1024).
// Accepts 64 bytes to 4 GiB - 1; false otherwise.
bool ParseByteCount(const std::string& text, uint32_t* out);

std::string UsageText();
std::string VersionText();

}  // namespace tovrin::daemon
