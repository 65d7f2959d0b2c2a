#pragma once
// The pool that runs commands' background work. It is bounded: at most max_threads()
// threads exist at once, whoever submits. Work is grouped (one group per client
// connection) and scheduled fairly between groups: a free thread takes the next item of
// the next group in turn, and the last reserve() threads go only to groups with nothing
// running, so a client that queues hundreds of long items cannot hold up a quick item of
// another client. Threads idle for a while end.
//
// A thread that cannot be started (EAGAIN under a process limit) is never counted: the
// item that needed it is dropped with an error instead of waiting for nobody.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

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
  struct Group {
    std::deque<BackgroundWork> queue;
    int running = 0;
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

  mutable std::mutex mu_;
  std::condition_variable work_cv_, idle_cv_;
  std::map<uint64_t, Group> groups_;
  std::deque<uint64_t> turn_;  // groups with queued items, in the order of their turn
  size_t queued_ = 0;
  int idle_ = 0, threads_ = 0, running_ = 0;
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
