#pragma once
// Desktop end-to-end tests: a private Xvfb, a real tovrind (which starts the real
// tovrin-ui on it), and the real client run through the shell with DISPLAY set.
//
//   DesktopTest: ASSERT_DESKTOP();  Tovrin("show-window");  X("xdotool search --name Progress")
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/daemon_fixture.h"
#include "support/xvfb.h"

namespace tovrin::e2e {

struct CliResult {
  int rc = -1;
  std::string out;  // standard output and standard error, trailing newline removed
};

class DesktopTest : public ::testing::Test {
 protected:
  // Starts Xvfb (screen: WxHxD) and a daemon; skips the test when Xvfb is missing.
  void StartDesktop(const std::string& screen = "1280x800x24");
  // `tovrin ARGS` with this display (or none: display = false), through sh -c.
  CliResult Tovrin(const std::string& args, bool display = true);
  // A shell command on the X server; its output (empty when it fails).
  std::string X(const std::string& command) { return xvfb_->Output(command); }
  int XRun(const std::string& command) { return xvfb_->Run(command); }
  // The progress window's X id (waits up to 3 s for it); empty when there is none.
  std::string ProgressWindowId();
  // xwininfo's geometry of a window: x, y, width, height, and whether it is mapped.
  struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool mapped = false;
  };
  Geometry WindowGeometry(const std::string& id);
  // Property sets reach the helper without waiting for the screen: the geometry once its
  // height is `height` and has stayed so for a moment (or the last one read, after 3 s).
  Geometry SettledGeometry(const std::string& id, int height);

  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<DaemonProcess> daemon_;
};

#define ASSERT_DESKTOP(...)                                                       \
  do {                                                                            \
    if (!::tovrin::testing::Xvfb::Available()) GTEST_SKIP() << "no Xvfb here";   \
    StartDesktop(__VA_ARGS__);                                                    \
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();                                   \
    ASSERT_TRUE(daemon_->ready()) << daemon_->Log();                              \
  } while (0)

}  // namespace tovrin::e2e
