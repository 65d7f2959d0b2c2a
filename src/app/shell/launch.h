#pragma once
// The launch sequence of the application and the objects of the application shell that
// live as long as the process: the saved settings, the status menu's actions, the
// volume-change subscription. Main thread only.
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/settings.h"

namespace tovrin {
class GlibHost;
}

namespace tovrin::shell {

enum class LaunchMode {
  kNormal,
  kIdleQuitWithMenu,  // a "Y" component: the status menu, and quit when idle
  kIdleQuit,          // an "N" component: quit when idle
};

// The mode a program name asks for: its file name without the extension, split at every
// "-"; a component "Y" or "y" wins, then "N" or "n"; otherwise normal.
LaunchMode ModeFromName(std::string_view program_path);
// The mode of tovrind's "--mode X": X read as one more component of the name; nothing
// for anything but Y, y, N or n.
std::optional<LaunchMode> ModeFromOption(std::string_view x);
const char* LaunchModeName(LaunchMode m);

class Shell {
 public:
  // The shell of the process (made by Launch; nothing before).
  static Shell* Get();

  // The whole launch sequence: installs the saved settings in the host's delegate, sets
  // the flags from them, then acts on the mode (status menu, idle-quit timer, the About
  // window on the first normal launch with a display, the update check when due), and
  // subscribes to volume changes. settings_path empty: PlistSettings::DefaultPath().
  static Shell& Launch(GlibHost& host, LaunchMode mode, const std::string& settings_path = {});

  // The launch of an in-process application (`tovrin --local`), which lives for one
  // command: the saved settings and the flags from them, but no status item, no About
  // window and no update check, which such a process could not keep.
  static Shell& LaunchInProcess(GlibHost& host);

  PlistSettings& settings() { return *settings_; }
  GlibHost& host() { return host_; }
  LaunchMode mode() const { return mode_; }

  // activateStatusMenu: and deActivateStatusMenu:.
  void ActivateStatusMenu();
  void DeactivateStatusMenu();
  // The statusMenuShowing property's set: saves, sets the flag, shows or removes.
  void SetStatusMenuShowing(bool on);
  // revealMeInFinder:: the daemon's executable selected in the file manager, else its
  // folder opened with xdg-open.
  void RevealInFileManager();

 private:
  Shell(GlibHost& host, LaunchMode mode, const std::string& settings_path);

  GlibHost& host_;
  LaunchMode mode_;
  std::unique_ptr<PlistSettings> settings_;
};

}  // namespace tovrin::shell
