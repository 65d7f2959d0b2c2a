#pragma once
// The Host of a real process: a GLib main context as the main thread and a worker pool
// for background work. Used by the daemon, by `tovrin --local` and by the test harness.
#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/delegate.h"
#include "scripting/host.h"
#include "scripting/worker_pool.h"

namespace tovrin {

class GlibHost : public Host {
 public:
  // Uses the thread-default main context of the constructing thread, which becomes the
  // main thread.
  GlibHost();
  ~GlibHost() override;

  void RunOnMain(std::function<void()> fn) override;
  using Host::RunInBackground;
  void RunInBackground(BackgroundWork work) override;
  bool OnMainThread() const override { return std::this_thread::get_id() == main_thread_; }
  unsigned AddTimeout(unsigned ms, std::function<bool()> fn) override;
  void RemoveTimeout(unsigned id) override;
  void Terminate() override;
  AppDelegate& delegate() override { return delegate_; }
  void RestartIdleQuitTimer() override { delegate_.StartQuitTimer(); }
  void HoldIdleQuitTimer() override { delegate_.InvalidateQuitTimer(); }

  GMainContext* context() const { return context_; }
  // Runs the main loop until Terminate() (or Quit()).
  void Run();
  void Quit();
  // Iterates the main context until pred() holds or timeout_ms passes; true if it held.
  bool RunUntil(const std::function<bool()>& pred, int timeout_ms);
  bool terminate_requested() const override { return terminate_requested_.load(); }
  bool IterateMain(bool may_block) override;
  // Called on the main thread when Terminate() is requested (the daemon drains its
  // running commands, then quits the loop). Default: quit the loop at once.
  std::function<void()> on_terminate;
  WorkerPool& pool() { return pool_; }
  // For a server answering request after request: once the main loop has woken for
  // input, it checks for more without sleeping for a moment before it sleeps again, so
  // that a client's next request does not wait for the thread to be woken. Only where
  // the machine has cores to spare for it. Main thread, before Run().
  void PollBrieflyBeforeSleeping();
  // Work of the process's own that must be over before the host ends (threads to join,
  // transfers to stop): run by the destructor on the main thread, the last one given
  // first, before it waits for the worker pool.
  void OnEnd(std::function<void()> fn) { on_end_.push_back(std::move(fn)); }
  // What an in-process application (`tovrin --local`) does at launch; set by the
  // application shell when it is linked in, else nothing.
  static inline void (*in_process_launch)(GlibHost& host) = nullptr;

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread::id main_thread_;
  WorkerPool pool_;
  AppDelegate delegate_{*this};
  std::atomic<bool> terminate_requested_{false};
  std::vector<std::function<void()>> on_end_;
};

}  // namespace tovrin
