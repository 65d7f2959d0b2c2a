#pragma once
// Who a command works for: the peer's work origin (its fair turn in the worker pool and
// its cancellation when the peer goes away) and where progress reports go. The
// dispatcher makes a request's context current on the main thread; the command frame
// keeps it and makes it current again on the worker that runs the command's work, so
// the loops of long work ask CancelRequested() and call ReportProgress() without any
// plumbing through their arguments.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scripting/descriptor.h"

namespace tovrin {

// One per client connection (or in-process client).
class WorkOrigin {
 public:
  WorkOrigin();
  uint64_t id() const { return id_; }
  // The peer is gone: everything still running for it should stop.
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  uint64_t id_;
  std::atomic<bool> cancelled_{false};
};

// What a long command reports as it goes.
struct Progress {
  enum class Unit : uint8_t { kItems, kBytes };
  Unit unit = Unit::kItems;
  int64_t done = 0;
  int64_t total = -1;  // -1: not known
  // Items of the result found since the last report, for a requester that asked for them
  // to be streamed (WantsStreamedItems); the result then holds only the items no report
  // carried.
  std::vector<Descriptor> found;
};

struct RequestContext {
  std::shared_ptr<WorkOrigin> origin;  // null: nobody to cancel for (tests, in-process)
  // Null when the requester did not ask for progress. Any thread; never blocks.
  std::shared_ptr<std::function<void(const Progress&)>> progress;
  // The requester takes the items of a list result as they are found (with progress set).
  bool stream_items = false;
};

// The context of the request being dispatched (main thread) or of the work running on
// this thread (worker); an empty one elsewhere.
const RequestContext& CurrentRequest();

// Makes ctx current on this thread for its lifetime; nests.
class ScopedRequest {
 public:
  explicit ScopedRequest(RequestContext ctx);
  ~ScopedRequest();
  ScopedRequest(const ScopedRequest&) = delete;
  ScopedRequest& operator=(const ScopedRequest&) = delete;

 private:
  RequestContext saved_;
};

// True when the current request's peer has gone away (or a test asked for it): long
// loops check it and stop, leaving nothing of their work behind.
bool CancelRequested();
inline constexpr int kCancelledError = -128;
inline constexpr const char* kCancelledMessage = "User canceled.";

// For the innermost steps of long work (a sort's comparisons): CancelRequested(), asked
// on each thread once every 256 calls.
inline bool CancelRequestedSometimes() {
  thread_local unsigned tick = 0;
  return (++tick & 255) == 0 && CancelRequested();
}

// Thrown from inside a loop that cannot otherwise be left early (a comparison in the
// middle of a sort): the command's queued work answers -128. Helpers that run parts of
// the work on threads of their own carry the request's context there (ScopedRequest)
// and hand this exception back to the calling thread.
// (A std::exception, so that a frame that catches only those still answers for it.)
struct WorkCancelled : std::exception {
  const char* what() const noexcept override { return kCancelledMessage; }
};

// Whether anyone listens for the current request's progress.
bool WantsProgress();
// Whether the current request's list result may be streamed in its progress reports.
bool WantsStreamedItems();
// Sends a progress report for the current request, at most every 100 ms unless force
// (the first and the last reports go through; reports between are dropped). True when
// the report was sent: a caller streaming found items keeps them until then.
bool ReportProgress(const Progress& p, bool force = false);

}  // namespace tovrin
