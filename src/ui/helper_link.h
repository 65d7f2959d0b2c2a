#pragma once
// The helper's end of the link (tovrin-ui only; see docs/ui-protocol.md). Each feature
// lives in one helper_*.cpp file that registers the requests it answers:
//
//   static const HelperRequests kRequests({
//       {kShowProgress, "show the progress window", [](const Descriptor& p, Respond answer) {
//          ... answer(Reply::Result(std::nullopt));   // now or later, exactly once
//       }},
//   });
//
// and reports what the user did with SendEvent(kStopPressed, params).
#include <functional>
#include <initializer_list>

#include "scripting/command.h"
#include "scripting/descriptor.h"

typedef struct _XDisplay Display;

namespace tovrin::ui::helper {

// Answers one request; call it exactly once. A request sent without a transaction id
// wants no answer: its Respond does nothing.
using Respond = std::function<void(Reply)>;
using RequestFn = std::function<void(const Descriptor& params, Respond answer)>;

struct RequestRow {
  FourCC kind = 0;
  const char* what = "";  // for the log of an unknown or failed request
  RequestFn fn;
  // A whole-state update sent without an answer: of several that arrive together, only
  // the last is handled, carrying the first one's 'stmp' (send time), so that a burst of
  // updates costs one redraw and its latency is still measured from its oldest.
  bool latest_only = false;
};

// Registers a feature's requests at static-initialisation time.
class HelperRequests {
 public:
  HelperRequests(std::initializer_list<RequestRow> rows);
};

// Sends an event to the daemon.
void SendEvent(FourCC kind, Descriptor params = Descriptor::Record());

// The X display GTK opened (the helper always runs on X11).
Display* XDisplay();

// The menu-bar screen in root-window coordinates: the primary RandR monitor, else the
// first, else the whole root window. Read from the server each time (GDK's own list
// leaves out the monitors that have no output of their own). Windows centre on it.
struct RootRect {
  int x = 0, y = 0, width = 0, height = 0;
};
RootRect MenuBarScreen();

// Monotonic microseconds (CLOCK_MONOTONIC, the same clock in both processes).
int64_t NowMicros();

// Small readers for request parameters.
const Descriptor* Param(const Descriptor& params, FourCC key);
std::string TextParam(const Descriptor& params, FourCC key, std::string fallback = {});
double NumberParam(const Descriptor& params, FourCC key, double fallback = 0);
bool BoolParam(const Descriptor& params, FourCC key, bool fallback = false);

}  // namespace tovrin::ui::helper
