// Dictionary rows of the screens and the pointer: the elements tovrinScreens, the
// application command screensInfo: and the property mouseLocation.
#include <cmath>

#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/qd_geometry.h"
#include "ui/screens.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

// The layout of the current request, or nothing after reporting why (5100).
std::optional<ScreenLayout> Layout() {
  // The snapshot is reused within one request, so the many getters that call this lay the screens
  // out anew each time but ask the helper only once. A failure travels beside the empty result: it
  // is filed with FailPropertyRead, and a caller has only to return nothing.
  XScreenState s;
  if (Status st = CurrentScreens(&s); !st.ok()) {
    FailPropertyRead(st);
    return std::nullopt;
  }
  return LayOut(s);
}

// The element's screen, or the virtual screen (nothing) past the real ones.
const Screen* ScreenAt(const ScreenLayout& l, int element) {
  // Elements count from 0 here: with two monitors, 0 and 1 are real and 2 gives null, which the
  // callers read as the virtual screen. The pointer goes into the layout's own vector, so the
  // layout must outlive it.
  return element >= 0 && size_t(element) < l.screens.size() ? &l.screens[size_t(element)] : nullptr;
}

// Meant for frames whose y runs downwards, since y becomes the top. The far edges are summed as
// doubles and converted once, so two screens that meet at the same value report the same edge. A
// frame at {1920, 0} of 1280 by 1024 goes in as left 1920, top 0, right 3200, bottom 1024.
QdRect Rect(const Frame& f) {
  return QdRect{.top = QdCoordinate(f.y), .left = QdCoordinate(f.x),
                .bottom = QdCoordinate(f.y + f.height), .right = QdCoordinate(f.x + f.width)};
}

QdPoint Size(const Frame& f) { return QdPoint{.v = QdCoordinate(f.height), .h = QdCoordinate(f.width)}; }

// Desktop coordinates start at the corner of the union itself, hence the zero origin. The x and y
// of l.desktop are platform coordinates and would be wrong here.
Frame VirtualFrame(const ScreenLayout& l) { return Frame{0, 0, l.desktop.width, l.desktop.height}; }

using ScreenFn = std::function<std::optional<Value>(const ScreenLayout&, const Screen*)>;

// Builds a row with a getter and no setter; tovrinHasMenuBar is written out by hand because it can
// also be set. fn is copied into the getter, which is called long after this function has
// returned.
PropertySpec ScreenProperty(const char* name, FourCC code, ArgType type, ScreenFn fn, const char* help) {
  return {.name = name,
          .code = code,
          .type = type,
          .get = [fn](Host&, int element) -> std::optional<Value> {
            std::optional<ScreenLayout> l = Layout();
            if (!l) return std::nullopt;
            // The layout stays in l for the whole call, because the Screen pointer handed to fn
            // points into it.
            return fn(*l, ScreenAt(*l, element));
          },
          .help = help};
}

Value Int(int64_t v) { return Value::Int(v, IntWidth::kSigned64); }

// {a, b} of two numbers truncated toward zero.
Value Pair(double a, double b) { return Value::ListOf({Int(int64_t(std::trunc(a))), Int(int64_t(std::trunc(b)))}); }

// Answers one record for each real screen, in layout order; unlike the elements, the list has no
// entry for the virtual screen.
class ScreensInfo : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    bool cocoa = false;
    if (const Value* c = argument("cocoaCoordinates")) cocoa = c->truth();
    XScreenState s;
    // A command reports its failure with Fail, not through the property-read path, so this takes
    // the snapshot itself and does not go through Layout.
    if (Status st = CurrentScreens(&s); !st.ok()) {
      Fail(st);
      return std::nullopt;
    }
    ScreenLayout l = LayOut(s);
    List out;
    for (const Screen& sc : l.screens) {
      Record r;
      r.Set(u"mainWindow", Value::Boolean(sc.main));
      r.Set(u"menuWindow", Value::Boolean(sc.menu_bar));
      r.Set(u"screenSize", Pair(sc.frame.width, sc.frame.height));
      // Only the origins depend on the argument; sizes are the same either way. With a 1920 by
      // 1080 menu-bar screen at root {0, 0} and a 1280 by 1024 monitor at root {1920, 0}, the
      // second one's origin is {1920, 0} from the desktop's top, but {1920, 56} with y upwards, as
      // 1080 - 1024 = 56.
      r.Set(u"screenOrigin", cocoa ? Pair(sc.frame.x, sc.frame.y) : Pair(sc.desktop_frame.x, sc.desktop_frame.y));
      r.Set(u"usableScreenSize", Pair(sc.visible.width, sc.visible.height));
      r.Set(u"usableScreenOrigin",
            cocoa ? Pair(sc.visible.x, sc.visible.y) : Pair(sc.desktop_visible.x, sc.desktop_visible.y));
      // The size of the whole union, so it is equal in every record.
      r.Set(u"desktopSize", Pair(l.desktop.width, l.desktop.height));
      out.push_back(Value::RecordOf(std::move(r)));
    }
    return MakeDescriptor(Value::ListOf(std::move(out)));
  }
};

constexpr char kTwoIntegers[] = "Property requires a list of two integers.";

// The shape is tested before the items, since l[0] and l[1] exist only in a list of two, and both
// tests come before the helper is asked for anything.
Status SetMouseLocation(const Value& v) {
  if (!v.is_list() || v.list().size() != 2) return Status::Error(5000, kTwoIntegers);
  const List& l = v.list();
  if (!l[0].is_number() || !l[1].is_number()) return Status::Error(5001, kTwoIntegers);
  // Fractions are kept for the screen test and the move; only reading the location truncates.
  float x = float(l[0].number()), y = float(l[1].number());
  XScreenState s;
  if (Status st = CurrentScreens(&s); !st.ok()) return st;
  // Judged in the pointer's own coordinates (top-left of the menu-bar screen, y down).
  if (!OnSomeScreen(s, x, y)) return Status::Error(5002, "Location is off-screen.");
  // MovePointer does not check the point, so this call must stay behind the screen test.
  return MovePointer(x, y);
}

const DictionaryRows kRows([](Dictionary& d) {
  d.AddElement({
      .name = "tovrinScreens",
      .code = FourCCOf("TScr"),
      .count = [](Host&) -> int {
        std::optional<ScreenLayout> l = Layout();
        // One more than the monitors, for the virtual screen. Without a layout there are no
        // elements at all, and Layout has already filed the reason.
        return l ? int(l->screens.size()) + 1 : 0;
      },
      .properties =
          {
              ScreenProperty("tovrinIndex", FourCCOf("Sidx"), ArgType::kInteger,
                             [](const ScreenLayout& l, const Screen* s) {
                               // The distance from the start of the vector is the 0-based index,
                               // valid because s points into this same layout. Two monitors give 1
                               // and 2, and the virtual screen 3, which equals the count.
                               return Value::Int(s ? int64_t(s - l.screens.data()) + 1 : int64_t(l.screens.size()) + 1);
                             },
                             "1-based position in the list; the virtual screen is last."),
              ScreenProperty("tovrinMainScreen", FourCCOf("Smai"), ArgType::kBoolean,
                             [](const ScreenLayout&, const Screen* s) { return Value::Boolean(s && s->main); },
                             "The screen of the active window (else the menu-bar screen)."),
              {.name = "tovrinHasMenuBar",
               .code = FourCCOf("Smbr"),
               .type = ArgType::kBoolean,
               .get = [](Host&, int element) -> std::optional<Value> {
                 std::optional<ScreenLayout> l = Layout();
                 if (!l) return std::nullopt;
                 const Screen* s = ScreenAt(*l, element);
                 return Value::Boolean(s && s->menu_bar);
               },
               .set = [](Host&, int element, const Value& v) -> Status {
                 // Only true on a real screen without the menu bar does anything.
                 if (!v.truth()) return Status::Ok();
                 std::optional<ScreenLayout> l = Layout();
                 // Layout files its error as a failed property read; a setter must return a
                 // status, so the error is fetched from there.
                 if (!l) return TakePropertyReadError();
                 const Screen* s = ScreenAt(*l, element);
                 // The virtual screen and the screen that already has the menu bar succeed without
                 // a call to the helper.
                 if (!s || s->menu_bar) return Status::Ok();
                 Descriptor params = Descriptor::Record();
                 // The helper needs the monitor's index in its own list, not the element's. If
                 // monitor 0 is primary and monitor 1 has the active window, the screens run 1, 0,
                 // so element 0 sends 1.
                 params.Set(code::kDirect, Descriptor::Long(s->monitor));
                 Reply r = UiLink::Get().Call(kMenuBar, std::move(params));
                 // Dropped before the reply is examined, so that after a failure too, later reads
                 // in this request ask for the real arrangement.
                 ForgetScreens();
                 if (r.is_error()) return Status::Error(r.error_number, r.error_message);
                 return Status::Ok();
               },
               .help = "The screen that carries the menu bar: the primary monitor. Setting it to "
                       "true on another real screen makes that monitor primary (for this X "
                       "session); every other setting changes nothing."},
              ScreenProperty("tovrinVirtualScreen", FourCCOf("Svir"), ArgType::kBoolean,
                             [](const ScreenLayout&, const Screen* s) { return Value::Boolean(s == nullptr); },
                             "True only for the last element, which stands for the whole desktop."),
              ScreenProperty("tovrinID", FourCCOf("ID  "), ArgType::kNumber,
                             [](const ScreenLayout&, const Screen* s) { return Int(s ? s->id : 0); },
                             "The monitor's RandR output id; 0 for the virtual screen."),
              ScreenProperty("tovrinBounds", FourCCOf("Sbnd"), ArgType::kRectangle,
                             [](const ScreenLayout& l, const Screen* s) {
                               return Value::Pass(RectangleDescriptor(Rect(s ? s->desktop_frame : VirtualFrame(l))));
                             },
                             "The screen's frame in desktop coordinates (origin at the desktop's "
                             "top-left), shown as {left, top, right, bottom}."),
              ScreenProperty("tovrinUsableBounds", FourCCOf("Subd"), ArgType::kRectangle,
                             [](const ScreenLayout& l, const Screen* s) {
                               // No panels are taken off the virtual screen: its usable bounds
                               // equal its bounds.
                               return Value::Pass(RectangleDescriptor(Rect(s ? s->desktop_visible : VirtualFrame(l))));
                             },
                             "The frame less the panels (the work area), in desktop coordinates."),
              ScreenProperty("tovrinDimensions", FourCCOf("Sdim"), ArgType::kPoint,
                             [](const ScreenLayout& l, const Screen* s) {
                               return Value::Pass(PointDescriptor(Size(s ? s->frame : VirtualFrame(l))));
                             },
                             "The frame's {width, height}."),
              ScreenProperty("tovrinUsableDimensions", FourCCOf("Sudm"), ArgType::kPoint,
                             [](const ScreenLayout& l, const Screen* s) {
                               return Value::Pass(PointDescriptor(Size(s ? s->visible : VirtualFrame(l))));
                             },
                             "The usable frame's {width, height}."),
              ScreenProperty("tovrinUsableOffset", FourCCOf("Suof"), ArgType::kPoint,
                             [](const ScreenLayout&, const Screen* s) {
                               // Zero agrees with the virtual screen's usable bounds being its
                               // full bounds.
                               if (!s) return Value::Pass(PointDescriptor(QdPoint{}));
                               Frame f = s->desktop_frame, u = s->desktop_visible;
                               // Each edge is converted before the subtraction, so the offset
                               // matches the difference between the left and top that tovrinBounds
                               // and tovrinUsableBounds report. A frame at {1920, 0} with its
                               // usable part at {1984, 27} gives h 64 and v 27.
                               return Value::Pass(PointDescriptor(
                                   QdPoint{.v = QdCoordinate(QdCoordinate(u.y) - QdCoordinate(f.y)),
                                           .h = QdCoordinate(QdCoordinate(u.x) - QdCoordinate(f.x))}));
                             },
                             "The usable frame's left and top less the frame's, {x, y}."),
          },
      .help = "The screens: one element per monitor (the main screen first, then the menu-bar "
              "screen), and last a virtual screen standing for the whole desktop. Error 5100 "
              "when no display is available.",
  });
  // The argument's key must stay the same as the string ScreensInfo looks up; when it is not
  // given, the lookup leaves the flag false, as the default text says.
  d.AddCommand({
      .class_name = "screensInfo:",
      .term = "screens info",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("Scin"),
      .args = {{.key = "cocoaCoordinates",
                .term = "cocoa coordinates",
                .code = FourCCOf("Coco"),
                .type = ArgType::kBoolean,
                .help = "Give the origins with y upwards from the menu-bar screen's lower-left corner.",
                .default_text = "false"}},
      .result = "a list of records: mainWindow, menuWindow, screenSize, screenOrigin, "
                "usableScreenSize, usableScreenOrigin, desktopSize",
      .help = "Describes each screen in screen order. Origins are {x, y} from the desktop's "
              "top-left corner, y downwards, unless cocoa coordinates is true. Error 5100 "
              "when no display is available.",
      .make = MakeCommand<ScreensInfo>,
      .needs_display = true,
      .family = "Desktop",
      .examples =
          {
              {"screens-info", nullptr, "one record a screen"},
          },
      .errors = {kErrNoDisplay}, .passes_on_errors = true,
  });
  d.AddProperty({
      .name = "mouseLocation",
      .code = FourCCOf("Mloc"),
      .type = ArgType::kAnything,
      .get = [](Host&, int) -> std::optional<Value> {
        double x = 0, y = 0;
        if (Status st = PointerLocation(&x, &y); !st.ok()) {
          FailPropertyRead(st);
          return std::nullopt;
        }
        // Left of or above the menu-bar screen the numbers are negative, and truncation moves them
        // towards zero: -10.7 reads as -10.
        return Pair(x, y);
      },
      .set = [](Host&, int, const Value& v) { return SetMouseLocation(v); },
      .help = "The pointer's position {x, y}, from the menu-bar screen's top-left corner, y "
              "downwards. Setting it moves the pointer: error 5000 unless a list of two items, "
              "5001 unless both are numbers, 5002 when the point is on no screen.",
  });
});

}  // namespace
}  // namespace tovrin::ui
