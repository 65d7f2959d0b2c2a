// Screen geometry from an X snapshot, without a display: screen order, platform frames
// flipped about the menu-bar screen, desktop coordinates, the work area, and whether a
// point in global coordinates is on a screen.
#include "ui/screens.h"

#include <gtest/gtest.h>

namespace tovrin::ui {
namespace {

XMonitor Mon(int64_t x, int64_t y, int64_t w, int64_t h, int64_t id, bool primary = false) {
  return XMonitor{XRect{x, y, w, h}, id, primary};
}

TEST(ScreenLayout, MainFirstThenMenuBarThenTheRestInXOrder) {
  XScreenState s;
  s.monitors = {Mon(0, 0, 800, 600, 1), Mon(800, 0, 1440, 900, 2, true), Mon(2240, 0, 1024, 768, 3),
                Mon(3264, 0, 640, 480, 4)};
  s.active = 2;  // the active window is on the third monitor
  ScreenLayout l = LayOut(s);
  ASSERT_EQ(l.screens.size(), 4u);
  std::vector<int64_t> ids;
  for (const Screen& sc : l.screens) ids.push_back(sc.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 2, 1, 4}));
  EXPECT_TRUE(l.screens[0].main);
  EXPECT_FALSE(l.screens[0].menu_bar);
  EXPECT_TRUE(l.screens[1].menu_bar);
  // No active window: the menu-bar screen is main; no primary: the first monitor.
  s.active = -1;
  EXPECT_EQ(LayOut(s).screens[0].id, 2);
  s.monitors[1].primary = false;
  EXPECT_EQ(LayOut(s).screens[0].id, 1);
  EXPECT_TRUE(LayOut(s).screens[0].menu_bar);
}

TEST(ScreenLayout, FramesFlipAboutTheMenuBarScreenAndDesktopCoordinatesStartTopLeft) {
  // A 1440 × 900 menu-bar screen, a 1280 × 600 screen to its right top-aligned, and a
  // 1024 × 768 screen to its left whose top is 100 lower.
  XScreenState s;
  s.monitors = {Mon(1024, 0, 1440, 900, 1, true), Mon(2464, 0, 1280, 600, 2), Mon(0, 100, 1024, 768, 3)};
  ScreenLayout l = LayOut(s);
  const Screen& menu = l.screens[0];
  const Screen& right = l.screens[1];
  const Screen& left = l.screens[2];
  auto eq = [](const Frame& f, double x, double y, double w, double h) {
    return f.x == x && f.y == y && f.width == w && f.height == h;
  };
  EXPECT_TRUE(eq(menu.frame, 0, 0, 1440, 900));
  EXPECT_TRUE(eq(right.frame, 1440, 300, 1280, 600)) << "its bottom is 300 above the menu-bar screen's";
  EXPECT_TRUE(eq(left.frame, -1024, 32, 1024, 768));
  EXPECT_TRUE(eq(l.desktop, -1024, 0, 3744, 900));
  EXPECT_TRUE(eq(menu.desktop_frame, 1024, 0, 1440, 900));
  EXPECT_TRUE(eq(right.desktop_frame, 2464, 0, 1280, 600));
  EXPECT_TRUE(eq(left.desktop_frame, 0, 100, 1024, 768));
}

TEST(ScreenLayout, TheWorkAreaCutsEachScreensVisibleFrame) {
  XScreenState s;
  s.monitors = {Mon(0, 0, 1440, 900, 1, true)};
  s.work_area = XRect{0, 22, 1440, 828};  // 22 at the top, 50 at the bottom
  ScreenLayout l = LayOut(s);
  const Screen& sc = l.screens[0];
  EXPECT_EQ(sc.visible.width, 1440);
  EXPECT_EQ(sc.visible.height, 828);
  EXPECT_EQ(sc.visible.y, 50) << "platform frames grow upwards";
  EXPECT_EQ(sc.desktop_visible.y, 22);
  // A work area that misses a monitor leaves that monitor whole.
  s.monitors.push_back(Mon(1440, 0, 800, 600, 2));
  s.work_area = XRect{0, 0, 1440, 900};
  EXPECT_EQ(LayOut(s).screens[1].visible.width, 800);
}

TEST(ScreenLayout, PointsAreJudgedInGlobalCoordinatesOnScreensOfOtherHeights) {
  // The menu-bar screen is 1440 × 900 at root (200, 0); a 1280 × 600 screen sits to its
  // right, top-aligned, and a 200 × 300 one to its left. Global coordinates start at the
  // menu-bar screen's top-left.
  XScreenState s;
  s.monitors = {Mon(200, 0, 1440, 900, 1, true), Mon(1640, 0, 1280, 600, 2), Mon(0, 0, 200, 300, 3)};
  struct Case {
    double x, y;
    bool on;
  } cases[] = {
      {0, 0, true},        {1439, 899, true},  {1440, 0, true},    {1500, 100, true},
      {1500, 599, true},   {1500, 600, false}, {1500, 700, false}, {2719, 10, true},
      {2720, 10, false},   {-1, 0, true},      {-200, 299, true},  {-200, 300, false},
      {-201, 0, false},    {0, -1, false},     {0, 900, false},    {-0.5, 10, true},
  };
  for (const Case& c : cases) EXPECT_EQ(OnSomeScreen(s, c.x, c.y), c.on) << c.x << ", " << c.y;
}

TEST(ScreenLayout, TheHelpersRecordReadsBack) {
  XScreenState s;
  s.monitors = {Mon(0, 0, 1440, 900, 0x42, true), Mon(1440, 0, 800, 600, 7)};
  s.work_area = XRect{0, 22, 2240, 828};
  s.active = 1;
  XScreenState back = ScreenStateFromRecord(ScreenStateToRecord(s));
  ASSERT_EQ(back.monitors.size(), 2u);
  EXPECT_EQ(back.monitors[0].rect, s.monitors[0].rect);
  EXPECT_EQ(back.monitors[0].id, 0x42);
  EXPECT_TRUE(back.monitors[0].primary);
  EXPECT_FALSE(back.monitors[1].primary);
  EXPECT_EQ(back.work_area, s.work_area);
  EXPECT_EQ(back.active, 1);
  s.work_area.reset();
  EXPECT_FALSE(ScreenStateFromRecord(ScreenStateToRecord(s)).work_area);
}

}  // namespace
}  // namespace tovrin::ui
