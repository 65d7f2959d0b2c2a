/*
 * Runs the client and the X tools through the shell and turns their text output into results for
 * the desktop tests. StartDesktop must come first, since the other methods use the display and the
 * daemon it creates. The waiting methods repeat their query up to 30 times, pausing 100 ms between
 * tries, and then return an empty or last-read result, so the caller has to check what it gets.
 */
#include "e2e/desktop_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace tovrin::e2e {

void DesktopTest::StartDesktop(const std::string& screen) {
  xvfb_ = std::make_unique<testing::Xvfb>(screen);
  DaemonProcess::Options o;
  o.env = {{"DISPLAY", ""}, {"XAUTHORITY", ""}};  // the client's display is the one used
  daemon_ = std::make_unique<DaemonProcess>(o);
}

CliResult DesktopTest::Tovrin(const std::string& args, bool display) {
  std::string cmd = "export XDG_RUNTIME_DIR='" + daemon_->runtime_dir() + "'; unset XAUTHORITY; ";
  cmd += display ? "export DISPLAY=" + xvfb_->display() + "; " : "unset DISPLAY; ";
  // The arguments go in unquoted and the shell splits them, so a caller must quote words that
  // contain spaces.
  cmd += "'" + BinaryPath("tovrin") + "' --no-launch " + args + " 2>&1";
  CliResult r;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int st = ::pclose(f);
  // A command ended by a signal gives -1, the same as one that could not be started.
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

std::string DesktopTest::ProgressWindowId() {
  for (int i = 0; i < 30; ++i) {
    std::string id = X("xdotool search --classname tovrin-progress 2>/dev/null | head -1");
    if (!id.empty()) return id;
    ::usleep(100000);
  }
  return {};
}

DesktopTest::Geometry DesktopTest::WindowGeometry(const std::string& id) {
  Geometry g;
  std::istringstream in(X("xwininfo -id " + id));
  std::string line;
  // atoi skips the blanks after the colon, so "  Width: 640" gives 640.
  auto value = [](const std::string& l) { return std::atoi(l.substr(l.find(':') + 1).c_str()); };
  while (std::getline(in, line)) {
    if (line.find("Absolute upper-left X:") != std::string::npos) g.x = value(line);
    if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = value(line);
    if (line.find("  Width:") != std::string::npos) g.width = value(line);
    if (line.find("  Height:") != std::string::npos) g.height = value(line);
    if (line.find("Map State: IsViewable") != std::string::npos) g.mapped = true;
  }
  return g;
}

DesktopTest::Geometry DesktopTest::SettledGeometry(const std::string& id, int height) {
  Geometry g;
  for (int i = 0; i < 30; ++i) {
    g = WindowGeometry(id);
    // The first match may be a passing state, so the geometry is read again 200 ms later and
    // returned as it then is, without comparing the height again.
    if (g.height == height) {
      ::usleep(200000);
      return WindowGeometry(id);
    }
    ::usleep(100000);
  }
  return g;
}

}  // namespace tovrin::e2e
