#pragma once
// A user at the keyboard and mouse of a private X server: runs xdotool steps from a
// thread of its own while the test's main thread waits in a modal dialog.
//
//   DesktopUser user(x);
//   user.Then("tovrin-alert", {"click _TOVRIN_BUTTONS 1"});   // waits for the window
//   ... show the alert, which returns once pressed ...
//   user.Join();  EXPECT_TRUE(user.failed().empty()) << user.failed();
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.h"

namespace tovrin::testing {

class DesktopUser {
 public:
  explicit DesktopUser(const Xvfb& x) : x_(x) {}
  ~DesktopUser() { Join(); }
  DesktopUser(const DesktopUser&) = delete;
  DesktopUser& operator=(const DesktopUser&) = delete;

  // Waits (at most 15 s) for a visible window of the class that was not there at the
  // call, focuses it, then runs the
  // steps: "click ATOM N" (the middle of the Nth frame the window publishes in the X
  // property ATOM: x, y, width, height each), "sleep S", or any xdotool command
  // ("key Return", "type text").
  void Then(std::string window_class, std::vector<std::string> steps);
  void Join();
  const std::string& failed() const { return failed_; }
  const std::string& window() const { return window_; }  // the id found

  // The frames a window publishes in an X property (x y w h …, on the window).
  std::vector<long> Frames(const std::string& id, const char* atom) const;

 private:
  void Step(const std::string& id, const std::string& s);

  const Xvfb& x_;
  std::thread thread_;
  std::string failed_, window_;
};

}  // namespace tovrin::testing
