// Screens and the pointer on a real X server: monitors defined with xrandr --setmonitor,
// a work area set on the root window, the menu bar moved and seen by xrandr, the pointer
// moved and seen by xdotool.
#include "e2e/desktop_fixture.h"

namespace tovrin::e2e {
namespace {

// Runs the command-line client against a live X server and compares its answers with what xrandr
// and xdotool report. A test first brings up a root window of a given size, then lays out monitors
// or a work area on it, then reads or sets properties through the client. The layout must come
// before the reads, because indices and coordinates follow the monitor that has the menu bar.
class ScreensDesktop : public DesktopTest {
 protected:
  // The single quotes keep the shell from reading the brackets in a path. A failed read is
  // recorded but does not stop the test, so the caller goes on with the error text as its value.
  std::string Get(const std::string& path) {
    CliResult r = Tovrin("get '" + path + "'");
    EXPECT_EQ(r.rc, 0) << path << ": " << r.out;
    return r.out;
  }
  // Each spec is a name and a geometry, width/mm x height/mm + x + y, in root pixels. The order
  // decides the indices that the tests use afterwards. A failed ASSERT here leaves only this
  // helper; the calling test carries on.
  void Monitors(const std::vector<std::string>& specs) {
    // The first monitor holds the output, so that the server lists it first.
    bool first = true;
    for (const std::string& s : specs) {
      ASSERT_EQ(XRun("xrandr --setmonitor " + s + (first ? " screen" : " none")), 0) << s;
      first = false;
    }
  }
  // Root coordinates straight from the server, so they do not depend on which screen has the menu
  // bar.
  std::string Pointer() { return X("xdotool getmouselocation | cut -d' ' -f1,2"); }
};

TEST_F(ScreensDesktop, OneMonitorGivesItAndTheVirtualScreenWithEqualBounds) {
  ASSERT_DESKTOP("1280x800x24");
  EXPECT_EQ(Get("tovrinScreens"),
            "{{tovrinIndex:1, tovrinMainScreen:true, tovrinHasMenuBar:true, tovrinVirtualScreen:false, "
            "tovrinID:" + Get("tovrinScreens[1].tovrinID") + ", tovrinBounds:{0, 0, 1280, 800}, "
            "tovrinUsableBounds:{0, 0, 1280, 800}, tovrinDimensions:{1280, 800}, "
            "tovrinUsableDimensions:{1280, 800}, tovrinUsableOffset:{0, 0}}, "
            "{tovrinIndex:2, tovrinMainScreen:false, tovrinHasMenuBar:false, tovrinVirtualScreen:true, "
            "tovrinID:0, tovrinBounds:{0, 0, 1280, 800}, tovrinUsableBounds:{0, 0, 1280, 800}, "
            "tovrinDimensions:{1280, 800}, tovrinUsableDimensions:{1280, 800}, tovrinUsableOffset:{0, 0}}}");
  // The expected text above takes its ID from the program itself, so a zero there would match;
  // this check rules that out.
  EXPECT_NE(Get("tovrinScreens[1].tovrinID"), "0");
  // JSON shows rectangles and points as lists.
  CliResult j = Tovrin("--json get 'tovrinScreens[-1].tovrinDimensions'");
  // Index -1 counts from the end and so reaches the virtual screen.
  EXPECT_EQ(j.out, "[1280,800]");
  EXPECT_EQ(Tovrin("get 'tovrinScreens[3]'").rc, 1) << "two elements only";
}

TEST_F(ScreensDesktop, ASecondMonitorOnTheLeftAndTheOriginsBothWays) {
  ASSERT_DESKTOP("2880x900x24");
  Monitors({"M 1440/380x900/240+1440+0", "L 1440/380x900/240+0+0"});
  // Bounds are left, top, right, bottom: M starts at 1440 and is 1440 wide, hence 2880. M is
  // element 1 although it lies on the right, because it was defined first.
  EXPECT_EQ(Get("tovrinScreens[1].tovrinBounds"), "{1440, 0, 2880, 900}") << "left = the other's width";
  EXPECT_EQ(Get("tovrinScreens[2].tovrinBounds"), "{0, 0, 1440, 900}");
  EXPECT_EQ(Get("tovrinScreens[3].tovrinBounds"), "{0, 0, 2880, 900}") << "the virtual screen";
  EXPECT_EQ(Tovrin("screens-info").out,
            "{{mainWindow:true, menuWindow:true, screenSize:{1440, 900}, screenOrigin:{1440, 0}, "
            "usableScreenSize:{1440, 900}, usableScreenOrigin:{1440, 0}, desktopSize:{2880, 900}}, "
            "{mainWindow:false, menuWindow:false, screenSize:{1440, 900}, screenOrigin:{0, 0}, "
            "usableScreenSize:{1440, 900}, usableScreenOrigin:{0, 0}, desktopSize:{2880, 900}}}");
  CliResult cocoa = Tovrin("--json screens-info --cocoa-coordinates");
  // Cocoa origins are measured from the menu-bar screen: M gives 1440 - 1440 = 0 and L gives 0 -
  // 1440 = -1440.
  EXPECT_NE(cocoa.out.find("\"menuWindow\":true,\"screenSize\":[1440,900],\"screenOrigin\":[0,0]"),
            std::string::npos) << cocoa.out;
  EXPECT_NE(cocoa.out.find("\"screenOrigin\":[-1440,0]"), std::string::npos) << cocoa.out;
}

TEST_F(ScreensDesktop, TheWorkAreaGivesUsableDimensionsAndOffset) {
  ASSERT_DESKTOP("1440x900x24");
  // Panels of 22 at the top and 50 at the bottom.
  ASSERT_EQ(XRun("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 22, 1440, 828'"), 0);
  EXPECT_EQ(Get("tovrinScreens[1].tovrinUsableDimensions"), "{1440, 828}");
  EXPECT_EQ(Get("tovrinScreens[1].tovrinUsableOffset"), "{0, 22}");
  // The work area is x, y, width, height, while bounds end in a bottom edge: 22 + 828 = 850.
  EXPECT_EQ(Get("tovrinScreens[1].tovrinUsableBounds"), "{0, 22, 1440, 850}");
  EXPECT_EQ(Get("tovrinScreens[1].tovrinDimensions"), "{1440, 900}");
  CliResult cocoa = Tovrin("--json screens-info --cocoa-coordinates");
  // Cocoa measures up from the bottom edge: 900 - (22 + 828) = 50, the height of the lower panel.
  EXPECT_NE(cocoa.out.find("\"usableScreenSize\":[1440,828],\"usableScreenOrigin\":[0,50]"), std::string::npos)
      << cocoa.out;
  EXPECT_NE(Tovrin("--json screens-info").out.find("\"usableScreenOrigin\":[0,22]"), std::string::npos);
}

TEST_F(ScreensDesktop, MovingTheMenuBarMakesThatMonitorPrimaryAndOtherSetsChangeNothing) {
  ASSERT_DESKTOP("2880x900x24");
  Monitors({"M 1440/380x900/240+1440+0", "L 1440/380x900/240+0+0"});
  std::string before = X("xrandr --listmonitors");
  // Ignored: false, the screen that has it, the virtual screen.
  for (const char* path : {"tovrinScreens[2].tovrinHasMenuBar false", "tovrinScreens[1].tovrinHasMenuBar true",
                           "tovrinScreens[3].tovrinHasMenuBar true"})
    EXPECT_EQ(Tovrin(std::string("set ") + path).rc, 0) << path;
  // The whole listing is compared, so a change of order, geometry or primary mark would show.
  EXPECT_EQ(X("xrandr --listmonitors"), before);

  EXPECT_EQ(Tovrin("set 'tovrinScreens[2].tovrinHasMenuBar' true").rc, 0);
  // xrandr puts an asterisk before the name of the primary monitor.
  EXPECT_NE(X("xrandr --listmonitors").find("*L 1440"), std::string::npos) << X("xrandr --listmonitors");
  // The new primary moves to index 1 and M drops to 2, so the same index names another monitor
  // before and after the set.
  EXPECT_EQ(Get("tovrinScreens[1].tovrinBounds"), "{0, 0, 1440, 900}") << "L is now menu-bar and main";
  EXPECT_EQ(Get("tovrinScreens[1].tovrinHasMenuBar"), "true");
  EXPECT_EQ(Get("tovrinScreens[2].tovrinHasMenuBar"), "false");
  EXPECT_NE(Tovrin("--json screens-info --cocoa-coordinates").out.find("\"screenOrigin\":[1440,0]"),
            std::string::npos) << "M now lies to the right of the origin";
  // The pointer's origin moved with it.
  EXPECT_EQ(Tovrin("set mouseLocation '{10, 20}'").rc, 0);
  // With L at root x 0 the offset is gone: 10 stays 10, where M as the origin would have given
  // 1450.
  EXPECT_EQ(Pointer(), "x:10 y:20");
}

TEST_F(ScreensDesktop, TheMenuBarMovesBetweenTheServersOwnMonitorAndOneMadeByHand) {
  ASSERT_DESKTOP("2880x900x24");
  // The server's own monitor (its output, the whole root) with one made by hand on its
  // left half: whichever is made primary, the other gives the flag up.
  ASSERT_EQ(XRun("xrandr --setmonitor '*L' 1440/380x900/240+0+0 none"), 0);
  ASSERT_EQ(Get("tovrinScreens[1].tovrinBounds"), "{0, 0, 1440, 900}") << X("xrandr --listmonitors");
  // The primary is always element 1, so setting element 2 swaps the two each time. Two swaps
  // restore the starting state, and the second round shows that it can be left again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Tovrin("set 'tovrinScreens[2].tovrinHasMenuBar' true").rc, 0);
    EXPECT_EQ(Get("tovrinScreens[1].tovrinBounds"), "{0, 0, 2880, 900}") << X("xrandr --listmonitors");
    EXPECT_EQ(Get("tovrinScreens[2].tovrinHasMenuBar"), "false");
    EXPECT_EQ(Tovrin("set 'tovrinScreens[2].tovrinHasMenuBar' true").rc, 0);
    EXPECT_EQ(Get("tovrinScreens[1].tovrinBounds"), "{0, 0, 1440, 900}") << X("xrandr --listmonitors");
    EXPECT_EQ(Get("tovrinScreens[2].tovrinHasMenuBar"), "false");
  }
}

TEST_F(ScreensDesktop, MouseLocationIsSetReadBackAndJudgedOnScreensOfOtherHeights) {
  ASSERT_DESKTOP("2720x900x24");
  // The menu-bar screen at root x 1440; a shorter screen on its left, top-aligned.
  Monitors({"M 1280/340x900/240+1440+0", "S 1440/380x600/160+0+0"});
  EXPECT_EQ(Tovrin("set mouseLocation '{10, 20}'").rc, 0);
  // M begins at root x 1440, so 10 becomes 1450.
  EXPECT_EQ(Pointer(), "x:1450 y:20") << "global coordinates start at the menu-bar screen";
  EXPECT_EQ(Get("mouseLocation"), "{10, 20}");
  EXPECT_EQ(Tovrin("--json get mouseLocation").out, "[10,20]");
  // On the shorter screen: above its bottom edge is on it, below it is not.
  EXPECT_EQ(Tovrin("set mouseLocation '{-100, 100}'").rc, 0);
  EXPECT_EQ(Pointer(), "x:1340 y:100");
  EXPECT_EQ(Tovrin("set mouseLocation '{-100.7, 599.5}'").rc, 0);
  // Fractions are floored. Truncation would give -100 for x, and rounding would give 600 for y,
  // one row below the shorter screen.
  EXPECT_EQ(Get("mouseLocation"), "{-101, 599}");

  // The first four points are well formed but lie on no monitor: 700 is below S though M reaches
  // that far down, -1441 is root x -1, and 1280 is root x 2720, one past the right edge. A wrong
  // shape or count answers 5000, a wrong item inside a pair 5001.
  struct Bad {
    const char* value;
    const char* error;
  } bad[] = {
      {"'{-100, 700}'", "error 5002: Location is off-screen."},
      {"'{-1441, 10}'", "error 5002: Location is off-screen."},
      {"'{1280, 10}'", "error 5002: Location is off-screen."},
      {"'{10, -1}'", "error 5002: Location is off-screen."},
      {"'{1, 2, 3}'", "error 5000: Property requires a list of two integers."},
      {"'{10}'", "error 5000: Property requires a list of two integers."},
      {"42", "error 5000: Property requires a list of two integers."},
      {"'{\"a\", 2}'", "error 5001: Property requires a list of two integers."},
      {"'{1, {2}}'", "error 5001: Property requires a list of two integers."},
  };
  for (const Bad& b : bad) {
    CliResult r = Tovrin(std::string("set mouseLocation ") + b.value);
    EXPECT_NE(r.rc, 0) << b.value;
    EXPECT_NE(r.out.find(b.error), std::string::npos) << b.value << ": " << r.out;
  }
  // Still the last accepted position: 1440 - 101 = 1339.
  EXPECT_EQ(Pointer(), "x:1339 y:599") << "no error moved the pointer";
}

TEST_F(ScreensDesktop, WithoutADisplayEveryScreenReadAnswers5100) {
  ASSERT_DESKTOP();
  // The set uses a well-formed pair, so the missing display is the only thing left to complain
  // about.
  for (const char* args : {"get tovrinScreens", "get 'tovrinScreens[1].tovrinBounds'", "get mouseLocation",
                           "screens-info", "set mouseLocation '{1, 1}'"}) {
    CliResult r = Tovrin(args, /*display=*/false);
    EXPECT_NE(r.rc, 0) << args;
    EXPECT_NE(r.out.find("error 5100: No display is available: DISPLAY is not set."), std::string::npos)
        << args << ": " << r.out;
  }
  // Screens have no names: the help offers them by index only (volumes by name too).
  std::string help = Tovrin("--help", /*display=*/false).out;
  EXPECT_NE(help.find("tovrinScreens[N].tovrinBounds"), std::string::npos) << help;
  // An empty help text would pass this check too; the finds before and after it prove that the
  // text was printed.
  EXPECT_EQ(help.find("tovrinScreens[\"name\"]"), std::string::npos) << help;
  EXPECT_NE(help.find("tovrinVolumes[\"name\"].tovrinName"), std::string::npos) << help;
}

}  // namespace
}  // namespace tovrin::e2e
