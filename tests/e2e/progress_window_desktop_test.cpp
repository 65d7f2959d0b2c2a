// The progress window on a real X server: geometry read back with xwininfo, the stop
// button pressed with xdotool, a screenshot checked by colour, the helper killed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/desktop_fixture.h"

namespace tovrin::e2e {
namespace {

class ProgressWindowDesktop : public DesktopTest {
 protected:
  // ASSERT_EQ leaves only this helper: a failed command marks the test as failed, but the test
  // itself runs on to its next line.
  void Ok(const std::string& args) {
    CliResult r = Tovrin(args);
    ASSERT_EQ(r.rc, 0) << "tovrin " << args << ": " << r.out;
  }
  // Gives the printed text, so values are compared as text ("true", "40.0"). The exit code is
  // dropped; a failed read shows up as unexpected text.
  std::string Get(const std::string& prop) { return Tovrin("get progWin." + prop).out; }
  // The stop button's frame in the window, as the helper publishes it: x, y, w, h.
  std::vector<int> StopFrame(const std::string& id) {
    // xprop prints the name, then "= 10, 20, 90, 30"; sed leaves "10 20 90 30". When the property
    // is missing no number can be read and the vector is empty, which is why the tests check for
    // four values before indexing.
    std::string s = X("xprop -id " + id + " _TOVRIN_STOP_BUTTON | sed 's/.*= //; s/,//g'");
    std::istringstream in(s);
    std::vector<int> v;
    int n;
    while (in >> n) v.push_back(n);
    return v;
  }
};

TEST_F(ProgressWindowDesktop, ShownCentredAndTheSecondBandGrowsOnceDownwards) {
  ASSERT_DESKTOP();
  Ok("show-window");
  EXPECT_EQ(Get("progIsShowing"), "true");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  Geometry g = WindowGeometry(id);
  EXPECT_TRUE(g.mapped);
  EXPECT_EQ(g.width, 475);
  EXPECT_EQ(g.height, 175);
  // Halves are rounded down: x is 805 / 2 = 402 and y is 625 / 2 = 312.
  EXPECT_EQ(g.x, (1280 - 475) / 2) << "centred on the menu-bar screen";
  EXPECT_EQ(g.y, (800 - 175) / 2);

  Ok("set progWin.progTwoVisible true");
  Ok("set progWin.progTwoVisible true");
  Geometry two = SettledGeometry(id, 175 + 76);
  EXPECT_EQ(two.height, 175 + 76) << "shown twice, grown once";
  // Centring the taller window anew would move its top from 312 to (800 - 251) / 2 = 274.
  EXPECT_EQ(two.y, g.y) << "the top edge stays";
  EXPECT_EQ(two.x, g.x);
  Ok("set progWin.progTwoVisible false");
  EXPECT_EQ(SettledGeometry(id, 175).height, 175);
  Ok("set progWin.progTwoVisible true");
  EXPECT_EQ(SettledGeometry(id, 175 + 76).height, 175 + 76);
  Ok("restore-defaults");
  EXPECT_EQ(SettledGeometry(id, 175).height, 175) << "restoreDefaults hides the second bar";
  EXPECT_EQ(Get("progTwoVisible"), "false");

  // A change of size is on the screen by the time its set (or restoreDefaults) answers.
  for (int i = 0; i < 3; ++i) {
    Ok("set progWin.progTwoVisible true");
    EXPECT_EQ(WindowGeometry(id).height, 175 + 76) << i;
    Ok("set progWin.progTwoVisible false");
    EXPECT_EQ(WindowGeometry(id).height, 175) << i;
    // The second band is shown again so that restore-defaults has a size to change, from 251 back
    // to 175.
    Ok("set progWin.progTwoVisible true");
    Ok("restore-defaults");
    EXPECT_EQ(WindowGeometry(id).height, 175) << i;
  }

  Ok("hide-window");
  EXPECT_EQ(Get("progIsShowing"), "false");
  EXPECT_FALSE(WindowGeometry(id).mapped);
}

TEST_F(ProgressWindowDesktop, StopButtonWidensAroundItsCentreAndItsPressIsSeenUntilHidden) {
  ASSERT_DESKTOP();
  Ok("set progWin.progStopShowing true");
  Ok("show-window");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  std::vector<int> f = StopFrame(id);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[2], 90) << "a short title leaves the button 90 wide";
  // Dividing by 2.0 keeps the half pixel of an odd width; the comparison below allows one pixel,
  // as frames are whole numbers.
  double centre = f[0] + f[2] / 2.0;

  Ok("set progWin.progStopTitle 'Cancel the whole long copy now'");
  std::vector<int> w = StopFrame(id);
  ASSERT_EQ(w.size(), 4u);
  // Above 140 the title alone measures more than 90, so the button has clearly outgrown its short
  // width.
  EXPECT_GT(w[2], 140) << "measured title + 50";
  EXPECT_NEAR(w[0] + w[2] / 2.0, centre, 1.0) << "widened around its centre";
  EXPECT_EQ(w[1], f[1]);
  EXPECT_EQ(w[3], f[3]);
  Ok("set progWin.progStopTitle Stop");
  EXPECT_EQ(StopFrame(id), f) << "back to the short title, back to the first frame";

  EXPECT_EQ(Get("stopHasBeenPressed"), "false");
  // The frame is relative to the window, as are the coordinates of mousemove --window, so the
  // middle of the button can be passed on unchanged.
  ASSERT_EQ(XRun("xdotool mousemove --window " + id + " " + std::to_string(f[0] + f[2] / 2) + " " +
                 std::to_string(f[1] + f[3] / 2) + " click 1"), 0);
  bool pressed = false;
  // xdotool ends without waiting for the press to reach the daemon, so the value is polled, with
  // pauses adding up to at most 3 seconds.
  for (int i = 0; i < 30 && !pressed; ++i) {
    pressed = Get("stopHasBeenPressed") == "true";
    if (!pressed) ::usleep(100000);
  }
  EXPECT_TRUE(pressed);
  // A second read shows that reading does not clear the press; hiding the window does.
  EXPECT_EQ(Get("stopHasBeenPressed"), "true") << "stays true while the script polls";
  Ok("hide-window");
  EXPECT_EQ(Get("stopHasBeenPressed"), "false");
}

TEST_F(ProgressWindowDesktop, ReadsRightBehindShowAndHideInOneStreamSeeTheNewState) {
  ASSERT_DESKTOP();
  // One call --json sends every line without waiting for the answers.
  std::string requests = std::string(TOVRIN_BINARY_DIR) + "/progress_pipelined_" + std::to_string(::getpid());
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the client opens it.
  std::ofstream(requests) << R"({"command": "showWindow"}
{"get": "progWin.progIsShowing"}
{"set": "progWin.stopHasBeenPressed", "to": true}
{"command": "hideWindow"}
{"get": "progWin.progIsShowing"}
{"get": "progWin.stopHasBeenPressed"}
{"command": "showWindow"}
{"get": "progWin.progIsShowing"}
)";
  CliResult r = Tovrin("call --json < '" + requests + "'");
  ::unlink(requests.c_str());
  // Eight requests, eight answers in the same order: commands and sets answer {}, reads answer a
  // result. The second false is stopHasBeenPressed, set to true two requests before and cleared by
  // the hideWindow between.
  EXPECT_EQ(r.out,
            "{}\n{\"result\":true}\n{}\n"
            "{}\n{\"result\":false}\n{\"result\":false}\n"
            "{}\n{\"result\":true}");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(WindowGeometry(id).mapped);
}

TEST_F(ProgressWindowDesktop, LongTextsLeaveTheWindowItsWidth) {
  ASSERT_DESKTOP();
  Ok("set progWin.progStopShowing true");
  Ok("set progWin.progTwoVisible true");
  Ok("show-window");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  // One unbroken word: it needs no shell quotes and offers no space to wrap at.
  const std::string long_text(300, 'w');
  // The texts are not reset between passes, so in the last one all five are long at once.
  for (const char* prop : {"progMessage", "progDetail", "progDetailTwo", "progStopTitle", "title"}) {
    Ok(std::string("set progWin.") + prop + " " + long_text);
    Geometry g = SettledGeometry(id, 175 + 76);
    EXPECT_EQ(g.width, 475) << prop;
    EXPECT_EQ(g.height, 175 + 76) << prop;
  }
  std::vector<int> f = StopFrame(id);
  ASSERT_EQ(f.size(), 4u);
  // The button must be wider than 350 and at most 420, which still fits into the window's 475.
  EXPECT_GT(f[2], 300 + 50);
  EXPECT_LE(f[2], 370 + 50) << "the title is measured 370 wide at most";
  EXPECT_GE(f[0], 0);
  EXPECT_LE(f[0] + f[2], 475);
}

TEST_F(ProgressWindowDesktop, CentredOnTheMenuBarScreenAmongSeveral) {
  ASSERT_DESKTOP();
  // The server's own monitor on the left; a second one, made by hand and primary, on the
  // right, shorter.
  ASSERT_EQ(XRun("xrandr --setmonitor L 640/170x800/212+0+0 screen"), 0);
  // The asterisk marks the monitor as primary. The geometry is pixels/millimetres: 640 by 600
  // pixels, starting at x 640.
  ASSERT_EQ(XRun("xrandr --setmonitor '*R' 640/170x600/159+640+0 none"), 0);
  Ok("show-window");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  Geometry g = WindowGeometry(id);
  // 640 + 82 = 722 across and 425 / 2 = 212 down, both measured on the right monitor.
  EXPECT_EQ(g.x, 640 + (640 - 475) / 2);
  EXPECT_EQ(g.y, (600 - 175) / 2);
  // The window is hidden while the monitors change, so the next show has to place it again.
  Ok("hide-window");
  // No monitor primary: the first.
  ASSERT_EQ(XRun("xrandr --delmonitor R && xrandr --setmonitor R 640/170x600/159+640+0 none"), 0);
  Ok("set progWin.progTwoVisible true");
  Ok("show-window");
  g = WindowGeometry(id);
  EXPECT_EQ(g.x, (640 - 475) / 2);
  // (800 - 251) / 2 = 274: the height at the time of showing counts, not the 175 of a single band.
  EXPECT_EQ(g.y, (800 - 175 - 76) / 2) << "centred with the second band";
}

TEST_F(ProgressWindowDesktop, ScreenshotShowsBothBarsFilled) {
  ASSERT_DESKTOP();
  Ok("set progWin.progTwoVisible true");
  Ok("set progWin.progCurrent 50");
  Ok("set progWin.progCurrentTwo 25");
  Ok("set progWin.progDetail 'First detail'");
  Ok("set progWin.progDetailTwo 'Second detail'");
  Ok("set progWin.progStopShowing true");
  Ok("show-window");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  ::usleep(300000);  // a frame or two
  std::string dir = std::string(TOVRIN_BINARY_DIR) + "/screenshots";
  ::mkdir(dir.c_str(), 0755);
  std::string png = dir + "/progress_window.png";
  ASSERT_EQ(XRun("import -window " + id + " '" + png + "'"), 0);
  // A pixel's colour: "r g b" (0–255).
  auto pixel = [&](int x, int y) {
    // fx gives each channel as 0 to 1, hence the factor 255.
    return X("convert '" + png + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
             "}.r)] %[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)] %[fx:int(255*p{" +
             std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
  };
  auto bluish = [&](int x, int y) {
    std::istringstream in(pixel(x, y));
    int r = 0, g = 0, b = 0;
    in >> r >> g >> b;
    // Blue must stand well above red, so white and grey do not count. Unreadable output leaves
    // zeros and is not bluish either, so the checks for unfilled places mean something only
    // together with those for filled ones.
    return b > 150 && b > r + 60;
  };
  // The bars run from x 20 to 455, the first at y 48, the second at 175 + 32 (14 high).
  int bar1 = 48 + 7, bar2 = 175 + 32 + 7;
  bool one_filled = false, two_filled = false;
  // Thirteen rows around the middle, 49 to 61 for the first bar, all lie inside its 14. One blue
  // row is enough to count as filled.
  for (int dy = -6; dy <= 6; ++dy) {
    // x 128 is a quarter along, well inside a fill that ends near 237; for the second bar, x 63
    // lies inside a fill ending near 128.
    one_filled = one_filled || bluish(20 + 435 / 4, bar1 + dy);
    two_filled = two_filled || bluish(20 + 435 / 10, bar2 + dy);
  }
  EXPECT_TRUE(one_filled) << "the first bar is half full";
  EXPECT_TRUE(two_filled) << "the second bar is a quarter full";
  bool one_past = false, two_past = false;
  for (int dy = -6; dy <= 6; ++dy) {
    // x 346 and, for the second bar, x 237 lie well beyond those ends, so no row may be blue
    // there.
    one_past = one_past || bluish(20 + 435 * 3 / 4, bar1 + dy);
    two_past = two_past || bluish(20 + 435 / 2, bar2 + dy);
  }
  EXPECT_FALSE(one_past) << "but not past half";
  EXPECT_FALSE(two_past) << "but not past a quarter";
}

TEST_F(ProgressWindowDesktop, WithoutDisplayReadsAnswerDefaultsAndShowAnswers5100) {
  ASSERT_DESKTOP();
  CliResult r = Tovrin("get progWin.progMessage", false);
  EXPECT_EQ(r.out, "\"Processing...\"");
  EXPECT_EQ(Tovrin("get progWin.progMax", false).rc, 0);
  r = Tovrin("show-window", false);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.out, "tovrin: error 5100: No display is available: DISPLAY is not set.");
  // The refused show must not leave the model saying that the window is showing.
  EXPECT_EQ(Tovrin("get progWin.progIsShowing", false).out, "false");
  // A display that does not exist: the helper's reason.
  std::string cmd = "export XDG_RUNTIME_DIR='" + daemon_->runtime_dir() + "' DISPLAY=:4094; '" +
                    BinaryPath("tovrin") + "' --no-launch show-window 2>&1";
  std::string out = testing::Xvfb("1x1x8").ok() ? X(cmd + "; true") : "";
  EXPECT_EQ(out, "tovrin: error 5100: No display is available: cannot open display “:4094”.");
}

TEST_F(ProgressWindowDesktop, KilledHelperComesBackWithTheModelsState) {
  ASSERT_DESKTOP();
  Ok("set progWin.title Copying");
  Ok("show-window");
  std::string id = ProgressWindowId();
  ASSERT_FALSE(id.empty());
  std::string pid = X("xdotool getwindowpid " + id);
  // An empty pid must stop the test here: atoi would make it 0, and kill(0, SIGKILL) hits the
  // test's own process group.
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(::kill(std::atoi(pid.c_str()), SIGKILL), 0);
  // The server removes the window once the killed helper's connection closes. Until then a search
  // could still find the old window and take it for the new one.
  for (int i = 0; i < 30 && !X("xdotool search --classname tovrin-progress").empty(); ++i) ::usleep(100000);
  EXPECT_EQ(Tovrin("get progWin.progMessage").out, "\"Processing...\"") << "the daemon keeps serving";
  Ok("set progWin.progCurrent 40");
  std::string again = ProgressWindowId();
  ASSERT_FALSE(again.empty()) << "the window is back";
  // Processes are compared, not window ids, because an X server may hand out the same id again.
  EXPECT_NE(X("xdotool getwindowpid " + again), pid) << "a new helper";
  for (int i = 0; i < 20 && !WindowGeometry(again).mapped; ++i) ::usleep(100000);
  EXPECT_TRUE(WindowGeometry(again).mapped);
  // The title was set before the kill and not since, so the new helper can only have it from the
  // daemon.
  EXPECT_EQ(X("xdotool getwindowname " + again), "Copying");
  EXPECT_EQ(Get("progCurrent"), "40.0");
  EXPECT_EQ(Get("progIsShowing"), "true");

  // A read brings it back too: what progIsShowing answers is on screen.
  std::string second = X("xdotool getwindowpid " + again);
  ASSERT_EQ(::kill(std::atoi(second.c_str()), SIGKILL), 0);
  for (int i = 0; i < 30 && !X("xdotool search --classname tovrin-progress").empty(); ++i) ::usleep(100000);
  // This read is the only request between the kill and the search for the window, so nothing else
  // can have brought it back.
  EXPECT_EQ(Get("progIsShowing"), "true");
  std::string third = ProgressWindowId();
  ASSERT_FALSE(third.empty()) << "the window is back after a read";
  for (int i = 0; i < 20 && !WindowGeometry(third).mapped; ++i) ::usleep(100000);
  EXPECT_TRUE(WindowGeometry(third).mapped);
  EXPECT_EQ(X("xdotool getwindowname " + third), "Copying");
}

}  // namespace
}  // namespace tovrin::e2e
