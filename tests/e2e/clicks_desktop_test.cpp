// Clicks on a real X server, seen by a window that records every button event (xev):
// position, button and modifier state of each press and release, in the server's order;
// the pointer's moves seen by xdotool; the modifier wait driven from the command line.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/desktop_fixture.h"

namespace tovrin::e2e {
namespace {

// One press or release, filled in by Events(). The coordinates are root ones, state is the mask
// the server reported with the event, and time is the server's own clock in milliseconds, so
// differences between events do not depend on when the log is read.
struct ButtonEvent {
  bool press = false;
  int x = -1, y = -1, button = 0;
  unsigned state = 0;
  long time = 0;
};

class ClicksDesktop : public DesktopTest {
 protected:
  // The guard matters: recorder_ is -1 until a recorder runs, and kill() with -1 would signal
  // every process the user may signal.
  void TearDown() override {
    if (recorder_ > 0) {
      ::kill(recorder_, SIGTERM);
      ::usleep(50000);
    }
  }
  // A 400 × 300 window at the screen's top-left that logs its button events.
  void StartRecorder() {
    // The pid keeps test processes running side by side apart. Tests within one process reuse the
    // name, and the shell's > empties the file for each new recorder.
    log_ = ::testing::TempDir() + "/xev-" + std::to_string(::getpid()) + ".log";
    // Writing to a file, xev would buffer whole blocks and Events() would miss recent clicks, so
    // stdbuf makes it flush each line. stdbuf replaces itself with xev, so the pid printed by echo
    // $! is the recorder's own.
    std::string pid = X("(stdbuf -oL xev -geometry 400x300+0+0 -event button > '" + log_ + "' 2>/dev/null & echo $!)");
    recorder_ = std::atoi(pid.c_str());
    ASSERT_GT(recorder_, 0);
    // xev titles its window Event Tester. The search is tried up to 50 times with 50 ms pauses,
    // about 2.5 s, and then the test goes on regardless.
    for (int i = 0; i < 50 && X("xdotool search --name 'Event Tester' 2>/dev/null | head -1").empty(); ++i)
      ::usleep(50000);
    ::usleep(200000);  // mapped and selecting events
  }
  // Returns everything logged since StartRecorder(), not just what is new. A second call therefore
  // repeats the earlier events, and the tests skip them by index. The pause gives xev time to
  // receive and write the last click.
  std::vector<ButtonEvent> Events() {
    ::usleep(150000);
    std::ifstream in(log_);
    std::vector<ButtonEvent> out;
    std::string line;
    while (std::getline(in, line)) {
      bool press = line.rfind("ButtonPress", 0) == 0, release = line.rfind("ButtonRelease", 0) == 0;
      if (!press && !release) continue;
      ButtonEvent e;
      e.press = press;
      std::string l2, l3;
      // xev spreads an event over several lines: the one after the heading has the time and root
      // position, the next the state and button. Reading both here leaves the loop to resume after
      // them.
      std::getline(in, l2);
      std::getline(in, l3);
      // Root coordinates: the window's own are offset by its border.
      std::sscanf(l2.c_str() + l2.find("time ") + 5, "%ld", &e.time);
      std::sscanf(l2.c_str() + l2.find("root:(") + 6, "%d,%d", &e.x, &e.y);
      std::sscanf(l3.c_str() + l3.find("state ") + 6, "0x%x, button %d", &e.state, &e.button);
      out.push_back(e);
    }
    return out;
  }
  // xdotool also prints the screen and window; cut keeps the first two fields, as in "x:50 y:60".
  std::string Pointer() { return X("xdotool getmouselocation | cut -d' ' -f1,2"); }
  CliResult Click(const std::string& args) { return Tovrin("click-on-button " + args); }

  pid_t recorder_ = -1;
  std::string log_;
};

// Modifier bits of an X event's state. kKeys keeps the low eight, the modifiers, and drops the
// button bits above them: releasing button 1 reports 0x100 for the button itself, which & 0xFF
// turns into 0.
constexpr unsigned kShiftMask = 0x1, kControlMask = 0x4, kMod1Mask = 0x8, kMod4Mask = 0x40, kKeys = 0xFF;

TEST_F(ClicksDesktop, ASingleClickCarriesTheHeldKeysOnItsPressOnly) {
  ASSERT_DESKTOP();
  StartRecorder();
  CliResult r = Click("single-click --at '{50, 60}' --holding-down command --holding-down shift");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(Pointer(), "x:50 y:60");
  std::vector<ButtonEvent> ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[0].press);
  EXPECT_EQ(ev[0].button, 1);
  EXPECT_EQ(ev[0].x, 50);
  EXPECT_EQ(ev[0].y, 60);
  // Command arrives as Mod4 and shift as Shift: 0x40 | 0x1 = 0x41.
  EXPECT_EQ(ev[0].state & kKeys, kShiftMask | kMod4Mask) << std::hex << ev[0].state;
  EXPECT_FALSE(ev[1].press);
  // X reports the state as it was just before the event, so 0 here means the keys were let go
  // before the button was.
  EXPECT_EQ(ev[1].state & kKeys, 0u) << "no modifier on the release";
  // Caps lock holds shift; option and control as themselves; no keys stay down after.
  ASSERT_EQ(Click("single-click --holding-down caps-lock --holding-down option --holding-down control").rc, 0);
  // The log still starts with the first click's two events, so the new press is ev[2]. Its
  // expected mask is 0x1 | 0x8 | 0x4 = 0xD, without the Lock bit 0x2.
  ev = Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[2].state & kKeys, kShiftMask | kMod1Mask | kControlMask);
  EXPECT_EQ(ev[2].x, 50) << "no at: where the pointer is";
  EXPECT_EQ(Tovrin("--json get modKeys").out,
            "{\"capsLockKeyDown\":false,\"shiftKeyDown\":false,\"controlKeyDown\":false,\"optionKeyDown\":false,"
            "\"commandKeyDown\":false,\"functionKeyDown\":false}");
}

TEST_F(ClicksDesktop, DoubleAndRightClicksSendTheirEventsInOrder) {
  ASSERT_DESKTOP();
  StartRecorder();
  ASSERT_EQ(Click("double-click --at '{120, 80}'").rc, 0);
  std::vector<ButtonEvent> ev = Events();
  ASSERT_EQ(ev.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ev[i].press, i % 2 == 0) << i;
    EXPECT_EQ(ev[i].button, 1) << i;
    EXPECT_EQ(ev[i].x, 120) << i;
    EXPECT_EQ(ev[i].state & kKeys, 0u) << i;
  }
  EXPECT_LT(ev[3].time - ev[0].time, 250) << "close enough to count as a second click";

  ASSERT_EQ(Click("right-click --at '{200, 100}'").rc, 0);
  ev = Events();
  ASSERT_EQ(ev.size(), 8u);
  // A right click is expected to be a full left click followed by a click of button 3 at the same
  // place. The double click's four events come first in the log, hence ev[4 + i].
  const struct { bool press; int button; } want[] = {{true, 1}, {false, 1}, {true, 3}, {false, 3}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ev[4 + i].press, want[i].press) << i;
    EXPECT_EQ(ev[4 + i].button, want[i].button) << i;
    EXPECT_EQ(ev[4 + i].x, 200) << i;
  }
}

TEST_F(ClicksDesktop, UnknownKindsOnlyMoveAndErrorsSendNothing) {
  ASSERT_DESKTOP();
  StartRecorder();
  // A kind that is not recognised still succeeds and moves the pointer. That position is also the
  // reference for the last check of this test.
  ASSERT_EQ(Click("'«constant abcd»' --at '{30, 40}'").rc, 0);
  EXPECT_EQ(Pointer(), "x:30 y:40");
  const struct {
    const char* args;
    const char* error;
  } bad[] = {
      {"single-click --at '{10}'", "error 1420: Click location must be a list of two numbers."},
      {"single-click --at '{1, 2, 3}'", "error 1420: Click location must be a list of two numbers."},
      {"single-click --at '{\"a\", 2}'", "error 1420: Click location must be a list of two numbers."},
      {"single-click --at '{-1, 10}'", "error 1421: Location is off-screen."},
      {"right-click --at '{1280, 10}'", "error 1421: Location is off-screen."},
      {"double-click --at '{10, 800}'", "error 1421: Location is off-screen."},
  };
  for (const auto& b : bad) {
    CliResult r = Click(b.args);
    EXPECT_NE(r.rc, 0) << b.args;
    EXPECT_NE(r.out.find(b.error), std::string::npos) << b.args << ": " << r.out;
  }
  EXPECT_TRUE(Events().empty()) << "no button event at all";
  EXPECT_EQ(Pointer(), "x:30 y:40") << "and no move";
}

TEST_F(ClicksDesktop, WaitForModifiersFromTheCommandLine) {
  ASSERT_DESKTOP();
  // Both keys must be down before the client starts, or it would find nothing to wait for.
  ASSERT_EQ(XRun("xdotool keydown shift keydown alt"), 0);
  // Released in the background while the client waits.
  XRun("(sleep 0.4; xdotool keyup shift; sleep 0.4; xdotool keyup alt) >/dev/null 2>&1 &");
  auto t0 = std::chrono::steady_clock::now();
  CliResult r = Tovrin("wait-for-modifiers shift option");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // Shift goes up after about 0.4 s and alt after about 0.8 s, so passing 0.75 s shows that the
  // wait lasted until both were up, not just the first.
  EXPECT_GT(secs, 0.75);
  // A quoted word is a text value and reaches the command, which refuses it; the misspelt bare
  // word below is a usage error with status 2.
  EXPECT_NE(Tovrin("wait-for-modifiers '\"shift\"'").out.find("error 1271: Invalid parameter."), std::string::npos);
  CliResult usage = Tovrin("wait-for-modifiers shfit");
  EXPECT_EQ(usage.rc, 2) << usage.out;
}

// The daemon's open sockets: its listening socket, the helper's and one per client.
int DaemonSockets(pid_t pid) {
  int n = 0;
  std::error_code ec;
  // With an error code instead of exceptions, an unreadable folder gives an empty loop and a count
  // of 0. A descriptor closed between listing and reading its link yields an empty path and is not
  // counted.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2).string().starts_with("socket:")) ++n;
  }
  return n;
}

TEST_F(ClicksDesktop, AClientThatEndsWhileItWaitsEndsTheWait) {
  ASSERT_DESKTOP();
  ASSERT_EQ(Tovrin("get modKeys.shiftKeyDown").out, "false");  // the helper is up
  const int idle = DaemonSockets(daemon_->pid());
  ASSERT_EQ(XRun("xdotool keydown shift"), 0);
  // The client is ended while shift stays down; its wait must not go on without it.
  CliResult r = Tovrin("wait-for-modifiers shift & sleep 0.5; [ $(ls -l /proc/" + std::to_string(daemon_->pid()) +
                       "/fd | grep -c socket:) -gt " + std::to_string(idle) + " ] && echo waiting; kill -TERM $!");
  // The shell looks at the socket count half a second in, prints the word only if it is above
  // idle, and then ends the background client through $!.
  EXPECT_EQ(r.out, "waiting") << "the wait holds its client's connection";
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i) {
    ::usleep(100000);
    ended = DaemonSockets(daemon_->pid()) == idle;
  }
  EXPECT_TRUE(ended) << "still waiting for a client that is gone, with shift down";
  XRun("xdotool keyup shift");
  // A client that only stops sending still gets its answer.
  XRun("(sleep 0.3; xdotool keyup shift) >/dev/null 2>&1 &");
  // The release is already scheduled 0.3 s ahead, so this press has to land before it.
  ASSERT_EQ(XRun("xdotool keydown shift"), 0);
  std::string request = daemon_->base_dir() + "/wait.json";
  std::ofstream(request) << R"({"command": "TVRWaitForModifiers", "direct": {"$enum": "gÂe1"}})" << "\n";
  // The redirected file ends after one request, so the client meets end of input while its wait is
  // still running. {} is an answer without a result.
  EXPECT_EQ(Tovrin("call --json < '" + request + "'").out, "{}");
}

}  // namespace
}  // namespace tovrin::e2e
