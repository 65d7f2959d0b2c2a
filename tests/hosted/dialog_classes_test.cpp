// The dialog classes of hosted scripts, through TVRRunIt: scripts that show real GTK
// dialogs in tovrin-ui under Xvfb, pressed with xdotool, and the calling checks that
// reach the system log with nothing shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hfs_path.h"
#include "platform/system_log.h"
#include "scripting/dictionary.h"
#include "scripting/dispatch.h"
#include "scripting/text.h"
#include "support/desktop_user.h"
#include "support/harness.h"
#include "support/xvfb.h"
#include "ui/ui_link.h"

namespace tovrin::testing {
namespace {

// Collects system log lines for as long as it lives. The callback keeps a pointer to this object,
// so it must not be copied or moved. The vector is declared before the capture so that it is built
// first and outlives it.
struct LogLines {
  std::vector<std::string> lines;
  ScopedSystemLogCapture capture{[this](const std::string& l) { lines.push_back(l); }};
};

// Runs a script with doReturn true, on `display` (none: no display).
Reply RunScript(Harness& h, const std::string& source, const std::string& display = "") {
  // Runs the script as a real command event through the harness, so a script's error comes back in
  // the Reply as it would for a client.
  const CommandSpec* spec = Dictionary::Get().FindByClass("TVRRunIt");
  Event ev = MakeCommandEvent(*spec, ListOf({Text(source)}), {{"doReturn", Bool(true)}});
  // The display travels as an attribute of the event. When none is given the attribute is left out
  // altogether, which is how the tests without a display get error 5100.
  if (!display.empty()) ev.attributes.Set(kDisplayAttribute, Descriptor::Text(FromUtf8(display)));
  return h.RunEvent(ev, 120000);
}

// The error belongs to showing, not to making: an alert can be made without a display and fails at
// showModal, whereas NSWindow.new raises it at once. Bad button titles are refused when the alert
// is made, so that case gives -1700 though no display is set.
TEST(DialogClassesNoDisplay, ShowingRaises5100ThatTheScriptMayCatch) {
  Harness h;
  // The link is shared by the whole process, so the test stops it first and does not start with
  // one that an earlier test left running.
  ui::UiLink::Get().Stop();
  const struct {
    const char* what;
    const char* script;
    // Either an error, written as Describe gives it, or a value in value syntax.
    const char* want;
  } cases[] = {
      {"alert", "return NSAlert.makeAlert('Hi', {}, ''):showModal()",
       "error 5100: No display is available: DISPLAY is not set."},
      {"caught", "local ok, e = pcall(function() return NSAlert.makeAlert('Hi', {'OK'}, ''):showModalWait(3) end)\n"
                 "return {ok, e.number}",
       "{false, 5100}"},
      {"panel", "return NSOpenPanel.makeOpenAt('/tmp', {}):showModal()",
       "error 5100: No display is available: DISPLAY is not set."},
      {"window", "return NSWindow.new{title = 'W', width = 200, height = 100}",
       "error 5100: No display is available: DISPLAY is not set."},
      {"classes are globals and theClass gives them",
       "local f = tovrin.ObjectWithFords()\n"
       "return {f:theClass('NSAlert') == NSAlert, f:theClass('NSWindow') == NSWindow, "
       "NSSavePanel ~= nil, NSOpenPanel ~= nil, NSPathControl ~= nil, NSDatePicker ~= nil}",
       "{true, true, true, true, true, true}"},
      {"class functions take a colon too", "local a = NSAlert:makeAlert('Hi', {'A'}, '') return a ~= nil", "true"},
      {"bad button titles", "return NSAlert.makeAlert('Hi', 3, '')",
       "error -1700: The button titles must be a list of texts."},
  };
  for (const auto& c : cases) {
    // rfind with position 0 asks whether the text starts with "error ". Errors are compared as
    // they stand, because they are not values that Canonical could read.
    std::string want = std::string(c.want).rfind("error ", 0) == 0 ? c.want : Canonical(c.want);
    EXPECT_EQ(Describe(RunScript(h, c.script)), want) << c.what;
  }
}

// These two classes hold values and need no display, so the script runs without one. A setter
// given something it cannot use leaves the earlier value in place and raises nothing.
TEST(DialogClassesNoDisplay, PathControlsAndDatePickersKeepTheirValues) {
  Harness h;
  TempDir dir;
  dir.Write("sub/f.txt", "x");
  // The flag says whether the path is a folder, which decides if the HFS path ends in a colon.
  std::string folder_hfs = HfsPathFromPosixPath(dir / "sub", true);
  std::string file_hfs = HfsPathFromPosixPath(dir / "sub/f.txt", false);
  // The first result is stored as a comparison with nil, because storing nil itself would add
  // nothing to the Lua list and shift what follows. In the C++ expression / binds tighter than +,
  // so each path is joined before it is pasted into the script.
  std::string script =
      "local c = NSPathControl.new()\n"
      "local r = {c:HFSFilepath() == nil}\n"
      "c:setPathAny('" + dir / "sub" + "') r[#r + 1] = c:HFSFilepath()\n"
      "c:setHFSFilepath('" + file_hfs + "') r[#r + 1] = c:HFSFilepath()\n"
      "c:setPathAny(42) r[#r + 1] = c:HFSFilepath()\n"  // ignored
      "c:setPathAny(tovrin.file('" + dir / "sub" + "')) r[#r + 1] = c:HFSFilepath()\n"
      "local d = NSDatePicker.new()\n"
      "d:setDateAS(tovrin.date('2012-05-17T13:45:00Z')) r[#r + 1] = d:dateAS()\n"
      "d:setDateAS('not a date') r[#r + 1] = d:dateAS()\n"
      "return r";
  // The file appears twice because setPathAny(42) changed nothing after it was set, and the date
  // appears twice because the text 'not a date' was ignored.
  std::string want = "{true, \"" + folder_hfs + "\", \"" + file_hfs + "\", \"" + file_hfs + "\", \"" + folder_hfs +
                     "\", date \"2012-05-17T13:45:00Z\", date \"2012-05-17T13:45:00Z\"}";
  EXPECT_EQ(Describe(RunScript(h, script)), Canonical(want));
}

// Gives each test its own X server and a UI link started afresh on it. TearDown runs before the
// members are destroyed, so the link is stopped while its display still exists.
class DialogClassesOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but gtest still calls TearDown. That is why
    // TearDown must not touch x_, which is still null at this point.
    if (!Xvfb::Available() || std::system("command -v xprop >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and the X tools are not installed";
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Created here and not as a plain member, so that no server is started when the tools are
    // missing.
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << x_->error();
    // A link still running from an earlier test would belong to another display, so it is stopped
    // before this test's first script.
    ui::UiLink::Get().Stop();
  }
  void TearDown() override { ui::UiLink::Get().Stop(); }
  Reply Run(const std::string& script) { return RunScript(h, script, x_->display()); }
  // xdotool prints one window id per match, so empty output means that no such window is on
  // screen.
  bool Visible(const std::string& cls) {
    return !x_->Output("xdotool search --onlyvisible --classname " + cls).empty();
  }
  Harness h;
  std::unique_ptr<Xvfb> x_;
};

// The buttons are numbered from the last title backwards: of {'Cancel', 'Save', 'OK'}, 0 is OK, 1
// is Save and 2 is Cancel. Return presses the last title and Escape the one called Cancel.
TEST_F(DialogClassesOnDisplay, EachButtonAnswersItsTitle) {
  const char* script = "return NSAlert.makeAlert('Keep the changes?', {'Cancel', 'Save', 'OK'}, 'Not saved'):showModal()";
  const struct {
    std::vector<std::string> steps;
    const char* want;
  } cases[] = {
      {{"key Return"}, "OK"},
      {{"click _TOVRIN_BUTTONS 1"}, "Save"},
      {{"click _TOVRIN_BUTTONS 2"}, "Cancel"},
      {{"key Escape"}, "Cancel"},
  };
  for (const auto& c : cases) {
    DesktopUser user(*x_);
    // The steps are handed over before the script starts, because Run does not return until the
    // dialog has been answered.
    user.Then("tovrin-alert", c.steps);
    Reply r = Run(script);
    // Waits for the steps to finish before failed() is read, so a step that could not be carried
    // out is reported as such and not as a wrong answer from the dialog.
    user.Join();
    ASSERT_TRUE(user.failed().empty()) << user.failed();
    EXPECT_EQ(Describe(r), Canonical(std::string("\"") + c.want + "\"")) << c.steps[0];
  }
  // No titles: one button "OK".
  DesktopUser user(*x_);
  user.Then("tovrin-alert", {"key Return"});
  EXPECT_EQ(Describe(Run("return NSAlert.makeAlert('Done', {}, ''):showModal()")), Canonical("\"OK\""));
}

TEST_F(DialogClassesOnDisplay, SuppressionAndTheModalTimeout) {
  DesktopUser user(*x_);
  // The box is ticked first because Return closes the alert. The pause lets the click take effect
  // before the key arrives.
  user.Then("tovrin-alert", {"click _TOVRIN_CHECKBOX 0", "sleep 0.2", "key Return"});
  EXPECT_EQ(Describe(Run("return NSAlert.makeAlert('Copied', {'OK'}, ''):showModalWithSuppress()")),
            Canonical("{\"OK\", true}"));
  // Ends this user before the next alert appears, which nobody may press because it has to give up
  // by itself.
  user.Join();

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Describe(Run("return NSAlert.makeAlert('Waiting', {'OK'}, ''):showModalWait(0.2)")),
            Canonical("\"Gave up\""));
  // The script asks for 0.2 seconds, yet at least 1.0 must pass: a shorter timeout is raised to a
  // full second. The steady clock is used because it does not jump when the system time is set.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

// The script shows a sheet and pumps events until its handler has run.
const char* const kSheetPrelude =
    "local f = tovrin.ObjectWithFords()\n"
    "local w = NSWindow.new{title = 'Document', width = 480, height = 320}\n"
    "w:makeKeyAndOrderFront()\n"
    "local got\n"
    "function alertDone(r) got = r end\n"
    "local function wait(seconds)\n"
    "  local t = os.time()\n"
    "  while got == nil and os.time() - t < seconds do f:fordEvent() end\n"
    "end\n";

// Showing a sheet returns at once, and the answer comes later through the named handler, whose
// trailing colon stands for its one argument. The handler runs while the script calls fordEvent.
// The last case shows this by looping until os.time() has moved on by 3, well past the one-second
// timeout: got is still nil then, and becomes "Gave up" once wait pumps events.
TEST_F(DialogClassesOnDisplay, SheetHandlersReceiveTheResultOrGaveUp) {
  DesktopUser user(*x_);
  // Button 1 is the first of the two titles, Cancel, since counting starts at the last one.
  user.Then("tovrin-alert", {"click _TOVRIN_BUTTONS 1"});
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "NSAlert.makeAlert('Delete?', {'Cancel', 'Delete'}, ''):showOver(w, 'alertDone:')\n"
                         "wait(20) return got")),
            Canonical("\"Cancel\""));
  user.Join();

  // A target object's method, with the suppression box: {result, 1 or 0}.
  DesktopUser tick(*x_);
  // Button 0 is the last title, Delete. The handler is a method of obj, so the script also checks
  // that self is that object. The ticked box arrives as 1 here, whereas showModalWithSuppress
  // answers true.
  tick.Then("tovrin-alert", {"click _TOVRIN_CHECKBOX 0", "sleep 0.2", "click _TOVRIN_BUTTONS 0"});
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "local obj = {}\n"
                         "function obj:done(r) got = {self == obj, r} end\n"
                         "NSAlert.makeAlert('Delete?', {'Cancel', 'Delete'}, ''):showOverWithSuppress(w, {'done:', obj})\n"
                         "wait(20) return got")),
            Canonical("{true, {\"Delete\", 1}}"));
  tick.Join();

  // The handler is given as a list of one name, which alerts accept in place of the bare name. The
  // timeout of 0.2 is again raised to a second.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "NSAlert.makeAlert('Delete?', {'OK'}, ''):showOver(w, {'alertDone:'}, 0.2)\n"
                         "wait(20) return got")),
            Canonical("\"Gave up\""));
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);

  // Seconds given as nil are no seconds: the sheet waits for its button.
  DesktopUser late(*x_);
  // The click comes after 1.5 seconds, later than the shortest timeout of one second. If nil were
  // taken as zero seconds, the result would be "Gave up" instead of "OK".
  late.Then("tovrin-alert", {"sleep 1.5", "click _TOVRIN_BUTTONS 0"});
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "NSAlert.makeAlert('Delete?', {'OK'}, ''):showOver(w, 'alertDone:', nil)\n"
                         "wait(20) return got")),
            Canonical("\"OK\""));
  late.Join();

  // Only the script's own pumping runs a handler: a busy script is not interrupted.
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "NSAlert.makeAlert('Delete?', {'OK'}, ''):showOver(w, 'alertDone:', 0.2)\n"
                         "local t = os.time() while os.time() - t < 3 do end\n"
                         "local before = got\n"
                         "wait(20) return {before == nil, got}")),
            Canonical("{true, \"Gave up\"}"));
}

TEST_F(DialogClassesOnDisplay, WindowSheetEndedEarlyCallsNoHandler) {
  // A window sheet has no buttons of its own to report, so running out of time reaches the handler
  // as the number -1999 and not as the text an alert gives.
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "local s = NSWindow.new{title = 'Options', width = 300, height = 120}\n"
                         "s:showOver(w, 'alertDone:', 0.3)\n"
                         "wait(20) return got")),
            Canonical("-1999"));
  // The sheet is ended before its one-second timeout, and the script then keeps pumping beyond
  // that time. A timer left running by endSheet would still call the handler and set got.
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "local s = NSWindow.new{title = 'Options', width = 300, height = 120}\n"
                         "s:showOver(w, 'alertDone:', 1)\n"
                         "s:endSheet()\n"
                         "wait(3) return got == nil")),
            "true");
  // Plain showOver: no handler; the parent ends it.
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "local s = NSWindow.new{title = 'Options', width = 300, height = 120}\n"
                         "s:showOver(w)\n"
                         "w:endSheet(s)\n"
                         "return 'ended'")),
            Canonical("\"ended\""));
}

// The temporary folder holds just two subfolders, so selecting everything in the panel picks
// exactly alpha and beta.
TEST_F(DialogClassesOnDisplay, OpenPanelWithMultiplesAnswersColonPaths) {
  TempDir dir;
  dir.Write("alpha/a.txt", "a");
  dir.Write("beta/b.txt", "b");
  DesktopUser user(*x_);
  user.Then("tovrin-panel", {"sleep 0.8", "key ctrl+a", "sleep 0.3", "key alt+o"});
  // The script sorts the answer, so the test does not depend on the order in which the panel
  // returns the selection.
  Reply r = Run("local p = NSOpenPanel.makeOpenAt('" + dir.path() + "', {}, false, true)\n"
                "local got = p:showModal() table.sort(got) return got");
  user.Join();
  ASSERT_TRUE(user.failed().empty()) << user.failed();
  std::string want = "{\"" + HfsPathFromPosixPath(dir / "alpha", true) + "\", \"" +
                     HfsPathFromPosixPath(dir / "beta", true) + "\"}";
  EXPECT_EQ(Describe(r), Canonical(want));
  // Checks the expected text itself: if HfsPathFromPosixPath dropped the colon, both sides could
  // agree on a wrong path and the comparison above would still pass.
  EXPECT_NE(want.find(":\", \""), std::string::npos) << "folders end in a colon";
}

TEST_F(DialogClassesOnDisplay, SavePanelAnswersPathsAndItsFolder) {
  TempDir dir;
  dir.Write("old.txt", "x");
  DesktopUser user(*x_);
  // Select-all replaces the suggested name before typing. The name is typed without an extension,
  // and the result must be notes.txt, completed from the panel's type list.
  user.Then("tovrin-panel", {"sleep 0.7", "key ctrl+a", "type notes", "sleep 0.2", "key Return"});
  // The folder is read before the panel is shown, so it comes from the argument to makeSaveAt and
  // not from anything the user did. Afterwards HFSFilepath must give the same path that showModal
  // returned.
  Reply r = Run("local p = NSSavePanel.makeSaveAt('" + dir.path() + "', {'txt'}, 'Untitled', 'Save the notes', 'Notes')\n"
                "local a = p:directoryHFS()\n"
                "local got = p:showModal()\n"
                "return {a, got, p:HFSFilepath() == got}");
  user.Join();
  ASSERT_TRUE(user.failed().empty()) << user.failed();
  std::string want = "{\"" + HfsPathFromPosixPath(dir.path(), true) + "\", \"" +
                     HfsPathFromPosixPath(dir / "notes.txt", false) + "\", true}";
  EXPECT_EQ(Describe(r), Canonical(want));

  // Cancelled: nothing; as a sheet with URLs, the handler gets nil on cancel.
  DesktopUser cancel(*x_);
  cancel.Then("tovrin-panel", {"sleep 0.7", "key Escape"});
  // got starts as 'unset' so that a nil from the handler can be told from a handler that never
  // ran. The prelude's wait stops as soon as got is not nil and would return at once here, hence
  // the separate done flag and loop.
  EXPECT_EQ(Describe(Run(std::string(kSheetPrelude) +
                         "got = 'unset'\n"
                         "local done = false\n"
                         "function saved(u) got = u done = true end\n"
                         "NSSavePanel.makeSaveAt('/tmp', {}):showOver(w, 'saved:', true)\n"
                         "local t = os.time() while not done and os.time() - t < 20 do f:fordEvent() end\n"
                         "return got == nil")),
            "true");
}

TEST_F(DialogClassesOnDisplay, BadCallingArgumentsAreLoggedAndShowNothing) {
  const std::string invalid =
      "The calling: argument is invalid; should be selector name, or {selector name, its object} list";
  // Alerts and panels check differently. A list of one name is fine for an alert, as the sheet
  // test shows, but a panel refuses it; and 42 is named as a bad selector by an alert but gets the
  // general message from a panel.
  const struct {
    const char* call;
    // Only the beginning of the line, because some lines end in a table's address, which changes
    // from run to run.
    std::string log;
  } cases[] = {
      {"a:showOver(w, 'alertDone')", "Invalid selector 'alertDone', should be single colon at end."},
      {"a:showOver(w, 'alert_done:')", "Invalid selector 'alert_done:', do not use underscores in selector name."},
      {"a:showOver(w, 'al:ert:')", "Invalid selector 'al:ert:'; takes a single argument."},
      {"a:showOver(w, 'al:ert')", "Invalid selector 'al:ert', colon should be at end."},
      {"a:showOver(w, 42)", "Invalid selector '42'; takes a single argument."},
      {"a:showOver(w, {'done:', 7})", "The object argument '7' is not a valid object."},
      {"a:showOver(w, {'done:', {}})", "No selector called 'done:' found in object 'table: "},
      {"a:showOver(w, 'missing:', 5)", "No selector called 'missing:' found in object '<AppDelegate>'."},
      {"a:showOver(w, {'a', 'b', 'c'})", invalid},
      {"a:showOverWithSuppress(w, nil)", "Invalid selector '(null)'; takes a single argument."},
      {"p:showOver(w, {'alertDone:'})", invalid},
      {"p:showOver(w, 42)", invalid},
      {"p:showOver(w, 'alert_done:')", "Invalid selector 'alert_done:', do not use underscores in selector name."},
      {"s:showOver(w, 'nope', 1)", "Invalid selector 'nope', should be single colon at end."},
  };
  // alertDone is defined, so 'alertDone' without its colon is refused for its spelling and not
  // because the function is absent.
  std::string script =
      "local w = NSWindow.new{title = 'Document', width = 400, height = 300}\n"
      "w:makeKeyAndOrderFront()\n"
      "local s = NSWindow.new{title = 'Sheet', width = 200, height = 100}\n"
      "local a = NSAlert.makeAlert('Never shown', {'OK'}, '')\n"
      "local p = NSOpenPanel.makeOpenAt('/tmp', {})\n"
      "function alertDone(r) end\n"
      "local r = {}\n";
  // Stores a comparison, not the call's result, since assigning nil would not lengthen the list.
  // #r therefore grows by one for each call that returns, and a call that raised an error would
  // end the script early.
  for (const auto& c : cases) script += std::string("r[#r + 1] = ") + c.call + " == nil\n";
  // While the script still runs (its windows close with it): no dialog came up.
  script += "local f = tovrin.ObjectWithFords() local t = os.clock() while os.clock() - t < 0.5 do f:fordEvent() end\n"
            "local shown = os.execute(\"DISPLAY=" + x_->display() +
            " xdotool search --onlyvisible --classname 'tovrin-(alert|panel)' >/dev/null\")\n"
            "return {#r, shown == true}";
  // Must be in place before the script runs, as the lines are written while its calls are being
  // checked.
  LogLines log;
  EXPECT_EQ(Describe(Run(script)), Canonical("{" + std::to_string(std::size(cases)) + ", false}"));
  // One line for each call. This is an ASSERT because the loop below indexes the lines by case and
  // would read past the end if some were absent.
  ASSERT_EQ(log.lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(log.lines[i].substr(0, cases[i].log.size()), cases[i].log) << cases[i].call;
  }
  EXPECT_FALSE(Visible("tovrin-alert"));
  EXPECT_FALSE(Visible("tovrin-panel"));
  // The sheet window is looked for by its title, as it is the script's own window and not one of
  // the dialog classes checked above.
  EXPECT_TRUE(x_->Output("xdotool search --onlyvisible --name '^Sheet$'").empty());
}

}  // namespace
}  // namespace tovrin::testing
