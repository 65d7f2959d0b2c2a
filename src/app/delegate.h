#pragma once
// The application delegate: everything that outlives a command. Main thread only,
// except where a field says otherwise.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/log_settings.h"

namespace tovrin {

class Host;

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
  bool quit_when_idle_ = false;
  unsigned quit_timer_ = 0;
  unsigned quit_interval_ms_ = 60000;
  mutable std::mutex log_mu_;
  std::shared_ptr<const LogSettings> log_settings_ = std::make_shared<const LogSettings>();
};

}  // namespace tovrin
