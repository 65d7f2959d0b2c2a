/*
 * Turns the monitor rectangles reported by the desktop helper into ordered screens with platform
 * and desktop frames, and moves points between global and root coordinates. CurrentScreens fetches
 * the record, ScreenStateFromRecord parses it, and LayOut derives the frames as pure arithmetic.
 * Both pointer functions need that same snapshot first, since the menu-bar screen's corner is
 * their origin. The snapshot lives in one static cache keyed by request serial and age, so
 * ForgetScreens must follow a change of arrangement.
 */
#include "ui/screens.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

// With a menu-bar screen of 1920x1080 at (0,0), a 1280x1024 monitor at x 1920, y 0 gets y = 1080 -
// (0 + 1024) = 56: its lower edge sits 56 above the origin.
Frame PlatformFrame(const XRect& r, const XRect& menu) {
  // Flipped about the menu-bar screen's bottom edge.
  return Frame{double(r.x - menu.x), double((menu.y + menu.height) - (r.y + r.height)), double(r.width),
               double(r.height)};
}

// Flips back to y downwards, measured from the top of `d`. Both frames must be in platform
// coordinates: {1920, 56, 1280, 1024} in a desktop {0, 0, 3200, 1080} gives y = 1080 - 1080 = 0.
Frame DesktopFrame(const Frame& f, const Frame& d) {
  return Frame{f.x - d.x, (d.y + d.height) - (f.y + f.height), f.width, f.height};
}

Frame Union(const Frame& a, const Frame& b) {
  double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return Frame{x0, y0, x1 - x0, y1 - y0};
}

// Rectangles that merely touch, or miss each other, give the all-zero rectangle, so a caller can
// test the width alone.
XRect Intersect(const XRect& a, const XRect& b) {
  int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int64_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return XRect{};
  return XRect{x0, y0, x1 - x0, y1 - y0};
}

int MenuBarMonitor(const XScreenState& s) {
  for (size_t i = 0; i < s.monitors.size(); ++i)
    if (s.monitors[i].primary) return int(i);
  return s.monitors.empty() ? -1 : 0;
}

}  // namespace

// Without monitors the result has no screens and menu_bar_monitor stays -1; callers that need a
// screen must rule that out first.
ScreenLayout LayOut(const XScreenState& state) {
  ScreenLayout out;
  int menu = MenuBarMonitor(state);
  out.menu_bar_monitor = menu;
  if (menu < 0) return out;
  const XRect& m = state.monitors[size_t(menu)].rect;
  out.menu_bar_rect = m;
  // An active index out of range counts as no active window. With four monitors, primary 0 and
  // active 2, the order becomes 2, 0, 1, 3.
  int main = state.active >= 0 && size_t(state.active) < state.monitors.size() ? state.active : menu;
  // Screen order: the main screen, the menu-bar screen when another, then the rest in
  // the platform's order (which begins with the menu-bar screen).
  std::vector<int> order{main};
  if (menu != main) order.push_back(menu);
  for (int i = 0; i < int(state.monitors.size()); ++i)
    if (i != main && i != menu) order.push_back(i);
  for (int i : order) {
    const XMonitor& mon = state.monitors[size_t(i)];
    Screen s;
    s.monitor = i;
    s.id = mon.id;
    s.main = i == main;
    s.menu_bar = i == menu;
    s.frame = PlatformFrame(mon.rect, m);
    XRect visible = mon.rect;
    // The work area is one rectangle for the whole desktop, so it is cut to each monitor. A
    // monitor wholly outside it keeps its full rectangle rather than an empty usable frame.
    if (state.work_area) {
      XRect cut = Intersect(mon.rect, *state.work_area);
      if (cut.width > 0) visible = cut;
    }
    s.visible = PlatformFrame(visible, m);
    out.screens.push_back(s);
  }
  // D starts from the main screen's frame.
  out.desktop = out.screens.front().frame;
  for (const Screen& s : out.screens) out.desktop = Union(out.desktop, s.frame);
  // A second pass, because desktop coordinates depend on the union of all frames, which is
  // complete only now.
  for (Screen& s : out.screens) {
    s.desktop_frame = DesktopFrame(s.frame, out.desktop);
    s.desktop_visible = DesktopFrame(s.visible, out.desktop);
  }
  return out;
}

// With the menu-bar screen's corner at root x 1280, the global point x = -10 is root x 1270 and
// lies on a monitor to the left. Gaps between monitors are on no screen, even inside the desktop's
// bounding rectangle.
bool OnSomeScreen(const XScreenState& state, double x, double y) {
  int menu = MenuBarMonitor(state);
  if (menu < 0) return false;
  const XRect& m = state.monitors[size_t(menu)].rect;
  // Global coordinates are root coordinates moved to the menu-bar screen's corner.
  for (const XMonitor& mon : state.monitors)
    if (mon.rect.Contains(x + double(m.x), y + double(m.y))) return true;
  return false;
}

namespace {

Descriptor RectRecord(const XRect& r) {
  Descriptor d = Descriptor::Record();
  d.Set(scr::kX, Descriptor::Scalar<int64_t>(code::kComp, r.x));
  d.Set(scr::kY, Descriptor::Scalar<int64_t>(code::kComp, r.y));
  d.Set(scr::kWidth, Descriptor::Scalar<int64_t>(code::kComp, r.width));
  d.Set(scr::kHeight, Descriptor::Scalar<int64_t>(code::kComp, r.height));
  return d;
}

// A missing or non-numeric field reads as 0, so a rectangle without a width or height fails the
// size tests in ScreenStateFromRecord.
int64_t IntField(const Descriptor& d, FourCC key) {
  const Descriptor* f = d.is_record() ? d.Find(key) : nullptr;
  if (!f) return 0;
  std::optional<Value> v = Unpack(*f);
  return v && v->is_number() ? int64_t(v->number()) : 0;
}

XRect RectFromRecord(const Descriptor& d) {
  return XRect{IntField(d, scr::kX), IntField(d, scr::kY), IntField(d, scr::kWidth), IntField(d, scr::kHeight)};
}

}  // namespace

Descriptor ScreenStateToRecord(const XScreenState& state) {
  Descriptor list = Descriptor::List();
  for (const XMonitor& m : state.monitors) {
    Descriptor r = RectRecord(m.rect);
    r.Set(scr::kId, Descriptor::Scalar<int64_t>(code::kComp, m.id));
    r.Set(scr::kPrimary, Descriptor::Boolean(m.primary));
    list.Append(std::move(r));
  }
  Descriptor out = Descriptor::Record();
  out.Set(code::kDirect, std::move(list));
  // The key is written even without a work area; the reader accepts just a record here, so a
  // missing value comes back as none.
  out.Set(scr::kWorkArea, state.work_area ? RectRecord(*state.work_area) : Descriptor::MissingValue());
  out.Set(scr::kActive, Descriptor::Long(state.active));
  return out;
}

XScreenState ScreenStateFromRecord(const Descriptor& d) {
  XScreenState s;
  if (!d.is_record()) return s;
  if (const Descriptor* list = d.Find(code::kDirect); list && list->is_list()) {
    for (const Descriptor& m : list->items()) {
      XMonitor mon;
      mon.rect = RectFromRecord(m);
      mon.id = IntField(m, scr::kId);
      mon.primary = IntField(m, scr::kPrimary) != 0;
      if (mon.rect.width > 0 && mon.rect.height > 0) s.monitors.push_back(mon);
    }
  }
  if (const Descriptor* w = d.Find(scr::kWorkArea); w && w->is_record()) {
    XRect r = RectFromRecord(*w);
    if (r.width > 0 && r.height > 0) s.work_area = r;
  }
  s.active = int(IntField(d, scr::kActive));
  // An index past the monitors kept becomes -1, which makes LayOut fall back to the menu-bar
  // screen.
  if (s.active >= int(s.monitors.size())) s.active = -1;
  return s;
}

namespace {

struct Snapshot {
  bool valid = false;
  uint64_t serial = 0;
  int64_t taken = 0;  // µs, monotonic
  XScreenState state;
};

Snapshot& Cached() {
  static Snapshot s;
  return s;
}

Status ErrorOf(const Reply& r) { return Status::Error(r.error_number, r.error_message); }

}  // namespace

Status CurrentScreens(XScreenState* out) {
  Snapshot& c = Cached();
  int64_t now = g_get_monotonic_time();
  // One request's reads share one snapshot; a request that runs long (a hosted script)
  // asks again after a moment.
  if (c.valid && c.serial == CurrentRequestSerial() && now - c.taken < 200000) {
    *out = c.state;
    return Status::Ok();
  }
  Reply r = UiLink::Get().Call(kScreens, Descriptor::Record());
  if (r.is_error()) return ErrorOf(r);
  // A reply without a result is parsed as an empty record and ends in the no-screens error below.
  c.state = ScreenStateFromRecord(r.result ? *r.result : Descriptor::Record());
  if (c.state.monitors.empty()) return NoDisplayError("the display has no screens");
  // Marked valid only once monitors are known to exist; an answer without any is not reused.
  c.valid = true;
  c.serial = CurrentRequestSerial();
  c.taken = now;
  *out = c.state;
  return Status::Ok();
}

void ForgetScreens() { Cached().valid = false; }

// On failure the outputs are left untouched. The helper answers in root coordinates, so the
// menu-bar corner is subtracted.
Status PointerLocation(double* x, double* y) {
  XScreenState s;
  if (Status st = CurrentScreens(&s); !st.ok()) return st;
  Reply r = UiLink::Get().Call(kPointer, Descriptor::Record());
  if (r.is_error()) return ErrorOf(r);
  std::optional<Value> v = r.result ? Unpack(*r.result) : std::nullopt;
  if (!v || !v->is_list() || v->list().size() != 2) return Status::Error(-1708, u"The desktop helper gave no pointer position.");
  ScreenLayout l = LayOut(s);
  *x = v->list()[0].number() - double(l.menu_bar_rect.x);
  *y = v->list()[1].number() - double(l.menu_bar_rect.y);
  return Status::Ok();
}

Status MovePointer(double x, double y) {
  XScreenState s;
  if (Status st = CurrentScreens(&s); !st.ok()) return st;
  ScreenLayout l = LayOut(s);
  Descriptor p = Descriptor::List();
  // Floor, not truncation, keeps a fraction on the pixel that contains it: with the corner at
  // 1280, x = -0.5 goes to 1279, whereas truncation would give 1280, on the next monitor.
  p.Append(Descriptor::Double(std::floor(x) + double(l.menu_bar_rect.x)));
  p.Append(Descriptor::Double(std::floor(y) + double(l.menu_bar_rect.y)));
  Descriptor params = Descriptor::Record();
  params.Set(code::kDirect, std::move(p));
  Reply r = UiLink::Get().Call(kPointerMove, std::move(params));
  if (r.is_error()) return ErrorOf(r);
  return Status::Ok();
}

}  // namespace tovrin::ui
