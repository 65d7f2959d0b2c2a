#include "scripting/worker_pool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "scripting/hardware_threads.h"
#include "scripting/wire.h"
#include "support/harness.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A gate that work items wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate covers false wakeups and also a gate opened before the item got here, in which
    // case the wait returns at once.
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    // The flag is set under the lock, so a waiter can't miss the change between its check and its
    // sleep. The gate stays open from then on.
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(WorkerPool, FailedThreadStartDropsTheItemOnceAndQuitDoesNotWait) {
  std::atomic<int> ran{0}, dropped{0};
  std::string message;
  // The pool is on the heap so that the task below can destroy it while the test thread watches
  // the time.
  auto pool = std::make_unique<WorkerPool>(4);
  pool->set_thread_starter([](std::function<void()>, std::string* error) {
    *error = "Resource temporarily unavailable";
    return false;
  });
  pool->Submit({[&] { ++ran; }, [&](int n, std::string m) {
                  EXPECT_EQ(n, -2700);
                  message = m;
                  ++dropped;
                }, 7});
  // The count is read straight after Submit with no waiting, so the drop callback must have run
  // before Submit returned.
  EXPECT_EQ(dropped.load(), 1);
  EXPECT_EQ(message, "Internal error: no worker thread could be started (Resource temporarily unavailable)");
  EXPECT_EQ(pool->threads(), 0) << "a thread that never started is not counted";
  // Nothing is left queued to run later for nobody, and neither waiting nor the
  // destructor blocks.
  auto done = std::async(std::launch::async, [&] {
    pool->WaitIdle();
    pool.reset();
  });
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready) << "the pool waits for a thread that never existed";
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerPool, BoundedAcrossGroupsAndAQuickItemOfAnotherGroupIsNotHeldUp) {
  WorkerPool pool(8);
  Gate gate;
  std::atomic<int> running{0}, peak{0};
  // Group 1 queues far more long items than there are threads.
  for (int i = 0; i < 100; ++i) {
    pool.Submit({[&] {
                   int now = ++running;
                   int p = peak.load();
                   // A failed exchange loads the current peak into p, so the loop ends once this
                   // thread has stored its count or another has stored a higher one.
                   while (now > p && !peak.compare_exchange_weak(p, now)) {
                   }
                   gate.Wait();
                   --running;
                 },
                 nullptr, 1});
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(pool.threads(), 8);
  // With 100 items queued, group 1 still gets only the threads outside the reserve. The gate is
  // shut, so running items can't finish and the number holds still.
  EXPECT_EQ(running.load(), 8 - pool.reserve()) << "a group with work running leaves the reserve alone";
  // Group 2's quick item runs at once, on a reserved thread.
  std::promise<void> quick;
  auto t0 = std::chrono::steady_clock::now();
  pool.Submit({[&] { quick.set_value(); }, nullptr, 2});
  ASSERT_EQ(quick.get_future().wait_for(1s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  gate.Open();
  // The items refer to the gate and the counters, which are destroyed before the pool because they
  // were declared after it, so they must have finished by here.
  pool.WaitIdle();
  EXPECT_LE(peak.load(), 8);
  EXPECT_EQ(running.load(), 0);
}

// Past the first few busy threads, more threads come from the pool's monitor rather than
// at once; an item of a group whose running items take long must still get one soon,
// whether it is short or waits on something itself.
TEST(WorkerPool, AnItemBehindLongItemsOfItsGroupGetsAThreadSoon) {
  WorkerPool pool(8);
  Gate gate;
  std::atomic<int> running{0};
  for (int i = 0; i < 3; ++i)
    pool.Submit({[&] {
                   ++running;
                   gate.Wait();
                   --running;
                 },
                 nullptr, 1});
  auto t0 = std::chrono::steady_clock::now();
  while (running.load() < 3 && std::chrono::steady_clock::now() - t0 < 2s) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(running.load(), 3) << "long items of one group each get a thread";
  std::promise<void> quick;
  t0 = std::chrono::steady_clock::now();
  pool.Submit({[&] { quick.set_value(); }, nullptr, 1});
  ASSERT_EQ(quick.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
  gate.Open();
  pool.WaitIdle();
}

// After a burst the spare threads leave within a second (their stacks and heap go back
// to the system); two stay for the next burst.
TEST(WorkerPool, SpareThreadsLeaveSoonAfterABurstAndTwoStay) {
  WorkerPool pool(8, 60);
  Gate gate;
  // Each item has a group of its own. None of these groups has work running already, so the
  // reserve does not hold them back and all eight threads start.
  for (int i = 0; i < 8; ++i) pool.Submit({[&] { gate.Wait(); }, nullptr, uint64_t(i + 1)});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.threads(), 8);
  gate.Open();
  pool.WaitIdle();
  auto t0 = std::chrono::steady_clock::now();
  while (pool.threads() > 2 && std::chrono::steady_clock::now() - t0 < 3s) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.threads(), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(pool.threads(), 2) << "the warm threads wait their full time";
  std::promise<void> ran;
  // A bare function is accepted too, without a drop callback or a group.
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(1s), std::future_status::ready);
}

// A thread that has just finished watches for the next item for a moment instead of
// being woken for it. Whatever the gap between one item's end and the next submit (in
// the watch, at its end, after it), and with one or two submitted at once, every item
// must run: a submit left to a watcher that has stopped watching would wait for ever.
TEST(WorkerPool, ItemsSubmittedOneAfterAnotherRunWhateverTheGap) {
  WorkerPool pool(4);
  for (auto gap : {0us, 20us, 140us, 150us, 160us, 400us, 2000us}) {
    for (int burst : {1, 2}) {
      for (int i = 0; i < 60; ++i) {
        std::vector<std::promise<void>> ran(burst);
        for (auto& p : ran) pool.Submit([&p] { p.set_value(); });
        for (auto& p : ran)
          ASSERT_EQ(p.get_future().wait_for(5s), std::future_status::ready)
              << "gap " << gap.count() << " us, burst " << burst << ", item " << i;
        std::this_thread::sleep_for(gap);
      }
    }
  }
  pool.WaitIdle();
}

// Watching for work is for machines with cores to spare; a container's CPU quota counts
// as fewer cores even when all of the host's show.
TEST(CoresToSpare, CountsTheCgroupQuota) {
  struct Case {
    const char* file;  // under the root, or nullptr for none
    const char* text;
    const char* file2;
    const char* text2;
    unsigned cores;
    bool spare;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 15, true},
      {nullptr, nullptr, nullptr, nullptr, 3, false},
      {"cpu.max", "max 100000\n", nullptr, nullptr, 15, true},
      {"cpu.max", "200000 100000\n", nullptr, nullptr, 15, false},
      {"cpu.max", "400000 100000\n", nullptr, nullptr, 15, true},
      {"cpu.max", "400000 100000\n", nullptr, nullptr, 2, false},
      {"cpu/cpu.cfs_quota_us", "-1\n", "cpu/cpu.cfs_period_us", "100000\n", 15, true},
      {"cpu/cpu.cfs_quota_us", "150000\n", "cpu/cpu.cfs_period_us", "100000\n", 15, false},
      {"cpu.max", "garbage\n", nullptr, nullptr, 15, true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto put = [&](const char* name, const char* text) {
      if (name) dir.Write(name, text);
    };
    put(c.file, c.text);
    put(c.file2, c.text2);
    EXPECT_EQ(CoresToSpareUnder(dir.path(), c.cores), c.spare)
        << (c.file ? c.file : "no file") << ": " << (c.text ? c.text : "") << " on " << c.cores << " cores";
  }
}

TEST(WorkerPool, GroupsTakeTurns) {
  // One thread: the order of starts shows the turns.
  WorkerPool pool(1);
  Gate gate;
  std::mutex mu;
  std::string order;
  // This item holds the only thread, so all six others are queued before the pool makes its first
  // choice between groups 1 and 2.
  pool.Submit({[&] { gate.Wait(); }, nullptr, 9});
  for (int i = 0; i < 3; ++i) {
    pool.Submit({[&] { std::lock_guard<std::mutex> l(mu); order += 'a'; }, nullptr, 1});
  }
  for (int i = 0; i < 3; ++i) {
    pool.Submit({[&] { std::lock_guard<std::mutex> l(mu); order += 'b'; }, nullptr, 2});
  }
  gate.Open();
  pool.WaitIdle();
  // In order of submission the result would be "aaabbb"; alternation shows that a group's turn
  // ends after one item.
  EXPECT_EQ(order, "ababab");
}

TEST(WorkerPool, DroppingAGroupAnswersItsQueuedItemsAndLeavesOthers) {
  WorkerPool pool(1);
  Gate gate;
  std::atomic<int> ran_a{0}, ran_b{0}, dropped{0};
  pool.Submit({[&] { gate.Wait(); }, nullptr, 1});
  for (int i = 0; i < 5; ++i)
    pool.Submit({[&] { ++ran_a; }, [&](int n, std::string m) {
                   EXPECT_EQ(n, -128);
                   EXPECT_EQ(m, "User canceled.");
                   ++dropped;
                 }, 1});
  pool.Submit({[&] { ++ran_b; }, nullptr, 2});
  pool.DropGroup(1, -128, "User canceled.");
  // The item at the gate also belongs to group 1 but is already running, so it is not counted. The
  // five callbacks have run by the time DropGroup returns.
  EXPECT_EQ(dropped.load(), 5);
  gate.Open();
  pool.WaitIdle();
  EXPECT_EQ(ran_a.load(), 0);
  EXPECT_EQ(ran_b.load(), 1);
}

// Through the frame: a command whose work cannot get a thread answers -2700 once.
TEST(WorkerPool, CommandAnswersInternalErrorWhenNoThreadStarts) {
  testing::Harness h;
  h.host().pool().set_thread_starter([](std::function<void()>, std::string* error) {
    *error = "Resource temporarily unavailable";
    return false;
  });
  long before = Command::double_resume_count();
  Reply r = h.Run("TVRSleepForTests", testing::Int(1), {}, 5000);
  EXPECT_EQ(r.error_number, -2700) << testing::Describe(r);
  EXPECT_EQ(testing::ErrorText(r), "Internal error: no worker thread could be started (Resource temporarily unavailable)");
  // An unchanged counter shows that the failed start did not try to answer the command a second
  // time.
  EXPECT_EQ(Command::double_resume_count(), before);
  EXPECT_EQ(h.host().pool().threads(), 0);
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(WorkerPool, DefaultSizeFromTheEnvironmentElseTheCores) {
  // 1 and 1024 are the ends of the accepted range, with 0 and 1025 just outside. A number with
  // text after it, as in "4x", is refused as a whole and not read as 4.
  struct Case {
    const char* env;
    int expected;  // 0: the default from the core count
  } cases[] = {{"5", 5}, {"1", 1}, {"1024", 1024}, {"0", 0}, {"1025", 0}, {"many", 0}, {"4x", 0}, {"", 0}};
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Two cores give 4, which is raised to 8; 16 cores give 32; 48 give 96, which is cut to 64. The
  // pool's own default must follow the same rule.
  int by_cores = int(std::clamp(cores * 2, 8L, 64L));
  for (const auto& c : cases) {
    ::setenv("TOVRIN_WORKERS", c.env, 1);
    EXPECT_EQ(WorkerPool::DefaultMaxThreads(), c.expected ? c.expected : by_cores) << "TOVRIN_WORKERS=" << c.env;
  }
  ::unsetenv("TOVRIN_WORKERS");
  EXPECT_EQ(WorkerPool().max_threads(), by_cores);
}

}  // namespace
}  // namespace tovrin
