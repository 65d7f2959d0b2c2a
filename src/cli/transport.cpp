#include "cli/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "app/glib_host.h"
#include "scripting/hardware_threads.h"
#include "scripting/runtime_paths.h"
#include "scripting/wire.h"

namespace tovrin::cli {
namespace {

// Monotonic, so a change of the wall clock neither shortens nor stretches a deadline.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------- socket

// wire::ReplyFromDescriptor, moving the result out instead of copying it (a reply may
// hold a million items).
Reply TakeReply(Descriptor&& d) {
  // Error replies take the full conversion; the shortcut below keeps nothing but the direct
  // result, and leaves d with that value moved out.
  if (d.Find(code::kErrn)) return wire::ReplyFromDescriptor(d);
  Reply r;
  for (auto& [key, value] : d.mutable_entries()) {
    if (key == code::kDirect) {
      r.result = std::move(value);
      break;
    }
  }
  return r;
}

class SocketBackend : public Backend {
 public:
  explicit SocketBackend(int fd) : fd_(fd) {}
  ~SocketBackend() override { ::close(fd_); }

  bool Send(uint64_t tx, Event ev) override {
    if (dead_) return false;
    // A large event is encoded a part at a time as the socket takes it, never whole
    // beside itself; a small one at once, after whatever waits before it.
    if (wire::EncodedSize(ev.params) >= kStreamFrom || !encoders_.empty()) {
      encoders_.emplace_back(tx, std::move(ev));
    } else if (out_.empty()) {
      out_ = wire::EncodeEvent(tx, ev);
      out_pos_ = 0;
    } else {
      out_ += wire::EncodeEvent(tx, ev);
    }
    return Flush();
  }
  int poll_fd() const override { return fd_; }
  bool wants_write() const override { return out_pos_ < out_.size() || !encoders_.empty(); }

  bool Flush() override {
    for (;;) {
      while (out_pos_ < out_.size()) {
        ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
          dead_ = true;
          return false;
        }
        out_pos_ += size_t(n);
      }
      out_.clear();
      out_pos_ = 0;
      if (encoders_.empty()) return true;
      if (!encoders_.front().Next(kStreamPart, &out_)) encoders_.pop_front();
    }
  }

  bool Receive(const std::function<void(uint64_t, Reply)>& on_reply, std::string* error) override {
    // Big replies arrive in fewer, larger reads; the buffer is made once and never
    // value-initialised, so only what reads fill is touched.
    constexpr size_t kBuf = 1 << 20;
    if (!buf_) buf_.reset(new char[kBuf]);
    char* buf = buf_.get();
    std::string lost;  // set when the connection ended; replies read before still count
    for (;;) {
      ssize_t n = ::recv(fd_, buf, kBuf, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        lost = std::string("the connection to the daemon failed: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        lost = "the daemon closed the connection";
        break;
      }
      reader_.Feed(buf, size_t(n));
    }
    std::string payload;
    for (;;) {
      int r = reader_.Next(&payload);
      if (r == 0) break;
      if (r < 0) {
        *error = "the daemon sent an oversized message";
        return false;
      }
      std::string why;
      auto m = wire::DecodePayload(std::move(payload), &why);
      payload = std::string();
      if (m && m->kind == wire::Kind::kProgress) {
        if (on_progress) on_progress(m->transaction, wire::ProgressFromDescriptor(m->progress));
        continue;
      }
      if (!m || m->kind != wire::Kind::kReply) {
        *error = "the daemon sent a malformed reply" + (why.empty() ? "" : ": " + why);
        return false;
      }
      on_reply(m->transaction, TakeReply(std::move(m->reply)));
    }
    if (!lost.empty()) {
      *error = lost;
      return false;
    }
    return true;
  }

 private:
  int fd_;
  bool dead_ = false;
  static constexpr size_t kStreamFrom = size_t(4) << 20, kStreamPart = size_t(1) << 20;
  std::string out_;
  size_t out_pos_ = 0;
  std::deque<wire::EventEncoder> encoders_;  // events still being encoded, in order
  wire::FrameReader reader_;
  std::unique_ptr<char[]> buf_;
};

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string DirName(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: 040755 becomes
// "0755".
std::string OctalMode(mode_t m) {
  char b[8];
  std::snprintf(b, sizeof b, "%04o", unsigned(m & 07777));
  return b;
}

// The folder that holds the socket is where another user could plant a socket of their
// own (/tmp/tovrin-$UID is anyone's to create first): it must be a real folder, owned by
// this user and closed to everyone else, before anything is sent there. A missing folder
// passes (*missing set): nothing can listen in it, and a launch creates it.
bool CheckSocketFolder(const std::string& dir, bool* missing, std::string* error) {
  *missing = false;
  struct stat st;
  // lstat looks at a link itself, not at its target, so a link to a proper folder still fails the
  // S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    *error = "cannot inspect the socket folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "the socket folder " + dir + " is not a folder (a link or another kind of file); "
             "refusing to use it";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "the socket folder " + dir + " belongs to uid " + std::to_string(st.st_uid) +
             ", not to this user (uid " + std::to_string(::geteuid()) + "); refusing to use it";
    return false;
  }
  // Any group or other bit refuses the folder: 0750 & 077 is 050, while 0700 gives 0.
  if ((st.st_mode & 077) != 0) {
    *error = "the socket folder " + dir + " has permissions " + OctalMode(st.st_mode) +
             "; it must be accessible to its owner only (0700); refusing to use it";
    return false;
  }
  return true;
}

// The process that listens must be this user's own; nothing has been sent yet.
bool CheckPeer(int fd, const std::string& path, std::string* error) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so the answer does not depend on anything the peer
  // says.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    *error = "cannot learn who listens at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (cred.uid != ::geteuid()) {
    *error = "the process listening at " + path + " runs as uid " + std::to_string(cred.uid) +
             ", not as this user (uid " + std::to_string(::geteuid()) + "); refusing to use it";
    return false;
  }
  return true;
}

// 0 connected; otherwise the errno of the failure.
int TryConnect(const std::string& path, int* fd_out) {
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The copy below takes size() + 1 bytes, so a path that exactly fills sun_path is refused too:
  // its terminating zero would not fit.
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(fd);
    return e;
  }
  // Set only after connect, which may thus block until it is settled. From here on the loops in
  // Flush and Receive rely on EAGAIN to stop; on a blocking socket Receive would hang after the
  // last reply.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  *fd_out = fd;
  return 0;
}

// tovrind beside this program, else the first on PATH.
std::string FindDaemon() {
  char self[4096];
  // readlink adds no terminating zero, hence the byte held back for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string beside = DirName(self) + "/tovrind";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // By POSIX convention an empty entry is the current folder: "/a::/b" tries "/a", ".", "/b".
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/tovrind";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Creates parents first; the recursion ends at the nearest ancestor that exists. Failures are not
// reported here: LaunchDaemon notices them when its folder check still finds the folder missing.
void MakeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/") return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  MakeDirs(DirName(dir));
  ::mkdir(dir.c_str(), 0700);
}

// Starts the daemon detached from this process: its own session, standard input and
// output on /dev/null, standard error appended to a log file in the runtime folder.
bool LaunchDaemon(const std::string& socket_path, std::string* log_path, std::string* error) {
  std::string exe = FindDaemon();
  if (exe.empty()) {
    *error = "tovrind was found neither beside tovrin nor on PATH";
    return false;
  }
  // The log goes into the socket's folder, and only once that folder has passed the check
  // (it may have been created by someone else since the connection was tried).
  std::string log_dir = DirName(socket_path);
  MakeDirs(log_dir);
  bool missing = false;
  if (!CheckSocketFolder(log_dir, &missing, error)) return false;
  if (missing) {
    *error = "cannot create the socket folder " + log_dir;
    return false;
  }
  *log_path = log_dir + "/tovrind.log";
  // Everything the child needs is made before fork: only async-signal-safe calls follow.
  std::string env_socket = "TOVRIN_SOCKET=" + socket_path;
  pid_t child = ::fork();
  if (child < 0) {
    *error = std::string("cannot start tovrind: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    ::setsid();
    // The second fork leaves the daemon without session leadership, so it cannot gain a
    // controlling terminal. The middle process exits at once, so the wait below is short and the
    // daemon is not left as this client's child.
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    // O_NOFOLLOW makes a link at the log's name fail to open; standard error then goes to
    // /dev/null.
    int log = ::open(log_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    ::dup2(log >= 0 ? log : devnull, 2);
    ::chdir("/");
    // Inherited descriptors would otherwise stay open as long as the daemon runs, and whoever
    // reads a pipe held this way would never see its end.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::putenv(env_socket.data());
    // Signals the client ignores or blocks must not reach the daemon so.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    char* argv[] = {exe.data(), nullptr};
    ::execv(exe.c_str(), argv);
    ::_exit(127);
  }
  // The status is not examined: true means that a launch was attempted, and ConnectToDaemon learns
  // by connecting whether it worked.
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// ---------------------------------------------------------------- in-process

class LocalBackend : public Backend {
 public:
  LocalBackend() {
    int p[2];
    // Both ends are non-blocking: the draining loop in Receive must stop at an empty pipe, and a
    // full one must not stall the thread that delivers replies.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) p[0] = p[1] = -1;
    wake_read_ = p[0];
    wake_write_ = p[1];
    // Started in the body because Main uses mu_, cv_ and host_, which are declared after thread_
    // and must exist first.
    thread_ = std::thread([this] { Main(); });
    std::unique_lock<std::mutex> lock(mu_);
    // Once the constructor returns, host_ is set, so the other methods use it without a check.
    cv_.wait(lock, [this] { return host_ != nullptr; });
  }
  ~LocalBackend() override {
    // The join comes before the pipe is closed, since reply callbacks may write to it until the
    // loop has ended.
    host_->RunOnMain([this] { host_->Quit(); });
    thread_.join();
    ::close(wake_read_);
    ::close(wake_write_);
  }

  bool Send(uint64_t tx, Event ev) override {
    auto shared = std::make_shared<Event>(std::move(ev));
    host_->RunOnMain([this, tx, shared] {
      // Progress for an event that asks, exactly as the daemon gives it; it comes from
      // the command's worker and is handed over like the replies.
      RequestContext ctx;
      ctx.stream_items = wire::AttributeIsTrue(shared->attributes, wire::kStreamAttribute);
      if (ctx.stream_items || wire::AttributeIsTrue(shared->attributes, wire::kProgressAttribute)) {
        ctx.progress = std::make_shared<std::function<void(const Progress&)>>(
            [this, tx](const Progress& p) { Post({tx, std::nullopt, p}); });
      }
      ScopedRequest scope(std::move(ctx));
      // The event is handed over, not copied: a big list in it is moved on to the command.
      DispatchEvent(std::move(*shared), *host_,
                    [this, tx](Reply r) { Post({tx, std::move(r), std::nullopt}); });
    });
    return true;
  }
  int poll_fd() const override { return wake_read_; }
  bool Receive(const std::function<void(uint64_t, Reply)>& on_reply, std::string*) override {
    char buf[256];
    while (::read(wake_read_, buf, sizeof buf) > 0) {
    }
    std::deque<Message> got;
    {
      std::lock_guard<std::mutex> lock(mu_);
      got.swap(messages_);
    }
    for (Message& m : got) {
      if (m.reply) on_reply(m.transaction, std::move(*m.reply));
      else if (on_progress) on_progress(m.transaction, *m.progress);
    }
    return true;
  }

 private:
  // A reply or a progress report, in the order they were made.
  struct Message {
    uint64_t transaction;
    std::optional<Reply> reply;
    std::optional<Progress> progress;
  };

  void Post(Message m) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back(std::move(m));
    }
    char b = 1;
    (void)!::write(wake_write_, &b, 1);
  }

  // The context is this thread's default for the host's whole life; the inner braces destroy the
  // host before the context is popped and released.
  void Main() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    {
      GlibHost host;
      // The quit event ends the in-process application's loop only; the client
      // itself ends when its input does.
      host.on_terminate = [] {};
      if (GlibHost::in_process_launch) GlibHost::in_process_launch(host);
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Published only after the launch hook has run, so no event can be sent to the host before
        // that.
        host_ = &host;
      }
      cv_.notify_all();
      host.Run();
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  GlibHost* host_ = nullptr;
  std::deque<Message> messages_;
  int wake_read_ = -1, wake_write_ = -1;
};

}  // namespace

std::unique_ptr<Backend> MakeLocalBackend() { return std::make_unique<LocalBackend>(); }

namespace {

// A connection whose folder and peer have passed the checks, else nothing (*error set when
// a check refused; *connect_errno when nothing listens).
std::unique_ptr<Backend> ConnectChecked(const std::string& socket_path, int* connect_errno,
                                        std::string* error) {
  bool missing = false;
  if (!CheckSocketFolder(DirName(socket_path), &missing, error)) return nullptr;
  int fd;
  *connect_errno = missing ? ENOENT : TryConnect(socket_path, &fd);
  // *error stays untouched here. Callers clear it beforehand and so tell "nothing listens" (empty)
  // from a refused check (text).
  if (*connect_errno != 0) return nullptr;
  if (!CheckPeer(fd, socket_path, error)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketBackend>(fd);
}

}  // namespace

// A null result with an empty *error means that no connection could be made; with text, a check
// refused it.
std::unique_ptr<Backend> ConnectIfRunning(const std::string& socket_path, std::string* error) {
  int e = 0;
  error->clear();
  return ConnectChecked(socket_path, &e, error);
}

std::unique_ptr<Backend> ConnectToDaemon(const std::string& socket_path, bool launch,
                                         std::string* error) {
  int e = 0;
  error->clear();
  if (auto b = ConnectChecked(socket_path, &e, error)) return b;
  // A refused check is final: no launch is tried.
  if (!error->empty()) return nullptr;
  std::string why = std::strerror(e);
  if (!launch) {
    *error = "no Tovrin daemon answers at " + socket_path + " (" + why + ") and --no-launch was given";
    return nullptr;
  }
  // Only a missing socket or folder, or a socket file with no listener, is answered by a launch;
  // other failures, such as a path that is too long, would remain after it.
  if (e != ENOENT && e != ECONNREFUSED) {
    *error = "cannot reach the Tovrin daemon at " + socket_path + ": " + why;
    return nullptr;
  }
  std::string log, launch_error;
  if (!LaunchDaemon(socket_path, &log, &launch_error)) {
    *error = launch_error;
    return nullptr;
  }
  int64_t deadline = NowMs() + 5000;
  int delay_ms = 1;
  for (;;) {
    // Each attempt repeats the folder and peer checks, and a refusal ends the wait. The pauses run
    // 1, 2, 4, 8, 16, then 20 ms, so a quick start is noticed quickly.
    if (auto b = ConnectChecked(socket_path, &e, error)) return b;
    if (!error->empty()) return nullptr;
    if (NowMs() >= deadline) break;
    ::usleep(useconds_t(delay_ms) * 1000);
    delay_ms = std::min(delay_ms * 2, 20);
  }
  *error = "started tovrind, but it did not answer at " + socket_path +
           " within 5 seconds (its log: " + log + ")";
  return nullptr;
}

int PollBriefly(struct pollfd* fds, unsigned long n, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  if (timeout_ms != 0 && CoresToSpare()) {
    const Clock::time_point start = Clock::now();
    Clock::time_point until = start + std::chrono::microseconds(150);
    if (timeout_ms > 0) until = std::min(until, start + std::chrono::milliseconds(timeout_ms));
    do {
      int ready = ::poll(fds, nfds_t(n), 0);
      if (ready != 0) return ready;
    } while (Clock::now() < until);
    if (timeout_ms > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      timeout_ms = std::max(0, timeout_ms - int(spent));
    }
  }
  return ::poll(fds, nfds_t(n), timeout_ms);
}

bool RoundTrip(Backend& b, Event ev, int timeout_ms, Reply* reply, std::string* error,
               bool* timed_out) {
  *timed_out = false;
  constexpr uint64_t kTx = 1;
  if (!b.Send(kTx, std::move(ev))) {
    *error = "the connection to the daemon failed";
    return false;
  }
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  bool done = false;
  while (!done) {
    struct pollfd p {b.poll_fd(), short(POLLIN | (b.wants_write() ? POLLOUT : 0)), 0};
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - NowMs();
      if (left <= 0) {
        *timed_out = true;
        *error = "AppleEvent timed out.";
        return false;
      }
      wait = int(left);
    }
    int n = PollBriefly(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    if ((p.revents & POLLOUT) && !b.Flush()) {
      *error = "the connection to the daemon failed";
      return false;
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      bool alive = b.Receive([&](uint64_t tx, Reply r) {
        if (tx == kTx) {
          *reply = std::move(r);
          done = true;
        }
      }, error);
      if (!alive && !done) return false;
    }
  }
  return true;
}

}  // namespace tovrin::cli
