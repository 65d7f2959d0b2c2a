#pragma once
// One client connection: frames in, events dispatched on the main thread, replies out
// from whichever thread answers, matched by transaction id.
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/glib_host.h"
#include "scripting/command.h"
#include "scripting/request_context.h"
#include "scripting/wire.h"

namespace tovrin::daemon {

class Server;

// Protocol errors the daemon answers before it closes a connection (docs/protocol.md).
inline constexpr int kMalformedMessageError = -1702;
inline constexpr const char* kMalformedMessageText = "The message is not a well-formed event.";
std::string OversizedMessageText(uint32_t limit);

// Flow control, so that one client cannot make the daemon hold unbounded memory or
// threads: reading from a connection pauses while this many of its commands are
// running, or while this much of its output waits for the peer to read it.
inline constexpr int kMaxRunningPerConnection = 256;
inline constexpr size_t kMaxBufferedOutput = 4u << 20;

// Owned by the Server (shared ownership: every running command's reply function holds
// the connection too, so a peer that goes away with replies pending is harmless; those
// replies are dropped).
//
// Threads: everything runs on the main thread except SendReply, which may be called from
// any thread and never blocks. State shared with other threads is guarded by mu_.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, GlibHost& host, int fd, uint32_t max_message);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // The peer is gone: its queued work is dropped and its running work told to stop.
  void CancelWork();
  // No more commands from this peer (daemon shutdown); running ones still answer.
  void StopReading();
  // Writes one reply now if the socket takes it, else buffers it for the main loop.
  void SendReply(uint64_t transaction, Reply reply);
  // Closes the socket at once, dropping unwritten output.
  void Close();

  bool closed() const;
  // Whether the client can no longer receive anything (its end of the socket closed).
  bool PeerGone() const;
  // No command running and nothing left to write.
  bool idle() const;
  int running() const;

 private:
  static gboolean OnReadableThunk(gint fd, GIOCondition cond, gpointer self);
  static gboolean OnWritableThunk(gint fd, GIOCondition cond, gpointer self);
  static gboolean OnHangUpThunk(gint fd, GIOCondition cond, gpointer self);
  gboolean OnReadable();
  gboolean OnWritable();

  void Feed(const char* data, size_t n);
  // Dispatches the whole frames read so far, until flow control pauses the connection.
  void ProcessFrames();
  void Dispatch(uint64_t transaction, Event&& ev);
  // Dispatch, once no hosted script holds the main thread.
  void DispatchNow(uint64_t transaction, Event&& ev);
  // A decoded payload: dispatched when it is an event, else answered as malformed.
  void DispatchDecoded(std::optional<wire::Message>& m, bool have_transaction,
                       uint64_t transaction);
  // Large payloads are decoded on a worker; the connection dispatches nothing else
  // until FinishDecode (main thread) has dispatched this one.
  void DecodeInBackground(std::string payload);
  void FinishDecode(std::optional<wire::Message>& m, bool have_transaction,
                    uint64_t transaction);
  static uint64_t PayloadTransaction(const std::string& payload);
  // Answers a malformed message (when its transaction id was readable) and stops
  // reading; the connection closes once its running commands have answered.
  void ProtocolError(const std::string& message, bool have_transaction, uint64_t transaction);
  void TrackFrames(const char* p, size_t n);
  bool HeaderTransaction(uint64_t* transaction) const;
  // Output waiting behind the frame being written: a whole frame, or one made a part at
  // a time as the socket takes it.
  struct Queued {
    std::string frame;
    std::unique_ptr<wire::ReplyEncoder> encoder;
  };
  // Any thread: queues one encoded frame (writing it at once when nothing is queued).
  void Enqueue(std::string frame, bool answers_command);
  void Enqueue(Queued item, bool answers_command);
  // REQUIRES: mu_ held. Whether anything is left to write.
  bool OutputPendingLocked() const { return out_pos_ < out_.size() || !queued_.empty(); }
  // REQUIRES: mu_ held. The same, counting what a thread is writing outside the lock.
  bool OutputLeftLocked() const { return OutputPendingLocked() || sending_ || !pending_.empty(); }
  // REQUIRES: mu_ held (by lock), nothing pending. Writes frame, then what other threads
  // queued in pending_ meanwhile, outside the lock: replies that finish together go out
  // in one send (each send wakes the client's reader, and the lock was held across it).
  void SendNowLocked(std::unique_lock<std::mutex>& lock, std::string frame,
                     std::vector<std::unique_ptr<wire::ReplyEncoder>>* finished);
  bool OverLimit() const;
  // Sets paused_ when over a flow-control limit; true then.
  bool PauseIfOverLimit();

  // Main thread: acts on what replies changed (write watch, closing, resuming reads).
  void Update();
  void PostUpdate();
  void AttachReadSource();
  void DetachReadSource();
  // REQUIRES: mu_ held. Writes as much buffered output as the socket takes; false when
  // the peer is gone.
  // Encoders that made their last part are moved to *finished, to be freed without the
  // lock.
  bool FlushLocked(std::vector<std::unique_ptr<wire::ReplyEncoder>>* finished);

  Server& server_;
  GlibHost& host_;
  const uint32_t max_message_;

  // ---- main thread only
  // Replaced after a large message: the reader keeps the capacity of the largest
  // message it held, and move-assigning a reader keeps the old buffer too.
  std::unique_ptr<wire::FrameReader> reader_;
  GSource* read_source_ = nullptr;
  GSource* write_source_ = nullptr;
  // Watches for the peer closing its end entirely (POLLHUP), which a peer that only
  // shut down its sending side never causes; then the work done for it stops.
  GSource* hangup_source_ = nullptr;
  const std::shared_ptr<WorkOrigin> origin_ = std::make_shared<WorkOrigin>();
  // The first bytes of the frame being received, for the transaction id of a frame
  // that turns out to be oversized or torn.
  char header_[13];
  size_t header_len_ = 0;
  uint64_t seen_ = 0;        // bytes of the current frame received
  uint64_t frame_size_ = 0;  // its length prefix + 4, once known
  bool len_known_ = false;
  bool oversized_ = false;
  bool decoding_ = false;  // a large payload is being decoded on a worker
  bool had_large_message_ = false;

  // ---- written on the main thread, read by repliers
  std::atomic<bool> reading_stopped_{false};  // EOF, protocol error or shutdown: final
  std::atomic<bool> paused_{false};           // flow control: reading resumes later

  // ---- shared, under mu_
  mutable std::mutex mu_;
  int fd_;
  std::string out_;          // unwritten output
  size_t out_pos_ = 0;       // bytes of out_ already written
  std::deque<Queued> queued_;  // output after out_, in order
  int running_ = 0;          // commands dispatched and not yet answered
  bool broken_ = false;      // the peer is gone; output is dropped
  bool watch_requested_ = false;
  bool update_posted_ = false;
  // A thread writes outside the lock (SendNowLocked): nobody else writes, Close() waits
  // for it (sent_cv_) before closing fd_, and other replies wait in pending_ for it.
  bool sending_ = false;
  std::string pending_;
  std::condition_variable sent_cv_;
};

}  // namespace tovrin::daemon
