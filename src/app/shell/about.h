#pragma once
// showAboutPanel:: the About window, drawn by the desktop helper (helper_about.cpp). One
// window per helper, centred and brought to the front at each showing. Main thread only.
#include <functional>

namespace tovrin::shell {

// Shows the window on the current request's display (at launch: the daemon's own).
// done(true) once it is on screen; done(false) when no display or helper could be had
// (the journal says why).
void ShowAboutPanel(std::function<void(bool shown)> done = {});

// Registers the window's events with the desktop link (the check boxes, the buttons).
void InstallAboutWindow();

}  // namespace tovrin::shell
