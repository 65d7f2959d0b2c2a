#pragma once
// The user's saved settings: an XML property list at
// $XDG_CONFIG_HOME/tovrin/settings.plist (~/.config when the variable is unset), with the
// registered defaults in code. Main thread only.
//
// Every Set re-reads the file and writes it back whole, under a lock on
// settings.plist.lock, so that two processes (a daemon and `tovrin --local`) never lose
// each other's changes, and the replacement is atomic. A file that is not a property list
// of a dictionary is moved aside to settings.plist.damaged (with a journal line) and the
// defaults are used; it is never overwritten in place. Reads see what another process
// saved: the file is read again when it has changed. A saved value of the wrong kind
// for its key is ignored in favour of the default.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/delegate.h"
#include "scripting/value.h"

namespace tovrin::shell {

// Keys of the saved settings.
namespace key {
inline constexpr const char* kStatusMenuShowing = "statusMenuShowing";
inline constexpr const char* kAppHasRun = "appHasRun";
inline constexpr const char* kLastUpdateCheck = "TVRLastUpdateCheck";
inline constexpr const char* kCheckForUpdates = "TVRCheckForUpdates";
inline constexpr const char* kQuitWhenIdle = "quitWhenIdle";
inline constexpr const char* kIdleDelay = "idleDelay";
inline constexpr const char* kDocumentationURL = "documentationURL";
inline constexpr const char* kUpdateFeedURL = "updateFeedURL";
}  // namespace key

// The "distant past" of the last-update date: 0001-01-01 00:00:00 UTC, in seconds since
// 2001-01-01.
inline constexpr double kDistantPast = -63113904000.0;

// The documentation page the About window opens unless the setting says otherwise.
inline constexpr const char* kDefaultDocumentationURL = "https://tovrin.org/docs/";

class PlistSettings : public SettingsStore {
 public:
  // Reads the file at path at once (a damaged one is moved aside).
  explicit PlistSettings(std::string path);

  // $XDG_CONFIG_HOME/tovrin/settings.plist, or ~/.config/tovrin/settings.plist.
  static std::string DefaultPath();

  std::optional<Value> Get(std::string_view key) const override;
  void Set(std::string_view key, Value v) override;

  bool GetBool(std::string_view key) const;
  // A date setting in seconds since 2001-01-01.
  double GetDate(std::string_view key) const;
  std::string GetText(std::string_view key) const;

  const std::string& path() const { return path_; }

 private:
  // The file's dictionary; nothing when there is no file. A damaged file is moved aside
  // (and reads as none).
  std::optional<Record> ReadFile() const;

  // Re-reads the file when another process has replaced it since it was last read.
  void Refresh() const;
  struct Stamp {
    long long mtime_ns = -1;
    unsigned long long ino = 0;
    long long size = -1;
    bool operator==(const Stamp&) const = default;
  };
  Stamp StampOfFile() const;

  std::string path_;
  mutable Record saved_;  // as last read or written
  mutable Stamp stamp_;   // of the file saved_ came from
};

}  // namespace tovrin::shell
