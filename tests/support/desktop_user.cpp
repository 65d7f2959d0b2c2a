/*
 * Drives a window through xdotool on a second thread while the calling thread is held up in a
 * dialog. Then notes the windows already present and starts the thread, which polls for a new one,
 * focuses it and hands the steps to Step; clicks get their position from Frames. The thread writes
 * failed_ and window_ without a lock, so read them after Join.
 */
#include "support/desktop_user.h"

#include <cstdlib>
#include <unistd.h>

#include <set>
#include <sstream>

namespace tovrin::testing {

namespace {

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

}  // namespace

void DesktopUser::Then(std::string window_class, std::vector<std::string> steps) {
  Join();
  // Windows of the class already there (an earlier dialog still going away) are not it.
  std::string search = "xdotool search --onlyvisible --classname " + window_class + " 2>/dev/null";
  // Taken on the caller's thread before Then returns, so a window opened right after the call
  // counts as new.
  std::set<std::string> before = Lines(x_.Output(search));
  thread_ = std::thread([this, search, before, window_class, steps] {
    std::string id;
    for (int i = 0; i < 150 && id.empty(); ++i) {
      for (const std::string& w : Lines(x_.Output(search))) {
        if (!before.count(w)) id = w;
      }
      if (id.empty()) ::usleep(100000);
    }
    if (id.empty()) {
      failed_ = "no window of class " + window_class;
      return;
    }
    window_ = id;
    x_.Run("timeout 5 xdotool windowfocus " + id + " 2>/dev/null; sleep 0.3");
    for (const std::string& s : steps) Step(id, s);
  });
}

void DesktopUser::Join() {
  // Assigning to a std::thread that is still joinable ends the process, which is why Then joins
  // first.
  if (thread_.joinable()) thread_.join();
}

std::vector<long> DesktopUser::Frames(const std::string& id, const char* atom) const {
  std::string out = x_.Output("xprop -id " + id + " " + atom);
  std::vector<long> v;
  size_t eq = out.find('=');
  // xprop prints no "=" for a property that is not set; the empty result makes Step report a
  // missing frame.
  if (eq == std::string::npos) return v;
  std::stringstream ss(out.substr(eq + 1));
  std::string item;
  while (std::getline(ss, item, ',')) v.push_back(std::atol(item.c_str()));
  return v;
}

void DesktopUser::Step(const std::string& id, const std::string& s) {
  if (s.rfind("click ", 0) == 0) {
    std::stringstream ss(s.substr(6));
    std::string atom;
    size_t n = 0;
    ss >> atom >> n;
    std::vector<long> f = Frames(id, atom.c_str());
    if (f.size() < 4 * (n + 1)) {
      failed_ = "no frame " + std::to_string(n) + " in " + atom;
      return;
    }
    // Frame n starts at entry 4n. With 0,0,80,24,90,0,60,24 and n = 1, the click goes to 90 + 30 =
    // 120, 0 + 12 = 12.
    long cx = f[4 * n] + f[4 * n + 2] / 2, cy = f[4 * n + 1] + f[4 * n + 3] / 2;
    x_.Run("timeout 10 xdotool mousemove --window " + id + " " + std::to_string(cx) + " " + std::to_string(cy) +
           " sleep 0.1 click 1");
  } else if (s.rfind("sleep ", 0) == 0) {
    x_.Run(s);
  } else {
    x_.Run("timeout 10 xdotool " + s);
  }
}

}  // namespace tovrin::testing
