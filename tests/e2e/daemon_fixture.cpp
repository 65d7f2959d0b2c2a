/*
 * Starts a daemon process for a test in a temporary folder of its own, and speaks length-prefixed
 * messages to it over a Unix socket. The DaemonProcess constructor builds environment, arguments
 * and log path, forks, execs, and then polls the socket until it accepts. Running() is where an
 * exit is noticed and the wait status stored; WaitForExit() and the destructor build on that same
 * state. RawClient keeps received bytes in one buffer shared by Read() and WaitForClose(), so a
 * message that one leaves behind is found by the other. The functions at the end build the events
 * that tests send.
 */
#include "e2e/daemon_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scripting/dictionary.h"

extern char** environ;

namespace tovrin::e2e {
namespace {

// Dropped from the inherited environment so that the shell running the tests cannot steer the
// daemon. The constructor appends LISTEN_FDS and LISTEN_PID with a plain push_back, which relies
// on inherited copies being gone.
const char* const kScrubbed[] = {"XDG_RUNTIME_DIR", "TOVRIN_SOCKET", "LISTEN_PID", "LISTEN_FDS",
                                 "LISTEN_FDNAMES", "TOVRIN_MAX_MESSAGE", "TOVRIN_TEST_IDLE_QUIT_MS"};

std::vector<std::string> BaseEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool drop = false;
    for (const char* name : kScrubbed) {
      size_t n = std::strlen(name);
      // The size check keeps kv[n] in range, and the '=' check makes the whole name match:
      // LISTEN_FDS=1 does not match LISTEN_PID, nor LISTEN_FDSX=1 the entry LISTEN_FDS.
      if (kv.size() > n && kv.compare(0, n, name) == 0 && kv[n] == '=') drop = true;
    }
    if (!drop) env.emplace_back(kv);
  }
  return env;
}

void SetVar(std::vector<std::string>* env, const std::string& name, const std::string& value) {
  for (auto it = env->begin(); it != env->end(); ++it) {
    if (it->compare(0, name.size() + 1, name + "=") == 0) {
      env->erase(it);
      break;
    }
  }
  // The old entry is already erased, so an empty value leaves the variable unset rather than set
  // to nothing.
  if (!value.empty()) env->push_back(name + "=" + value);
}

// A probe only: the connection is closed at once without a byte sent, so the daemon sees a peer
// that comes and goes.
bool ConnectOnce(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

}  // namespace

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::string BinaryPath(std::string_view name) {
  return std::string(TOVRIN_TEST_BIN) + "/" + std::string(name);
}

ShellRun Shell(const std::string& line) {
  ShellRun r;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  // pclose gives a wait status, not an exit code: a shell that ends with exit 3 yields 3 here, one
  // killed by a signal yields -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'. An empty string becomes '', still one
  // word.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

DaemonProcess::DaemonProcess(Options options) {
  if (options.runtime_dir.empty()) {
    char tmpl[] = "/tmp/tovrin-e2e-XXXXXX";
    // mkdtemp fills in the X's in place, hence the writable array. On failure pid_ stays -1, so
    // ready() and Running() are both false.
    if (!::mkdtemp(tmpl)) return;
    base_ = tmpl;
    own_base_ = true;
    runtime_ = base_ + "/run";
    ::mkdir(runtime_.c_str(), 0700);
  } else {
    // The caller's folder serves only as the runtime folder. Log and settings still go to a fresh
    // base_, the one folder the destructor removes.
    runtime_ = options.runtime_dir;
    char tmpl[] = "/tmp/tovrin-e2e-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    base_ = tmpl;
    own_base_ = true;
  }
  log_ = base_ + "/daemon.log";

  // Everything the child needs is built before fork: after it, only system calls.
  std::string program = options.program.empty() ? BinaryPath("tovrind") : options.program;
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = BaseEnvironment();
  SetVar(&env, "XDG_RUNTIME_DIR", runtime_);
  // Saved settings of its own: never the user's, never another test's.
  SetVar(&env, "XDG_CONFIG_HOME", base_ + "/config");
  // No desktop of its own unless a test gives one: a first launch with a display would
  // show the About window on the screen of whoever runs the tests.
  SetVar(&env, "DISPLAY", "");
  for (const auto& [k, v] : options.env) SetVar(&env, k, v);
  const bool activate = options.activation_fd >= 0;
  // The prefix takes 11 of the 32 bytes, which leaves 20 for digits and one for the terminator.
  // envp points at this buffer, so the child can complete the entry in its own copy after fork.
  char listen_pid[32] = "LISTEN_PID=";
  if (activate) env.push_back("LISTEN_FDS=1");
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of args and env, so neither vector may change from here
  // until execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  if (activate) envp.push_back(listen_pid);
  envp.push_back(nullptr);
  int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string tmpfs_options = "size=" + std::to_string(options.tmpfs_kib) + "k";
  const bool own_mounts = !options.tmpfs_path.empty();

  pid_ = ::fork();
  if (pid_ == 0) {
    if (own_mounts) {
      // Standard error goes to the log before the mounts are tried, so that the failure message
      // below shows up in Log().
      if (log_fd >= 0) ::dup2(log_fd, 2);
      // Mounts are made private first; with shared propagation the tmpfs would also appear in the
      // namespace the tests run in.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tovrin-test", options.tmpfs_path.c_str(), "tmpfs", 0, tmpfs_options.c_str()) != 0) {
        const char msg[] = "cannot mount the test's own tmpfs\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(126);
      }
    }
    if (activate) {
      // LISTEN_PID names the daemon itself, which is this child once it execs.
      char digits[20];
      int n = 0;
      // Digits come out last first and are copied back in reverse: 4217 is stored as 7, 1, 2, 4.
      // Done by hand because only system calls are wanted after fork.
      for (pid_t p = ::getpid(); p > 0; p /= 10) digits[n++] = char('0' + p % 10);
      char* out = listen_pid + std::strlen("LISTEN_PID=");
      while (n > 0) *out++ = digits[--n];
      *out = '\0';
      // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so the
      // flag is cleared by hand. A real dup2 yields a copy without the flag.
      if (options.activation_fd == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(options.activation_fd, 3);
      }
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (log_fd >= 0) ::close(log_fd);
  if (pid_ < 0) return;
  // ready_ stays false in this case, even when the daemon comes up normally.
  if (!options.wait_for_socket) return;
  long long deadline = NowMs() + options.start_timeout_ms;
  while (NowMs() < deadline) {
    if (ConnectOnce(socket_path())) {
      ready_ = true;
      return;
    }
    // Ends the wait early when the daemon has already exited, instead of using up the whole start
    // timeout.
    if (!Running()) return;
    ::usleep(5000);
  }
}

DaemonProcess::~DaemonProcess() {
  // A reaped pid may belong to another process by now, so it must not be signalled. The waitpid
  // makes sure the daemon is gone before its folder is removed.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (own_base_ && !base_.empty()) {
    // With an error_code remove_all reports failure instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
}

bool DaemonProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  // WNOHANG returns 0 while the child runs. A wait status can be collected only once, so status_
  // keeps it and reaped_ stops further waits.
  pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

// Polls through Running(), at least once even with a timeout of 0. The stored status lets later
// calls give the same answer. A daemon that was never forked also yields nothing.
std::optional<int> DaemonProcess::WaitForExit(int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  while (Running()) {
    if (NowMs() >= deadline) return std::nullopt;
    ::usleep(2000);
  }
  if (pid_ <= 0) return std::nullopt;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // The shell's convention: a daemon ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void DaemonProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::string DaemonProcess::Log() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string DaemonProcess::MountedPath(const std::string& path) const {
  // No slash is added, so path must be absolute: for pid 321, /mnt/a becomes /proc/321/root/mnt/a.
  return "/proc/" + std::to_string(pid_) + "/root" + path;
}

long DaemonProcess::RssKiB() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // strtol skips the blanks after the colon and stops at the unit, so a line with 5120 kB gives
    // 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Unlike the daemon's environment, this one keeps the test's DISPLAY and takes nothing from
// Options::env.
std::vector<std::string> DaemonProcess::ClientEnv() const {
  std::vector<std::string> env = BaseEnvironment();
  SetVar(&env, "XDG_RUNTIME_DIR", runtime_);
  SetVar(&env, "XDG_CONFIG_HOME", base_ + "/config");
  return env;
}

// ---------------------------------------------------------------- RawClient

RawClient::RawClient(const std::string& socket_path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    connect_errno_ = errno;
    return;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved before close, which may overwrite errno.
    connect_errno_ = errno;
    ::close(s);
    return;
  }
  fd_ = s;
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close() harmless, as when the destructor follows an explicit call.
  fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return, where SIGPIPE would end the test program.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

bool RawClient::SendEvent(uint64_t transaction, const Event& ev) {
  return Send(wire::EncodeEvent(transaction, ev));
}

uint64_t RawClient::SendEvent(const Event& ev) {
  // Ids start at 1, which leaves 0 free to mean failure. An id is used up even when sending fails.
  uint64_t t = next_transaction_++;
  return SendEvent(t, ev) ? t : 0;
}

std::optional<wire::Message> RawClient::Read(int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // A frame is a 4-byte length in host byte order, then that many payload bytes: a length of 20
    // needs 24 bytes in buf_. Whatever follows stays for the next call.
    if (buf_.size() >= 4) {
      uint32_t n;
      std::memcpy(&n, buf_.data(), 4);
      if (n > wire::kDefaultMaxMessage) return std::nullopt;
      if (buf_.size() >= 4 + size_t(n)) {
        std::string error;
        auto m = wire::DecodePayload(std::string_view(buf_).substr(4, n), &error);
        // Erased even if decoding failed, so the next Read() starts at the following frame.
        buf_.erase(0, 4 + size_t(n));
        return m;
      }
    }
    // Checked after the buffer, so whole messages received before Close() can still be read.
    if (fd_ < 0) return std::nullopt;
    long long left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char tmp[65536];
    ssize_t got = ::recv(fd_, tmp, sizeof tmp, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buf_.append(tmp, size_t(got));
  }
}

std::optional<Reply> RawClient::Call(const Event& ev, int timeout_ms) {
  uint64_t t = SendEvent(ev);
  if (t == 0) return std::nullopt;
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    auto m = Read(int(left));
    if (!m) return std::nullopt;
    // Any other message that arrives meanwhile is dropped, including replies to earlier
    // SendEvent() calls. All reads share one deadline, so such messages do not extend the wait.
    if (m->kind == wire::Kind::kReply && m->transaction == t) return wire::ReplyFromDescriptor(m->reply);
  }
}

bool RawClient::WaitForClose(int timeout_ms, std::vector<wire::Message>* seen) {
  long long deadline = NowMs() + timeout_ms;
  for (;;) {
    // Whole messages already buffered come first.
    while (buf_.size() >= 4) {
      uint32_t n;
      std::memcpy(&n, buf_.data(), 4);
      if (buf_.size() < 4 + size_t(n)) break;
      std::string error;
      auto m = wire::DecodePayload(std::string_view(buf_).substr(4, n), &error);
      if (m && seen) seen->push_back(std::move(*m));
      buf_.erase(0, 4 + size_t(n));
    }
    long long left = deadline - NowMs();
    // A connection closed on this side counts as false: only an end coming from the daemon gives
    // true.
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char tmp[65536];
    ssize_t got = ::recv(fd_, tmp, sizeof tmp, 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset counts as a close too: Linux reports it when the daemon closes while bytes from this
    // client are still unread.
    if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE))) return true;
    if (got < 0) return false;
    buf_.append(tmp, size_t(got));
  }
}

// ---------------------------------------------------------------- events

namespace {
Event CommandEvent(const char* class_name, std::optional<Descriptor> direct) {
  const CommandSpec* spec = Dictionary::Get().FindByClass(class_name);
  // An unknown class gives a default Event rather than a crash, so the test fails on the reply.
  if (!spec) return Event{};
  return MakeCommandEvent(*spec, std::move(direct), {});
}
}  // namespace

Event EchoEvent(const Descriptor& direct) { return CommandEvent("TVREchoForTests", direct); }
Event SleepEvent(int ms) { return CommandEvent("TVRSleepForTests", Descriptor::Long(ms)); }

Event QuitEvent() {
  Event ev;
  ev.event_class = event::kAppSuite;
  ev.event_id = event::kQuit;
  return ev;
}

// Setter and getter resolve the same property path, so a value set by one event can be read back
// with the other.
Event SetQuitWhenIdleEvent(bool on) {
  Status err;
  auto spec = ParsePropertyPath("quitWhenIdle", &err);
  return MakeSetEvent(*spec, Descriptor::Boolean(on));
}

Event GetQuitWhenIdleEvent() {
  Status err;
  auto spec = ParsePropertyPath("quitWhenIdle", &err);
  return MakeGetEvent(*spec);
}

}  // namespace tovrin::e2e
