#include "daemon/connection.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "daemon/server.h"
#include "scripting/dispatch.h"
#include "scripting/main_thread_hold.h"
#include "scripting/request_env.h"

namespace tovrin::daemon {
namespace {

// Sends data[*off, size) without blocking, advancing *off past what the socket took;
// stops early when the socket is full. false: the peer is gone (or the socket broke).
bool SendSome(int fd, const char* data, size_t size, size_t* off) {
  while (*off < size) {
    ssize_t n = ::send(fd, data + *off, size - *off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

constexpr size_t kReadChunk = 64 * 1024;
// Reads per wake-up, so that one busy peer cannot starve the others.
constexpr int kReadRounds = 16;
// Payloads at least this long are decoded on a worker, so that decoding them does not
// hold up the other connections.
constexpr size_t kDecodeOffMainBytes = 1u << 20;
// Replies from this size on are followed by handing freed memory back: many of them in a
// row leave the heap as fragmented as one very large one.
constexpr size_t kLargeReplyBytes = 256u << 10;
// Results from this size on are encoded a part of this size at a time as the socket takes
// them.
constexpr size_t kStreamReplyFrom = size_t(4) << 20, kStreamReplyPart = size_t(1) << 20;
// Kind (1 byte) and transaction id (8 bytes) follow the 4-byte length.
constexpr size_t kHeaderBytes = 13;

void DestroySource(GSource*& s) {
  if (!s) return;
  g_source_destroy(s);
  g_source_unref(s);
  s = nullptr;
}

}  // namespace

std::string OversizedMessageText(uint32_t limit) {
  return "The message is longer than the limit of " + std::to_string(limit) + " bytes.";
}

Connection::Connection(Server& server, GlibHost& host, int fd, uint32_t max_message)
    : server_(server), host_(host), max_message_(max_message),
      reader_(std::make_unique<wire::FrameReader>(max_message)),
      fd_(fd) {}

Connection::~Connection() {
  DestroySource(read_source_);
  DestroySource(write_source_);
  DestroySource(hangup_source_);
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Start() {
  AttachReadSource();
  hangup_source_ = g_unix_fd_source_new(fd_, GIOCondition(G_IO_HUP | G_IO_ERR));
  g_source_set_callback(hangup_source_, G_SOURCE_FUNC(OnHangUpThunk), this, nullptr);
  // Below the reading source, so that what the peer sent before it went is read first.
  g_source_set_priority(hangup_source_, G_PRIORITY_DEFAULT + 1);
  g_source_attach(hangup_source_, host_.context());
}

gboolean Connection::OnHangUpThunk(gint, GIOCondition, gpointer self) {
  auto* c = static_cast<Connection*>(self);
  std::shared_ptr<Connection> keep = c->shared_from_this();
  c->Close();  // destroys this source too
  return G_SOURCE_REMOVE;
}

void Connection::CancelWork() {
  if (origin_->cancelled()) return;
  origin_->Cancel();
  host_.pool().DropGroup(origin_->id(), kCancelledError, kCancelledMessage);
}

void Connection::AttachReadSource() {
  if (read_source_ || fd_ < 0 || reading_stopped_ || paused_ || decoding_) return;
  read_source_ = g_unix_fd_source_new(fd_, G_IO_IN);
  g_source_set_callback(read_source_, G_SOURCE_FUNC(OnReadableThunk), this, nullptr);
  // Without this GLib blocks the source while it runs, removing and re-adding its
  // descriptor and waking the loop twice on every dispatch.
  g_source_set_can_recurse(read_source_, TRUE);
  g_source_attach(read_source_, host_.context());
}

void Connection::DetachReadSource() { DestroySource(read_source_); }

gboolean Connection::OnReadableThunk(gint, GIOCondition, gpointer self) {
  return static_cast<Connection*>(self)->OnReadable();
}

gboolean Connection::OnWritableThunk(gint, GIOCondition, gpointer self) {
  return static_cast<Connection*>(self)->OnWritable();
}

gboolean Connection::OnReadable() {
  // Closing may drop the server's reference while this runs.
  std::shared_ptr<Connection> self = shared_from_this();
  char buf[kReadChunk];
  for (int round = 0; round < kReadRounds; ++round) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      Feed(buf, size_t(n));
      if (!read_source_) return G_SOURCE_REMOVE;  // stopped or paused while feeding
      if (size_t(n) < sizeof buf) break;          // drained; spare the EAGAIN call
      continue;
    }
    if (n == 0) {
      // End of stream. A partial frame is a torn message; otherwise the peer may still
      // read: replies of running commands are written before the connection closes.
      if (reader_->buffered() > 0) {
        uint64_t t = 0;
        bool have = HeaderTransaction(&t);
        ProtocolError(kMalformedMessageText, have, t);
      } else {
        reading_stopped_ = true;
        DetachReadSource();
        Update();
      }
      return G_SOURCE_REMOVE;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // ECONNRESET and the like: the peer is gone, and so is everything for it.
    Close();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void Connection::TrackFrames(const char* p, size_t n) {
  // Follows frame boundaries independently of the reader, keeping the first bytes of
  // the frame in progress; stops at an oversized frame once its header is in.
  while (n > 0) {
    if (oversized_ && header_len_ >= kHeaderBytes) return;
    size_t want = !len_known_ ? 4 : size_t(std::min<uint64_t>(kHeaderBytes, frame_size_));
    if (header_len_ < want) {
      size_t take = std::min(want - header_len_, n);
      std::memcpy(header_ + header_len_, p, take);
      header_len_ += take;
      seen_ += take;
      p += take;
      n -= take;
      if (!len_known_ && header_len_ == 4) {
        uint32_t len;
        std::memcpy(&len, header_, 4);
        frame_size_ = 4 + uint64_t(len);
        len_known_ = true;
        if (len > max_message_) oversized_ = true;
      }
    } else {
      size_t skip = size_t(std::min<uint64_t>(frame_size_ - seen_, n));
      seen_ += skip;
      p += skip;
      n -= skip;
    }
    if (len_known_ && !oversized_ && seen_ == frame_size_) {
      header_len_ = 0;
      seen_ = 0;
      len_known_ = false;
    }
  }
}

bool Connection::HeaderTransaction(uint64_t* transaction) const {
  if (!len_known_ || frame_size_ < kHeaderBytes || header_len_ < kHeaderBytes) return false;
  std::memcpy(transaction, header_ + 5, 8);
  return true;
}

void Connection::Feed(const char* data, size_t n) {
  TrackFrames(data, n);
  reader_->Feed(data, n);
  ProcessFrames();
}

bool Connection::OverLimit() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ >= kMaxRunningPerConnection || out_.size() - out_pos_ >= kMaxBufferedOutput ||
         !queued_.empty();
}

bool Connection::PauseIfOverLimit() {
  // One critical section with the check, so that a replier either sees the pause (and
  // asks the main thread to resume) or made its change before the check saw the count.
  std::lock_guard<std::mutex> lock(mu_);
  if (running_ < kMaxRunningPerConnection && out_.size() - out_pos_ < kMaxBufferedOutput &&
      queued_.empty())
    return false;
  paused_ = true;
  return true;
}

void Connection::ProcessFrames() {
  std::string payload;
  while (!reading_stopped_ && !decoding_) {
    if (PauseIfOverLimit()) {
      // Flow control: wait until replies are answered and read before taking more.
      DetachReadSource();
      return;
    }
    int r = reader_->Next(&payload);
    if (r == 0) return;
    if (r < 0) {
      uint64_t t = 0;
      bool have = HeaderTransaction(&t);
      ProtocolError(OversizedMessageText(max_message_), have, t);
      return;
    }
    if (payload.size() >= kDecodeOffMainBytes) {
      // Give the reader's buffer back while the connection lives on (only when no bytes
      // of a later frame wait in it).
      if (reader_->buffered() == 0) reader_ = std::make_unique<wire::FrameReader>(max_message_);
      server_.NoteLargeMessage();
      had_large_message_ = true;
      DecodeInBackground(std::move(payload));
      return;
    }
    std::string error;
    std::optional<wire::Message> m = wire::DecodePayload(payload, &error);
    DispatchDecoded(m, payload.size() >= 9, PayloadTransaction(payload));
  }
}

uint64_t Connection::PayloadTransaction(const std::string& payload) {
  uint64_t t = 0;
  if (payload.size() >= 9) std::memcpy(&t, payload.data() + 1, 8);
  return t;
}

void Connection::DispatchDecoded(std::optional<wire::Message>& m, bool have_transaction,
                                 uint64_t transaction) {
  if (!m || m->kind != wire::Kind::kEvent) {
    ProtocolError(kMalformedMessageText, have_transaction, transaction);
    return;
  }
  Dispatch(m->transaction, std::move(m->event));
}

void Connection::DecodeInBackground(std::string payload) {
  // Nothing after this frame is dispatched before it, so the order of events holds.
  decoding_ = true;
  DetachReadSource();
  {
    // Counted as running, so that a shutdown waits for it.
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  std::shared_ptr<Connection> self = shared_from_this();
  auto bytes = std::make_shared<std::string>(std::move(payload));
  BackgroundWork work;
  work.group = origin_->id();
  work.run = [self, bytes] {
    bool have = bytes->size() >= 9;
    uint64_t t = PayloadTransaction(*bytes);
    // The payload is taken over: the event's texts are parts of it, not copies.
    std::string error;
    auto m = std::make_shared<std::optional<wire::Message>>(wire::DecodePayload(std::move(*bytes), &error));
    bytes->clear();
    bytes->shrink_to_fit();
    self->host_.RunOnMain([self, m, have, t] { self->FinishDecode(*m, have, t); });
  };
  // Never decoded (the peer went away, or no thread could be had): the connection
  // takes up its reading again, or closes.
  work.drop = [self, bytes](int number, std::string message) {
    bool have = bytes->size() >= 9;
    uint64_t t = PayloadTransaction(*bytes);
    self->host_.RunOnMain([self, have, t, number, message] {
      self->decoding_ = false;
      {
        std::lock_guard<std::mutex> lock(self->mu_);
        --self->running_;
        if (self->fd_ < 0) return;
      }
      if (have) self->Enqueue(wire::EncodeReply(t, Reply::Error(number, FromUtf8(message))), false);
      self->ProtocolError("", false, 0);
    });
  };
  host_.RunInBackground(std::move(work));
}

void Connection::FinishDecode(std::optional<wire::Message>& m, bool have_transaction,
                              uint64_t transaction) {
  decoding_ = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    if (fd_ < 0) return;  // closed meanwhile
  }
  DispatchDecoded(m, have_transaction, transaction);
  ProcessFrames();  // the frames that arrived behind it
  AttachReadSource();
  Update();
}

void Connection::Dispatch(uint64_t transaction, Event&& ev) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  std::shared_ptr<Connection> self = shared_from_this();
  if (MainThreadHold::Held()) {
    // A hosted script holds the main thread: the request waits (counted as running, so
    // a shutdown waits for it too) and is taken when the script ends.
    if (ev.event_class == event::kAppSuite && ev.event_id == event::kQuit)
      MainThreadHold::NoteQuitRequested();
    auto held = std::make_shared<Event>(std::move(ev));
    MainThreadHold::DeferIfHeld([self, transaction, held] { self->DispatchNow(transaction, std::move(*held)); });
    return;
  }
  DispatchNow(transaction, std::move(ev));
}

void Connection::DispatchNow(uint64_t transaction, Event&& ev) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Connection> self = shared_from_this();
  // A command that waits for its client (a modifier wait) asks whether it hung up.
  ScopedClientGoneTest gone([weak = std::weak_ptr<Connection>(self)] {
    std::shared_ptr<Connection> c = weak.lock();
    return !c || c->PeerGone();
  });
  RequestContext ctx;
  ctx.origin = origin_;
  ctx.stream_items = wire::AttributeIsTrue(ev.attributes, wire::kStreamAttribute);
  if (ctx.stream_items || wire::AttributeIsTrue(ev.attributes, wire::kProgressAttribute)) {
    ctx.progress = std::make_shared<std::function<void(const Progress&)>>(
        [self, transaction, answered](const Progress& p) {
          if (!answered->load()) self->Enqueue(wire::EncodeProgress(transaction, p), /*answers_command=*/false);
        });
  }
  ScopedRequest scope(std::move(ctx));
  try {
    DispatchEvent(std::move(ev), host_, [self, transaction, answered](Reply r) {
      if (answered->exchange(true)) return;
      self->SendReply(transaction, std::move(r));
    });
  } catch (const std::exception& e) {
    // No exception may take the daemon down; the caller gets an error instead.
    if (!answered->exchange(true))
      SendReply(transaction, Reply::Error(-2700, FromUtf8(std::string("Internal error: ") + e.what())));
  }
}

void Connection::ProtocolError(const std::string& message, bool have_transaction,
                               uint64_t transaction) {
  reading_stopped_ = true;
  paused_ = false;
  DetachReadSource();
  if (have_transaction) {
    Enqueue(wire::EncodeReply(transaction, Reply::Error(kMalformedMessageError, FromUtf8(message))),
            /*answers_command=*/false);
  }
  Update();
}

void Connection::SendReply(uint64_t transaction, Reply reply) {
  // A large result is encoded a part at a time as the socket takes it, never whole
  // into a frame beside itself.
  if (!reply.is_error() && reply.result && wire::EncodedSize(*reply.result) >= kStreamReplyFrom) {
    Queued item;
    item.encoder = std::make_unique<wire::ReplyEncoder>(transaction, std::move(reply));
    Enqueue(std::move(item), /*answers_command=*/true);
    return;
  }
  std::string frame = wire::EncodeReply(transaction, reply);
  if (frame.size() >= kLargeReplyBytes) {
    std::shared_ptr<Connection> self = shared_from_this();
    host_.RunOnMain([self] { self->server_.NoteLargeReply(); });
  }
  Enqueue(std::move(frame), /*answers_command=*/true);
}

void Connection::Enqueue(std::string frame, bool answers_command) {
  Queued item;
  item.frame = std::move(frame);
  Enqueue(std::move(item), answers_command);
}

void Connection::Enqueue(Queued item, bool answers_command) {
  bool post = false;
  std::vector<std::unique_ptr<wire::ReplyEncoder>> finished;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (answers_command) --running_;
    if (fd_ < 0) return;  // closed: the reply has nobody to go to
    if (!broken_) {
      if (sending_) {
        // Another thread is writing: it writes this after what it has.
        if (item.encoder)
          queued_.push_back(std::move(item));
        else
          pending_.append(item.frame);
      } else if (item.encoder || !queued_.empty()) {
        // Made and written as the socket takes it, after what waits before it; from this
        // thread as far as the socket takes it now.
        const bool first = !OutputPendingLocked();
        queued_.push_back(std::move(item));
        if (first) FlushLocked(&finished);
      } else if (out_pos_ == out_.size()) {
        // Nothing queued before it: write at once, from this thread.
        SendNowLocked(lock, std::move(item.frame), &finished);
      } else {
        out_.append(item.frame);
      }
    }
    // What only the main thread can do: watch for writability, close, resume reading.
    // (While another thread writes, it sees to that when it is done.)
    bool waiting = !sending_ && OutputPendingLocked() && !watch_requested_;
    if (waiting) watch_requested_ = true;
    post = waiting || broken_ || paused_ || (reading_stopped_ && running_ == 0);
    if (post && update_posted_) post = false;
    if (post) update_posted_ = true;
  }
  if (!finished.empty()) {
    finished.clear();  // the results they held are freed here
    std::shared_ptr<Connection> self = shared_from_this();
    host_.RunOnMain([self] { self->server_.NoteLargeReply(); });
  }
  if (post) PostUpdate();
}

void Connection::SendNowLocked(std::unique_lock<std::mutex>& lock, std::string frame,
                               std::vector<std::unique_ptr<wire::ReplyEncoder>>* finished) {
  sending_ = true;
  std::string batch = std::move(frame);
  for (;;) {
    const int fd = fd_;  // Close() waits for this write to end before it closes fd_
    lock.unlock();
    size_t off = 0;
    const bool ok = SendSome(fd, batch.data(), batch.size(), &off);
    lock.lock();
    if (!ok) {
      broken_ = true;
      pending_.clear();
      break;
    }
    if (off < batch.size()) {
      // The socket is full: the rest waits in the frame itself (a large reply is not
      // copied again), and what came meanwhile after it, for the write watch.
      out_ = std::move(batch);
      out_pos_ = off;
      if (!pending_.empty()) {
        Queued later;
        later.frame = std::move(pending_);
        pending_.clear();
        queued_.push_front(std::move(later));
      }
      break;
    }
    if (pending_.empty()) break;
    batch.swap(pending_);
    pending_.clear();
  }
  sending_ = false;
  // Replies written a part at a time that came meanwhile go now, as far as the socket
  // takes them.
  if (!broken_ && !queued_.empty() && out_pos_ == out_.size()) FlushLocked(finished);
  sent_cv_.notify_all();
}

void Connection::PostUpdate() {
  std::shared_ptr<Connection> self = shared_from_this();
  host_.RunOnMain([self] { self->Update(); });
}

bool Connection::FlushLocked(std::vector<std::unique_ptr<wire::ReplyEncoder>>* finished) {
  for (;;) {
    if (!SendSome(fd_, out_.data(), out_.size(), &out_pos_)) {
      broken_ = true;
      return false;
    }
    if (out_pos_ < out_.size() || queued_.empty()) break;
    // The socket took everything made so far: the next part, or the next frame.
    Queued& next = queued_.front();
    if (next.encoder) {
      out_.clear();
      out_pos_ = 0;
      if (!next.encoder->Next(kStreamReplyPart, &out_)) {
        finished->push_back(std::move(next.encoder));
        queued_.pop_front();
      }
    } else {
      out_ = std::move(next.frame);
      out_pos_ = 0;
      queued_.pop_front();
    }
  }
  if (out_pos_ == out_.size()) {
    // Give back the memory of a large reply once it is written.
    if (out_.capacity() > (1u << 20) && queued_.empty())
      std::string().swap(out_);
    else
      out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > (1u << 20) && out_pos_ * 2 > out_.size()) {
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
  return true;
}

gboolean Connection::OnWritable() {
  std::shared_ptr<Connection> self = shared_from_this();
  bool ok, empty;
  std::vector<std::unique_ptr<wire::ReplyEncoder>> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A worker writing now sees to what is left when it is done.
    if (sending_) return G_SOURCE_CONTINUE;
    ok = FlushLocked(&finished);
    empty = !OutputPendingLocked();
    if (empty) watch_requested_ = false;
  }
  if (!finished.empty()) {
    finished.clear();  // the results they held are freed here
    server_.NoteLargeReply();
  }
  if (!ok) {
    Close();
    return G_SOURCE_REMOVE;
  }
  if (!empty) return G_SOURCE_CONTINUE;
  DestroySource(write_source_);
  Update();
  return G_SOURCE_REMOVE;
}

void Connection::Update() {
  std::shared_ptr<Connection> self = shared_from_this();
  bool broken, pending_output, idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    update_posted_ = false;
    if (fd_ < 0) return;
    broken = broken_;
    pending_output = OutputPendingLocked();
    idle = running_ == 0 && !OutputLeftLocked();
  }
  if (broken) {
    Close();
    return;
  }
  if (pending_output && !write_source_) {
    write_source_ = g_unix_fd_source_new(fd_, G_IO_OUT);
    g_source_set_callback(write_source_, G_SOURCE_FUNC(OnWritableThunk), this, nullptr);
    g_source_set_can_recurse(write_source_, TRUE);  // see AttachReadSource
    g_source_attach(write_source_, host_.context());
  }
  if (paused_ && !reading_stopped_ && !OverLimit()) {
    paused_ = false;
    ProcessFrames();  // frames already read come first
    AttachReadSource();
    if (closed()) return;
    std::lock_guard<std::mutex> lock(mu_);
    idle = running_ == 0 && !OutputLeftLocked();
  }
  if (reading_stopped_) {
    if (idle)
      Close();
    else
      server_.ConnectionChanged();
  }
}

void Connection::StopReading() {
  std::shared_ptr<Connection> self = shared_from_this();
  reading_stopped_ = true;
  paused_ = false;
  DetachReadSource();
  Update();
}

void Connection::Close() {
  std::shared_ptr<Connection> self = shared_from_this();
  DestroySource(read_source_);
  DestroySource(write_source_);
  DestroySource(hangup_source_);
  reading_stopped_ = true;
  paused_ = false;
  // Nobody is left to answer: what still runs or waits for this peer stops.
  CancelWork();
  std::deque<Queued> unsent;
  {
    // Under the lock, and once no worker writes, so that no worker can write to a
    // descriptor number that is being reused.
    std::unique_lock<std::mutex> lock(mu_);
    sent_cv_.wait(lock, [&] { return !sending_; });
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::string().swap(out_);
    std::string().swap(pending_);
    out_pos_ = 0;
    unsent.swap(queued_);
  }
  for (const Queued& q : unsent)
    if (q.encoder) {
      server_.NoteLargeReply();
      break;
    }
  unsent.clear();
  if (had_large_message_) server_.NoteLargeMessage();
  server_.Forget(this);
}

bool Connection::PeerGone() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0 || broken_) return true;
  // The peer's end closed entirely (a client that ended, or was interrupted); a client
  // that only shut down its sending side still waits for its answers.
  pollfd p{.fd = fd_, .events = 0, .revents = 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

bool Connection::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fd_ < 0;
}

bool Connection::idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ == 0 && !OutputLeftLocked();
}

int Connection::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

}  // namespace tovrin::daemon

