#include "scripting/worker_pool.h"

#include <chrono>
#include <thread>

namespace tovrin {

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  idle_cv_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Submit(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(fn));
  // Queued items beyond the idle threads each get a thread of their own.
  if (idle_ >= int(queue_.size())) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { ThreadMain(); }).detach();
}

void WorkerPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::ThreadMain() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      --running_;
      if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_cv_.wait_for(lock, std::chrono::seconds(idle_seconds_),
                                  [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  --threads_;
  idle_cv_.notify_all();
}

}  // namespace tovrin
