// Dialogs of hosted scripts: the button results and calling checks, and the real GTK
// dialogs in tovrin-ui under Xvfb, pressed with xdotool as a user would.
#include "ui/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/system_log.h"
#include "support/desktop_user.h"
#include "support/harness.h"
#include "support/xvfb.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

using testing::Harness;
using testing::DesktopUser;
using testing::TempDir;
using testing::Xvfb;

// Collects the log lines written while it lives. The capture's callback holds this object's
// address, so the object must stay where it was built. The vector is declared first so that it
// exists before the capture starts and is destroyed after the capture ends.
struct LogLines {
  std::vector<std::string> lines;
  ScopedSystemLogCapture capture{[this](const std::string& l) { lines.push_back(l); }};
};

// Codes from 1000 up pick a title by their remainder modulo 1000: 1004 is index 4, the fifth
// title, while 1003 with three titles is one past the end and is logged. Only -1000 and -1001 read
// differently when the dialog was timed; the other negative codes give the same text either way.
TEST(DialogResultTest, ResponseCodesGiveTheTitlesOfTheTable) {
  const std::vector<std::string> three = {"OK", "Cancel", "Other"};
  const std::vector<std::string> five = {"A", "B", "C", "D", "E"};
  const struct {
    int code;
    const std::vector<std::string>* buttons;
    bool timed;
    const char* want;
    const char* log;  // the line written, if any
  } cases[] = {
      {1000, &three, false, "OK", nullptr},
      {1001, &three, false, "Cancel", nullptr},
      {1002, &three, false, "Other", nullptr},
      {1004, &five, false, "E", nullptr},
      {2001, &three, false, "Cancel", nullptr},  // taken modulo 1000
      {-1001, &three, false, "NSRunAbortedResponse", nullptr},
      {-1000, &three, false, "NSRunStoppedResponse", nullptr},
      {-1001, &three, true, "Gave up", nullptr},
      {-1000, &three, true, "Gave up", nullptr},
      {1003, &three, false, "No such button", "showModal error: expected button 3, only 3 buttons found."},
      {-1002, &three, false, "Negative result",
       "showModal error: runModal returned -1002, NSRunContinuesResponse?"},
      {-5, &three, true, "Negative result", "showModal error: runModal returned -5, NSRunContinuesResponse?"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the line count from including the cases before.
    LogLines log;
    EXPECT_EQ(ButtonResult(c.code, *c.buttons, c.timed), c.want) << c.code;
    if (c.log) {
      ASSERT_EQ(log.lines.size(), 1u) << c.code;
      EXPECT_EQ(log.lines[0], c.log);
    } else {
      EXPECT_TRUE(log.lines.empty()) << c.code << ": " << (log.lines.empty() ? "" : log.lines[0]);
    }
  }
  // Index 5 would be out of range for any short list, but an empty list is answered before the
  // range matters.
  std::vector<std::string> none;
  EXPECT_EQ(ButtonResult(1005, none, false), "OK") << "an alert without buttons answers OK";
}

// The title given last comes first in the result, which makes it the default button. NaN needs its
// own case here because comparisons with it are false, and it must still end at the one-second
// floor.
TEST(DialogResultTest, TitlesAreAddedInReverseAndNoneGiveOK) {
  EXPECT_EQ(AlertButtonsFromTitles({"Cancel", "OK"}), (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(AlertButtonsFromTitles({}), (std::vector<std::string>{"OK"}));
  EXPECT_EQ(AtLeastOneSecond(0.2), 1.0);
  EXPECT_EQ(AtLeastOneSecond(2.5), 2.5);
  EXPECT_EQ(AtLeastOneSecond(std::nan("")), 1.0);
}

// Builds an argument that passes every check as long as the name is good. The target answers to
// just two methods, named without their colon, so a well-formed name such as "missing:" fails at
// the final lookup and nowhere earlier.
CallingArgument TextArg(std::string name) {
  CallingArgument a;
  a.shape = CallingArgument::kText;
  a.name = std::move(name);
  a.target_description = "<AppDelegate>";
  a.answers = [](const std::string& m) { return m == "done" || m == "alertDone"; };
  return a;
}

// The arguments are copied from one another so that each differs from a valid one in the field
// under test. The exception is the pair with both a bad name and a bad target, which fixes the
// order of the checks.
TEST(DialogCallingTest, EachFaultIsLoggedInOrderAndShowsNothing) {
  CallingArgument number;
  number.shape = CallingArgument::kOther;
  number.description = "42";
  CallingArgument one = TextArg("done:");
  one.shape = CallingArgument::kList;
  one.list_size = 1;
  one.first_is_text = true;
  CallingArgument three = one;
  three.list_size = 3;
  // Two items is a valid length, so the first item's type is the only thing left to reject.
  CallingArgument first_number = one;
  first_number.list_size = 2;
  first_number.first_is_text = false;
  CallingArgument bad_target = TextArg("done:");
  bad_target.shape = CallingArgument::kList;
  bad_target.list_size = 2;
  bad_target.first_is_text = true;
  bad_target.has_target = true;
  bad_target.target_description = "7";
  CallingArgument bad_target_bad_name = bad_target;
  bad_target_bad_name.name = "done";  // the name is judged before the target
  // The target now counts as an object, so the check gets past it and fails because no method
  // answers.
  CallingArgument silent_target = bad_target;
  silent_target.target_is_object = true;
  silent_target.target_description = "table: 0x1";
  silent_target.answers = [](const std::string&) { return false; };
  // The two rule sets differ for the same input: a one-item list is accepted for an alert but gets
  // this text for a panel, and a number gets this text for a panel but the selector wording for an
  // alert.
  const std::string invalid =
      "The calling: argument is invalid; should be selector name, or {selector name, its object} list";
  // The accepted name comes back without its colon, "alertDone:" as "alertDone". Underscores are
  // judged before colons, so "a_b" is reported for the underscore although its colon is missing
  // too. "a:b:" ends in a colon and still fails on the count, while "al:ertDone" has the right
  // count and fails on the position.
  const struct {
    const char* what;
    CallingArgument arg;
    CallingRules rules;
    const char* want;  // the method, or nullptr
    std::string log;
  } cases[] = {
      {"a plain name", TextArg("alertDone:"), CallingRules::kAlertOrWindow, "alertDone", ""},
      {"one-item list, alert", one, CallingRules::kAlertOrWindow, "done", ""},
      {"one-item list, panel", one, CallingRules::kPanel, nullptr, invalid},
      {"three items", three, CallingRules::kAlertOrWindow, nullptr, invalid},
      {"first item no text", first_number, CallingRules::kPanel, nullptr, invalid},
      {"a number, alert", number, CallingRules::kAlertOrWindow, nullptr, "Invalid selector '42'; takes a single argument."},
      {"a number, panel", number, CallingRules::kPanel, nullptr, invalid},
      {"underscore", TextArg("alert_done:"), CallingRules::kAlertOrWindow, nullptr,
       "Invalid selector 'alert_done:', do not use underscores in selector name."},
      {"underscore before colons", TextArg("a_b"), CallingRules::kPanel, nullptr,
       "Invalid selector 'a_b', do not use underscores in selector name."},
      {"no colon", TextArg("alertDone"), CallingRules::kAlertOrWindow, nullptr,
       "Invalid selector 'alertDone', should be single colon at end."},
      {"two colons", TextArg("a:b:"), CallingRules::kAlertOrWindow, nullptr,
       "Invalid selector 'a:b:'; takes a single argument."},
      {"colon inside", TextArg("al:ertDone"), CallingRules::kPanel, nullptr,
       "Invalid selector 'al:ertDone', colon should be at end."},
      {"target no object", bad_target, CallingRules::kPanel, nullptr, "The object argument '7' is not a valid object."},
      {"name before target", bad_target_bad_name, CallingRules::kPanel, nullptr,
       "Invalid selector 'done', should be single colon at end."},
      {"no such handler", TextArg("missing:"), CallingRules::kAlertOrWindow, nullptr,
       "No selector called 'missing:' found in object '<AppDelegate>'."},
      {"target lacks it", silent_target, CallingRules::kPanel, nullptr,
       "No selector called 'done:' found in object 'table: 0x1'."},
  };
  for (const auto& c : cases) {
    LogLines log;
    std::optional<std::string> got = CheckCalling(c.arg, c.rules);
    if (c.want) {
      EXPECT_EQ(got.value_or("(none)"), c.want) << c.what;
      EXPECT_TRUE(log.lines.empty()) << c.what;
    } else {
      EXPECT_FALSE(got) << c.what;
      // Exactly one line shows that checking stops at the first fault instead of listing them all.
      ASSERT_EQ(log.lines.size(), 1u) << c.what;
      EXPECT_EQ(log.lines[0], c.log) << c.what;
    }
  }
}

TEST(DialogSessionTest, WithoutDisplayEveryDialogAnswers5100) {
  Harness h;
  // The link is shared by the whole process, so one left running by an earlier test is stopped
  // first.
  UiLink::Get().Stop();
  DialogSession s;
  AlertAnswer a;
  Status st = s.RunAlert({"Hello", "", {"OK"}}, 0, &a);
  EXPECT_EQ(st.number, 5100);
  EXPECT_EQ(ToUtf8(st.message), "No display is available: DISPLAY is not set.");
  PanelAnswer p;
  EXPECT_EQ(s.RunPanel(PanelSpec{}, &p).number, 5100);
  int id = 0;
  EXPECT_EQ(s.MakeWindow("W", 300, 200, &id).number, 5100);
  // Window 1 was never made, yet the answer is about the display, and the refused sheet leaves no
  // entry in open_sheets().
  EXPECT_EQ(s.AlertSheet(1, {"Hello", "", {"OK"}}, 0, [](const AlertAnswer&) {}).number, 5100);
  EXPECT_EQ(s.open_sheets(), 0u);
}

// ---- under Xvfb

class DialogsOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves x_ and the other pointers null, and TearDown still runs, so it has to
    // cope with that.
    if (!Xvfb::Available() || std::system("command -v xprop >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and the X tools are not installed";
    // The file chooser keeps its settings in GSettings: in memory here, not in the
    // user's dconf (which has no session bus to reach in tests anyway).
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << x_->error();
    UiLink::Get().Stop();
    // session() reads this environment when it builds the DialogSession, so it must be in place
    // before the first call and name the display of this test's own server.
    env_ = std::make_unique<ScopedRequestEnvironment>(RequestEnvironment{x_->display(), ""});
  }
  // The session goes first, while the link and the X server are still there for it to close its
  // dialogs. The server itself is destroyed later, with the fixture's members.
  void TearDown() override {
    session_.reset();
    UiLink::Get().Stop();
    env_.reset();
  }
  // Built on first use, so the 60 seconds count from the first call and cover all the dialogs of
  // one test together, not each of them.
  DialogSession& session() {
    // A dialog nobody presses gives up rather than hang the test.
    if (!session_) {
      auto start = std::chrono::steady_clock::now();
      // The start time is captured by value because the check is called long after this function
      // has returned.
      session_ = std::make_unique<DialogSession>(CurrentRequestEnvironment(), [start] {
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
      });
    }
    return *session_;
  }
  // The picture is for people to look at; a failure to take it is ignored and does not affect the
  // test.
  void Screenshot(const std::string& name) {
    std::string dir = std::string(TOVRIN_BINARY_DIR) + "/screenshots";
    ::mkdir(dir.c_str(), 0755);
    x_->Run("import -window root " + dir + "/" + name + ".png 2>/dev/null");
  }
  // Declared first and so destroyed last: the main context outlives the session and everything
  // else that may use it.
  Harness h;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<ScopedRequestEnvironment> env_;
  std::unique_ptr<DialogSession> session_;
};

// The index in a click step is also the index in the button list and the code's offset from 1000:
// index 1 is Save and answers 1001.
TEST_F(DialogsOnDisplay, AlertButtonsSitLastToFirstAndEachAnswersItsTitle) {
  std::vector<std::string> buttons = AlertButtonsFromTitles({"Cancel", "Save", "OK"});  // OK, Save, Cancel
  const struct {
    const char* what;
    std::vector<std::string> steps;
    const char* want;
  } cases[] = {
      {"Return presses the default", {"key Return"}, "OK"},
      {"click the middle button", {"click _TOVRIN_BUTTONS 1"}, "Save"},
      {"click the leftmost", {"click _TOVRIN_BUTTONS 2"}, "Cancel"},
      {"Escape presses Cancel", {"key Escape"}, "Cancel"},
  };
  for (const auto& c : cases) {
    // The user must be set going before RunAlert, which blocks this thread until a button is
    // pressed. A new one for each case looks only for a window that appears after its call, so the
    // alert of the previous case is not taken for this one.
    DesktopUser user(*x_);
    user.Then("tovrin-alert", c.steps);
    AlertAnswer a;
    Status s = session().RunAlert({"Keep the changes?", "They are not saved yet.", buttons}, 0, &a);
    // The user's thread writes failed(), so it is joined before that is read.
    user.Join();
    ASSERT_TRUE(user.failed().empty()) << c.what << ": " << user.failed();
    ASSERT_TRUE(s.ok()) << c.what << ": " << ToUtf8(s.message);
    EXPECT_EQ(ButtonResult(a.code, buttons, false), c.want) << c.what;
    EXPECT_FALSE(a.suppressed);
  }
  // The first button is rightmost.
  DesktopUser look(*x_);
  // The step itself does nothing to the alert; this user is here to find the window and let it
  // settle.
  look.Then("tovrin-alert", {"sleep 0.3"});
  AlertAnswer a;
  // This thread has to look at the alert and then press Return, because the main thread is held in
  // RunAlert until that key arrives.
  std::thread shoot([&] {
    look.Join();
    std::vector<long> f = look.Frames(look.window(), "_TOVRIN_BUTTONS");
    // Three buttons with four numbers each make 12, and f[0], f[4] and f[8] are their x positions.
    // A failed assertion leaves only this lambda, so Return is not sent and the alert then ends
    // through the session's 60-second check.
    ASSERT_EQ(f.size(), 12u);
    EXPECT_GT(f[0], f[4]);
    EXPECT_GT(f[4], f[8]);
    Screenshot("alert");
    x_->Run("xdotool key --window " + look.window() + " Return");
  });
  ASSERT_TRUE(session().RunAlert({"Keep the changes?", "They are not saved yet.", buttons}, 0, &a).ok());
  shoot.join();
  EXPECT_EQ(a.code, kResponseFirstButton);
}

// The titles turn into Yes, No, so index 1 is No. The click comes half a second after Escape and
// needs the alert to be still open.
TEST_F(DialogsOnDisplay, EscapeWithoutCancelButtonDoesNothing) {
  std::vector<std::string> buttons = AlertButtonsFromTitles({"No", "Yes"});
  DesktopUser user(*x_);
  user.Then("tovrin-alert", {"key Escape", "sleep 0.5", "click _TOVRIN_BUTTONS 1"});
  AlertAnswer a;
  ASSERT_TRUE(session().RunAlert({"Really?", "", buttons}, 0, &a).ok());
  user.Join();
  EXPECT_EQ(ButtonResult(a.code, buttons, false), "No");
}

TEST_F(DialogsOnDisplay, SuppressionBoxIsReadWithTheButton) {
  // The second round, without a tick, also shows that the box does not keep its state from the
  // alert before.
  for (bool tick : {true, false}) {
    DesktopUser user(*x_);
    std::vector<std::string> steps;
    // The box is ticked before the button is clicked, since the button ends the alert.
    if (tick) steps.push_back("click _TOVRIN_CHECKBOX 0");
    steps.push_back("sleep 0.2");
    steps.push_back("click _TOVRIN_BUTTONS 0");
    user.Then("tovrin-alert", steps);
    // The last field asks for the suppression box.
    AlertSpec spec{"Copy done", "", {"OK"}, true};
    AlertAnswer a;
    ASSERT_TRUE(session().RunAlert(spec, 0, &a).ok());
    user.Join();
    ASSERT_TRUE(user.failed().empty()) << user.failed();
    EXPECT_EQ(a.code, kResponseFirstButton);
    EXPECT_EQ(a.suppressed, tick);
  }
}

TEST_F(DialogsOnDisplay, ModalTimeoutAbortsAfterAtLeastOneSecond) {
  std::vector<std::string> buttons = {"OK"};
  AlertAnswer a;
  auto start = std::chrono::steady_clock::now();
  // The 0.2 seconds asked for are raised to one, which is why the lower bound below is 1.0. The
  // upper bound is wide because the time measured includes bringing the alert up.
  ASSERT_TRUE(session().RunAlert({"Waiting", "", buttons}, 0.2, &a).ok());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(a.code, kResponseAborted);
  EXPECT_EQ(ButtonResult(a.code, buttons, true), "Gave up");
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 5.0);
  // Pressed in time, the button wins and the timer is gone.
  DesktopUser user(*x_);
  user.Then("tovrin-alert", {"key Return"});
  // The answer still holds the aborted code from the first alert, so the check below also proves
  // that it is written anew.
  ASSERT_TRUE(session().RunAlert({"Waiting", "", buttons}, 3, &a).ok());
  user.Join();
  EXPECT_EQ(a.code, kResponseFirstButton);
  // A wait longer than a timer can count (endless, or beyond 2^32 ms) does not wrap round
  // to a short one: the alert waits for its button.
  for (double seconds : {double(INFINITY), 4294968.0}) {
    DesktopUser later(*x_);
    // 4294968 s is 4294968000 ms, which is 704 more than 2^32. Wrapped round, it would end the
    // alert after 704 ms, or after one second with the floor, and in both cases before the key at
    // 1.5 s.
    later.Then("tovrin-alert", {"sleep 1.5", "key Return"});
    ASSERT_TRUE(session().RunAlert({"Waiting long", "", buttons}, seconds, &a).ok());
    later.Join();
    EXPECT_EQ(a.code, kResponseFirstButton) << seconds;
  }
}

TEST_F(DialogsOnDisplay, StopCheckClosesAModalAlert) {
  auto start = std::chrono::steady_clock::now();
  // No user is set up here, so the check turning true after 700 ms is what ends the alert. It
  // reads the start time by reference, which works because that variable is declared before the
  // session and outlives it.
  DialogSession s(CurrentRequestEnvironment(), [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(700); });
  AlertAnswer a;
  Status st = s.RunAlert({"Never answered", "", {"OK"}}, 0, &a);
  // Being stopped comes back as an error status, unlike a timeout, where the status is good and
  // the answer holds the aborted code.
  EXPECT_EQ(st.number, -128);
  // The alert went away with it.
  EXPECT_TRUE(h.host().RunUntil([&] { return x_->Output("xdotool search --onlyvisible --classname tovrin-alert").empty(); }, 5000));
}

TEST_F(DialogsOnDisplay, SavePanelAnswersTheNameInItsFolderWithTheTypesExtension) {
  TempDir dir;
  dir.Write("old.txt", "x");
  DesktopUser user(*x_);
  // The name field has the focus and holds "Untitled": replace it.
  user.Then("tovrin-panel", {"sleep 0.7", "key ctrl+a", "type report", "sleep 0.2", "key Return"});
  PanelSpec spec;
  spec.save = true;
  spec.folder = dir.path();
  spec.name = "Untitled";
  // The typed name is just "report"; the extension in the expected path comes from this list.
  spec.types = {"txt"};
  spec.message = "Where shall the report go?";
  PanelAnswer a;
  ASSERT_TRUE(session().RunPanel(spec, &a).ok());
  user.Join();
  ASSERT_TRUE(user.failed().empty()) << user.failed();
  ASSERT_TRUE(a.chosen);
  ASSERT_EQ(a.paths.size(), 1u);
  EXPECT_EQ(a.paths[0], dir / "report.txt");
  EXPECT_EQ(a.folder, dir.path());

  // Escape cancels.
  DesktopUser cancel(*x_);
  cancel.Then("tovrin-panel", {"sleep 0.7", "key Escape"});
  // The answer is reused and still holds the chosen path from above, so cancelling has to clear
  // both fields.
  ASSERT_TRUE(session().RunPanel(spec, &a).ok());
  cancel.Join();
  EXPECT_FALSE(a.chosen);
  EXPECT_TRUE(a.paths.empty());
}

TEST_F(DialogsOnDisplay, OpenPanelWithMultiplesAnswersEveryChosenFolder) {
  TempDir dir;
  // The files serve to create their folders, since Write makes the parents. With files turned off
  // in the spec, the folders are what the panel can answer.
  dir.Write("alpha/a.txt", "a");
  dir.Write("beta/b.txt", "b");
  dir.Write(".hidden/c.txt", "c");  // not shown, so not chosen with the others
  DesktopUser user(*x_);
  user.Then("tovrin-panel", {"sleep 0.8", "key ctrl+a", "sleep 0.3", "key alt+o"});
  PanelSpec spec;
  spec.files = false;
  spec.multiple = true;
  spec.folder = dir.path();
  PanelAnswer a;
  ASSERT_TRUE(session().RunPanel(spec, &a).ok());
  user.Join();
  ASSERT_TRUE(user.failed().empty()) << user.failed();
  ASSERT_TRUE(a.chosen);
  // The test does not rely on the order in which the panel lists the chosen folders.
  std::sort(a.paths.begin(), a.paths.end());
  EXPECT_EQ(a.paths, (std::vector<std::string>{dir / "alpha", dir / "beta"}));
}

// A sheet does not block: AlertSheet returns while the sheet is open, and the handler runs on this
// thread from DispatchEndings(). The handler keeps references to the local lists, so these must
// outlive the sheets.
TEST_F(DialogsOnDisplay, AlertSheetCallsItsHandlerWithTheButtonOrGaveUp) {
  int win = 0;
  ASSERT_TRUE(session().MakeWindow("Documents", 500, 360, &win).ok());
  ASSERT_TRUE(session().ShowWindow(win).ok());
  std::vector<std::string> buttons = AlertButtonsFromTitles({"Cancel", "Delete"});
  std::vector<std::string> got;
  auto handler = [&](const AlertAnswer& a) { got.push_back(ButtonResult(a.code, buttons, true)); };

  DesktopUser user(*x_);
  // The titles are reversed to Delete, Cancel, so index 1 is Cancel.
  user.Then("tovrin-alert", {"sleep 0.3", "click _TOVRIN_BUTTONS 1"});
  std::thread shoot([&] {
    // A picture of the sheet on its window before the click.
    x_->Run("timeout 10 xdotool search --sync --onlyvisible --classname tovrin-alert >/dev/null; sleep 0.2");
    Screenshot("sheet");
  });
  ASSERT_TRUE(session().AlertSheet(win, {"Delete the file?", "", buttons}, 0, handler).ok());
  EXPECT_EQ(session().open_sheets(), 1u);
  // The predicate does work of its own: each time it is tried it delivers the endings that have
  // arrived, and a count above zero stops the wait.
  ASSERT_TRUE(h.host().RunUntil([&] { return session().DispatchEndings() > 0; }, 15000));
  shoot.join();
  user.Join();
  EXPECT_EQ(got, (std::vector<std::string>{"Cancel"}));

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(session().AlertSheet(win, {"Delete the file?", "", buttons}, 0.3, handler).ok());
  ASSERT_TRUE(h.host().RunUntil([&] { return session().DispatchEndings() > 0; }, 15000));
  // The 0.3 seconds are raised to one for sheets as well. The handler reads the code as timed, so
  // the aborted answer becomes "Gave up".
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(got, (std::vector<std::string>{"Cancel", "Gave up"}));
  EXPECT_EQ(session().open_sheets(), 0u) << "the context lives until the sheet ends, no longer";
}

// The first sheet is left to run out, so its handler gets the timeout code. The second is ended
// early and must leave the list of codes as it was.
TEST_F(DialogsOnDisplay, WindowSheetTimesOutWithMinus1999OrEndsQuietly) {
  int parent = 0, sheet = 0;
  ASSERT_TRUE(session().MakeWindow("Parent", 500, 360, &parent).ok());
  ASSERT_TRUE(session().MakeWindow("Options", 300, 150, &sheet).ok());
  ASSERT_TRUE(session().ShowWindow(parent).ok());
  std::vector<int> codes;
  ASSERT_TRUE(session().WindowSheet(sheet, parent, 0.5, [&](int c) { codes.push_back(c); }).ok());
  ASSERT_TRUE(h.host().RunUntil([&] { return session().DispatchEndings() > 0; }, 15000));
  EXPECT_EQ(codes, (std::vector<int>{kResponseWindowTimeout}));
  EXPECT_TRUE(x_->Output("xdotool search --onlyvisible --name '^Options$'").empty()) << "ordered out";

  // Ended by the script before its time: ordered out, no handler.
  ASSERT_TRUE(session().WindowSheet(sheet, parent, 1, [&](int c) { codes.push_back(c); }).ok());
  // EndSheet is called only once the sheet is seen on screen, so that the search at the end shows
  // it was taken away and not that it had yet to appear.
  ASSERT_FALSE(x_->Output("timeout 10 xdotool search --sync --onlyvisible --name '^Options$'").empty());
  ASSERT_TRUE(session().EndSheet(sheet).ok());
  h.host().RunUntil([&] { return session().open_sheets() == 0; }, 5000);
  // A predicate that never holds just keeps the loop running for the full 1.5 seconds, longer than
  // the sheet's one-second limit, so a timer left behind would have fired by then.
  h.host().RunUntil([] { return false; }, 1500);  // past the timer it had
  EXPECT_EQ(session().DispatchEndings(), 0);
  EXPECT_EQ(codes.size(), 1u);
  EXPECT_TRUE(x_->Output("xdotool search --onlyvisible --name '^Options$'").empty());
}

TEST_F(DialogsOnDisplay, EndingTheSessionClosesItsWindowsAndCallsNoHandler) {
  int win = 0;
  bool called = false;
  ASSERT_TRUE(session().MakeWindow("Gone soon", 300, 200, &win).ok());
  ASSERT_TRUE(session().ShowWindow(win).ok());
  ASSERT_TRUE(session().AlertSheet(win, {"Pending", "", {"OK"}}, 0, [&](const AlertAnswer&) { called = true; }).ok());
  // The sheet must be up before the session ends, or finding no windows afterwards would prove
  // nothing.
  ASSERT_FALSE(x_->Output("timeout 10 xdotool search --sync --onlyvisible --classname tovrin-alert").empty());
  session_.reset();
  EXPECT_TRUE(h.host().RunUntil([&] {
    return x_->Output("xdotool search --onlyvisible --classname 'tovrin-(alert|window)'").empty();
  }, 5000));
  // The loop runs a little longer so that an ending still on its way has time to arrive and,
  // wrongly, reach the handler.
  h.host().RunUntil([] { return false; }, 300);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tovrin::ui
