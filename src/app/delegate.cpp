#include "app/delegate.h"

#include "scripting/host.h"

namespace tovrin {

void AppDelegate::StartQuitTimer() {
  if (!quit_when_idle_) return;
  if (quit_timer_ != 0) host_.RemoveTimeout(quit_timer_);
  quit_timer_ = host_.AddTimeout(quit_interval_ms_, [this] {
    quit_timer_ = 0;
    TimedQuit();
    return false;
  });
}

void AppDelegate::InvalidateQuitTimer() {
  if (!quit_when_idle_) return;
  if (quit_timer_ != 0) host_.RemoveTimeout(quit_timer_);
  quit_timer_ = 0;
}

void AppDelegate::TimedQuit() { host_.Terminate(); }

}  // namespace tovrin
