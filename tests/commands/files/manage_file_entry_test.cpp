// The entry of TVRManageFile: its checks in order, the one-operation rule, the answer
// forms, and the idle-quit bracket on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/delegate.h"
#include "commands/files/manage_file_test_support.h"
#include "platform/file_copy.h"
#include "scripting/dispatch.h"

namespace tovrin::testing {
namespace {

TEST(ManageFileEntry, ChecksComeInOrder) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "a");
  std::string folder = dir / "F";
  ::mkdir(folder.c_str(), 0755);
  const char* kNotFiles = "Direct parameter is neither a file nor a list of files.";
  const char* kMany = "You can't perform more than one operation at a time with this command.";
  const char* kNone = "You haven't specified any useful parameter.";
  // A null message means only the error number is compared. Each row breaks the rule it is named
  // after; the row with two operations and a list breaks two rules and shows that the operation
  // count is checked first.
  struct Case {
    const char* name;
    Descriptor direct;
    Args args;
    int number;
    const char* message;
  } cases[] = {
      {"text that is no path", Text("a.txt"), {{"creatingFolders", Bool(true)}}, 1191, kNotFiles},
      {"number", Int(3), {{"creatingFolders", Bool(true)}}, 1191, kNotFiles},
      {"list with a number", ListOf({FileArg(a), Int(3)}), {{"creatingFolders", Bool(true)}}, 1191,
       kNotFiles},
      {"nothing asked", FileArg(a), {}, 1193, kNone},
      {"only options", FileArg(a), {{"overwritingChoice", Enum(kYes)}, {"returnPosix", Bool(true)}},
       1193, kNone},
      {"deleting false alone", FileArg(a), {{"deletingFile", Bool(false)}}, 1193, kNone},
      {"alias false alone", FileArg(a), {{"creatingAlias", Bool(false)}}, 1193, kNone},
      {"rename and move", FileArg(a), {{"renamingAs", Text("b")}, {"movingInto", FileArg(folder)}},
       1192, kMany},
      {"delete and zip", FileArg(a), {{"deletingFile", Bool(true)}, {"creatingZipAt", Bool(true)}},
       1192, kMany},
      {"two in a list beat the list rule", Files({a}),
       {{"copyingAs", FileArg(dir / "c")}, {"movingAs", FileArg(dir / "m")}}, 1192, kMany},
      {"copying as with a list", Files({a}), {{"copyingAs", FileArg(dir / "c")}}, 1194,
       "You can't use 'copying as' when the direct parameter is a list."},
      {"moving as with a list", Files({a}), {{"movingAs", FileArg(dir / "m")}}, 1194,
       "You can't use 'moving as' when the direct parameter is a list."},
      {"renaming as with a list", Files({a}), {{"renamingAs", Text("r")}}, 1194,
       "You can't use 'renaming as' when the direct parameter is a list."},
      {"zip at a number", FileArg(a), {{"creatingZipAt", Int(4)}}, -1700, nullptr},
  };
  // One harness and one set of files serve all rows, which holds as long as each row is refused
  // before any work starts.
  for (const auto& c : cases) {
    Reply r = Manage(h, c.direct, c.args);
    EXPECT_EQ(r.error_number, c.number) << c.name << ": " << Describe(r);
    if (c.message) EXPECT_EQ(ErrorText(r), c.message) << c.name;
  }
  EXPECT_TRUE(Exists(a)) << "no check may touch the file";
  // The rows that name this path must have been stopped before copying.
  EXPECT_FALSE(Exists(dir / "c"));
}

TEST(ManageFileEntry, EmptyListAnswersAtOnceWhateverIsAsked) {
  Harness h;
  TempDir dir;
  // The same arguments with a file in the list would give 1193, 1192 and 1194 in turn. An empty
  // list is answered before any of those checks.
  for (const Args& args : std::vector<Args>{
           {},
           {{"renamingAs", Text("x")}, {"movingInto", FileArg(dir.path())}},
           {{"copyingAs", FileArg(dir / "x")}}}) {
    Reply r = Manage(h, ListOf({}), args);
    ASSERT_FALSE(r.is_error()) << Describe(r);
    EXPECT_TRUE(ResultOf(r).is_list() && ResultOf(r).list().empty()) << Describe(r);
  }
}

TEST(ManageFileEntry, AnswerForms) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "a");
  // A single file answers a one-item list; the file given as text is accepted too.
  Reply one = Manage(h, FileArg(a), {{"copyingAs", FileArg(dir / "b.txt")}});
  EXPECT_EQ(PathsOf(one), std::vector<std::string>{dir / "b.txt"});
  // Without returnPosix the answer holds file values; the folders below ask for text.
  EXPECT_TRUE(ResultOf(one).list()[0].is_file());
  // A full path is accepted as text, while the bare "a.txt" in the table above is refused.
  Reply as_text = Manage(h, Text(a), {{"copyingAs", FileArg(dir / "c.txt")}});
  EXPECT_EQ(PathsOf(as_text), std::vector<std::string>{dir / "c.txt"});

  // creatingFolders counts whatever its value, false included; deletingFile false is no
  // operation, so the folders are made and nothing goes to the Trash.
  Reply folders = Manage(h, Files({dir / "x/y", dir / "z"}),
                         {{"creatingFolders", Bool(false)}, {"deletingFile", Bool(false)},
                          {"returnPosix", Bool(true)}});
  ASSERT_FALSE(folders.is_error()) << Describe(folders);
  Value v = ResultOf(folders);
  // ASSERT, because the items are indexed below. They come in the order of the request.
  ASSERT_EQ(v.list().size(), 2u);
  EXPECT_TRUE(v.list()[0].is_text());
  EXPECT_EQ(v.list()[0].text_utf8(), dir / "x/y");
  EXPECT_EQ(v.list()[1].text_utf8(), dir / "z");
  struct stat st;
  // The parent "x" did not exist, so making "x/y" has to create the folders in between as well.
  EXPECT_TRUE(::stat((dir / "x/y").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// ---- the idle-quit bracket

struct QuitWatch {
  // The fake clock goes in before the interval is set and quitting is turned on, so no timer is
  // started on real time. The terminate callback keeps a pointer to this object, so the watch must
  // not be copied or moved, and must outlive anything that could make the host terminate.
  explicit QuitWatch(Harness& h, unsigned interval_ms) : h(h) {
    h.host().UseFakeClock();
    h.host().on_terminate = [this] { terminated = true; };
    h.host().delegate().set_quit_interval_ms_for_tests(interval_ms);
    h.host().delegate().set_quit_when_idle(true);
  }
  // Lets the main loop run the timer requests posted before the reply.
  void Settle() { h.host().Drain(); }
  Harness& h;
  bool terminated = false;
};

TEST(ManageFileEntry, TimerRestartsAfterEveryKindOfEnding) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "a");
  // The fake clock isn't advanced in this test, so a restarted timer stays pending and can't fire
  // between the command and the check.
  QuitWatch w(h, 60000);
  struct Case {
    const char* name;
    Descriptor direct;
    Args args;
  } cases[] = {
      {"bad direct parameter", Int(1), {{"creatingFolders", Bool(true)}}},
      {"empty list", ListOf({}), {}},
      {"no operation", FileArg(a), {}},
      {"two operations", FileArg(a), {{"creatingFolders", Bool(true)}, {"creatingAlias", Bool(true)}}},
      {"list rule", Files({a}), {{"renamingAs", Text("b")}}},
      {"failing work", FileArg(dir / "missing"), {{"copyingInto", FileArg(dir.path())}}},
      {"successful work", FileArg(a), {{"copyingAs", FileArg(dir / "copy")}}},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so a pending timer afterwards can only come from this
    // command.
    h.host().delegate().InvalidateQuitTimer();
    Manage(h, c.direct, c.args);
    // The restart is posted to the main loop, so it has to be run before the timer is looked at.
    w.Settle();
    EXPECT_TRUE(h.host().delegate().quit_timer_pending()) << c.name;
  }
}

TEST(ManageFileEntry, TimerIsHeldOffDuringASlowCopyAndRestartedAfterIt) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("big.bin", std::string(1 << 20, 'x'));
  // The period is 150 ms of fake time; the steps below are counted in it.
  QuitWatch w(h, 150);
  h.host().delegate().StartQuitTimer();  // a pending timer that the command must stop

  // Shared between this thread and the one that copies: copying tells the test that the work has
  // begun, and release lets it finish.
  std::atomic<bool> copying{false}, release{false};
  // Blocks the copy until released. This relies on the copy running off the thread that drives the
  // main loop; on that thread, the wait would never end.
  SetCopyFileHookForTests([&](const std::string&) {
    copying = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  });
  const CommandSpec* spec = Dictionary::Get().FindByClass("TVRManageFile");
  // The callback shares ownership of the slot and its mutex, so a reply that arrives late still
  // has somewhere to go.
  auto reply = std::make_shared<std::optional<Reply>>();
  auto mu = std::make_shared<std::mutex>();
  // Dispatched directly rather than through Manage, because the test has to go on while the
  // command is still at work.
  DispatchEvent(MakeCommandEvent(*spec, FileArg(a), {{"copyingAs", FileArg(dir / "copy.bin")}}),
                h.host(), [reply, mu](Reply r) {
                  std::lock_guard<std::mutex> lock(*mu);
                  *reply = std::move(r);
                });
  ASSERT_TRUE(h.host().RunUntil([&] { return copying.load(); }, 5000));
  // Three idle periods pass while the copy is held: the application must not quit.
  h.host().Advance(450);
  EXPECT_FALSE(w.terminated) << "quit on idle during a copy";
  // The timer was stopped, not merely put off: nothing is pending while the copy is held.
  EXPECT_FALSE(h.host().delegate().quit_timer_pending());
  release = true;
  ASSERT_TRUE(h.host().RunUntil(
      [&] {
        // The reply may be written on another thread, so it is looked at under the same mutex.
        std::lock_guard<std::mutex> lock(*mu);
        return reply->has_value();
      },
      5000));
  SetCopyFileHookForTests(nullptr);
  EXPECT_EQ(PathsOf(**reply), std::vector<std::string>{dir / "copy.bin"});
  // Restarted when the work ended: it fires one period later.
  h.host().Drain();
  EXPECT_TRUE(h.host().delegate().quit_timer_pending());
  // 149 + 1 = 150 ms pins the restart to the end of the work. A timer started with the command
  // would have run out during the 450 ms above.
  h.host().Advance(149);
  EXPECT_FALSE(w.terminated);
  h.host().Advance(1);
  EXPECT_TRUE(h.host().RunUntil([&] { return w.terminated; }, 3000));
}

}  // namespace
}  // namespace tovrin::testing
