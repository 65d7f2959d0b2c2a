#pragma once
// Screens and the pointer, daemon side. The helper reports the X geometry (XRandR
// monitors, the work area, the active window's monitor); everything the scripting
// properties answer is computed here from that snapshot:
//   - the menu-bar screen is the primary monitor (the first when none is primary), the
//     main screen the monitor of the active window, else the menu-bar screen;
//   - platform frames have their origin at the lower-left of the menu-bar screen, y
//     upwards (X geometry flipped about the menu-bar screen's bottom edge);
//   - desktop coordinates have their origin at the top-left of the union D of all frames,
//     y downwards;
//   - global coordinates (the pointer, clicks) have their origin at the menu-bar screen's
//     top-left, y downwards, and a point is on a screen when it lies in that screen's
//     rectangle in those same coordinates.
// Main thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/fourcc.h"
#include "scripting/status.h"

namespace tovrin::ui {

// Requests of the screens and the pointer (docs/ui-protocol.md).
inline constexpr FourCC kScreens = FourCCOf("scrn");       // the X geometry
inline constexpr FourCC kMenuBar = FourCCOf("mbar");       // make a monitor primary
inline constexpr FourCC kPointer = FourCCOf("mpos");       // {x, y} in root coordinates
inline constexpr FourCC kPointerMove = FourCCOf("mmov");   // move to {x, y} in root coordinates

// Keys of the monitor records and of the answer of kScreens.
namespace scr {
inline constexpr FourCC kX = FourCCOf("xpos"), kY = FourCCOf("ypos"), kWidth = FourCCOf("wdth"),
                        kHeight = FourCCOf("hght"), kId = FourCCOf("ID  "), kPrimary = FourCCOf("prim");
inline constexpr FourCC kWorkArea = FourCCOf("wkar"), kActive = FourCCOf("actv");
}  // namespace scr

struct XRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
  bool Contains(double px, double py) const {
    return px >= double(x) && px < double(x + width) && py >= double(y) && py < double(y + height);
  }
  bool operator==(const XRect&) const = default;
};

struct XMonitor {
  XRect rect;          // root-window coordinates
  int64_t id = 0;      // the RandR output id
  bool primary = false;
};

// What the helper reports.
struct XScreenState {
  std::vector<XMonitor> monitors;  // in XRandR's order
  std::optional<XRect> work_area;  // _NET_WORKAREA of the current desktop
  int active = -1;                 // monitor of the active window, or −1
};

// A rectangle of the platform (origin, size) or of desktop coordinates (left, top, size).
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Screen {
  int monitor = 0;        // index into XScreenState::monitors
  int64_t id = 0;
  bool main = false;
  bool menu_bar = false;
  Frame frame, visible;                    // platform coordinates (lower-left origin)
  Frame desktop_frame, desktop_visible;    // desktop coordinates (top-left of D)
};

struct ScreenLayout {
  std::vector<Screen> screens;  // in screen order: main, menu bar, then the others
  Frame desktop;                // D, in platform coordinates
  int menu_bar_monitor = -1;    // index into the monitors
  XRect menu_bar_rect;          // root coordinates: the origin of global coordinates
};

ScreenLayout LayOut(const XScreenState& state);

// Whether a point in global coordinates lies on some screen (left and top edges inside).
bool OnSomeScreen(const XScreenState& state, double x, double y);

// Record form of a state, as the helper sends it; and back.
Descriptor ScreenStateToRecord(const XScreenState& state);
XScreenState ScreenStateFromRecord(const Descriptor& d);

// The current state from the helper (5100 without a display). Within one request the
// snapshot taken first is reused, so that reading every screen's properties asks once.
Status CurrentScreens(XScreenState* out);
// Forgets the snapshot (after changing the arrangement).
void ForgetScreens();

// The pointer in global coordinates; and moving it there (no check of the point).
Status PointerLocation(double* x, double* y);
Status MovePointer(double x, double y);

}  // namespace tovrin::ui
