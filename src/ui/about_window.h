#pragma once
// Requests and events of the About window (docs/ui-protocol.md). The daemon's side is the
// application shell's (app/shell/about.cpp); the window is helper_about.cpp's.
#include "scripting/fourcc.h"

namespace tovrin::ui {

// {name, vers, smsh, chku, docu}: shows the window centred and in front, with the check
// boxes as given; answers once it is mapped.
inline constexpr FourCC kAboutShow = FourCCOf("absh");
inline constexpr FourCC kAboutToggleMenu = FourCCOf("abtm");     // event {----: boolean}
inline constexpr FourCC kAboutToggleUpdates = FourCCOf("abtu");  // event {----: boolean}
inline constexpr FourCC kAboutQuit = FourCCOf("abqt");           // event: Quit pressed

namespace about {
inline constexpr FourCC kName = FourCCOf("name"), kVersion = FourCCOf("vers"),
                        kShowMenu = FourCCOf("smsh"), kCheckUpdates = FourCCOf("chku"),
                        kDocumentation = FourCCOf("docu");
}  // namespace about

}  // namespace tovrin::ui
