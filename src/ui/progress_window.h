#pragma once
// The progress window's model: the one shared controller behind the application's
// progWin property. The daemon keeps every property here and answers reads from it; the
// helper (helper_progress.cpp) draws the window from the whole model, sent after every
// change. Main thread only.
#include <string>

#include "scripting/descriptor.h"
#include "scripting/fourcc.h"

namespace tovrin::ui {

// Requests and events of the progress window (docs/ui-protocol.md).
inline constexpr FourCC kProgressState = FourCCOf("pgst");  // the model; no answer
inline constexpr FourCC kProgressShow = FourCCOf("pgsh");   // answers once mapped
inline constexpr FourCC kProgressHide = FourCCOf("pghd");   // answers once unmapped
inline constexpr FourCC kStopPressed = FourCCOf("pgsp");    // event: the stop button

// The property codes, used by the dictionary and as the keys of the model's record.
namespace prog {
inline constexpr FourCC kObject = FourCCOf("PrgW");
inline constexpr FourCC kTitle = FourCCOf("ptit"), kMessage = FourCCOf("pmsg"),
                        kDetail = FourCCOf("pdt1"), kDetailTwo = FourCCOf("pdt2"),
                        kStopTitle = FourCCOf("pstt"), kStopShowing = FourCCOf("pstv"),
                        kIndeterminate = FourCCOf("pin1"), kIndeterminateTwo = FourCCOf("pin2"),
                        kIsShowing = FourCCOf("pshw"), kMin = FourCCOf("pmn1"), kMax = FourCCOf("pmx1"),
                        kCurrent = FourCCOf("pcu1"), kMinTwo = FourCCOf("pmn2"),
                        kMaxTwo = FourCCOf("pmx2"), kCurrentTwo = FourCCOf("pcu2"),
                        kTwoVisible = FourCCOf("ptwo"), kStopPressed = FourCCOf("pstp");
// In the model's record only: when the daemon sent it (µs, CLOCK_MONOTONIC).
inline constexpr FourCC kStamp = FourCCOf("stmp");
}  // namespace prog

struct ProgressModel {
  std::u16string title = u"Progress";
  std::u16string message = u"Processing...";
  std::u16string detail;
  std::u16string detail_two;
  std::u16string stop_title = u"Stop";
  bool stop_showing = false;
  bool indeterminate = false;
  bool indeterminate_two = false;
  double min = 0, max = 100, current = 0;
  double min_two = 0, max_two = 100, current_two = 0;
  bool two_visible = false;
  bool stop_pressed = false;
  bool showing = false;  // progIsShowing: shown by showWindow, until hideWindow

  // The defaults, in the order restoreDefaults applies them; `showing` is kept.
  void RestoreDefaults();
  // The record sent to the helper (keys: the prog:: codes).
  Descriptor ToRecord() const;
};

class ProgressWindow {
 public:
  // The one controller of the process, made on first use (which also registers with the
  // link: the stop button's event, and the model sent to every new helper).
  static ProgressWindow& Get();

  // The model, for a read. A window meant to be on screen whose helper died comes back
  // first (on the display of the request, when it has one), so that it shows what
  // progIsShowing says.
  const ProgressModel& Read();
  const ProgressModel& model() const { return model_; }
  // Changes the model and shows the change: sent to a running helper; a window that is
  // meant to be showing but whose helper died is brought back (on the current request's
  // display). Property sets never fail for want of a display.
  template <typename F>
  void Change(F&& f) {
    f(model_);
    Changed(false);
  }
  // The same for a change of the window's size or layout (the second bar, the stop
  // button's title, the defaults): answers once the helper has it on the X server (at
  // most 2 s), so that whoever looks at the window next sees it.
  template <typename F>
  void ChangeLayout(F&& f) {
    f(model_);
    Changed(true);
  }
  void Changed(bool wait_for_helper);

 private:
  ProgressWindow();
  ProgressModel model_;
};

}  // namespace tovrin::ui
