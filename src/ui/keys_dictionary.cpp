// Dictionary rows of the modifier keys and clicks: the property object modKeys, the
// commands TVRWaitForModifiers and TVRClickOnButton, and their enumerations.
#include <glib.h>

#include <cmath>
#include <memory>

#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "ui/modifier_keys.h"
#include "ui/screens.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

// Gives scripts the modifier keys and the mouse click, with all rows handed to the dictionary by
// the static object at the end. The property rows each mask one bit out of a shared reading from
// CurrentModifiers. The wait command suspends itself and then runs as a chain of timer, request
// and answer (Schedule, Tick, Look) until Finish replies; its state lives in members because the
// entry has long returned. The click command checks its arguments first and then sends one request
// to the helper. Both commands turn script values into key codes with CodeOf.
PropertySpec ModifierProperty(const char* name, FourCC code, uint32_t bit, const char* help) {
  return {.name = name,
          .code = code,
          .type = ArgType::kBoolean,
          .get = [bit](Host&, int) -> std::optional<Value> {
            uint32_t bits = 0;
            if (Status st = CurrentModifiers(&bits); !st.ok()) {
              // The getter can return a value or nothing, so the reason for a failure travels
              // separately through FailPropertyRead.
              FailPropertyRead(st);
              return std::nullopt;
            }
            // With bits 0x60000, shift (0x20000) and control (0x40000) read true and option
            // (0x80000) reads false.
            return Value::Boolean((bits & bit) != 0);
          },
          .help = help};
}

// Raised for the parameter as a whole; a list item that is no code is skipped without an error.
constexpr ErrorSpec kErrKeys{1271, "Invalid parameter.",
                              "the keys are neither a modifier key nor a list of them"};
constexpr ErrorSpec kErrClickPoint{1420, "Click location must be a list of two numbers.",
                                   "at is not a list of two numbers"};
constexpr ErrorSpec kErrOffScreen{1421, "Location is off-screen.", "the point is on no screen"};

// Waits until none of the given modifier keys is held, polling from main-loop timers:
// the first look after 0.01 s, then every 0.2 s. While a key is held for up to
// flashingFor seconds, a status item's image alternates between "running" and "idle".
class WaitForModifiers : public Command {
 public:
  // Returns nullopt on every path. Before SuspendExecution that goes with a Fail; after it, the
  // answer comes later from Finish.
  std::optional<Descriptor> PerformDefaultImplementation() override {
    start_ = g_get_monotonic_time();
    flash_seconds_ = 0;
    // A flashingFor that is not a number is ignored, which leaves 0 and so no flashing.
    if (const Value* f = argument("flashingFor"); f && f->is_number()) flash_seconds_ = float(f->number());
    // A negative time also sets this, but the first look finds the elapsed time already past it
    // and switches flashing off before an icon is touched.
    wants_status_ = flash_seconds_ != 0;
    status_showing_ = false;
    const Value* d = direct_parameter();
    std::optional<Value> v = d ? UnpackValue(*d) : std::nullopt;
    // A single code is tried before a list, so one bare key needs no list around it.
    if (d && CodeOf(*d)) {
      keys_.push_back(*CodeOf(*d));
    } else if (v && v->is_list()) {
      // An empty list, or one whose items give no code, leaves keys_ empty; the first look then
      // finds nothing held and ends the wait.
      for (const Value& item : v->list())
        if (std::optional<FourCC> c = CodeOf(item.is_descriptor() ? item : Value::Pass(*MakeDescriptor(item))))
          keys_.push_back(*c);
    } else {
      Fail(kErrKeys);
      return std::nullopt;
    }
    // The keyboard is the desktop's: without a display there is nothing to wait for.
    if (Status s = UiLink::Get().Ensure(); !s.ok()) {
      Fail(s);
      return std::nullopt;
    }
    // Kept in a member because Tick asks it again from timers, after this call has returned.
    gone_ = CurrentRequestEnvironment().client_gone;  // empty: not over a connection
    // Must come before the first timer is set: from here on Finish, and not the return value, ends
    // the command.
    SuspendExecution();
    Schedule(10);
    return std::nullopt;
  }

 private:
  // The timer's closure owns a shared pointer to the command, which keeps it alive between looks
  // although the entry has returned.
  void Schedule(unsigned ms) {
    auto self = std::static_pointer_cast<WaitForModifiers>(shared_from_this());
    host().AddTimeout(ms, [self] {
      self->Tick();
      return false;
    });
  }

  void Tick() {
    // Ending through Finish also puts a flashing icon back, which simply dropping the timer chain
    // would not do.
    if (gone_ && gone_()) {  // the client went away: nobody waits for the answer
      Finish(Status::Ok());
      return;
    }
    auto self = std::static_pointer_cast<WaitForModifiers>(shared_from_this());
    // Uses an asynchronous request, where CurrentModifiers would wait inside Call for its reply;
    // the main loop stays free for other work during a long wait. The closure holds the command
    // until the answer comes.
    UiLink::Get().Request(kModifiers, Descriptor::Record(), [self](Reply r) { self->Look(r); }, 2000);
  }

  // Takes one answer from the helper and either finishes or sets the next timer. An error reply
  // ends the wait with that error instead of trying again.
  void Look(const Reply& r) {
    if (r.is_error()) {
      Finish(Status::Error(r.error_number, r.error_message));
      return;
    }
    std::optional<Value> v = r.result ? Unpack(*r.result) : std::nullopt;
    // An answer without a number counts as no key held, so it ends the wait normally.
    uint32_t bits = v && v->is_number() ? uint32_t(int64_t(v->number())) : 0;
    bool held = false;
    // One held key is enough to go on waiting. For shift and control with bits 0x40000, shift
    // gives 0 and control a non-zero bit, so held is true. A code KeyBitForWait doesn't know gives
    // 0 and cannot prolong the wait.
    for (FourCC k : keys_) held = held || (bits & KeyBitForWait(k)) != 0;
    if (!held) {
      Finish(Status::Ok());
      return;
    }
    if (wants_status_) {
      // The monotonic clock counts microseconds, hence the division; changes to the wall clock
      // don't affect it.
      double elapsed = double(g_get_monotonic_time() - start_) / 1e6;
      StatusFlasher& f = Flasher();
      // With flashingFor 0.5 and quick answers, the looks at about 0.01, 0.21 and 0.41 s flash,
      // and the one at 0.61 s puts the icon back.
      if (elapsed > double(flash_seconds_)) {
        // Flashing time is over; the wait goes on without it.
        if (status_showing_) RestoreIcon();
        // Clearing wants_status_ as well keeps later looks out of this block, so flashing cannot
        // start a second time in the same wait.
        status_showing_ = wants_status_ = false;
      } else if (status_showing_) {
        // item_ is 0 when no temporary item could be made; the wait then goes on without an icon.
        if (item_) f.SetImage(item_, !f.ShowsRunning(item_));
      } else {
        // The first flash: the application's own item (its image changes at the next
        // tick), else a temporary item of our own.
        item_ = f.MenuShowing() ? StatusFlasher::kMenuItem : f.AddTemporary(true);
        // RestoreIcon needs to know whose item this is: the application's goes back to idle, a
        // temporary one is removed.
        temporary_ = item_ != StatusFlasher::kMenuItem;
        // Set even when AddTemporary gave 0, so that later looks don't try to make an item again.
        status_showing_ = true;
      }
    }
    // Set after the answer has been handled, so two looks never overlap; the real interval is 200
    // ms plus the time the helper takes to answer.
    Schedule(200);
  }

  // Zeroing item_ at the end makes a second call do nothing, so a temporary item isn't removed
  // twice.
  void RestoreIcon() {
    StatusFlasher& f = Flasher();
    if (!item_) return;
    if (!temporary_) {
      f.SetImage(item_, false);
    } else {
      f.Remove(item_);
    }
    item_ = 0;
  }

  // The one way out once the command is suspended. The icon is put back before the reply, and the
  // command either fails or resumes, not both.
  void Finish(const Status& s) {
    if (status_showing_) RestoreIcon();
    status_showing_ = false;
    if (!s.ok()) {
      Fail(s);
      return;
    }
    ResumeWithNothing();
  }

  int64_t start_ = 0;
  float flash_seconds_ = 0;
  bool wants_status_ = false;
  // True from the first flash until the icon is put back; it tells Look whether to start or to
  // toggle.
  bool status_showing_ = false;
  int item_ = 0;  // the flashing item (theItem)
  bool temporary_ = false;
  // Codes as the script gave them, unknown ones included; they become bits at each look.
  std::vector<FourCC> keys_;
  std::function<bool()> gone_;
};

// Moves the pointer to a point (atParam) and/or clicks where it is: single (with the
// modifier keys of holdingDown), double or right. Runs to its end in the entry.
class ClickOnButton : public Command {
 public:
  // Each check comes before the request is sent, so a bad or off-screen point neither moves the
  // pointer nor clicks.
  std::optional<Descriptor> PerformDefaultImplementation() override {
    Descriptor params = Descriptor::Record();
    if (const Value* at = argument("atParam")) {
      std::optional<Value> v = UnpackValue(*at);
      if (!v || !v->is_list() || v->list().size() != 2 || !v->list()[0].is_number() ||
          !v->list()[1].is_number()) {
        Fail(kErrClickPoint);
        return std::nullopt;
      }
      float x = float(v->list()[0].number()), y = float(v->list()[1].number());
      XScreenState s;
      if (Status st = CurrentScreens(&s); !st.ok()) {
        Fail(st);
        return std::nullopt;
      }
      // Judged in the coordinates of the point itself (the menu-bar screen's top-left,
      // y downwards).
      if (!OnSomeScreen(s, x, y)) {
        Fail(kErrOffScreen);
        return std::nullopt;
      }
      const XRect& menu = LayOut(s).menu_bar_rect;
      Descriptor p = Descriptor::List();
      // Adds the menu-bar screen's origin, since the helper expects root coordinates. With that
      // screen at {1920, 0}, the point {100.7, 50.2} becomes {2020, 50}. Flooring sends -0.5 to
      // -1, where a plain cast would give 0.
      p.Append(Descriptor::Long(int32_t(std::floor(x)) + int32_t(menu.x)));
      p.Append(Descriptor::Long(int32_t(std::floor(y)) + int32_t(menu.y)));
      // Without atParam the record carries no point, and the click lands where the pointer already
      // is.
      params.Set(clk::kAt, std::move(p));
    }
    uint32_t flags = 0;
    if (const Value* h = argument("holdingDown")) {
      std::optional<Value> v = UnpackValue(*h);
      if (v && v->is_list()) {
        // Flags are combined with OR: shift and option give 0x20000 | 0x80000 = 0xA0000, while
        // shift and caps lock together still give 0x20000.
        for (const Value& item : v->list())
          if (std::optional<FourCC> c = CodeOf(item.is_descriptor() ? item : Value::Pass(*MakeDescriptor(item))))
            flags |= KeyFlagForClick(*c);
      } else if (std::optional<FourCC> c = CodeOf(*h)) {
        // A single key is accepted without a list around it.
        flags |= KeyFlagForClick(*c);
      }
    }
    int kind = 0;
    if (const Value* d = direct_parameter()) {
      std::optional<FourCC> c = CodeOf(*d);
      // A missing or unknown kind becomes 0, which makes the request a move without a click.
      kind = !c ? 0 : *c == kClickSingle ? 1 : *c == kClickDouble ? 2 : *c == kClickRight ? 3 : 0;
    }
    params.Set(clk::kKind, Descriptor::Long(kind));
    params.Set(clk::kFlags, Descriptor::Long(int32_t(flags)));
    Reply r = UiLink::Get().Call(kClick, std::move(params));
    if (r.is_error()) Fail(r.error_number, r.error_message);
    return std::nullopt;
  }
};

constexpr FourCC kSuite = FourCCOf("Tovr");

const DictionaryRows kRows([](Dictionary& d) {
  // These codes are matched again in KeyBitForWait and KeyFlagForClick. A key added here but not
  // there would be accepted and then have no effect.
  d.AddEnumeration({.name = "modifier keys",
                    .enumerators = {{"shift", kKeyShift, "the shift key"},
                                    {"option", kKeyOption, "the option (Alt) key"},
                                    {"command", kKeyCommand, "the command (Super) key"},
                                    {"control", kKeyControl, "the control key"},
                                    {"caps lock", kKeyCapsLock, "caps lock (for a click: shift)"}}});
  // The click command translates these codes to 1, 2 and 3 itself, so a new kind needs a branch
  // there too.
  d.AddEnumeration({.name = "click kinds",
                    .enumerators = {{"single click", kClickSingle, "a left click, with the held keys"},
                                    {"double click", kClickDouble, "a double left click"},
                                    {"right click", kClickRight, "a left click, then a right click"}}});
  d.AddPropertyObject({
      .name = "modKeys",
      .code = FourCCOf("MdKy"),
      .properties =
          {
              ModifierProperty("capsLockKeyDown", FourCCOf("Mcap"), mod::kCapsLock, "Caps lock is on."),
              ModifierProperty("shiftKeyDown", FourCCOf("Mshf"), mod::kShift, "A shift key is down."),
              ModifierProperty("controlKeyDown", FourCCOf("Mctl"), mod::kControl, "A control key is down."),
              ModifierProperty("optionKeyDown", FourCCOf("Mopt"), mod::kOption, "An option (Alt, Mod1) key is down."),
              ModifierProperty("commandKeyDown", FourCCOf("Mcmd"), mod::kCommand, "A command (Super, Mod4) key is down."),
              ModifierProperty("functionKeyDown", FourCCOf("Mfn "), mod::kFunction,
                               "A function key is down (no X key reports it: always false)."),
          },
      .help = "The modifier keys held down at the moment of the request, read from the X "
              "keyboard state. Error 5100 when no display is available.",
  });
  // The times in the help text repeat the delays passed to Schedule (10 and 200 ms); change them
  // together.
  d.AddCommand({
      .class_name = "TVRWaitForModifiers",
      .term = "wait for modifiers",
      .event_class = kSuite,
      .event_id = FourCCOf("WtMd"),
      .has_direct = true,
      .direct = {.term = "keys",
                 .type = ArgType::kAnything,
                 .optional = false,
                 .enumeration = "modifier keys",
                 .help = "A key, or a list of keys: shift, option, command, control, caps lock."},
      .args = {{.key = "flashingFor",
                .term = "flashing for",
                .code = FourCCOf("Flsh"),
                .type = ArgType::kReal,
                .help = "Seconds to flash the status icon while a key is held.",
                .default_text = "0 (no flashing)"}},
      .result = "nothing, once none of the keys is held",
      .help = "Waits until none of the given modifier keys is held down (other keys are not "
              "looked at), looking after 0.01 s and then every 0.2 s. With flashing for, the "
              "status icon alternates while a key is held, for at most that long. Error 1271 "
              "when the keys are neither a key nor a list; 5100 when no display is available.",
      .make = MakeCommand<WaitForModifiers>,
      .needs_display = true,
      .family = "Desktop",
      .examples =
          {
              {"wait-for-modifiers shift control", "", "returns at once when neither key is held"},
          },
      .errors = {kErrKeys, kErrNoDisplay}, .passes_on_errors = true,
  });
  d.AddCommand({
      .class_name = "TVRClickOnButton",
      .term = "click on button",
      .event_class = kSuite,
      .event_id = FourCCOf("Clik"),
      .has_direct = true,
      .direct = {.term = "kind",
                 .type = ArgType::kEnumeration,
                 .optional = false,
                 .enumeration = "click kinds",
                 .help = "single click, double click or right click; any other code only moves."},
      .args = {{.key = "atParam",
                .term = "at",
                .code = FourCCOf("insh"),
                .type = ArgType::kAnything,
                .help = "{x, y}: move the pointer there first (from the menu-bar screen's "
                        "top-left corner, y downwards).",
                .default_text = "where the pointer is"},
               {.key = "holdingDown",
                .term = "holding down",
                .code = FourCCOf("Hold"),
                .type = ArgType::kListOfAnything,
                .enumeration = "modifier keys",
                .help = "Keys held during a single click: shift, option, command, control "
                        "(caps lock holds shift)."}},
      .result = "nothing",
      .help = "Clicks as the mouse would, where the pointer is or at a point. Error 1420 when "
              "at is not a list of two numbers, 1421 when the point is on no screen (then "
              "nothing happens); 5100 when no display is available.",
      .make = MakeCommand<ClickOnButton>,
      .needs_display = true,
      .family = "Desktop",
      .examples =
          {
              {"click-on-button single-click --at '{100, 100}'", ""},
          },
      .errors = {kErrClickPoint, kErrOffScreen, kErrNoDisplay}, .passes_on_errors = true,
  });
});

}  // namespace
}  // namespace tovrin::ui
