#pragma once
// End-to-end fixture: a real tovrind from the build folder's test-bin/ on a private
// runtime folder, and raw wire-protocol connections to it. The destructors kill what they
// started, so a failing test leaves no daemon behind.
//
//   DaemonProcess d;                       // starts test-bin/tovrind, waits for its socket
//   RawClient c(d.socket_path());
//   std::optional<Reply> r = c.Call(EchoEvent(Descriptor::Long(7)));
//
// A client binary run against the daemon gets d.ClientEnv() as its environment.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/command.h"
#include "scripting/dispatch.h"
#include "scripting/wire.h"

namespace tovrin::e2e {

// The test program `name` (tovrind, tovrin, tovrin-ui): the ones in the build folder's
// test-bin/, with the test-only commands.
std::string BinaryPath(std::string_view name);

// A shell command line run to its end: its standard output and its exit status (-1 when
// it did not exit normally).
struct ShellRun {
  int status = -1;
  std::string out;
};
ShellRun Shell(const std::string& line);
// s as one word of a POSIX shell.
std::string ShellQuote(const std::string& s);

class DaemonProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program name
    // The program to run (a link to tovrind under another name); empty: BinaryPath("tovrind").
    std::string program;
    // Added to (or replacing in) the test's own environment; an empty value unsets.
    std::vector<std::pair<std::string, std::string>> env;
    bool wait_for_socket = true;
    int start_timeout_ms = 10000;
    // Hands this listening socket to the daemon as descriptor 3 with LISTEN_FDS=1 and
    // LISTEN_PID set to the daemon's pid (socket activation); -1: none.
    int activation_fd = -1;
    // Use this XDG_RUNTIME_DIR instead of a fresh private one (it must exist).
    std::string runtime_dir;
    // Runs the daemon in a mount namespace of its own with a tmpfs of this many KiB
    // mounted on tmpfs_path (an existing folder), to give it a small file system; the
    // test sees it through MountedPath(). Needs CAP_SYS_ADMIN: without it the daemon
    // does not start (ready() false, Log() says why).
    std::string tmpfs_path;
    int tmpfs_kib = 0;
  };

  DaemonProcess() : DaemonProcess(Options()) {}
  explicit DaemonProcess(Options options);
  ~DaemonProcess();  // SIGKILL if still running; removes the private folder
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // The socket accepted a connection within the start timeout.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // The private base folder (0700): holds the runtime folder and the daemon's log.
  const std::string& base_dir() const { return base_; }
  const std::string& runtime_dir() const { return runtime_; }  // XDG_RUNTIME_DIR
  std::string socket_path() const { return runtime_ + "/tovrin/socket"; }

  // True while the process has not exited (reaps it when it has).
  bool Running();
  // Waits for the process to end: its exit code, 128 + the signal that ended it, or
  // nothing on timeout.
  std::optional<int> WaitForExit(int timeout_ms);
  void Signal(int sig);
  // Everything the daemon wrote to standard output and standard error so far.
  std::string Log() const;
  // path as the daemon sees it (through /proc/PID/root, for a daemon in its own mount
  // namespace).
  std::string MountedPath(const std::string& path) const;
  // Resident memory in KiB from /proc (0 when unknown).
  long RssKiB() const;
  // The test's environment with XDG_RUNTIME_DIR pointing at this daemon's folder, for a
  // client process (NAME=VALUE strings, ready for execve).
  std::vector<std::string> ClientEnv() const;

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
  int status_ = 0;
  bool own_base_ = false;
  std::string base_, runtime_, log_;
};

// A blocking connection that speaks the wire protocol, every read bounded by a timeout.
class RawClient {
 public:
  explicit RawClient(const std::string& socket_path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int connect_errno() const { return connect_errno_; }
  int fd() const { return fd_; }

  bool Send(std::string_view bytes);
  // Sends the event under a fresh transaction id and returns that id (0 on failure).
  uint64_t SendEvent(const Event& ev);
  bool SendEvent(uint64_t transaction, const Event& ev);
  // One whole message, or nothing on timeout, end of stream or a malformed frame.
  std::optional<wire::Message> Read(int timeout_ms = 10000);
  // Sends ev and reads until the reply with its transaction id comes.
  std::optional<Reply> Call(const Event& ev, int timeout_ms = 10000);
  // True when the daemon ends the connection (end of stream or reset) within the
  // timeout; messages that arrive first are collected in *seen when given.
  bool WaitForClose(int timeout_ms, std::vector<wire::Message>* seen = nullptr);
  void Close();

 private:
  int fd_ = -1;
  int connect_errno_ = 0;
  std::string buf_;
  uint64_t next_transaction_ = 1;
};

// Events of the test-only commands and the application's quit event.
Event EchoEvent(const Descriptor& direct);
Event SleepEvent(int ms);
Event QuitEvent();
Event SetQuitWhenIdleEvent(bool on);
Event GetQuitWhenIdleEvent();

// Milliseconds of a monotonic clock.
long long NowMs();

}  // namespace tovrin::e2e
