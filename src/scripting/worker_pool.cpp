#include "scripting/worker_pool.h"

#include "scripting/hardware_threads.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace tovrin {
namespace {

// Threads kept through a quiet spell, and how long the others wait for work first.
constexpr int kWarmThreads = 2;
constexpr std::chrono::milliseconds kSpareIdle(400);
// How long a thread that has just finished watches for the next item before sleeping:
// longer than a client's turn-around between one answer and its next command.
constexpr std::chrono::microseconds kWatchForNext(150);
// Threads woken at once for queued work while fewer than this many are busy.
constexpr int kEagerThreads = 2;
// How often the monitor looks while work is queued, and how long an item runs before
// its group counts as held up by it.
constexpr std::chrono::microseconds kMonitorTick(200), kLongItem(1000);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool StartDetachedThread(std::function<void()> fn, std::string* error) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error& e) {
    *error = e.code().message();
    return false;
  }
}

}  // namespace

int WorkerPool::DefaultMaxThreads() {
  if (const char* env = std::getenv("TOVRIN_WORKERS")) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n >= 1 && n <= 1024) return int(n);
  }
  return int(std::clamp(long(HardwareThreads()) * 2, 8L, 64L));
}

WorkerPool::WorkerPool(int max_threads, int idle_seconds)
    : max_threads_(max_threads > 0 ? max_threads : DefaultMaxThreads()),
      watch_for_next_(CoresToSpare()),
      idle_seconds_(idle_seconds),
      start_thread_(StartDetachedThread) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  monitor_cv_.notify_all();
  idle_cv_.wait(lock, [&] { return threads_ == 0; });
  std::thread monitor = std::move(monitor_);
  lock.unlock();
  if (monitor.joinable()) monitor.join();
}

void WorkerPool::set_max_threads(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  max_threads_ = std::max(1, n);
  work_cv_.notify_all();
}

int WorkerPool::max_threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return max_threads_;
}

int WorkerPool::reserve() const {
  // The threads kept for groups with nothing running: a quarter, at least one once
  // there are two threads.
  return max_threads_ >= 8 ? max_threads_ / 4 : max_threads_ >= 2 ? 1 : 0;
}

int WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

int WorkerPool::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void WorkerPool::set_thread_starter(ThreadStarter starter) {
  std::lock_guard<std::mutex> lock(mu_);
  start_thread_ = std::move(starter);
}

bool WorkerPool::MayStartLocked(const Group& g) const {
  if (running_ >= max_threads_) return false;
  if (stopping_ || g.running == 0) return true;
  return running_ < max_threads_ - reserve();
}

bool WorkerPool::TakeNextLocked(BackgroundWork* out, uint64_t* group) {
  for (size_t i = 0; i < turn_.size(); ++i) {
    uint64_t id = turn_[i];
    Group& g = groups_[id];
    if (!MayStartLocked(g)) continue;
    *out = std::move(g.queue.front());
    g.queue.pop_front();
    --queued_;
    queued_hint_.store(queued_, std::memory_order_relaxed);
    ++g.running;
    ++running_;
    turn_.erase(turn_.begin() + long(i));
    // Its next item waits for the other groups' turns.
    if (!g.queue.empty()) turn_.push_back(id);
    *group = id;
    return true;
  }
  return false;
}

bool WorkerPool::GrowLocked(std::string* error) {
  if (threads_ >= max_threads_) return true;  // a running thread takes it when it is free
  if (!start_thread_([this] { ThreadMain(); }, error)) return false;
  // Counted only once it exists: the destructor waits for every counted thread.
  ++threads_;
  ++waking_;
  return true;
}

bool WorkerPool::MayWakeAtOnceLocked(const Group& g) const {
  return monitor_failed_ || running_ + waking_ < kEagerThreads || (g.running == 0 && g.queue.size() == 1);
}

bool WorkerPool::LeaveToMonitorLocked() {
  if (!monitor_.joinable()) {
    if (monitor_failed_ || stopping_) return false;
    try {
      monitor_ = std::thread([this] { MonitorMain(); });
    } catch (const std::system_error&) {
      monitor_failed_ = true;  // threads are woken at once, as they can be
      return false;
    }
  }
  if (monitor_sleeping_) monitor_cv_.notify_one();
  return true;
}

void WorkerPool::MonitorMain() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (queued_ == 0) {
      monitor_sleeping_ = true;
      monitor_cv_.wait(lock, [&] { return stopping_ || queued_ > 0; });
      monitor_sleeping_ = false;
      continue;
    }
    monitor_cv_.wait_for(lock, kMonitorTick);
    if (stopping_) break;
    if (waking_ > 0 || watchers_ > 0 || (idle_ == 0 && threads_ >= max_threads_)) continue;
    const Clock::time_point long_ago = Clock::now() - kLongItem;
    bool held_up = false;
    for (uint64_t id : turn_) {
      const Group& g = groups_[id];
      if (g.queue.empty() || !MayStartLocked(g)) continue;
      held_up = g.started.empty() || *std::min_element(g.started.begin(), g.started.end()) < long_ago;
      if (held_up) break;
    }
    if (!held_up) continue;
    if (idle_ > 0) {
      ++waking_;
      lock.unlock();
      work_cv_.notify_one();
      lock.lock();
    } else {
      std::string ignored;
      GrowLocked(&ignored);  // failing is harmless: a busy thread takes it when free
    }
  }
}

void WorkerPool::Submit(BackgroundWork work) {
  std::function<void(int, std::string)> drop;
  std::string error;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wake = EnqueueLocked(std::move(work), &drop, &error);
  }
  // Woken once the lock is free, so that the thread does not wake only to wait for it.
  if (wake) work_cv_.notify_one();
  if (drop) drop(-2700, "Internal error: no worker thread could be started (" + error + ")");
}

bool WorkerPool::EnqueueLocked(BackgroundWork work, std::function<void(int, std::string)>* drop,
                               std::string* error) {
  uint64_t id = work.group;
  Group& g = groups_[id];
  g.queue.push_back(std::move(work));
  ++queued_;
  queued_hint_.store(queued_, std::memory_order_relaxed);
  if (g.queue.size() == 1) turn_.push_back(id);
  // Not its turn yet (its group holds its share): a thread that finishes takes it.
  if (!MayStartLocked(g)) return false;
  if (watchers_ > 0 && !watcher_claimed_) {
    watcher_claimed_ = true;  // the watching thread takes it
    return false;
  }
  if (!MayWakeAtOnceLocked(g) && LeaveToMonitorLocked()) return false;
  if (idle_ > 0) {
    ++waking_;
    return true;
  }
  if (GrowLocked(error)) return false;
  // No thread could be started for it: it is answered now rather than left queued.
  *drop = std::move(g.queue.back().drop);
  g.queue.pop_back();
  --queued_;
  queued_hint_.store(queued_, std::memory_order_relaxed);
  if (g.queue.empty()) {
    turn_.erase(std::find(turn_.begin(), turn_.end(), id));
    if (g.running == 0) groups_.erase(id);
  }
  if (queued_ == 0 && running_ == 0) idle_cv_.notify_all();
  return false;
}

void WorkerPool::DropGroup(uint64_t group, int number, const std::string& message) {
  std::deque<BackgroundWork> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    dropped.swap(it->second.queue);
    queued_ -= dropped.size();
    queued_hint_.store(queued_, std::memory_order_relaxed);
    auto t = std::find(turn_.begin(), turn_.end(), group);
    if (t != turn_.end()) turn_.erase(t);
    if (it->second.running == 0) groups_.erase(it);
    if (queued_ == 0 && running_ == 0) idle_cv_.notify_all();
  }
  for (BackgroundWork& w : dropped)
    if (w.drop) w.drop(number, message);
}

void WorkerPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_cv_.wait(lock, [&] { return queued_ == 0 && running_ == 0; });
}

void WorkerPool::ThreadMain() {
  std::unique_lock<std::mutex> lock(mu_);
  if (waking_ > 0) --waking_;  // started for work: here it is
  auto runnable = [&] {
    for (uint64_t id : turn_)
      if (MayStartLocked(groups_[id])) return true;
    return false;
  };
  bool just_ran = false;
  for (;;) {
    BackgroundWork w;
    uint64_t id = 0;
    if (TakeNextLocked(&w, &id)) {
      const Clock::time_point start = Clock::now();
      groups_[id].started.push_back(start);
      // More may run than threads are awake to take them: wake or start one more while
      // few are busy, else leave it to the monitor.
      bool wake = false;
      if (watchers_ == 0 && runnable() &&
          !(running_ + waking_ >= kEagerThreads && LeaveToMonitorLocked())) {
        std::string ignored;
        if (idle_ > 0) {
          wake = true;
          ++waking_;
        } else {
          GrowLocked(&ignored);  // failing is harmless: this thread takes it next
        }
      }
      lock.unlock();
      if (wake) work_cv_.notify_one();
      try {
        w.run();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tovrind: background work ended by an exception: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "tovrind: background work ended by an exception\n");
      }
      w = BackgroundWork{};
      lock.lock();
      --running_;
      auto it = groups_.find(id);
      std::vector<Clock::time_point>& started = it->second.started;
      started.erase(std::find(started.begin(), started.end(), start));
      if (--it->second.running == 0 && it->second.queue.empty()) groups_.erase(it);
      if (queued_ == 0 && running_ == 0) idle_cv_.notify_all();
      just_ran = true;
      continue;
    }
    if (stopping_) break;
    if (just_ran && watchers_ == 0 && watch_for_next_) {
      just_ran = false;
      ++watchers_;
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + kWatchForNext;
      while (queued_hint_.load(std::memory_order_relaxed) == 0 &&
             std::chrono::steady_clock::now() < until)
        CpuRelax();
      lock.lock();
      --watchers_;
      watcher_claimed_ = false;
      continue;  // takes what came, or sleeps below
    }
    just_ran = false;
    // A burst leaves many threads behind, each with its touched stack and its share of
    // the heap; the spare ones leave soon after the burst, the warm few stay for the next.
    ++idle_;
    bool woke = false;
    for (bool spare = threads_ > kWarmThreads;; spare = false) {
      auto limit = spare ? kSpareIdle : std::chrono::milliseconds(idle_seconds_ * 1000LL);
      const auto deadline = Clock::now() + limit;
      for (;;) {
        if (stopping_ || runnable()) {
          woke = true;
          break;
        }
        const std::cv_status status = work_cv_.wait_until(lock, deadline);
        // Every return from the wait counts as the wake on its way (its item may have
        // been taken meanwhile): a count left up would keep the others from waking.
        if (waking_ > 0) --waking_;
        if (status == std::cv_status::timeout) {
          woke = stopping_ || runnable();
          break;
        }
      }
      // A spare thread that outlived the others waits on as a warm one.
      if (woke || !spare || threads_ > kWarmThreads) break;
    }
    --idle_;
    if (!woke) break;
  }
  --threads_;
  idle_cv_.notify_all();
}

}  // namespace tovrin
