#pragma once
// A pool that never lets a long work item hold up another: an item goes to an idle
// thread when there is one, and otherwise to a new thread. Threads idle for a while end.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tovrin {

class WorkerPool {
 public:
  explicit WorkerPool(int idle_seconds = 20) : idle_seconds_(idle_seconds) {}
  ~WorkerPool();  // waits for running items
  void Submit(std::function<void()> fn);
  // Blocks until no item is queued or running.
  void WaitIdle();

 private:
  void ThreadMain();

  std::mutex mu_;
  std::condition_variable work_cv_, idle_cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0, threads_ = 0, running_ = 0;
  bool stopping_ = false;
  int idle_seconds_;
};

}  // namespace tovrin
