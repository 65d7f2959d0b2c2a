#pragma once
// Commands called by a hosted script (tovrin.call, tovrin.get, tovrin.set), run in this
// process while the script holds the main thread. The command goes through the real
// dispatcher and frame; its work item runs right here on the main thread instead of on
// a worker (the script waits for it anyway, and a worker hop would cost more than most
// commands' work). A command that waits for the loop (a timer, the desktop helper) is
// waited for by running the loop, so nothing deadlocks on the busy main thread.
#include "hosted/script_context.h"
#include "scripting/command.h"
#include "scripting/dispatch.h"

namespace tovrin::hosted {

// Runs ev to its reply. The event gets the script's desktop (DISPLAY, XAUTHORITY) unless
// it names its own. Nothing when the script was stopped while the command ran (its
// late reply is dropped).
std::optional<Reply> CallInProcess(ScriptContext& cx, Event ev);

}  // namespace tovrin::hosted
