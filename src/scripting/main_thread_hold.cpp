#include "scripting/main_thread_hold.h"

#include <deque>
#include <memory>
#include <utility>

#include "scripting/host.h"

namespace tovrin {
namespace {

struct HoldState {
  int depth = 0;
  bool quit_requested = false;
  std::deque<std::function<void()>> deferred;
};

HoldState& State() {
  static HoldState s;
  return s;
}

}  // namespace

MainThreadHold::MainThreadHold(Host& host) : host_(host) { ++State().depth; }

MainThreadHold::~MainThreadHold() {
  HoldState& s = State();
  if (--s.depth > 0) return;
  s.quit_requested = false;
  if (s.deferred.empty()) return;
  // Dispatched from the loop, after whatever the releasing command still does (its
  // reply goes out first).
  auto pending = std::make_shared<std::deque<std::function<void()>>>(std::move(s.deferred));
  s.deferred.clear();
  host_.RunOnMain([pending] {
    while (!pending->empty()) {
      std::function<void()> fn = std::move(pending->front());
      pending->pop_front();
      // A request in this batch may run another script: what arrives during it waits
      // behind the rest of this batch.
      if (DeferIfHeld(fn)) continue;
      fn();
    }
  });
}

bool MainThreadHold::Held() { return State().depth > 0; }

bool MainThreadHold::DeferIfHeld(std::function<void()> fn) {
  HoldState& s = State();
  if (s.depth == 0) return false;
  s.deferred.push_back(std::move(fn));
  return true;
}

void MainThreadHold::NoteQuitRequested() {
  if (Held()) State().quit_requested = true;
}

bool MainThreadHold::QuitRequested() { return State().quit_requested; }

}  // namespace tovrin
