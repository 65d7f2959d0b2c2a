// Long work whose requester goes away: each loop stops soon after the cancellation,
// answers -128 and leaves the files exactly as they were, with no temporary item behind.
// The requester is cancelled through its work origin, as a connection does when its peer
// hangs up; the moment comes from the work itself (its first progress report, or its
// first file copy) or, for work that reports nothing, from a timer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "platform/file_copy.h"
#include "scripting/request_context.h"
#include "support/harness.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::Args;
using testing::Bool;
using testing::Enum;
using testing::FileArg;
using testing::Harness;
using testing::ListOf;
using testing::Text;

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Every item under root: its kind, size and modification time. The zips' own folder in
// the temporary folder stays once made, and counts only when something is left in it.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  const std::string gathering = "TovrinStuff-" + std::to_string(::geteuid());
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == gathering && fs::is_empty(e.path())) continue;
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    // A folder's own time changes when an item is made in it and removed again.
    out[e.path().string()] = std::to_string(st.st_mode) + " " +
                             (S_ISDIR(st.st_mode) ? std::string("folder")
                                                  : std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                                                        "." + std::to_string(st.st_mtim.tv_nsec));
  }
  return out;
}

void WriteRandom(const std::string& path, size_t bytes) {
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  std::ofstream o(path, std::ios::binary);
  for (size_t done = 0; done < bytes; done += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&block[i], &v, 8);
    }
    o.write(block.data(), std::streamsize(std::min(block.size(), bytes - done)));
  }
}

std::string Words(size_t n) {
  std::mt19937 rng(11);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += char('a' + rng() % 26);
    out += (i % 9 == 8) ? ' ' : char('a' + rng() % 26);
  }
  return out;
}

enum class Moment {
  kFirstReport,  // the work's first progress report
  kFirstCopy,    // the first file copy, once its destination is open
  kTimer,        // this long after the command started
};

struct Case {
  const char* name;
  const char* command;
  std::function<std::optional<Descriptor>(const std::string& dir)> direct;
  std::function<Args(const std::string& dir)> args;
  Moment moment;
};

class Cancellation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The scratch folder holds the fixtures and the temporary folder of the work (the
    // gathering folder of zips), so that anything left behind shows in its snapshot.
    base_ = new std::string(fs::temp_directory_path() / ("tovrin-cancel-" + std::to_string(::getpid())));
    fs::create_directories(*base_ + "/tmp");
    ::setenv("TMPDIR", (*base_ + "/tmp").c_str(), 1);
    std::string src = *base_ + "/src";
    fs::create_directories(src + "/many");
    WriteRandom(src + "/big.bin", size_t(96) << 20);
    std::ofstream(src + "/small.txt") << "small";
    for (int i = 0; i < 300; ++i) std::ofstream(src + "/many/f" + std::to_string(i)) << "x";
    for (int d = 0; d < 40; ++d) {
      std::string dir = src + "/tree/d" + std::to_string(d);
      fs::create_directories(dir);
      for (int i = 0; i < 100; ++i) std::ofstream(dir + "/n" + std::to_string(i));
    }
    fs::create_directories(*base_ + "/dst");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*base_);
    delete base_;
  }
  static std::string* base_;
};
std::string* Cancellation::base_ = nullptr;

TEST_F(Cancellation, LongLoopsStopSoonAndLeaveNothingBehind) {
  const std::string& base = *base_;
  const std::string src = base + "/src";
  // Big inputs for the work that runs in memory: several seconds each if not stopped.
  auto texts = std::make_shared<std::vector<Descriptor>>();
  {
    std::mt19937 rng(3);
    for (int i = 0; i < 1500000; ++i) {
      std::u16string t;
      for (int k = 0; k < 12; ++k) t += char16_t(u'a' + rng() % 26);
      texts->push_back(Descriptor::Text(t));
    }
  }
  std::vector<Descriptor> missing_files;
  for (int i = 0; i < 400000; ++i) missing_files.push_back(FileArg(base + "/none/f" + std::to_string(i)));
  const std::string long_text = Words(4 << 20);
  std::string long_lines;  // seconds of a script transform
  while (long_lines.size() < (8u << 20)) long_lines += "Σίσυφος σοφός, Привет мир, 漢字かな交じり文\n";
  std::vector<Descriptor> many_steps;
  for (int i = 0; i < 2000; ++i) many_steps.push_back(Enum(EnumCode('b', 'e', i % 2 ? '1' : '2')));

  const Case cases[] = {
      {"copy of one big file (between chunks)", "TVRManageFile",
       [&](const std::string&) { return FileArg(src + "/big.bin"); },
       [&](const std::string& d) { return Args{{"copyingInto", FileArg(d)}}; }, Moment::kFirstCopy},
      {"copy of a folder (between entries)", "TVRManageFile",
       [&](const std::string&) { return FileArg(src + "/many"); },
       [&](const std::string& d) { return Args{{"copyingInto", FileArg(d)}}; }, Moment::kFirstCopy},
      {"zip", "TVRManageFile",
       [&](const std::string&) { return ListOf({FileArg(src + "/big.bin"), FileArg(src + "/small.txt")}); },
       [&](const std::string& d) { return Args{{"creatingZipAt", FileArg(d + "/out.zip")}}; },
       Moment::kFirstReport},
      {"enumerate folder", "TVREnumerateFolder", [&](const std::string&) { return FileArg(src + "/tree"); },
       [&](const std::string&) { return Args{{"doRecursion", Bool(true)}}; }, Moment::kFirstReport},
      {"folder size", "TVRGetFileInfo", [&](const std::string&) { return FileArg(src + "/tree"); },
       [&](const std::string&) { return Args{{"includeExtras", Bool(true)}}; }, Moment::kFirstReport},
      {"sort list", "TVRMungeList", [&](const std::string&) {
         Descriptor l = Descriptor::List();
         l.mutable_items() = *texts;
         return l;
       }, [](const std::string&) { return Args{}; }, Moment::kTimer},
      {"sort list of files", "TVRSortListOfFiles", [&](const std::string&) { return ListOf(missing_files); },
       [](const std::string&) { return Args{{"orderingOption", Enum(EnumCode('c', 'e', '7'))}}; }, Moment::kTimer},
      {"modify string over a long text", "TVRMungeText", [&](const std::string&) { return Text(long_text); },
       [&](const std::string&) { return Args{{"stringMungeOption", ListOf(many_steps)}}; }, Moment::kTimer},
      {"icu transform over a long text", "TVRMungeText", [&](const std::string&) { return Text(long_lines); },
       [&](const std::string&) {
         return Args{{"stringMungeOption", ListOf({Enum(EnumCode('b', 'e', 'b'))})}, {"transformName", Text("Any-Latin")}};
       }, Moment::kTimer},
      {"regex find over a long text", "TVRFindIt", [](const std::string&) { return Text("a*b"); },
       [&](const std::string&) { return Args{{"stringToSearch", Text(std::string(400000, 'a'))}}; },
       Moment::kTimer},
  };

  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dst = base + "/dst/" + std::to_string(&c - cases);
    fs::create_directories(dst);
    std::map<std::string, std::string> before = Snapshot(base);

    auto origin = std::make_shared<WorkOrigin>();
    std::atomic<int64_t> cancelled_at{0};
    auto cancel = [origin, &cancelled_at] {
      int64_t expected = 0;
      if (cancelled_at.compare_exchange_strong(expected, NowUs())) origin->Cancel();
    };
    RequestContext ctx;
    ctx.origin = origin;
    if (c.moment == Moment::kFirstReport)
      ctx.progress = std::make_shared<std::function<void(const Progress&)>>([&](const Progress&) { cancel(); });
    if (c.moment == Moment::kFirstCopy) {
      SetCopyFileHookForTests([&](const std::string&) {
        cancel();
        return 0;
      });
    }
    // Built before the clock starts, so that what is timed is the command's own work.
    std::optional<Descriptor> direct = c.direct(dst);
    Args args = c.args(dst);
    std::thread timer;
    std::atomic<bool> done{false};
    if (c.moment == Moment::kTimer) {
      timer = std::thread([&] {
        // Soon after the start: the parallel sort of 1.5 M texts may end within a tenth of a
        // second on a large machine, before a later cancel could reach it.
        for (int waited = 0; waited < 20 && !done; waited += 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!done) cancel();
      });
    }
    Reply r;
    int64_t started = NowUs();
    {
      ScopedRequest scope(ctx);
      r = h.Run(c.command, std::move(direct), args, 60000);
    }
    int64_t ended = NowUs();
    done = true;
    if (timer.joinable()) timer.join();
    SetCopyFileHookForTests(nullptr);

    ASSERT_NE(cancelled_at.load(), 0) << "the work ended before it was cancelled, after "
                                      << (ended - started) / 1000 << " ms: " << testing::Describe(r);
    EXPECT_EQ(r.error_number, kCancelledError) << testing::Describe(r);
    double stop_ms = double(ended - cancelled_at.load()) / 1000.0;
    std::printf("[ cancel ] %-40s stopped %7.2f ms after the cancel (it had run %.0f ms)\n", c.name,
                stop_ms, double(cancelled_at.load() - started) / 1000.0);
    // The goal is far below this; the bound only leaves room for a loaded machine.
    EXPECT_LT(stop_ms, 2000);
    std::map<std::string, std::string> after = Snapshot(base);
    for (const auto& [path, what] : after)
      if (!before.count(path) || before[path] != what) ADD_FAILURE() << "changed or left behind: " << path;
    for (const auto& [path, what] : before)
      if (!after.count(path)) ADD_FAILURE() << "removed: " << path;
  }
}

}  // namespace
}  // namespace tovrin
