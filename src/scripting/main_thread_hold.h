#pragma once
// Holding the main thread for a hosted script. While a script runs, the main loop still
// turns (the script pumps it for the commands it calls and for its dialogs), but requests
// from clients must not be taken: they wait, and are dispatched in order of arrival once
// the last hold ends. Connections are still accepted and read meanwhile.
//
//   {
//     MainThreadHold hold(host);   // the daemon's connections now defer their requests
//     ... run the script ...
//   }                               // the deferred requests are dispatched
//
// A quit request that arrives during a hold is deferred like any other, and noted, so that
// the script can be stopped. Main thread only.
#include <functional>

namespace tovrin {

class Host;

class MainThreadHold {
 public:
  explicit MainThreadHold(Host& host);
  ~MainThreadHold();
  MainThreadHold(const MainThreadHold&) = delete;
  MainThreadHold& operator=(const MainThreadHold&) = delete;

  static bool Held();
  // During a hold: keeps fn to run after it and answers true. Otherwise false (the caller
  // goes ahead itself).
  static bool DeferIfHeld(std::function<void()> fn);
  // A quit event waits among the deferred requests.
  static void NoteQuitRequested();
  static bool QuitRequested();

 private:
  Host& host_;
};

}  // namespace tovrin
