// Start, stop and idle-quit of the real daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "e2e/daemon_fixture.h"
#include "support/harness.h"

namespace tovrin::e2e {
namespace {

// A dangling symbolic link counts as existing, because lstat does not follow links. Every lstat
// failure gives false, not only a missing file.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A command is running when the daemon is told to stop: its reply is still written,
// the daemon then exits 0 and removes its socket.
TEST(DaemonLifecycle, QuitAndSigtermWaitForRunningCommands) {
  // Each round ends with the daemon's exit, so each way of stopping needs a daemon of its own.
  for (const char* how : {"quit event", "SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(how);
    DaemonProcess d;
    ASSERT_TRUE(d.ready()) << d.Log();
    RawClient worker(d.socket_path());
    uint64_t slow = worker.SendEvent(SleepEvent(700));
    ASSERT_NE(slow, 0u);
    ::usleep(100 * 1000);  // the sleep is running
    // Taken about 100 ms into the 700 ms sleep, so roughly 600 ms of it are left. The bound of 450
    // ms below allows 150 ms for scheduling.
    long long asked = NowMs();
    if (std::string(how) == "quit event") {
      RawClient q(d.socket_path());
      auto r = q.Call(QuitEvent(), 5000);
      ASSERT_TRUE(r) << "the quit event is answered";
      EXPECT_FALSE(r->is_error());
    } else {
      d.Signal(std::string(how) == "SIGTERM" ? SIGTERM : SIGINT);
    }
    // No new connections once stopping.
    ::usleep(100 * 1000);
    RawClient late(d.socket_path());
    // A connect may still succeed through the listen backlog, so being connected is no failure by
    // itself; a reply within 300 ms is.
    EXPECT_FALSE(late.connected() && late.Call(EchoEvent(Descriptor::Long(1)), 300)) << "a late client was served";

    auto m = worker.Read(5000);
    ASSERT_TRUE(m) << "the running command's reply was lost";
    EXPECT_EQ(m->transaction, slow);
    EXPECT_EQ(wire::ReplyFromDescriptor(m->reply).result, Descriptor::Long(700));
    // An empty result means the wait timed out, which is reported apart from a wrong exit code.
    auto code = d.WaitForExit(5000);
    ASSERT_TRUE(code) << "the daemon did not exit";
    EXPECT_EQ(*code, 0) << d.Log();
    EXPECT_GE(NowMs() - asked, 450) << "it exited before the command answered";
    EXPECT_FALSE(Exists(d.socket_path()));
  }
}

// The daemon gets this interval through its environment, and the tests derive their pauses and
// time bounds from it, so both sides change together.
constexpr int kIdleMs = 600;

DaemonProcess::Options IdleOptions(bool quit_when_idle) {
  DaemonProcess::Options o;
  if (quit_when_idle) o.args = {"--quit-when-idle"};
  // Set in both modes, so that a daemon which gets the property later by event also uses the short
  // interval.
  o.env = {{"TOVRIN_TEST_IDLE_QUIT_MS", std::to_string(kIdleMs)}};
  return o;
}

TEST(DaemonLifecycle, QuitsWhenIdleAfterTheLastCommandAndEachCommandRestartsTheTimer) {
  long long started = NowMs();
  DaemonProcess d(IdleOptions(true));
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient c(d.socket_path());
  // Commands at half the interval keep it alive well past one interval.
  long long last = 0;
  for (int i = 0; i < 10; ++i) {
    ::usleep(kIdleMs / 4 * 1000);
    ASSERT_TRUE(c.Call(EchoEvent(Descriptor::Long(i)), 2000)) << "command " << i;
    // Read after the reply has arrived, so the daemon's timer may have started slightly earlier.
    // The 50 ms taken off the lower bound below cover that gap.
    last = NowMs();
  }
  // Ten pauses of 600 / 4 = 150 ms make at least 1500 ms, more than the 1200 ms asked for here, so
  // a timer that ran from launch without restarting would have ended the daemon inside the loop.
  EXPECT_GT(last - started, 2 * kIdleMs);
  auto code = d.WaitForExit(10 * kIdleMs);
  long long exited = NowMs();
  ASSERT_TRUE(code) << "no idle quit";
  EXPECT_EQ(*code, 0) << d.Log();
  EXPECT_GE(exited - last, kIdleMs - 50) << "quit before the interval had passed since the last command";
  EXPECT_LT(exited - last, kIdleMs + 1500);
}

TEST(DaemonLifecycle, IdleQuitStartsAtLaunch) {
  DaemonProcess d(IdleOptions(true));
  ASSERT_TRUE(d.ready()) << d.Log();
  // The wait allows ten intervals, 6000 ms, so a slow machine does not fail the test; just the
  // fact of quitting is checked, not its moment.
  auto code = d.WaitForExit(10 * kIdleMs);
  ASSERT_TRUE(code) << "a daemon started in idle-quit mode that gets no command still quits";
  EXPECT_EQ(*code, 0);
}

TEST(DaemonLifecycle, SettingQuitWhenIdleStartsNothingUntilTheNextCommand) {
  DaemonProcess d(IdleOptions(false));
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient c(d.socket_path());
  auto set = c.Call(SetQuitWhenIdleEvent(true), 2000);
  ASSERT_TRUE(set);
  // The message is UTF-16; copying it unit by unit into a narrow string is good enough for ASCII
  // text in a failure report.
  EXPECT_FALSE(set->is_error()) << std::string(set->error_message.begin(), set->error_message.end());
  auto got = c.Call(GetQuitWhenIdleEvent(), 2000);
  ASSERT_TRUE(got && got->result);
  EXPECT_EQ(*got->result, Descriptor::Boolean(true));
  ::usleep(3 * kIdleMs * 1000);
  // The pause was three intervals, 1800 ms, and followed both the set and the get, so neither of
  // them may start the timer. The echo below is the command that does.
  ASSERT_TRUE(d.Running()) << "setting the property started the timer";
  ASSERT_TRUE(c.Call(EchoEvent(Descriptor::Long(1)), 2000));
  long long last = NowMs();
  auto code = d.WaitForExit(10 * kIdleMs);
  ASSERT_TRUE(code) << "the command after the setting did not start the timer";
  EXPECT_EQ(*code, 0);
  EXPECT_GE(NowMs() - last, kIdleMs - 50);
}

TEST(DaemonLifecycle, SecondDaemonRefusesAndStaleSocketIsReplaced) {
  DaemonProcess first;
  ASSERT_TRUE(first.ready()) << first.Log();
  DaemonProcess::Options o;
  // Sharing the runtime folder makes both daemons want the same socket path.
  o.runtime_dir = first.runtime_dir();
  o.wait_for_socket = false;
  {
    // The block destroys the second daemon before the first is asked again, so the check after it
    // also covers what the second does on its way out.
    DaemonProcess second(o);
    auto code = second.WaitForExit(5000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_NE(second.Log().find("already serving"), std::string::npos) << second.Log();
  }
  // A new connection goes through the path, so this shows that the socket file survived as well as
  // the process behind it.
  RawClient still(first.socket_path());
  ASSERT_TRUE(still.Call(EchoEvent(Descriptor::Long(1)), 2000)) << "the second daemon disturbed the first";

  // A daemon that dies leaves its socket file; the next one replaces it.
  first.Signal(SIGKILL);
  // Waiting until the killed process is gone keeps the third daemon from meeting a live one and
  // refusing like the second.
  first.WaitForExit(5000);
  // SIGKILL cannot be caught, so no cleanup ran. Without the leftover file the rest of the test
  // would prove nothing about replacing it.
  ASSERT_TRUE(Exists(first.socket_path()));
  o.wait_for_socket = true;
  DaemonProcess third(o);
  ASSERT_TRUE(third.ready()) << third.Log();
  RawClient c(third.socket_path());
  EXPECT_TRUE(c.Call(EchoEvent(Descriptor::Long(2)), 2000));
}

TEST(DaemonLifecycle, RefusesARuntimeFolderOthersCanEnter) {
  testing::TempDir tmp;
  DaemonProcess::Options o;
  o.wait_for_socket = false;
  std::string rt = tmp / "open";
  ASSERT_EQ(::mkdir(rt.c_str(), 0700), 0);
  // The umask can cut mkdir's mode, for example 0755 to 0700 under 077, which would make the
  // folder acceptable; the chmod that follows sets the bits regardless. The outer folder stays
  // 0700, so the inner one is the cause of the refusal.
  ASSERT_EQ(::mkdir((rt + "/tovrin").c_str(), 0755), 0);
  ::chmod((rt + "/tovrin").c_str(), 0755);
  o.runtime_dir = rt;
  DaemonProcess d(o);
  auto code = d.WaitForExit(5000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_NE(d.Log().find("must be accessible to its owner only"), std::string::npos) << d.Log();
  EXPECT_FALSE(Exists(rt + "/tovrin/socket"));
}

TEST(DaemonLifecycle, ServesTheSocketOfTheServiceManager) {
  testing::TempDir tmp;
  DaemonProcess::Options o;
  o.wait_for_socket = false;
  std::string path = tmp / "activated.sock";
  // The test plays the service manager: it binds and listens itself, then hands the descriptor
  // over through activation_fd.
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 16), 0);
  o.activation_fd = s;
  DaemonProcess d(o);
  ::close(s);
  // The kernel can queue this connection before the daemon accepts it, so connecting needs no wait
  // for readiness. The echo is what proves the daemon serves the socket, with 5 s to cover its
  // start.
  RawClient c(path);
  ASSERT_TRUE(c.connected());
  auto r = c.Call(EchoEvent(Descriptor::Long(3)), 5000);
  ASSERT_TRUE(r) << d.Log();
  EXPECT_EQ(r->result, Descriptor::Long(3));
  // It made no socket of its own, and leaves the manager's socket file alone on exit.
  EXPECT_FALSE(Exists(d.socket_path()));
  d.Signal(SIGTERM);
  // A timeout gives an empty optional, which does not equal 0, so this line checks both that it
  // exited and how.
  EXPECT_EQ(d.WaitForExit(5000), 0);
  EXPECT_TRUE(Exists(path));
}

TEST(DaemonLifecycle, HelpVersionAndBadOptions) {
  // Code 0 goes with requests for information and 2 with a bad command line, while the refusals to
  // start in the tests above give 1.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* needle;
  } cases[] = {
      {{"--help"}, 0, "--quit-when-idle"},
      {{"--version"}, 0, "tovrind "},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"--max-message", "12"}, 2, "--max-message must be"},
      {{"--socket", "relative"}, 2, "absolute path"},
  };
  for (const auto& tc : cases) {
    DaemonProcess::Options o;
    o.args = tc.args;
    o.wait_for_socket = false;
    DaemonProcess d(o);
    auto code = d.WaitForExit(5000);
    ASSERT_TRUE(code) << tc.args[0];
    EXPECT_EQ(*code, tc.code) << tc.args[0];
    EXPECT_NE(d.Log().find(tc.needle), std::string::npos) << tc.args[0] << ": " << d.Log();
  }
}

// Xlib and GTK end the process when the display goes away, so the daemon must never
// load them (desktop work belongs to the helper process).
TEST(DaemonBinary, LinksNoDesktopLibraries) {
  std::string cmd = "ldd '" + BinaryPath("tovrind") + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // Finding libc shows that ldd really listed the libraries. If ldd had failed, its output would
  // hold none of the names below and the test would pass for nothing.
  ASSERT_NE(out.find("libc.so"), std::string::npos) << out;
  // Names are matched as substrings, so libX11 also finds libX11.so.6, and ldd lists indirect
  // dependencies too.
  for (const char* lib : {"libgtk", "libgdk", "libX11", "libxcb", "libXtst", "libXrandr"})
    EXPECT_EQ(out.find(lib), std::string::npos) << "tovrind links " << lib;
}

}  // namespace
}  // namespace tovrin::e2e
