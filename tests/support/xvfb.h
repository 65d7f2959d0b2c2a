#pragma once
// A private X server for desktop tests: Xvfb on a display number of its own choosing
// (-displayfd), with -noreset so that it outlives its clients. Killed at destruction.
//
//   Xvfb x;                     // 1280 × 800 × 24 unless told otherwise
//   ASSERT_TRUE(x.ok()) << x.error();
//   x.Run("xrandr --setmonitor A 640/0x480/0+0+0 none");   // DISPLAY set for the command
#include <sys/types.h>

#include <string>

namespace tovrin::testing {

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x800x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":N"

  // Runs a shell command with DISPLAY set to this server; its exit code (-1 on failure
  // to run), its standard output in *out when given.
  int Run(const std::string& command, std::string* out = nullptr) const;
  // The same, output only (empty on failure), trailing newline removed.
  std::string Output(const std::string& command) const;

  // Whether the tools the desktop tests use are installed (Xvfb, xdotool, xrandr, …).
  static bool Available();

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace tovrin::testing
