/*
 * Ties a GLib main context, a main loop and a worker pool into one host, with the constructing
 * thread as its main thread. Main-thread closures and timers are moved into heap boxes and
 * attached to the context as sources; GLib runs them while the loop, IterateMain or RunUntil turns
 * the context, and frees each box with its source. Termination takes the same queue, so the loop
 * is stopped by a callback on the main thread. An optional poll function trades some processor
 * time for quicker wake-ups after input.
 */
#include "app/glib_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "scripting/dictionary.h"
#include "scripting/hardware_threads.h"

namespace tovrin {
namespace {

struct Call {
  std::function<void()> fn;
};

gboolean RunCall(gpointer p) {
  static_cast<Call*>(p)->fn();
  return G_SOURCE_REMOVE;
}

// Installed as the source's destroy notification, so the closure is freed whether it ran or its
// source was removed first.
void FreeCall(gpointer p) { delete static_cast<Call*>(p); }

struct Timer {
  std::function<bool()> fn;
};

// The closure's result decides the timer's fate: true keeps it repeating at the same interval,
// false removes it.
gboolean RunTimer(gpointer p) { return static_cast<Timer*>(p)->fn() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

void FreeTimer(gpointer p) { delete static_cast<Timer*>(p); }

// After a poll that found input, later polls first look again without sleeping for this
// long: longer than a client takes between an answer and its next request.
constexpr auto kPollWithoutSleeping = std::chrono::microseconds(150);
// Starts at the clock's epoch, long past, so nothing spins before the first input.
std::chrono::steady_clock::time_point last_input;

// Example: input was seen at 0 µs and the next poll begins at 40 µs with a 100 ms timeout. It
// looks without sleeping until 150 µs, then sleeps in g_poll for the rest. A negative timeout
// means no limit and reaches g_poll unchanged.
gint PollAfterInput(GPollFD* fds, guint n, gint timeout_ms) {
  using Clock = std::chrono::steady_clock;
  if (timeout_ms != 0) {
    const Clock::time_point start = Clock::now();
    Clock::time_point until = last_input + kPollWithoutSleeping;
    if (timeout_ms > 0) until = std::min(until, start + std::chrono::milliseconds(timeout_ms));
    while (Clock::now() < until) {
      gint ready = g_poll(fds, n, 0);
      if (ready != 0) {
        if (ready > 0) last_input = Clock::now();
        return ready;
      }
    }
    if (timeout_ms > 0 && start < until) {
      // The spell used part of the timeout; the rest is slept.
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      // Clamped at zero because g_poll takes a negative timeout as "wait forever".
      timeout_ms = std::max<gint>(0, timeout_ms - gint(spent));
    }
  }
  gint ready = g_poll(fds, n, timeout_ms);
  if (ready > 0) last_input = Clock::now();
  return ready;
}

}  // namespace

GlibHost::GlibHost()
    : context_(g_main_context_ref_thread_default()),
      loop_(g_main_loop_new(context_, FALSE)),
      main_thread_(std::this_thread::get_id()) {
  // The seam of the fault-injection tests (test programs only): no worker thread can be
  // started.
  if (const char* fail = Dictionary::TestBuild() ? std::getenv("TOVRIN_TEST_NO_THREADS") : nullptr;
      fail && *fail == '1') {
    pool_.set_thread_starter([](std::function<void()>, std::string* error) {
      *error = std::strerror(EAGAIN);
      return false;
    });
  }
}

// The context is released last: pool work that is still finishing may post to it through
// RunOnMain.
GlibHost::~GlibHost() {
  for (auto it = on_end_.rbegin(); it != on_end_.rend(); ++it) (*it)();
  pool_.WaitIdle();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Queues even when called on the main thread, so fn does not run inside this call. Idle sources
// have low priority by default; raising it keeps this work from waiting behind other sources.
void GlibHost::RunOnMain(std::function<void()> fn) {
  GSource* s = g_idle_source_new();
  g_source_set_priority(s, G_PRIORITY_DEFAULT);
  g_source_set_callback(s, RunCall, new Call{std::move(fn)}, FreeCall);
  g_source_attach(s, context_);
  g_source_unref(s);
}

void GlibHost::RunInBackground(BackgroundWork work) { pool_.Submit(std::move(work)); }

unsigned GlibHost::AddTimeout(unsigned ms, std::function<bool()> fn) {
  GSource* s = g_timeout_source_new(ms);
  g_source_set_callback(s, RunTimer, new Timer{std::move(fn)}, FreeTimer);
  unsigned id = g_source_attach(s, context_);
  g_source_unref(s);
  return id;
}

// Looks in this host's own context, since g_source_remove searches only the global default one. An
// id whose timer has already ended is not found, and nothing happens.
void GlibHost::RemoveTimeout(unsigned id) {
  if (GSource* s = g_main_context_find_source_by_id(context_, id)) g_source_destroy(s);
}

void GlibHost::Terminate() {
  terminate_requested_.store(true);
  RunOnMain([this] {
    if (on_terminate)
      on_terminate();
    else
      Quit();
  });
}

bool GlibHost::IterateMain(bool may_block) {
  return g_main_context_iteration(context_, may_block);
}

void GlibHost::Run() { g_main_loop_run(loop_); }

void GlibHost::PollBrieflyBeforeSleeping() {
  if (CoresToSpare()) g_main_context_set_poll_func(context_, PollAfterInput);
}
void GlibHost::Quit() { g_main_loop_quit(loop_); }

bool GlibHost::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!pred()) {
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    if (g_get_monotonic_time() >= deadline) return false;
    // Wake at least every 10 ms so replies delivered from workers are noticed.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context_);
    g_main_context_iteration(context_, TRUE);
    // Destroying a tick that has already fired is harmless, because the reference taken at
    // creation is still held until the unref.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

}  // namespace tovrin
