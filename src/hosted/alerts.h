#pragma once
// The alerts of TVRRunIt: one button "Cancel", in front of other windows, modal (the
// command's reply waits until the user dismisses it), drawn by the desktop helper on the
// requesting client's display. With no display the alert becomes one journal line,
// "MESSAGE INFORMATIVE", and the command answers as it would have after the alert.
#include <functional>
#include <string>

#include "scripting/request_env.h"

namespace tovrin::hosted {

// stop: polled while the alert waits (the application asked to quit).
void ShowCriticalAlert(const RequestEnvironment& env, const std::string& message,
                       const std::string& informative, std::function<bool()> stop = {});

}  // namespace tovrin::hosted
