#pragma once
// The update checker: reads a small JSON document {"version": "…", "url": "…"} from the
// feed address of the setting updateFeedURL (https, http or file) with libcurl on a
// background thread, compares its version with this program's, and announces a newer one
// with a desktop notification (org.freedesktop.Notifications on the session bus), else
// in the journal. It never downloads or installs anything. With no feed address set a
// check does nothing (the date is still saved).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrin::shell {

class PlistSettings;

// Compares dotted version texts numerically, component by component ("1.10" > "1.9",
// "1.2" == "1.2.0"); a component's leading digits count, the rest is ignored. <0, 0, >0.
int CompareVersions(std::string_view a, std::string_view b);

// The seven days between automatic checks.
inline constexpr double kUpdateInterval = 604800;

class UpdateChecker {
 public:
  explicit UpdateChecker(PlistSettings& settings);
  ~UpdateChecker();  // Stop()

  // updateIfDue: with TVRCheckForUpdates on and TVRLastUpdateCheck more than seven days
  // ago, saves now as the last check and checks in the background. True when it checked.
  bool UpdateIfDue();
  // checkForUpdatesOverride: (the script command): checks at once, without interface.
  void CheckInBackground();
  // checkForUpdates: (the status menu): checks at once and also says when there is no
  // newer version or the check failed.
  void CheckWithInterface();

  // Ends the checks still waiting for their feed (within about a second) and waits for
  // their threads; what they would have said is dropped. A process calls it before it
  // ends: a transfer still running then would meet the TLS library being torn down.
  void Stop();

  // Called on the main thread when a check has ended (tests wait for it).
  std::function<void()> on_checked;
  // The clock: seconds since 2001-01-01 (tests pin it).
  std::function<double()> now;

 private:
  void Check(bool interactive);
  PlistSettings& settings_;
  // The checks' threads; each sets its flag when it is done with everything but ending.
  struct Flight {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex flights_mu_;
  std::vector<Flight> flights_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

UpdateChecker& Updater();

}  // namespace tovrin::shell
