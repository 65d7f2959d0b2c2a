// The application shell end to end: saved settings across restarts, the launch modes, the
// status item on a private session bus (with a StatusNotifierWatcher of the test's own)
// and its GtkStatusIcon fallback, the About window, and revealing the program.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/daemon_fixture.h"
#include "support/session_bus.h"
#include "support/xvfb.h"

namespace tovrin::e2e {
namespace {

// Runs the real daemon and client programs against a temporary settings folder and checks what a
// user would see: command output, the settings file, the journal, the session bus and the windows
// on a virtual X server. A test first starts the desktop if it needs one, then the daemon, because
// the daemon's environment is fixed when it starts. It then sends commands through the client
// program, whose output is compared as text. Effects that come later are polled for with a time
// limit, and something that must not happen is given a fixed time to show itself. The settings
// folder outlives the daemon within a test, which is how restarts are tested.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  // A file that is missing or can't be opened gives an empty string, so a caller can poll for a
  // file that is still to be written.
  s << in.rdbuf();
  return s.str();
}

// Holds one test's settings folder, daemon and, where it asks for them, X server and session bus.
// StartDesktop has to come before Start and Tovrin, which read xvfb_ and bus_ to build the
// environment.
class AppShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a literal, since mkdtemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/tovrin-shell-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    config_ = dir_ + "/config";
  }
  void TearDown() override {
    // The daemon is ended before its folder is deleted, so that it can't write settings there
    // afterwards.
    daemon_.reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A daemon with this test's settings folder (and bus, when there is one); no DISPLAY
  // of its own: the client's is used.
  void Start(DaemonProcess::Options o = {}) {
    o.env.push_back({"XDG_CONFIG_HOME", config_});
    o.env.push_back({"DISPLAY", daemon_display_ && xvfb_ ? xvfb_->display() : ""});
    // Without a bus of its own the daemon gets an address where nothing listens, so it can't reach
    // the session bus of whoever runs the tests.
    o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : "unix:path=/nonexistent"});
    // The new process is started before the assignment drops the old object. A test that starts a
    // second daemon therefore resets daemon_ or waits for the first to exit.
    daemon_ = std::make_unique<DaemonProcess>(o);
    ASSERT_TRUE(daemon_->ready()) << daemon_->Log();
  }
  // `tovrin --no-launch ARGS`, with the X server's display when there is one; the output
  // (both streams) without its last newline, and *rc.
  std::string Tovrin(const std::string& args, int* rc = nullptr) {
    // The arguments go through the shell unquoted, so a caller quotes whatever the shell would
    // take apart, as in '{5, 2}'.
    std::string cmd = "export XDG_RUNTIME_DIR='" + daemon_->runtime_dir() + "' XDG_CONFIG_HOME='" + config_ +
                      "'; unset XAUTHORITY; ";
    // This display belongs to the client and is set whether or not the daemon has one, which lets
    // a test bring a display to a daemon that started without it.
    cmd += xvfb_ ? "export DISPLAY=" + xvfb_->display() + "; " : "unset DISPLAY; ";
    cmd += "'" + BinaryPath("tovrin") + "' --no-launch " + args + " 2>&1";
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = ::pclose(f);
    // pclose gives a wait status, not an exit code; a client ended by a signal is reported as -1.
    if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string SettingsFile() { return Slurp(config_ + "/tovrin/settings.plist"); }
  // The feed address is a setting of the file (no property sets it): written by hand, as
  // a user or an administrator would, and seen by the running daemon.
  void SetFeedURL(const std::string& url) {
    std::string s = SettingsFile();
    // The entry goes in front of the last closing tag and so into the outermost dictionary. The
    // file must exist already, so the daemon has to have saved it once.
    size_t end = s.rfind("</dict>");
    ASSERT_NE(end, std::string::npos) << s;
    s.insert(end, "<key>updateFeedURL</key><string>" + url + "</string>");
    // The temporary stream is closed at the end of this statement, so the new file is complete
    // before the rename puts it in place in one step. A daemon reading at that moment sees the old
    // file or the new one, never half of one.
    std::ofstream(config_ + "/tovrin/settings.plist.new") << s;
    ASSERT_EQ(::rename((config_ + "/tovrin/settings.plist.new").c_str(), (config_ + "/tovrin/settings.plist").c_str()), 0);
  }
  bool WaitForLog(const std::string& text, int timeout_ms = 5000) {
    // Looks every 50 ms, so the default of 5000 allows 100 looks.
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (daemon_->Log().find(text) != std::string::npos) return true;
      ::usleep(50000);
    }
    return false;
  }
  bool StartDesktop(bool bus, testing::SessionBus::Options bus_options = {}) {
    // Both tools are asked for even if only the X server will be used. False means that the test
    // should be skipped; a tool that is there but fails to start is a test failure instead.
    if (!testing::Xvfb::Available() || !testing::SessionBus::Available()) return false;
    xvfb_ = std::make_unique<testing::Xvfb>();
    EXPECT_TRUE(xvfb_->ok()) << xvfb_->error();
    if (bus) {
      bus_ = std::make_unique<testing::SessionBus>(bus_options);
      EXPECT_TRUE(bus_->ok()) << bus_->error();
    }
    return true;
  }

  // The unique pointers below are destroyed in reverse order, so the bus goes before the X server;
  // TearDown has ended the daemon by then.
  std::string dir_, config_;
  bool daemon_display_ = false;  // the daemon gets the X server's DISPLAY of its own
  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<testing::SessionBus> bus_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(AppShell, SettingsAreSavedAndTheSavedOnesReadAfterARestart) {
  Start();
  EXPECT_EQ(Tovrin("get statusMenuShowing"), "false");
  EXPECT_EQ(Tovrin("get automaticallyChecksForUpdates"), "true");
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  EXPECT_EQ(Tovrin("set idleDelay 10"), "");
  EXPECT_EQ(Tovrin("get idleDelay"), "10");
  EXPECT_EQ(Tovrin("set automaticallyChecksForUpdates false"), "");
  EXPECT_EQ(Tovrin("set quitWhenIdle true"), "");
  // Put back at once, so that the daemon doesn't quit for being idle in the middle of the test;
  // the key is in the file all the same.
  EXPECT_EQ(Tovrin("set quitWhenIdle false"), "");
  // With no display the status item is a model only, and the journal says so.
  EXPECT_TRUE(WaitForLog("status item: not shown")) << daemon_->Log();
  EXPECT_EQ(Tovrin("quit"), "");
  // Waiting for the exit means that the file read next is final and that the two daemons don't run
  // at the same time.
  ASSERT_TRUE(daemon_->WaitForExit(5000));
  std::string saved = SettingsFile();
  for (const char* k : {"statusMenuShowing", "idleDelay", "TVRCheckForUpdates", "quitWhenIdle", "TVRLastUpdateCheck"})
    EXPECT_NE(saved.find(std::string("<key>") + k + "</key>"), std::string::npos) << k << "\n" << saved;
  // The first normal launch saves appHasRun, with a display or without one.
  EXPECT_NE(saved.find("<key>appHasRun</key>"), std::string::npos) << saved;

  Start();
  EXPECT_EQ(Tovrin("get statusMenuShowing"), "true");
  EXPECT_EQ(Tovrin("get automaticallyChecksForUpdates"), "false");
  // idleDelay and quitWhenIdle are saved but not read at launch.
  EXPECT_EQ(Tovrin("get idleDelay"), "0");
  EXPECT_EQ(Tovrin("get quitWhenIdle"), "false");
  EXPECT_EQ(Tovrin("set statusMenuShowing false"), "");
  EXPECT_NE(SettingsFile().find("<key>statusMenuShowing</key>\n\t<false/>"), std::string::npos) << SettingsFile();
  // An in-process application reads and saves the same settings.
  EXPECT_EQ(Tovrin("--local get automaticallyChecksForUpdates"), "false");
  EXPECT_EQ(Tovrin("--local set automaticallyChecksForUpdates true"), "");
  // The daemon is still running and held false, so it has to pick up the change that the
  // in-process application wrote to the file.
  EXPECT_EQ(Tovrin("get automaticallyChecksForUpdates"), "true");
}

TEST_F(AppShell, ResetLoggingDefaultsRestoresTheFiveLogSettings) {
  Start();
  // All five settings are moved off their defaults first; otherwise the checks after the reset
  // would pass without it.
  Tovrin("set logStringFormat '<values>!'");
  Tovrin("set logDateFormat yyyy");
  Tovrin("set logValueSeparator ,");
  Tovrin("set logParagraphSeparator x");
  Tovrin("set logPaddingList '{5, 2}'");
  EXPECT_EQ(Tovrin("reset-logging-defaults"), "");
  EXPECT_EQ(Tovrin("get logStringFormat"), "\"<time> <values>\"");
  EXPECT_EQ(Tovrin("get logDateFormat"), "\"yyyy-MM-dd HH:mm:ss\"");
  // JSON output makes the separators visible: a single blank appears in quotes, and the carriage
  // return below as a backslash and an r.
  EXPECT_EQ(Tovrin("get logValueSeparator --json"), "\" \"");
  EXPECT_EQ(Tovrin("get logParagraphSeparator --json"), "\"\\r\"");
  EXPECT_EQ(Tovrin("get logPaddingList"), "{}");
}

TEST_F(AppShell, ADamagedSettingsFileIsSetAsideAtLaunch) {
  ::mkdir(config_.c_str(), 0700);
  ::mkdir((config_ + "/tovrin").c_str(), 0700);
  // The text breaks off inside a key. The folders are made by hand because no daemon has run yet
  // in this test.
  std::ofstream(config_ + "/tovrin/settings.plist") << "<plist><dict><key>statusMenuShowing";
  Start();
  EXPECT_EQ(Tovrin("get statusMenuShowing"), "false");
  // The damaged file is kept byte for byte under another name, while the daemon goes on with the
  // default settings.
  EXPECT_EQ(Slurp(config_ + "/tovrin/settings.plist.damaged"), "<plist><dict><key>statusMenuShowing");
  EXPECT_TRUE(WaitForLog("is damaged")) << daemon_->Log();
}

// The mode letter counts only as a whole part between hyphens, in either case: "tovrind-x-y" has
// the part "y", whereas "xy" and "Yes" in "tovrind-xy-Yes" don't match.
TEST_F(AppShell, LaunchModesFromTheProgramsNameAndTheModeOption) {
  struct Case {
    const char* name;  // the link's name; empty: tovrind itself
    std::vector<std::string> args;
    bool quits;
  } cases[] = {
      {"tovrind-Y", {}, true},
      {"tovrind-N", {}, true},
      {"tovrind-x-y", {}, true},  // "y" is a component of its own
      {"tovrind-xy-Yes", {}, false},
      {"", {"--mode", "N"}, true},
      {"", {"--mode=y"}, true},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.name[0] ? c.name : "tovrind") + (c.args.empty() ? "" : " " + c.args[0]);
    DaemonProcess::Options o;
    if (c.name[0]) {
      o.program = dir_ + "/" + c.name;
      ::unlink(o.program.c_str());
      // A link to the same program, so only the name it is started by differs.
      ASSERT_EQ(::symlink(BinaryPath("tovrind").c_str(), o.program.c_str()), 0);
    }
    o.args = c.args;
    // Shortens the idle time to 700 ms. A daemon that should quit gets 8 s to do it, and one that
    // should stay is watched for 2 s, nearly three times the idle time.
    o.env = {{"TOVRIN_TEST_IDLE_QUIT_MS", "700"}};
    Start(o);
    EXPECT_EQ(Tovrin("get quitWhenIdle"), c.quits ? "true" : "false") << label;
    if (c.quits) {
      EXPECT_TRUE(daemon_->WaitForExit(8000)) << label << " did not quit when idle";
    } else {
      ::usleep(2000 * 1000);
      EXPECT_TRUE(daemon_->Running()) << label << " quit by itself";
    }
    // Ended here, since Start would otherwise launch the next daemon while this one still runs.
    daemon_.reset();
  }
  // Holds as well if no settings file was written at all, because Slurp then returns an empty
  // string.
  EXPECT_EQ(SettingsFile().find("statusMenuShowing"), std::string::npos)
      << "the Y mode shows the menu without saving the setting";
}

TEST_F(AppShell, TheModeOptionTakesOnlyYOrN) {
  int rc = 0;
  std::string out;
  // Runs the program directly and not through the fixture, whose Start demands a daemon that
  // becomes ready.
  FILE* f = ::popen(("'" + BinaryPath("tovrind") + "' --mode maybe 2>&1").c_str(), "r");
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  rc = ::pclose(f);
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("--mode takes Y"), std::string::npos) << out;
}

// The status item's service on the bus: the watcher's registration.
TEST_F(AppShell, StatusItemOnTheSessionBusWithItsMenu) {
  if (!StartDesktop(true)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  Start();
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << daemon_->Log();
  ::usleep(300000);
  // The pause before this gives a second registration time to arrive; without it the count could
  // be taken too early.
  ASSERT_EQ(bus_->registrations().size(), 1u) << "set true twice makes one item";
  std::string service = bus_->live_items()[0];
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  std::string error;
  GVariant* r = bus_->Call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), &error);
  ASSERT_TRUE(r) << error;
  GVariant* props = g_variant_get_child_value(r, 0);
  const gchar* icon = nullptr;
  const gchar* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "IconName", "&s", &icon));
  EXPECT_STREQ(icon, "tovrin-idle");
  ASSERT_TRUE(g_variant_lookup(props, "Menu", "&o", &menu));
  // The "&" formats lend strings that belong to props, so the path is copied before props is
  // released; icon isn't used after that either.
  std::string menu_path = menu;
  g_variant_unref(props);
  g_variant_unref(r);

  const gchar* none[] = {nullptr};
  // Asks for the root item 0 with all levels below it (-1); the empty list of names means every
  // property.
  r = bus_->Call(service, menu_path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none), &error);
  ASSERT_TRUE(r) << error;
  // The reply is a revision number and the root item, and an item is an id, its properties and its
  // children. Hence child 1 here and child 2 on the next line.
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<std::string> labels;
  std::vector<int> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each entry of the children array is a variant around the item, so it has to be unwrapped
    // before its fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id;
    GVariant* cprops;
    // The "@" hands over a reference to the properties, released below; the null pointer skips the
    // item's own children.
    g_variant_get(child, "(i@a{sv}av)", &id, &cprops, nullptr);
    const gchar* label = "";
    // Stays an empty string if the item has no label, so a separator would show up in the
    // comparison below.
    g_variant_lookup(cprops, "label", "&s", &label);
    labels.push_back(label);
    ids.push_back(id);
    g_variant_unref(cprops);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  // The order matters beyond this check: the clicks below use ids[0], ids[1] and ids[3] for About,
  // Reveal and Quit.
  EXPECT_EQ(labels, (std::vector<std::string>{"About Tovrin", "Reveal in Finder", "Check for Updates...",
                                              "Quit Tovrin"}));

  // Reveal: the file manager is asked to show the daemon's program.
  r = bus_->Call(service, menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", ids[1], "clicked", g_variant_new_int32(0), 0u), &error);
  ASSERT_TRUE(r) << error << "\n" << daemon_->Log();
  g_variant_unref(r);
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->shown_items().size() == 1; }, 5000)) << daemon_->Log();
  EXPECT_NE(bus_->shown_items()[0].find("file:///"), std::string::npos);
  EXPECT_NE(bus_->shown_items()[0].find("/tovrind"), std::string::npos) << bus_->shown_items()[0];

  // About: the About window opens.
  r = bus_->Call(service, menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", ids[0], "clicked", g_variant_new_int32(0), 0u), &error);
  ASSERT_TRUE(r) << error;
  g_variant_unref(r);
  std::string about;
  // The sleep is in the loop's step, so the search is repeated for about 5 s and stops as soon as
  // a window is found.
  for (int i = 0; i < 100 && about.empty(); ++i, ::usleep(50000))
    about = xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about");
  EXPECT_FALSE(about.empty()) << "About Tovrin opened no window\n" << daemon_->Log();

  // Removing it takes it off the bus; the setting is saved false.
  EXPECT_EQ(Tovrin("set statusMenuShowing false"), "");
  EXPECT_TRUE(bus_->WaitFor([&] { return bus_->live_items().empty(); }, 5000));
  EXPECT_NE(SettingsFile().find("<key>statusMenuShowing</key>\n\t<false/>"), std::string::npos) << SettingsFile();

  // Shown again, its Quit item ends the daemon.
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  // The item was taken off the bus and registered anew, so its service name is read again, while
  // the menu's path and ids are used as they were.
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << daemon_->Log();
  r = bus_->Call(bus_->live_items()[0], menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", ids[3], "clicked", g_variant_new_int32(0), 0u), &error);
  ASSERT_TRUE(r) << error;
  g_variant_unref(r);
  auto code = daemon_->WaitForExit(8000);
  ASSERT_TRUE(code) << "Quit Tovrin did not end the daemon";
  EXPECT_EQ(*code, 0);
}

TEST_F(AppShell, ASavedStatusItemAppearsWithTheFirstRequestThatBringsADisplay) {
  if (!StartDesktop(true)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  ::mkdir(config_.c_str(), 0700);
  ::mkdir((config_ + "/tovrin").c_str(), 0700);
  // With appHasRun already true this doesn't count as the first launch, which would open the About
  // window as soon as there is a display.
  std::ofstream(config_ + "/tovrin/settings.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>statusMenuShowing</key><true/>"
         "<key>appHasRun</key><true/></dict></plist>";
  Start();  // no display of its own, as under the service manager
  EXPECT_TRUE(WaitForLog("status item: not shown")) << daemon_->Log();
  EXPECT_TRUE(bus_->registrations().empty());
  // This request is the step under test and not just a check: it carries the client's display,
  // which lets the saved item appear.
  EXPECT_EQ(Tovrin("get statusMenuShowing"), "true");  // the client brings its display
  EXPECT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << daemon_->Log();
}

// At launch: the Y mode shows the item whatever was saved (and saves nothing), the N mode
// never shows it, a normal launch shows it as saved.
TEST_F(AppShell, TheLaunchModeAndTheSavedSettingDecideTheStatusItem) {
  if (!StartDesktop(true)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  struct Case {
    const char* name;  // the link's name; empty: tovrind itself
    std::vector<std::string> args;
    bool saved;
    // Whether an item appears on the bus, as opposed to what the settings say: the Y mode shows
    // one although false is saved, and the N mode shows none although true is saved.
    bool item;
  } cases[] = {
      {"tovrind-Y", {}, false, true},
      {"", {"--mode", "N"}, true, false},
      {"", {}, true, true},
      {"", {}, false, false},
  };
  // The daemon can decide at launch this way, without a client that first brings it a display.
  daemon_display_ = true;
  for (const Case& c : cases) {
    std::string label = std::string(c.name[0] ? c.name : "tovrind") + (c.args.empty() ? "" : " " + c.args[1]) +
                        (c.saved ? ", saved true" : ", saved false");
    ::mkdir(config_.c_str(), 0700);
    ::mkdir((config_ + "/tovrin").c_str(), 0700);
    std::ofstream(config_ + "/tovrin/settings.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>statusMenuShowing</key><"
        << (c.saved ? "true" : "false") << "/><key>appHasRun</key><true/></dict></plist>";
    DaemonProcess::Options o;
    if (c.name[0]) {
      o.program = dir_ + "/" + c.name;
      ::unlink(o.program.c_str());
      ASSERT_EQ(::symlink(BinaryPath("tovrind").c_str(), o.program.c_str()), 0);
    }
    o.args = c.args;
    Start(o);
    if (c.item) {
      EXPECT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << label << "\n"
                                                                                       << daemon_->Log();
    } else {
      ::usleep(1500000);
      // Nothing signals that no item will come, so the test waits 1.5 s and then looks.
      EXPECT_TRUE(bus_->live_items().empty()) << label;
    }
    // Asked only after the item has been checked, because the request itself brings the daemon a
    // display.
    EXPECT_EQ(Tovrin("get statusMenuShowing"), c.saved ? "true" : "false") << label << ": the saved setting";
    std::string file = SettingsFile();
    // Without line breaks and tabs, the one-line text written above and the daemon's indented
    // layout compare the same.
    std::erase_if(file, [](char ch) { return ch == '\n' || ch == '\t'; });
    EXPECT_NE(file.find(std::string("<key>statusMenuShowing</key><") + (c.saved ? "true" : "false")),
              std::string::npos)
        << label << ": changed\n" << file;
    daemon_.reset();
    // The bus is shared by all the cases, so the old item has to be gone before the next one is
    // counted.
    EXPECT_TRUE(bus_->WaitFor([&] { return bus_->live_items().empty(); }, 5000)) << label;
  }
}

TEST_F(AppShell, CheckForUpdatesInTheMenuAlwaysAnswersWithANotification) {
  if (!StartDesktop(true)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  // The two versions lie far below and far above the program's own, so the outcome doesn't change
  // with a release.
  std::ofstream(dir_ + "/old.json") << R"({"version": "0.0.1"})";
  std::ofstream(dir_ + "/new.json") << R"({"version": "999.0", "url": "https://example.org/get"})";
  Start();
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << daemon_->Log();
  std::string service = bus_->live_items()[0];
  // Clicks the menu item with the id 3, the check for updates. An assertion that fails in here
  // leaves only the lambda, and the wait after the call then reports the missing notification.
  auto choose_check = [&] {
    std::string error;
    GVariant* r = bus_->Call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u), &error);
    ASSERT_TRUE(r) << error;
    g_variant_unref(r);
  };
  auto feed = [&](const std::string& file) { SetFeedURL("file://" + dir_ + "/" + file); };
  feed("old.json");
  choose_check();
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->notifications().size() == 1; }, 8000)) << daemon_->Log();
  EXPECT_EQ(bus_->notifications()[0].summary, "Tovrin is up to date");
  feed("new.json");
  choose_check();
  // The bus keeps the earlier notification, so the second answer is the one that brings the count
  // to 2.
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->notifications().size() == 2; }, 8000)) << daemon_->Log();
  EXPECT_EQ(bus_->notifications()[1].summary, "A new version of Tovrin is available");
  EXPECT_NE(SettingsFile().find("<key>TVRLastUpdateCheck</key>"), std::string::npos);
}

TEST_F(AppShell, AnUpdateCheckStillWaitingNeitherCrashesNorHoldsUpTheEnd) {
  // A feed server that takes the connection and never answers (the check waits in the
  // TLS handshake).
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), len), 0);
  // Nobody calls accept: the kernel completes the connection from the backlog, so the client
  // connects and then waits for bytes that never come.
  ASSERT_EQ(::listen(server, 8), 0);
  // The port was left at 0 in bind, so the system chose a free one, which is read back here for
  // the feed's address.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Start();
  ASSERT_EQ(Tovrin("get idleDelay"), "0");  // the first launch has written the file
  SetFeedURL("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/feed.json");
  // The daemon comes first and is ended by its pass. The in-process pass still uses the runtime
  // folder of daemon_, whose object stays although its process is gone.
  for (const char* how : {"daemon", "in-process"}) {
    SCOPED_TRACE(how);
    auto started = std::chrono::steady_clock::now();
    int rc = -1;
    if (std::string(how) == "daemon") {
      EXPECT_EQ(Tovrin("check-for-any-updates", &rc), "");
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Tovrin("quit"), "");
      std::optional<int> code = daemon_->WaitForExit(8000);
      ASSERT_TRUE(code) << "the daemon did not end";
      EXPECT_EQ(*code, 0) << daemon_->Log();
    } else {
      EXPECT_EQ(Tovrin("--local check-for-any-updates", &rc), "");
      EXPECT_EQ(rc, 0);
    }
    // Covers the whole pass, the daemon's exit included, so it is stricter than the 8 s allowed
    // above.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "waited for the feed";
  }
  ::close(server);
}

TEST_F(AppShell, RevealWithoutAFileManagerOpensTheProgramsFolder) {
  if (!StartDesktop(true, {.file_manager = false})) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  ::mkdir((dir_ + "/bin").c_str(), 0700);
  std::string opened = dir_ + "/opened";
  // Stands in for the real program and writes its arguments to a file. The stream is closed at the
  // end of the statement, so the script can be run afterwards.
  std::ofstream(dir_ + "/bin/xdg-open") << "#!/bin/sh\necho \"$@\" > '" << opened << "'\n";
  ::chmod((dir_ + "/bin/xdg-open").c_str(), 0700);
  DaemonProcess::Options o;
  // The folder is put in front, so this xdg-open is found before an installed one, while the rest
  // of the path stays usable for the shell.
  o.env = {{"PATH", dir_ + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  Start(o);
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << daemon_->Log();
  std::string error;
  GVariant* r = bus_->Call(bus_->live_items()[0], "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u), &error);
  ASSERT_TRUE(r) << error;
  g_variant_unref(r);
  std::string folder = BinaryPath("tovrind");
  folder = folder.substr(0, folder.rfind('/'));
  // The expected text is the folder without a final slash, plus the newline that echo adds: a
  // program at /a/b/tovrind gives "/a/b\n". Until the script has run, the file reads as empty and
  // the wait goes on.
  EXPECT_TRUE(bus_->WaitFor([&] { return Slurp(opened) == folder + "\n"; }, 5000))
      << Slurp(opened) << " vs " << folder << "\n" << daemon_->Log();
}

TEST_F(AppShell, StatusItemFallsBackToAGtkStatusIconWithoutAWatcher) {
  if (!StartDesktop(true, {.watcher = false})) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  Start();
  EXPECT_EQ(Tovrin("set statusMenuShowing true"), "");
  // Xvfb runs no system tray: the journal says that nothing shows the icon yet.
  EXPECT_TRUE(WaitForLog("shown as GtkStatusIcon (no StatusNotifierWatcher on the session bus; no system tray on "
                         "the display yet: the icon shows once one starts)"))
      << daemon_->Log();
  // The icon bypasses the watcher's protocol here, so nothing may have been registered on the bus.
  EXPECT_TRUE(bus_->registrations().empty());
}

TEST_F(AppShell, AboutWindowIsOneWindowCentredEachTimeAndItsCheckBoxShowsTheItem) {
  if (!StartDesktop(true)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  Start();
  int rc = -1;
  EXPECT_EQ(Tovrin("show-about-for-tests", &rc), "");
  EXPECT_EQ(rc, 0);
  std::string ids = xvfb_->Output("xdotool search --classname tovrin-about");
  ASSERT_FALSE(ids.empty());
  // The search prints one id to a line and can list hidden windows as well; the first one is
  // followed from here on.
  std::string id = ids.substr(0, ids.find('\n'));
  // Moved away, then opened again: the same window, centred again.
  xvfb_->Run("xdotool windowmove " + id + " 10 10");
  ::usleep(200000);
  EXPECT_EQ(Tovrin("show-about-for-tests"), "");
  ::usleep(300000);
  // Equal to the one id means both that the window is the same and that no second one is visible.
  EXPECT_EQ(xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about"), id) << "one window";
  std::string info = xvfb_->Output("xwininfo -id " + id);
  auto field = [&](const std::string& name) {
    size_t at = info.find(name);
    // atoi skips the blanks after the name and stops at the first character that is no digit, so
    // "Width: 480" gives 480. A name that isn't found gives -1.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
  int w = field("Width:"), h = field("Height:");
  // The screen is 1280 by 800, so a window 480 wide belongs at x = 400; two pixels either way are
  // allowed for rounding.
  EXPECT_NEAR(x, (1280 - w) / 2, 2) << info;
  EXPECT_NEAR(y, (800 - h) / 2, 2) << info;
  ::mkdir(BinaryPath("screenshots").c_str(), 0755);
  xvfb_->Run("import -window root '" + BinaryPath("screenshots/about_window.png") + "'");

  // The icon check box has the focus first; space switches it on: the item appears and
  // the setting is saved.
  xvfb_->Run("xdotool windowfocus --sync " + id + " key --window " + id + " space");
  ASSERT_TRUE(bus_->WaitFor([&] { return bus_->live_items().size() == 1; }, 8000)) << daemon_->Log();
  EXPECT_EQ(Tovrin("get statusMenuShowing"), "true");
  EXPECT_NE(SettingsFile().find("<key>statusMenuShowing</key>\n\t<true/>"), std::string::npos) << SettingsFile();
  xvfb_->Run("xdotool key --window " + id + " space");
  EXPECT_TRUE(bus_->WaitFor([&] { return bus_->live_items().empty(); }, 5000)) << "switched off: removed";
}

TEST_F(AppShell, AboutWindowIsCentredOnTheMenuBarScreenAmongSeveral) {
  if (!StartDesktop(false)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  // The server's own monitor on the left; a second one, made by hand and primary, on the
  // right, shorter (GDK's own monitor list leaves such a monitor out).
  ASSERT_EQ(xvfb_->Run("xrandr --setmonitor L 640/170x800/212+0+0 screen"), 0);
  // The star marks the monitor as primary and is quoted to keep the shell from expanding it. The
  // size is given in pixels and millimetres, and +640+0 places it to the right of the first one.
  ASSERT_EQ(xvfb_->Run("xrandr --setmonitor '*R' 640/170x600/159+640+0 none"), 0);
  Start();
  ASSERT_EQ(Tovrin("show-about-for-tests"), "");
  std::string id = xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about");
  ASSERT_FALSE(id.empty());
  std::string info = xvfb_->Output("xwininfo -id " + id);
  auto field = [&](const std::string& name) {
    size_t at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
  int w = field("Width:"), h = field("Height:");
  // Measured from the second monitor's left edge: a window 400 wide belongs at 640 + 120 = 760.
  // The height of 600 tells the monitors apart too: a window 300 high belongs at y = 150 here and
  // at 250 on the left one.
  EXPECT_NEAR(x, 640 + (640 - w) / 2, 2) << info;
  EXPECT_NEAR(y, (600 - h) / 2, 2) << info;
}

TEST_F(AppShell, AboutWindowContinueHidesItAndQuitEndsTheDaemon) {
  if (!StartDesktop(false)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  Start();
  ASSERT_EQ(Tovrin("show-about-for-tests"), "");
  std::string id = xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about");
  ASSERT_FALSE(id.empty());
  // From the icon check box: the updates box, the documentation button, Quit, Continue.
  xvfb_->Run("xdotool windowfocus --sync " + id + " key --window " + id + " Tab Tab Tab Tab space");
  bool hidden = false;
  // Polls for up to 3 s, since the window disappears some time after the key press.
  for (int i = 0; i < 60 && !hidden; ++i, ::usleep(50000))
    hidden = xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about").empty();
  EXPECT_TRUE(hidden) << "Continue did not hide the window";
  EXPECT_TRUE(daemon_->Running());
  ASSERT_EQ(Tovrin("show-about-for-tests"), "");
  // One Tab fewer than before reaches Quit, which relies on the reopened window starting from the
  // icon check box again.
  xvfb_->Run("xdotool windowfocus --sync " + id + " key --window " + id + " Tab Tab Tab space");
  auto code = daemon_->WaitForExit(8000);
  ASSERT_TRUE(code) << "Quit did not end the daemon";
  EXPECT_EQ(*code, 0);
}

TEST_F(AppShell, TheFirstNormalLaunchWithADisplayShowsTheAboutWindowOnce) {
  if (!StartDesktop(false)) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  // A launch in an idle-quit mode does not use up the first showing.
  DaemonProcess::Options n;
  n.args = {"--mode", "N"};
  // Given to the daemon itself, so the missing window below is due to the mode and not to a
  // missing display.
  daemon_display_ = true;
  Start(n);
  daemon_.reset();
  EXPECT_EQ(SettingsFile().find("appHasRun"), std::string::npos) << SettingsFile();
  // Searches hidden windows too, so the window mustn't even have been created.
  EXPECT_EQ(xvfb_->Output("xdotool search --classname tovrin-about"), "");

  Start();
  std::string id;
  for (int i = 0; i < 100 && id.empty(); ++i, ::usleep(50000))
    id = xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about");
  EXPECT_FALSE(id.empty()) << daemon_->Log();
  // The setting may reach the file after the window is on the screen, so it is polled for up to 5
  // s.
  for (int i = 0; i < 100 && SettingsFile().find("appHasRun") == std::string::npos; ++i) ::usleep(50000);
  EXPECT_NE(SettingsFile().find("<key>appHasRun</key>\n\t<true/>"), std::string::npos) << SettingsFile();
  EXPECT_EQ(Tovrin("quit"), "");
  ASSERT_TRUE(daemon_->WaitForExit(5000));
  ::usleep(300000);

  Start();
  ::usleep(1500000);
  // The settings folder is the same as before and holds appHasRun by now; the window gets 1.5 s in
  // which it could appear.
  EXPECT_EQ(xvfb_->Output("xdotool search --onlyvisible --classname tovrin-about"), "") << "shown a second time";
}

}  // namespace
}  // namespace tovrin::e2e
