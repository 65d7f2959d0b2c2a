// Screens and the pointer in the helper: XRandR monitors, the work area and the active
// window's monitor; making a monitor primary; reading and moving the pointer (XTest).
#include <algorithm>
#include <vector>

#include "scripting/pack.h"
#include "ui/helper_link.h"
#include "ui/screens.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#undef Status  // Xlib's macro; this file means Tovrin's

namespace tovrin::ui::helper {
namespace {

// A CARDINAL/WINDOW property of 32-bit items on a window (empty when unset).
std::vector<long> LongsProperty(Display* dpy, Window w, const char* name, Atom type) {
  std::vector<long> out;
  Atom prop = XInternAtom(dpy, name, True);
  if (prop == None) return out;
  Atom actual;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  int rc = XGetWindowProperty(dpy, w, prop, 0, 1024, False, type, &actual, &format, &n, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gd);
  if (rc == Success && data && format == 32) {
    const long* v = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as longs
    out.assign(v, v + n);
  }
  if (data) XFree(data);
  return out;
}

std::vector<XMonitor> Monitors(Display* dpy) {
  std::vector<XMonitor> out;
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  for (int i = 0; m && i < n; ++i) {
    XMonitor mon;
    mon.rect = XRect{m[i].x, m[i].y, m[i].width, m[i].height};
    // The output's id; a monitor of no output (defined by a client) is known by its name.
    mon.id = m[i].noutput > 0 ? int64_t(m[i].outputs[0]) : int64_t(m[i].name);
    mon.primary = m[i].primary;
    out.push_back(mon);
  }
  if (m) XRRFreeMonitors(m);
  return out;
}

XScreenState State(Display* dpy) {
  XScreenState s;
  s.monitors = Monitors(dpy);
  if (s.monitors.empty()) {
    // No RandR monitors: the root window is the one screen.
    ::Screen* scr = DefaultScreenOfDisplay(dpy);
    s.monitors.push_back(XMonitor{XRect{0, 0, WidthOfScreen(scr), HeightOfScreen(scr)}, 0, true});
  }
  Window root = DefaultRootWindow(dpy);
  std::vector<long> area = LongsProperty(dpy, root, "_NET_WORKAREA", XA_CARDINAL);
  std::vector<long> desk = LongsProperty(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  size_t d = desk.empty() ? 0 : size_t(desk[0]);
  if (area.size() < 4 * (d + 1)) d = 0;
  if (area.size() >= 4 * (d + 1))
    s.work_area = XRect{area[4 * d], area[4 * d + 1], area[4 * d + 2], area[4 * d + 3]};
  std::vector<long> active = LongsProperty(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && active[0] != 0) {
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (XGetWindowAttributes(dpy, Window(active[0]), &a) &&
        XTranslateCoordinates(dpy, Window(active[0]), root, 0, 0, &x, &y, &child)) {
      double cx = x + a.width / 2.0, cy = y + a.height / 2.0;
      for (size_t i = 0; i < s.monitors.size(); ++i)
        if (s.monitors[i].rect.Contains(cx, cy)) {
          s.active = int(i);
          break;
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
  }
  return s;
}

// A monitor a client defined carries its own primary flag: it is defined again with the
// flag as wanted.
void Redefine(Display* dpy, Window root, const XRRMonitorInfo& m, bool primary) {
  XRRMonitorInfo* again = XRRAllocateMonitor(dpy, m.noutput);
  again->name = m.name;
  again->primary = primary;
  again->automatic = False;
  again->x = m.x;
  again->y = m.y;
  again->width = m.width;
  again->height = m.height;
  // The server refuses a physical size of 0: take 96 dots an inch.
  again->mwidth = m.mwidth > 0 ? m.mwidth : std::max(1, m.width * 254 / 960);
  again->mheight = m.mheight > 0 ? m.mheight : std::max(1, m.height * 254 / 960);
  for (int k = 0; k < m.noutput; ++k) again->outputs[k] = m.outputs[k];
  XRRDeleteMonitor(dpy, root, m.name);
  XRRSetMonitor(dpy, root, again);
  XRRFreeMonitors(again);
}

// Makes one monitor the only primary one. The server keeps two flags apart, the primary
// output (which makes the server's own monitor of that output primary) and the flag of
// each monitor a client defined, and reconciles neither with the other: both are set.
Status SetPrimary(Display* dpy, int index) {
  Window root = DefaultRootWindow(dpy);
  int n = 0;
  XRRMonitorInfo* all = XRRGetMonitors(dpy, root, True, &n);
  if (!all || index < 0 || index >= n) {
    if (all) XRRFreeMonitors(all);
    return Status::Error(-1728, "Can’t get that screen.");
  }
  const XRRMonitorInfo& m = all[index];
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  XRRSetOutputPrimary(dpy, root, m.noutput > 0 ? m.outputs[0] : None);
  for (int i = 0; i < n; ++i)
    if (i != index && all[i].primary && !all[i].automatic) Redefine(dpy, root, all[i], false);
  if (!m.automatic) Redefine(dpy, root, m, true);
  XSync(dpy, False);
  int err = gdk_x11_display_error_trap_pop(gd);
  XRRFreeMonitors(all);
  if (err) return Status::Error(-10000, "The X server refused to change the primary screen.");
  return Status::Ok();
}

Descriptor Pair(double x, double y) {
  Descriptor p = Descriptor::List();
  p.Append(Descriptor::Long(int32_t(x)));
  p.Append(Descriptor::Long(int32_t(y)));
  return p;
}

}  // namespace

RootRect MenuBarScreen() {
  Display* dpy = XDisplay();
  Window root = DefaultRootWindow(dpy);
  RootRect r{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(dpy, root, True, &n);
  if (m && n > 0) {
    int pick = 0;
    for (int i = 0; i < n; ++i)
      if (m[i].primary) {
        pick = i;
        break;
      }
    r = RootRect{m[pick].x, m[pick].y, m[pick].width, m[pick].height};
  }
  if (m) XRRFreeMonitors(m);
  return r;
}

namespace {

const HelperRequests kRequests({
    {kScreens, "screens", [](const Descriptor&, Respond answer) {
       answer(Reply::Result(ScreenStateToRecord(State(XDisplay()))));
     }},
    {kMenuBar, "make a screen primary", [](const Descriptor& p, Respond answer) {
       Status s = SetPrimary(XDisplay(), int(NumberParam(p, code::kDirect, -1)));
       answer(s.ok() ? Reply::Result(std::nullopt) : Reply::Error(s));
     }},
    {kPointer, "pointer position", [](const Descriptor&, Respond answer) {
       Display* dpy = XDisplay();
       Window root_ret, child;
       int rx = 0, ry = 0, wx, wy;
       unsigned mask;
       XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
       answer(Reply::Result(Pair(rx, ry)));
     }},
    {kPointerMove, "move the pointer", [](const Descriptor& p, Respond answer) {
       Display* dpy = XDisplay();
       const Descriptor* at = Param(p, code::kDirect);
       std::optional<Value> v = at ? Unpack(*at) : std::nullopt;
       if (!v || !v->is_list() || v->list().size() != 2) {
         answer(Reply::Error(-1701, u"The pointer needs a point."));
         return;
       }
       XTestFakeMotionEvent(dpy, -1, int(v->list()[0].number()), int(v->list()[1].number()), CurrentTime);
       XSync(dpy, False);
       answer(Reply::Result(std::nullopt));
     }},
});

}  // namespace
}  // namespace tovrin::ui::helper
