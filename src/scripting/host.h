#pragma once
// What the command frame needs of the application around it: the main thread, the
// background pool and the idle-quit timer. The daemon, the in-process client and the
// test harness each provide one.
#include <functional>

#include "scripting/worker_pool.h"

namespace tovrin {

class AppDelegate;

class Host {
 public:
  virtual ~Host() = default;
  // Runs fn on the main thread, after the current main-thread work; never blocks.
  virtual void RunOnMain(std::function<void()> fn) = 0;
  // Runs work on a background thread, in its group's fair turn (see WorkerPool); when it
  // can never run, its drop is called instead.
  virtual void RunInBackground(BackgroundWork work) = 0;
  void RunInBackground(std::function<void()> fn) { RunInBackground(BackgroundWork{std::move(fn), nullptr, 0}); }
  virtual bool OnMainThread() const = 0;
  // One-shot or repeating main-loop timers: fn runs on the main thread after ms
  // milliseconds and again each interval while it returns true. Ids are never 0.
  virtual unsigned AddTimeout(unsigned ms, std::function<bool()> fn) = 0;
  virtual void RemoveTimeout(unsigned id) = 0;
  // Orderly termination: running commands answer, then the process ends.
  virtual void Terminate() = 0;
  // The idle-quit timer as the frame sees it, on the main thread: restarted for a full
  // period as each command arrives, held off by a command during long work (it restarts
  // the timer itself when the work ends). Both do nothing while quitWhenIdle is off.
  virtual void RestartIdleQuitTimer() = 0;
  virtual void HoldIdleQuitTimer() = 0;
  // Whether Terminate() has been asked for (a hosted script stops when it has).
  virtual bool terminate_requested() const { return false; }
  // Runs one iteration of the main loop on the main thread, from inside main-thread work
  // (a hosted script waiting for a command it called, or pumping events): dispatches
  // what is ready, waiting for something to become ready only when may_block. True when
  // it dispatched something; false when nothing was ready or this host has no loop.
  virtual bool IterateMain(bool may_block) { return false; }
  // The application delegate: settings, idle-quit timer, log settings. Main thread
  // only, except for the settings a Part lets background work read.
  virtual AppDelegate& delegate() = 0;
};

}  // namespace tovrin
