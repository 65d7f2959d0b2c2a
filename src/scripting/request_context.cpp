/*
 * Keeps one request context per thread: a ScopedRequest swaps its own in and puts the previous one
 * back on destruction, and the query and report functions read whatever is current on the calling
 * thread.
 */
#include "scripting/request_context.h"

#include <chrono>

namespace tovrin {
namespace {

std::atomic<uint64_t> g_next_origin{1};

RequestContext& Current() {
  thread_local RequestContext ctx;
  return ctx;
}

// When this thread last sent a report (reports of one request come from one thread).
int64_t& LastReportMs() {
  thread_local int64_t last = 0;
  return last;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WorkOrigin::WorkOrigin() : id_(g_next_origin.fetch_add(1)) {}

const RequestContext& CurrentRequest() { return Current(); }

ScopedRequest::ScopedRequest(RequestContext ctx) : saved_(std::move(Current())) {
  Current() = std::move(ctx);
  // Forgets the previous request's last send, so that it does not hold back this one's first
  // report.
  LastReportMs() = 0;
}

ScopedRequest::~ScopedRequest() { Current() = std::move(saved_); }

bool CancelRequested() {
  const RequestContext& c = Current();
  return c.origin && c.origin->cancelled();
}

bool WantsProgress() { return bool(Current().progress); }

bool WantsStreamedItems() { return Current().progress && Current().stream_items; }

bool ReportProgress(const Progress& p, bool force) {
  const RequestContext& c = Current();
  if (!c.progress) return false;
  int64_t now = NowMs();
  // With a report sent at 5000, one at 5060 is dropped and one at 5100 goes out.
  if (!force && now - LastReportMs() < 100) return false;
  // Forced reports restart the interval too.
  LastReportMs() = now;
  (*c.progress)(p);
  return true;
}

}  // namespace tovrin
