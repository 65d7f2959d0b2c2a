// The progress window's model through the real dispatcher, with no display: defaults,
// reads and writes, the two indeterminate flags, the commands.
#include <gtest/gtest.h>

#include "scripting/text.h"
#include "support/harness.h"
#include "ui/progress_window.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

using namespace tovrin::testing;

// Each test begins with the helper link stopped, the defaults restored and the window hidden. The
// ASSERT checks in SetUp are fatal, so if either reset command fails the test body does not run on
// stale state.
class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link is reached through a shared accessor, so it is stopped before the two commands,
    // which then act on the model with no helper left over from another test.
    UiLink::Get().Stop();
    ASSERT_FALSE(h.Run("restoreDefaults:").is_error());
    ASSERT_FALSE(h.Run("hideWindow:").is_error());
  }
  // Describe turns an error reply into text too, so a failed read shows up as a plain mismatch in
  // the comparison.
  std::string Read(const std::string& prop) { return Describe(h.Get("progWin." + prop)); }
  Harness h;
};

TEST_F(ProgressWindowTest, EveryPropertyStartsAtItsDefault) {
  const struct {
    const char* prop;
    const char* want;
  } cases[] = {
      {"title", "\"Progress\""},           {"progMessage", "\"Processing...\""},
      {"progDetail", "\"\""},              {"progDetailTwo", "\"\""},
      {"progStopTitle", "\"Stop\""},       {"progStopShowing", "false"},
      {"progIndeterminate", "false"},      {"progIndeterminateTwo", "false"},
      {"progIsShowing", "false"},          {"progMin", "0.0"},
      {"progMax", "100.0"},                {"progCurrent", "0.0"},
      {"progMinTwo", "0.0"},               {"progMaxTwo", "100.0"},
      {"progCurrentTwo", "0.0"},           {"progTwoVisible", "false"},
      {"stopHasBeenPressed", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.prop), Canonical(c.want)) << c.prop;
  // The object itself reads as one record of all seventeen.
  Value all = ResultOf(h.Get("progWin"));
  // Fatal, because record() is used next. The expected count equals the number of rows in the
  // table above, so a new property needs both a row and a higher count.
  ASSERT_TRUE(all.is_record());
  EXPECT_EQ(all.record().size(), 17u);
}

TEST_F(ProgressWindowTest, SetsAreReadBackAndRestoreDefaultsUndoesThem) {
  // Numeric properties read back as reals whatever was written: Int(40) gives 40.0. Values are not
  // held to the bar's range either, since -3 is kept while progMinTwo is still 0.0.
  const struct {
    const char* prop;
    Descriptor value;
    const char* want;
  } cases[] = {
      {"title", Text("Copying"), "\"Copying\""},
      {"progMessage", Text("Files"), "\"Files\""},
      {"progDetail", Int(7), "\"7\""},  // a number becomes its text
      {"progStopTitle", Text("Halt"), "\"Halt\""},
      {"progStopShowing", Bool(true), "true"},
      {"progCurrent", Int(40), "40.0"},
      {"progMax", Real(250.5), "250.5"},
      {"progCurrentTwo", Real(-3), "-3.0"},
      {"progTwoVisible", Bool(true), "true"},
      {"stopHasBeenPressed", Bool(true), "true"},
  };
  for (const auto& c : cases) {
    Reply r = h.Set("progWin." + std::string(c.prop), c.value);
    EXPECT_FALSE(r.is_error()) << c.prop << ": " << Describe(r);
    EXPECT_EQ(Read(c.prop), Canonical(c.want)) << c.prop;
  }
  // The four properties read next were all changed by the loop, so a restore that did nothing
  // would fail on each one.
  ASSERT_FALSE(h.Run("restoreDefaults:").is_error());
  EXPECT_EQ(Read("title"), Canonical("\"Progress\""));
  EXPECT_EQ(Read("progMax"), Canonical("100.0"));
  EXPECT_EQ(Read("progTwoVisible"), Canonical("false"));
  EXPECT_EQ(Read("stopHasBeenPressed"), Canonical("false"));
}

TEST_F(ProgressWindowTest, FirstIndeterminateFlagSetsBothBarsTheSecondOnlyItself) {
  // The order matters: setting the first flag overwrites the second, so the second can differ only
  // when it is written afterwards.
  ASSERT_FALSE(h.Set("progWin.progIndeterminate", Bool(true)).is_error());
  EXPECT_EQ(Read("progIndeterminate"), "true");
  EXPECT_EQ(Read("progIndeterminateTwo"), "true");
  ASSERT_FALSE(h.Set("progWin.progIndeterminateTwo", Bool(false)).is_error());
  EXPECT_EQ(Read("progIndeterminate"), "true");
  EXPECT_EQ(Read("progIndeterminateTwo"), "false");
}

TEST_F(ProgressWindowTest, IsShowingIgnoresSetsAndTextNeedsAText) {
  // The write is accepted without an error and then dropped, so a script that tries it carries on.
  EXPECT_FALSE(h.Set("progWin.progIsShowing", Bool(true)).is_error());
  EXPECT_EQ(Read("progIsShowing"), "false");
  // "lots" does not convert to a number. The conversion has to fail before the model is written,
  // or the old 0.0 would be lost.
  EXPECT_EQ(h.Set("progWin.progCurrent", Text("lots")).error_number, -1700);
  EXPECT_EQ(Read("progCurrent"), Canonical("0.0")) << "a refused set changes nothing";
}

TEST_F(ProgressWindowTest, WithoutDisplayShowAnswers5100AndHideStillClearsTheStopFlag) {
  // The failed show must leave progIsShowing false, so the model may not claim a visible window
  // when none could be opened.
  EXPECT_TOVRIN_ERROR(h.Run("showWindow:"), 5100, "No display is available: DISPLAY is not set.");
  EXPECT_EQ(Read("progIsShowing"), "false");
  ASSERT_FALSE(h.Set("progWin.stopHasBeenPressed", Bool(true)).is_error());
  // The window is already hidden here, yet hiding still has to reset the flag and needs no display
  // to do it.
  EXPECT_FALSE(h.Run("hideWindow:").is_error());
  EXPECT_EQ(Read("stopHasBeenPressed"), "false");
  // Sets go on working from the model alone.
  EXPECT_FALSE(h.Set("progWin.progCurrent", Int(40)).is_error());
  EXPECT_EQ(Read("progCurrent"), Canonical("40.0"));
}

}  // namespace
}  // namespace tovrin::ui
