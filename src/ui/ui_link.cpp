/*
 * Starts a helper process on one end of a socket pair and exchanges framed messages with it over
 * the other. Send files the answer callback in pending_ under a transaction number and queues the
 * bytes; HandleReadable cuts what comes back into payloads, and HandlePayload passes replies to
 * Answer and events to their handlers. Lost resets the link and fails what is pending, so code
 * that may have reached it checks running() or a false result before it touches the socket again.
 * While calling_ is above zero, Deliver puts callbacks on the main loop instead of running them
 * inline.
 */
#include "ui/ui_link.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "scripting/pack.h"
#include "scripting/text.h"
#include "ui/ui_protocol.h"

extern char** environ;

namespace tovrin::ui {
namespace {

// The helper beside this program (the daemon, or a test binary in the build folder),
// else TOVRIN_UI_HELPER, else tovrin-ui on PATH.
std::string HelperPath() {
  // The variable wins when it is set and not empty; the program's own folder is tried next.
  if (const char* p = std::getenv("TOVRIN_UI_HELPER"); p && *p) return p;
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    // readlink adds no terminating zero, so the length comes from n. "/opt/x/daemon" gives
    // "/opt/x/" and then "/opt/x/tovrin-ui".
    std::string self(buf, size_t(n));
    std::string beside = self.substr(0, self.rfind('/') + 1) + "tovrin-ui";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  // A bare name without a slash makes Spawn search PATH.
  return "tovrin-ui";
}

std::vector<std::string> HelperEnvironment(const RequestEnvironment& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // The daemon's own values are dropped first, so no variable appears twice. When the request
    // has no XAUTHORITY the helper gets none, rather than the daemon's, which may belong to
    // another display.
    if (kv.starts_with("DISPLAY=") || kv.starts_with("XAUTHORITY=") || kv.starts_with("GDK_BACKEND=") ||
        kv.starts_with("NO_AT_BRIDGE="))
      continue;
    out.emplace_back(kv);
  }
  out.push_back("DISPLAY=" + env.display);
  if (!env.xauthority.empty()) out.push_back("XAUTHORITY=" + env.xauthority);
  // The helper works with X11 (XRandR, XTest) whatever session it is started from, and
  // has no use for the accessibility bus (whose connection would slow every start).
  out.push_back("GDK_BACKEND=x11");
  out.push_back("NO_AT_BRIDGE=1");
  return out;
}

}  // namespace

Status NoDisplayError(std::string_view reason) {
  return Error(kErrNoDisplay, reason);
}

UiLink& UiLink::Get() {
  static UiLink* link = new UiLink();  // lives as long as the process
  return *link;
}

void UiLink::OnEvent(FourCC kind, EventFn fn) { events_[kind] = std::move(fn); }

// Hooks add up and run in the order they were registered, where OnEvent replaces.
void UiLink::OnStart(std::function<void()> fn) { on_start_.push_back(std::move(fn)); }

Status UiLink::EnsureOnOwnDesktop() {
  RequestEnvironment env = CurrentRequestEnvironment();
  // XAUTHORITY is looked up only when the display is missing too, so a request's display is not
  // paired with the daemon's authority file.
  if (env.display.empty()) {
    if (const char* d = std::getenv("DISPLAY")) env.display = d;
    if (const char* x = std::getenv("XAUTHORITY")) env.xauthority = x;
  }
  return Ensure(env);
}

Status UiLink::Ensure(const RequestEnvironment& env) {
  if (running()) return Status::Ok();
  if (env.display.empty()) return NoDisplayError("DISPLAY is not set");
  std::string error;
  if (!Spawn(env, &error)) return NoDisplayError(error);
  // Spawn has set fd_ by now, so hooks can Send, and an Ensure made inside a hook returns at once
  // instead of starting a second helper.
  for (auto& fn : on_start_) fn();
  return Status::Ok();
}

bool UiLink::Spawn(const RequestEnvironment& env, std::string* error) {
  // The loop of the thread that asks (a test may run several loops, one after another).
  if (context_) g_main_context_unref(context_);
  // This call returns a reference of its own, which the next Spawn releases.
  context_ = g_main_context_ref_thread_default();
  int sv[2];
  // Close-on-exec keeps both ends out of other child processes; the copy that dup2 makes in the
  // helper does not carry the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = std::string("cannot make the helper's socket pair (") + std::strerror(errno) + ")";
    return false;
  }
  int child = sv[1];
  if (child == kHelperFd) {  // dup2 onto itself would keep close-on-exec
    // Asks for a descriptor of 4 or more, so the later dup2 really copies and clears the flag.
    child = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kHelperFd + 1);
    ::close(sv[1]);
  }
  std::vector<std::string> envs = HelperEnvironment(env);
  std::vector<char*> envp;
  // These pointers lead into the strings of envs, which must stay unchanged until the spawn call
  // returns.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = HelperPath();
  char* argv[] = {const_cast<char*>("tovrin-ui"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, child, kHelperFd);
  pid_t pid = -1;
  // Both calls return the error number instead of setting errno, hence strerror(rc) below.
  int rc = path.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, path.c_str(), &fa, nullptr, argv, envp.data())
               : ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  // The daemon must also close its copy of the helper's end: while it stayed open, the helper's
  // exit would not show as end of file on sv[0].
  posix_spawn_file_actions_destroy(&fa);
  ::close(child);
  if (rc != 0) {
    ::close(sv[0]);
    *error = "cannot start the desktop helper " + path + " (" + std::strerror(rc) + ")";
    return false;
  }
  // From here running() is true; it is set only once the process exists.
  fd_ = sv[0];
  pid_ = pid;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Starts afresh, so half a frame from an earlier helper cannot mix with the new stream.
  reader_ = wire::FrameReader(64u << 20);
  out_.clear();
  out_pos_ = 0;
  helper_reason_.clear();
  // Reaps the helper whenever it ends; the socket tells the rest.
  GSource* watch = g_child_watch_source_new(pid);
  // This source is not tied to fd_ and Lost leaves it alone, so a helper that exits after Stop is
  // still reaped.
  g_source_set_callback(watch, G_SOURCE_FUNC(+[](GPid p, gint, gpointer) {
                          g_spawn_close_pid(p);
                        }),
                        nullptr, nullptr);
  g_source_attach(watch, context_);
  g_source_unref(watch);
  // The reference is kept, unlike the watch's, because Lost has to destroy this source.
  read_source_ = g_unix_fd_source_new(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(read_source_, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                          return static_cast<UiLink*>(self)->HandleReadable() ? G_SOURCE_CONTINUE
                                                                               : G_SOURCE_REMOVE;
                        }),
                        this, nullptr);
  g_source_attach(read_source_, context_);
  return true;
}

void UiLink::Send(FourCC kind, Descriptor params, AnswerFn on_answer, unsigned timeout_ms) {
  if (!running()) {
    if (on_answer) Deliver(std::move(on_answer), Reply::Error(NoDisplayError("the desktop helper is not running")));
    return;
  }
  Event ev;
  ev.event_class = kRequestClass;
  ev.event_id = kind;
  ev.params = std::move(params);
  uint64_t tx = 0;
  if (on_answer) {
    // Numbers start at 1, as 0 means that no answer is wanted. CallUntil reads next_tx_ just
    // before Send and relies on this step taking that very number.
    tx = next_tx_++;
    Pending& p = pending_[tx];
    p.fn = std::move(on_answer);
    if (timeout_ms) {
      GSource* t = g_timeout_source_new(timeout_ms);
      struct Ctx {
        UiLink* link;
        uint64_t tx;
      };
      // The timer carries the transaction number, not a pointer to the entry, which may have been
      // erased by then.
      g_source_set_callback(t, [](gpointer c) -> gboolean {
                              auto* x = static_cast<Ctx*>(c);
                              auto it = x->link->pending_.find(x->tx);
                              if (it != x->link->pending_.end()) {
                                // This source is running and ends by its return value, so Answer
                                // must not look for it and destroy it.
                                it->second.timer = 0;
                                x->link->Answer(x->tx, Reply::Error(NoDisplayError("the desktop helper did not answer")));
                              }
                              return G_SOURCE_REMOVE;
                            },
                            new Ctx{this, tx}, [](gpointer c) { delete static_cast<Ctx*>(c); });
      p.timer = g_source_attach(t, context_);
      g_source_unref(t);
    }
  }
  // Comes after the entry is filed: if the write finds the helper gone, Lost can still answer this
  // request.
  Write(wire::EncodeEvent(tx, ev));
}

void UiLink::Request(FourCC kind, Descriptor params, AnswerFn on_answer, unsigned timeout_ms) {
  Status s = Ensure();
  if (!s.ok()) {
    // Runs before Request returns, even during a Call, as it does not pass through Deliver.
    if (on_answer) on_answer(Reply::Error(s));
    return;
  }
  Send(kind, std::move(params), std::move(on_answer), timeout_ms);
}

Reply UiLink::Call(FourCC kind, Descriptor params, unsigned timeout_ms) {
  // CallUntil takes 0 as no limit, so 0 becomes 1 ms here.
  return CallUntil(kind, std::move(params), timeout_ms ? timeout_ms : 1, {});
}

Reply UiLink::CallUntil(FourCC kind, Descriptor params, unsigned timeout_ms, const std::function<bool()>& give_up) {
  Status s = Ensure();
  if (!s.ok()) return Reply::Error(s);
  // Raised before Send, so other callbacks that come up during the wait go to the loop.
  ++calling_;
  uint64_t tx = next_tx_;
  waiting_tx_ = tx;
  waited_.reset();
  // The empty callback only makes Send file an entry; Answer and Lost recognise waiting_tx_ and
  // store the reply in waited_ instead. No timer is needed, as the loop below keeps the deadline.
  Send(kind, std::move(params), [](Reply) {});
  // The clock counts microseconds: 3000 ms adds 3,000,000. Without a timeout the deadline is 0 and
  // each poll lasts at most 100 ms.
  gint64 deadline = timeout_ms ? g_get_monotonic_time() + gint64(timeout_ms) * 1000 : 0;
  bool gave_up = false;
  while (!waited_ && running()) {
    gint64 left = deadline ? (deadline - g_get_monotonic_time()) / 1000 : 100;
    if (left <= 0) break;
    if (give_up && give_up()) {
      gave_up = true;
      break;
    }
    if (give_up && left > 100) left = 100;
    // Writability is asked for only while bytes are queued; otherwise a writable socket would end
    // every poll at once and the loop would spin.
    struct pollfd p = {fd_, short(POLLIN | (out_pos_ < out_.size() ? POLLOUT : 0)), 0};
    int n = ::poll(&p, 1, int(left));
    if (n < 0 && errno != EINTR) break;
    // A timeout or a signal goes round again to check the deadline and give_up.
    if (n <= 0) continue;
    if ((p.revents & POLLOUT) && !FlushSome()) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!HandleReadable()) break;
    }
  }
  waiting_tx_ = 0;
  --calling_;
  if (waited_) {
    Reply r = std::move(*waited_);
    waited_.reset();
    return r;
  }
  // With the entry gone, a reply that comes late is dropped by Answer.
  pending_.erase(tx);
  if (gave_up) return Reply::Error(-128, u"User canceled.");
  if (running()) return Reply::Error(NoDisplayError("the desktop helper did not answer"));
  // Reached when the helper was gone before Send could file the request, for example lost during
  // the start hooks; a later loss fills waited_ through Lost.
  return Reply::Error(NoDisplayError(helper_reason_.empty() ? "the desktop helper ended" : helper_reason_));
}

void UiLink::Stop() {
  // Needed before kill: pid_ is -1 when nothing runs, and kill with -1 signals every process it
  // may.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  Lost("the desktop helper was stopped");
}

void UiLink::Write(std::string bytes) {
  if (!running()) return;
  // Equal positions mean that all was sent, so the buffer is replaced; otherwise the new bytes
  // queue behind the rest to keep the order.
  if (out_pos_ == out_.size()) {
    out_ = std::move(bytes);
    out_pos_ = 0;
  } else {
    out_ += bytes;
  }
  if (!FlushSome()) return;
  SetWriteWatch(out_pos_ < out_.size());
}

bool UiLink::FlushSome() {
  while (out_pos_ < out_.size()) {
    // Without MSG_NOSIGNAL, writing to a helper that has exited would raise SIGPIPE, which by
    // default ends the daemon.
    ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
    if (n > 0) {
      out_pos_ += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: the rest stays queued from out_pos_ on, for the write watch or
    // CallUntil's poll.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Lost("the desktop helper ended");
    return false;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > (1u << 20)) {
    // Erasing moves the remaining bytes, so it waits until over 1,048,576 are sent. With 1,500,000
    // of 2,000,000 sent, 500,000 remain and out_pos_ returns to 0.
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
  return true;
}

void UiLink::SetWriteWatch(bool on) {
  // Repeating the current state does nothing, so callers need not check first.
  if (on == (write_source_ != nullptr)) return;
  if (!on) {
    g_source_destroy(write_source_);
    g_source_unref(write_source_);
    write_source_ = nullptr;
    return;
  }
  write_source_ = g_unix_fd_source_new(fd_, G_IO_OUT);
  g_source_set_callback(write_source_, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                          static_cast<UiLink*>(self)->HandleWritable();
                          return G_SOURCE_CONTINUE;
                        }),
                        this, nullptr);
  g_source_attach(write_source_, context_);
}

bool UiLink::HandleWritable() {
  if (!FlushSome()) return false;
  if (out_pos_ == out_.size()) SetWriteWatch(false);
  return true;
}

bool UiLink::HandleReadable() {
  char buf[65536];
  // Reads until the socket is empty, handling each complete frame as it appears; a partial one
  // waits in reader_ for more bytes.
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      reader_.Feed(buf, size_t(n));
      std::string payload;
      int r;
      while ((r = reader_.Next(&payload)) == 1) {
        HandlePayload(payload);
        // A handler may have called Stop, which closes fd_.
        if (!running()) return false;
      }
      if (r < 0) {
        ::kill(pid_, SIGKILL);
        Lost("the desktop helper sent a malformed message");
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of file or a read error. A reason the helper gave in a kNoDisplay event is preferred to
    // the general text.
    Lost(helper_reason_.empty() ? "the desktop helper ended" : helper_reason_);
    return false;
  }
}

void UiLink::HandlePayload(std::string_view payload) {
  std::string error;
  std::optional<wire::Message> m = wire::DecodePayload(payload, &error);
  // A payload that cannot be decoded is skipped and the link stays up; only a framing error ends
  // it.
  if (!m) return;
  if (m->kind == wire::Kind::kReply) {
    Answer(m->transaction, wire::ReplyFromDescriptor(m->reply));
    return;
  }
  if (m->event.event_class != kEventClass) return;
  FourCC kind = m->event.event_id;
  if (kind == kNoDisplay) {
    const Descriptor* why = m->event.params.Find(code::kDirect);
    helper_reason_ = why && IsTextType(why->type()) ? ToUtf8(DescriptorTextValue(*why)) : "the display cannot be opened";
    return;
  }
  auto it = events_.find(kind);
  if (it == events_.end()) return;
  if (calling_) {
    // Not inside Call: the handler may send requests of its own.
    EventFn fn = it->second;
    // A std::function must be copyable, so the parameters are held by a shared pointer that lives
    // until the handler has run.
    auto params = std::make_shared<Descriptor>(std::move(m->event.params));
    Deliver([fn, params](Reply) { fn(*params); }, Reply());
    return;
  }
  it->second(m->event.params);
}

void UiLink::Answer(uint64_t tx, Reply r) {
  auto it = pending_.find(tx);
  if (it == pending_.end()) return;
  // Taken out before the callback runs, because the callback may send requests that change
  // pending_, and a second reply then finds nothing.
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (p.timer) {
    if (GSource* s = g_main_context_find_source_by_id(context_, p.timer)) g_source_destroy(s);
  }
  if (tx == waiting_tx_) {
    waited_ = std::make_unique<Reply>(std::move(r));
    return;
  }
  Deliver(std::move(p.fn), std::move(r));
}

// Inline when no call is waiting; otherwise an idle source runs fn once, and its destroy notifier
// frees the Later even if it never ran.
void UiLink::Deliver(AnswerFn fn, Reply r) {
  if (!calling_) {
    fn(std::move(r));
    return;
  }
  struct Later {
    AnswerFn fn;
    Reply r;
  };
  GSource* s = g_idle_source_new();
  g_source_set_callback(s, [](gpointer p) -> gboolean {
                          auto* l = static_cast<Later*>(p);
                          l->fn(std::move(l->r));
                          return G_SOURCE_REMOVE;
                        },
                        new Later{std::move(fn), std::move(r)}, [](gpointer p) { delete static_cast<Later*>(p); });
  // A null context, when no helper was ever started and the thread has no default of its own,
  // means the global one.
  g_source_attach(s, context_ ? context_ : g_main_context_get_thread_default());
  g_source_unref(s);
}

void UiLink::Lost(std::string reason) {
  // Makes a second report of the same loss harmless.
  if (!running()) return;
  if (read_source_) {
    g_source_destroy(read_source_);
    g_source_unref(read_source_);
    read_source_ = nullptr;
  }
  // Both sources go before the close, since the descriptor number may be reused at once.
  SetWriteWatch(false);
  ::close(fd_);
  fd_ = -1;
  pid_ = -1;
  out_.clear();
  out_pos_ = 0;
  helper_reason_ = reason;
  // Whatever waited on this helper gets its answer now; nothing is lost silently.
  std::map<uint64_t, Pending> waiting = std::move(pending_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  pending_.clear();
  for (auto& [tx, p] : waiting) {
    if (p.timer) {
      if (GSource* s = g_main_context_find_source_by_id(context_, p.timer)) g_source_destroy(s);
    }
    if (tx == waiting_tx_) {
      // Ends the wait in CallUntil, which returns this error as its reply.
      waited_ = std::make_unique<Reply>(Reply::Error(NoDisplayError(reason)));
      continue;
    }
    // Through the loop: the caller of whatever noticed the loss may be mid-way.
    ++calling_;
    Deliver(std::move(p.fn), Reply::Error(NoDisplayError(reason)));
    --calling_;
  }
}

}  // namespace tovrin::ui
