#include "ui/progress_window.h"

#include <glib.h>

#include "ui/ui_link.h"

namespace tovrin::ui {

void ProgressModel::RestoreDefaults() {
  title = u"Progress";
  message = u"Processing...";
  detail.clear();
  detail_two.clear();
  stop_title = u"Stop";
  stop_showing = false;
  indeterminate = false;
  indeterminate_two = false;
  min = 0, current = 0, max = 100;
  min_two = 0, current_two = 0, max_two = 100;
  two_visible = false;
  stop_pressed = false;
}

Descriptor ProgressModel::ToRecord() const {
  Descriptor r = Descriptor::Record();
  r.Set(prog::kTitle, Descriptor::Text(title));
  r.Set(prog::kMessage, Descriptor::Text(message));
  r.Set(prog::kDetail, Descriptor::Text(detail));
  r.Set(prog::kDetailTwo, Descriptor::Text(detail_two));
  r.Set(prog::kStopTitle, Descriptor::Text(stop_title));
  r.Set(prog::kStopShowing, Descriptor::Boolean(stop_showing));
  r.Set(prog::kIndeterminate, Descriptor::Boolean(indeterminate));
  r.Set(prog::kIndeterminateTwo, Descriptor::Boolean(indeterminate_two));
  r.Set(prog::kMin, Descriptor::Double(min));
  r.Set(prog::kMax, Descriptor::Double(max));
  r.Set(prog::kCurrent, Descriptor::Double(current));
  r.Set(prog::kMinTwo, Descriptor::Double(min_two));
  r.Set(prog::kMaxTwo, Descriptor::Double(max_two));
  r.Set(prog::kCurrentTwo, Descriptor::Double(current_two));
  r.Set(prog::kTwoVisible, Descriptor::Boolean(two_visible));
  r.Set(prog::kIsShowing, Descriptor::Boolean(showing));
  r.Set(prog::kStamp, Descriptor::Scalar<int64_t>(FourCCOf("comp"), g_get_monotonic_time()));
  return r;
}

ProgressWindow& ProgressWindow::Get() {
  static ProgressWindow* w = new ProgressWindow();  // lives as long as the process
  return *w;
}

ProgressWindow::ProgressWindow() {
  UiLink& link = UiLink::Get();
  // A press that reaches us after hideWindow was asked for came before the window left
  // the screen: hideWindow clears the flag after it.
  link.OnEvent(kStopPressed, [this](const Descriptor&) {
    if (model_.showing) model_.stop_pressed = true;
  });
  // A new helper has no window: it gets the model, and is shown when the model says so.
  link.OnStart([this] {
    UiLink& l = UiLink::Get();
    l.Send(kProgressState, model_.ToRecord());
    if (model_.showing) l.Send(kProgressShow, Descriptor::Record());
  });
}

const ProgressModel& ProgressWindow::Read() {
  UiLink& link = UiLink::Get();
  if (model_.showing && !link.running()) (void)link.Ensure();  // the start hooks show it
  return model_;
}

void ProgressWindow::Changed(bool wait_for_helper) {
  UiLink& link = UiLink::Get();
  if (!link.running()) {
    // Nothing to draw on unless the window should be on screen (then it comes back, on
    // the display of whoever changed it; without one the model alone changes).
    if (!model_.showing || !link.Ensure().ok()) return;
    return;  // the start hooks sent the model
  }
  if (wait_for_helper)
    (void)link.Call(kProgressState, model_.ToRecord(), 2000);  // drawn either way; a dead helper restarts later
  else
    link.Send(kProgressState, model_.ToRecord());
}

}  // namespace tovrin::ui
