#pragma once
// The application delegate: everything that outlives a command. Main thread only,
// except where a field says otherwise.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/log_settings.h"
#include "scripting/value.h"

namespace tovrin {

class Host;

// The user's saved settings, as the delegate sees them. The application shell installs
// the real store (a property list in the user's configuration folder) at launch; without
// one (tests of single commands), nothing is saved.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The saved value, else the registered default, else nothing.
  virtual std::optional<Value> Get(std::string_view key) const = 0;
  // Saves the value at once; a failure to write goes to the journal.
  virtual void Set(std::string_view key, Value v) = 0;
};

class AppDelegate {
 public:
  explicit AppDelegate(Host& host) : host_(host) {}

  // ---- idle-quit timer
  // With quitWhenIdle on: cancel the pending timer and schedule a new one that calls
  // TimedQuit(). Off: nothing.
  void StartQuitTimer();
  // With quitWhenIdle on: cancel the pending timer. Off: nothing.
  void InvalidateQuitTimer();
  void TimedQuit();

  bool quit_when_idle() const { return quit_when_idle_; }
  // Neither starts nor cancels a timer: the next command does.
  void set_quit_when_idle(bool on) { quit_when_idle_ = on; }
  bool quit_timer_pending() const { return quit_timer_ != 0; }

  // Test-only: the idle-quit interval in milliseconds (60,000 in every real run; the
  // daemon reads it from TOVRIN_TEST_IDLE_QUIT_MS only in test builds' environments).
  void set_quit_interval_ms_for_tests(unsigned ms) { quit_interval_ms_ = ms; }
  unsigned quit_interval_ms() const { return quit_interval_ms_; }

  // ---- saved settings and the flags the application keeps of them
  SettingsStore* settings_store() const { return settings_; }
  void set_settings_store(SettingsStore* s) { settings_ = s; }
  // Saves through the installed store; nothing without one.
  void SaveSetting(std::string_view key, Value v) {
    if (settings_) settings_->Set(key, std::move(v));
  }
  bool status_menu_showing() const { return status_menu_showing_; }
  void set_status_menu_showing(bool on) { status_menu_showing_ = on; }
  // Kept and reported; the idle-quit interval does not use it.
  int64_t idle_delay() const { return idle_delay_; }
  void set_idle_delay(int64_t v) { idle_delay_ = v; }

  // ---- log settings (in memory only; every launch starts from the initial values)
  // Safe from any thread: the settings are replaced as a whole, never changed in place.
  std::shared_ptr<const LogSettings> log_settings() const {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_settings_;
  }
  void set_log_settings(std::shared_ptr<const LogSettings> s) {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_settings_ = std::move(s);
  }
  void ResetLoggingDefaults() { set_log_settings(std::make_shared<const LogSettings>()); }

 private:
  Host& host_;
  SettingsStore* settings_ = nullptr;
  bool status_menu_showing_ = false;
  int64_t idle_delay_ = 0;
  bool quit_when_idle_ = false;
  unsigned quit_timer_ = 0;
  unsigned quit_interval_ms_ = 60000;
  mutable std::mutex log_mu_;
  std::shared_ptr<const LogSettings> log_settings_ = std::make_shared<const LogSettings>();
};

}  // namespace tovrin
