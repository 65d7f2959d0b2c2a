// Modifier keys and synthetic clicks in the helper: the XKB state mapped to the
// platform's modifier bits, and pointer moves, button presses and held modifier keys
// sent with XTest.
#include <cstdint>
#include <vector>

#include "scripting/pack.h"
#include "ui/helper_link.h"
#include "ui/modifier_keys.h"

#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; this file means Tovrin's

namespace tovrin::ui::helper {
namespace {

uint32_t ModifierBits(Display* dpy) {
  XkbStateRec st{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &st) != Success) return 0;
  unsigned m = st.mods;
  uint32_t bits = 0;
  if (m & ShiftMask) bits |= mod::kShift;
  if (m & ControlMask) bits |= mod::kControl;
  if (m & Mod1Mask) bits |= mod::kOption;
  if (m & Mod4Mask) bits |= mod::kCommand;
  if (st.locked_mods & LockMask) bits |= mod::kCapsLock;
  return bits;
}

// The keys a click holds for its flags, in the order they are pressed.
std::vector<KeyCode> HeldKeys(Display* dpy, uint32_t flags) {
  const struct {
    uint32_t flag;
    KeySym sym;
  } keys[] = {{mod::kShift, XK_Shift_L}, {mod::kControl, XK_Control_L}, {mod::kOption, XK_Alt_L},
              {mod::kCommand, XK_Super_L}};
  std::vector<KeyCode> out;
  for (const auto& k : keys)
    if (flags & k.flag)
      if (KeyCode c = XKeysymToKeycode(dpy, k.sym)) out.push_back(c);
  return out;
}

void Button(Display* dpy, unsigned button, bool down) { XTestFakeButtonEvent(dpy, button, down, CurrentTime); }

// A left click; the modifier keys go down before the button and come up before it does,
// so the press carries them and the release does not.
void ClickOnce(Display* dpy, uint32_t flags) {
  std::vector<KeyCode> held = HeldKeys(dpy, flags);
  for (KeyCode k : held) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
  Button(dpy, 1, true);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  Button(dpy, 1, false);
}

const HelperRequests kRequests({
    {kModifiers, "modifier keys", [](const Descriptor&, Respond answer) {
       answer(Reply::Result(Descriptor::Long(int32_t(ModifierBits(XDisplay())))));
     }},
    {kClick, "click", [](const Descriptor& p, Respond answer) {
       Display* dpy = XDisplay();
       if (const Descriptor* at = Param(p, clk::kAt)) {
         std::optional<Value> v = Unpack(*at);
         if (v && v->is_list() && v->list().size() == 2)
           XTestFakeMotionEvent(dpy, -1, int(v->list()[0].number()), int(v->list()[1].number()), CurrentTime);
       }
       uint32_t flags = uint32_t(NumberParam(p, clk::kFlags));
       switch (int(NumberParam(p, clk::kKind))) {
         case 1: ClickOnce(dpy, flags); break;
         case 2:
           for (int i = 0; i < 2; ++i) {
             Button(dpy, 1, true);
             Button(dpy, 1, false);
           }
           break;
         case 3:
           ClickOnce(dpy, 0);
           Button(dpy, 3, true);
           Button(dpy, 3, false);
           break;
         default: break;  // only the move
       }
       XSync(dpy, False);
       answer(Reply::Result(std::nullopt));
     }},
});

}  // namespace
}  // namespace tovrin::ui::helper
