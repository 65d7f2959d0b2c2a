#pragma once
// TVRRunIt: runs a hosted script (Lua source) on the main thread and answers with its
// result, a success flag, or its error; the values passed with it are the application
// properties passedValue and convertedValue while it runs.
#include <optional>

#include "scripting/command.h"

namespace tovrin::hosted {

class RunIt : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;

  // Pumps pending interface events (as ObjectWithFords's fordEvent).
  void fordEvent();
  // Terminates the application.
  void endIt();

  // How long after an exception from the script component the application ends.
  static constexpr unsigned kEndDelayMs = 500;
};

// The values of the run in progress (main thread): nothing when no script runs.
struct RunValues {
  std::optional<Value> passing;  // passingArgument, as delivered
  std::optional<Value> convert;  // convertArgument, unpacked
};
RunValues& CurrentRunValues();

// The status item's image while a script runs ("running") and after ("idle"); nothing
// happens unless the status menu shows.
void SetStatusImageRunning(Host& host, bool running);

}  // namespace tovrin::hosted
