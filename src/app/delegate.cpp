#include "app/delegate.h"

#include "scripting/host.h"
#include "scripting/main_thread_hold.h"

namespace tovrin {

void AppDelegate::StartQuitTimer() {
  if (!quit_when_idle_) return;
  if (quit_timer_ != 0) host_.RemoveTimeout(quit_timer_);
  quit_timer_ = host_.AddTimeout(quit_interval_ms_, [this] {
    quit_timer_ = 0;
    // A hosted script holds the main thread: the timer cannot fire before it ends (the
    // main loop turns only for the script's own waits); it starts again afterwards.
    if (MainThreadHold::DeferIfHeld([this] { StartQuitTimer(); })) return false;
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
