#pragma once
// A private D-Bus session bus for desktop tests (dbus-daemon --session), with small
// stand-ins for the desktop's services, served from a thread of their own:
//   org.kde.StatusNotifierWatcher  — records the items registered and notices them leave
//   org.freedesktop.Notifications  — records each notification
//   org.freedesktop.FileManager1   — records ShowItems
//
//   SessionBus bus;                       // all three services
//   ASSERT_TRUE(bus.ok()) << bus.error();
//   env DBUS_SESSION_BUS_ADDRESS=bus.address() for the program under test
//   bus.WaitFor([&] { return bus.live_items().size() == 1; }, 5000);
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GVariant GVariant;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace tovrin::testing {

class SessionBus {
 public:
  struct Options {
    bool watcher = true;
    bool notifications = true;
    bool file_manager = true;
  };
  SessionBus() : SessionBus(Options()) {}
  explicit SessionBus(Options options);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return !address_.empty() && error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  static bool Available();  // dbus-daemon is installed

  // Every RegisterStatusNotifierItem ever made (the service names), in order.
  std::vector<std::string> registrations() const;
  // The items registered whose owner is still on the bus.
  std::vector<std::string> live_items() const;
  struct Notification {
    std::string app, summary, body;
  };
  std::vector<Notification> notifications() const;
  std::vector<std::string> shown_items() const;  // the URIs of each ShowItems

  // Polls pred every 20 ms until it holds or timeout_ms passes.
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms) const;

  // A method call from a connection of the test's own; the reply (to unref), or nullptr
  // with *error.
  GVariant* Call(const std::string& dest, const std::string& path, const std::string& iface,
                 const std::string& method, GVariant* params, std::string* error);

 private:
  void Serve();
  friend struct BusCallbacks;

  Options options_;
  pid_t pid_ = -1;
  std::string address_, error_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* service_ = nullptr;  // the stand-ins' connection
  GDBusConnection* caller_ = nullptr;   // Call's connection
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> registrations_;
  std::vector<std::pair<std::string, std::string>> live_;  // service name, owner's unique name
  std::vector<Notification> notifications_;
  std::vector<std::string> shown_;
};

}  // namespace tovrin::testing
