#pragma once
// The vocabulary between tovrind and its desktop helper tovrin-ui (docs/ui-protocol.md).
// Both sides speak the wire codec over a socket pair:
//   - a request (daemon → helper) is an event of class kRequestClass whose id names the
//     request kind; the helper answers it with a reply of the same transaction id
//     (a request sent with transaction 0 wants no answer);
//   - an event (helper → daemon) is an event of class kEventClass whose id names the
//     event kind, always with transaction 0.
// The kinds shared by every feature are here; each feature declares its own kinds in
// its own header (progress_window.h, screens.h, …) and lists them in docs/ui-protocol.md.
#include "scripting/fourcc.h"

namespace tovrin::ui {

inline constexpr FourCC kRequestClass = FourCCOf("TUIq");
inline constexpr FourCC kEventClass = FourCCOf("TUIe");

// Requests every helper understands.
inline constexpr FourCC kPing = FourCCOf("ping");  // answers {----: helper pid}

// Events every helper sends.
inline constexpr FourCC kReady = FourCCOf("redy");  // the display is open; {----: display name}
inline constexpr FourCC kNoDisplay = FourCCOf("nodp");  // {----: reason}; the helper then exits

// The helper's end of the socket pair, as the daemon hands it over.
inline constexpr int kHelperFd = 3;

// The error every desktop action answers when no display can be had.
inline constexpr int kNoDisplayError = 5100;

}  // namespace tovrin::ui
