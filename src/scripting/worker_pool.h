#pragma once
// The pool that runs commands' background work. It is bounded: at most max_threads()
// threads exist at once, whoever submits. Work is grouped (one group per client
// connection) and scheduled fairly between groups: a free thread takes the next item of
// the next group in turn, and the last reserve() threads go only to groups with nothing
// running, so a client that queues hundreds of long items cannot hold up a quick item of
// another client. Threads idle for a while end.
//
// Threads are woken (or started) for queued work at once while few are busy and for a
// group's first item; past that a monitor thread, looking every 200 us while work waits,
// adds one at a time for a group that has none running or one running for over a
// millisecond. A client's burst of short commands thus runs on a few threads instead of
// waking them all, and long work still has its threads within a millisecond or two.
//
// A thread that cannot be started (EAGAIN under a process limit) is never counted: the
// item that needed it is dropped with an error instead of waiting for nobody.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrin {

// One unit of background work.
struct BackgroundWork {
  std::function<void()> run;
  // Called instead of run, exactly once, when the item will never run: no thread could
  // be started for it, or its group was cancelled while it waited. Any thread.
  std::function<void(int number, std::string message)> drop;
  // Items of one group share the group's fair turn; 0 is the group of work with no peer.
  uint64_t group = 0;
};

class WorkerPool {
 public:
  // Starts a detached thread running fn; false with *error when none can be started.
  using ThreadStarter = std::function<bool(std::function<void()> fn, std::string* error)>;

  // max_threads 0: DefaultMaxThreads(). Two threads wait idle_seconds for work before
  // they end; any more end after 0.4 s without work.
  explicit WorkerPool(int max_threads = 0, int idle_seconds = 20);
  ~WorkerPool();  // waits for running items
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(BackgroundWork work);
  void Submit(std::function<void()> fn) { Submit(BackgroundWork{std::move(fn), nullptr, 0}); }
  // Drops every queued item of the group (each item's drop gets number and message).
  // Items already running are not touched: they see their own cancellation.
  void DropGroup(uint64_t group, int number, const std::string& message);
  // Blocks until no item is queued or running.
  void WaitIdle();

  void set_max_threads(int n);
  int max_threads() const;
  int reserve() const;
  int threads() const;
  int running() const;
  // Replaces how threads are started (tests make it fail).
  void set_thread_starter(ThreadStarter starter);

  // From TOVRIN_WORKERS when it holds a number from 1 to 1024; otherwise twice the
  // number of cores, at least 8 and at most 64.
  static int DefaultMaxThreads();

 private:
  using Clock = std::chrono::steady_clock;
  struct Group {
    std::deque<BackgroundWork> queue;
    int running = 0;
    std::vector<Clock::time_point> started;  // of its running items
  };

  void ThreadMain();
  // REQUIRES: mu_ held. The next item a free thread may run, taken off its queue, with
  // its group in *group; false when none may run now.
  bool TakeNextLocked(BackgroundWork* out, uint64_t* group);
  bool MayStartLocked(const Group& g) const;
  // REQUIRES: mu_ held. Starts one more thread when an item waits that no idle thread
  // will take. False with *error when the thread could not be started.
  bool GrowLocked(std::string* error);
  // REQUIRES: mu_ held. Queues an item; true when an idle thread is to be woken for it.
  // An item no thread could be started for is taken back, its drop in *drop.
  bool EnqueueLocked(BackgroundWork work, std::function<void(int, std::string)>* drop,
                     std::string* error);
  // REQUIRES: mu_ held. Whether a thread is to be woken or started at once for queued
  // work: while few threads are busy, or for a group's first item. Past that the monitor
  // adds threads (MonitorMain).
  bool MayWakeAtOnceLocked(const Group& g) const;
  // REQUIRES: mu_ held. Leaves queued work to the monitor (started if need be); false
  // when no thread could be started for it, and threads are then woken at once.
  bool LeaveToMonitorLocked();
  // Every tick while work is queued: one more thread for a group that may run more and
  // has none running, or one running for longer than kLongItem. Short items (commands
  // of a client sending many at once) are left to the threads already on them: more
  // threads on them only fight over the locks.
  void MonitorMain();

  mutable std::mutex mu_;
  std::condition_variable work_cv_, idle_cv_;
  std::map<uint64_t, Group> groups_;
  std::deque<uint64_t> turn_;  // groups with queued items, in the order of their turn
  size_t queued_ = 0;
  int idle_ = 0, threads_ = 0, running_ = 0;
  // Threads woken or started for queued work that have not yet looked at the queue.
  // Waking one for every item of a burst of short items had twenty threads fight over
  // the locks (five times the work of two threads, and slower).
  int waking_ = 0;
  std::condition_variable monitor_cv_;
  std::thread monitor_;
  bool monitor_failed_ = false;
  bool monitor_sleeping_ = false;  // waiting for work to be queued
  int max_threads_;
  bool stopping_ = false;
  // A thread that has just finished an item watches for the next one for a moment
  // before it sleeps (at most one at a time), so that a client sending command after
  // command does not pay for waking a sleeping thread each time. queued_hint_ mirrors
  // queued_ for it to watch without the lock; a submit that finds it watching leaves
  // the item to it instead of waking another thread.
  // Only where the machine has cores to spare for the watching.
  const bool watch_for_next_;
  int watchers_ = 0;
  bool watcher_claimed_ = false;
  std::atomic<size_t> queued_hint_{0};
  int idle_seconds_;
  ThreadStarter start_thread_;
};

}  // namespace tovrin
