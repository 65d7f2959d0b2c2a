/*
 * Starts Xvfb as a child process, learns its display number through a pipe and runs shell commands
 * against that display. The constructor waits for the number, and a failure leaves display_ empty
 * and a message in error_. Run and Output then depend on display_, and the destructor ends the
 * server.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tovrin::testing {

bool Xvfb::Available() {
  return std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
                     "command -v xrandr >/dev/null && command -v xwininfo >/dev/null") == 0;
}

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 3);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
             screen.c_str(), "+extension", "RANDR", (char*)nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  // The 10 seconds apply to each wait for a byte, not to the whole number. "99" and a newline give
  // ":99"; an Xvfb that exits early closes the pipe and ends the loop.
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display number";
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    // Allows about two seconds, 200 waits of 10 ms, for the server to leave on SIGTERM.
    for (int i = 0; i < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) ::usleep(10000);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, WNOHANG);
  }
}

int Xvfb::Run(const std::string& command, std::string* out) const {
  // Set inside the command's own shell, so the test process keeps its environment.
  std::string full = "export DISPLAY=" + display_ + "; unset XAUTHORITY; " + command;
  FILE* f = ::popen(full.c_str(), "r");
  if (!f) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  int st = ::pclose(f);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Xvfb::Output(const std::string& command) const {
  std::string out;
  // A non-zero exit discards whatever was printed, so a search that finds nothing reads as an
  // empty string.
  if (Run(command, &out) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace tovrin::testing
