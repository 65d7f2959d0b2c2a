/*
 * Starts a private dbus-daemon, reads its address through a pipe and answers calls to the desktop
 * services on a connection served by a background thread. The constructor builds this up step by
 * step and leaves a message in error_ when a step fails. BusCallbacks records what clients send
 * while holding mu_, and the accessors take the same lock and return copies. Call goes out on a
 * second connection, so a test reaches the services as an outside client would. The destructor
 * stops the thread first, then closes the connections, then ends the daemon.
 */
#include "support/session_bus.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tovrin::testing {
namespace {

// The order of the interfaces matters: the constructor's services table picks them by position, 0
// for the watcher, 1 for notifications and 2 for the file manager.
const char kXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 </interface>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
 </interface>
</node>)xml";

}  // namespace

// A friend of SessionBus, so that plain functions with the signatures GDBus expects can reach its
// private records through the user-data pointer.
struct BusCallbacks {
  // One handler serves all the registered objects and tells the calls apart by method name alone,
  // so two interfaces must not share a method name. It runs on the serving thread and holds mu_
  // until the reply is handed over.
  static void Method(GDBusConnection*, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self_p) {
    auto* self = static_cast<SessionBus*>(self_p);
    std::string m = method;
    std::lock_guard<std::mutex> lock(self->mu_);
    if (m == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string s = service;
      // An item may register with only an object path. The sender's unique name is put in front,
      // so "/Item" from ":1.7" is recorded as ":1.7/Item".
      if (!s.empty() && s[0] == '/') s = std::string(sender) + s;
      self->registrations_.push_back(s);
      // The sender is kept beside the name because an entry such as ":1.7/Item" is not a bus name
      // and could never match a NameOwnerChanged signal by itself.
      self->live_.emplace_back(s, sender);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "RegisterStatusNotifierHost") {
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      // The "&s" strings point into params and are copied when the record is made. The three
      // nullptrs skip the actions, the hints and the timeout.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
      self->notifications_.push_back({app, summary, body});
      // The id returned is the count so far: 1 for the first notification, 2 for the second. A
      // call that replaces an earlier one is appended like any other.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", guint32(self->notifications_.size())));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "ShowItems") {
      GVariantIter* uris = nullptr;
      // "as" allocates an iterator that must be freed below; the URIs it yields are borrowed from
      // params and copied into shown_.
      g_variant_get(params, "(as&s)", &uris, nullptr);
      const gchar* uri;
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
      g_variant_iter_free(uris);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s.%s", iface, method);
    }
  }

  static void OwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                           gpointer self_p) {
    auto* self = static_cast<SessionBus*>(self_p);
    const gchar *name, *old_owner, *new_owner;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // A non-empty new owner means the name was gained or passed on; only a name left without an
    // owner takes items away.
    if (*new_owner) return;
    std::lock_guard<std::mutex> lock(self->mu_);
    // Either half may match: the well-known name an item registered, or the unique name of the
    // connection that registered it.
    std::erase_if(self->live_, [&](const auto& item) { return item.first == name || item.second == name; });
  }
};

bool SessionBus::Available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

// Returning early leaves the later members null and the thread unstarted, which the destructor
// allows for. Once the daemon has been forked, pid_ is set and the destructor ends it even if the
// rest failed.
SessionBus::SessionBus(Options options) : options_(options) {
  int out[2];
  if (::pipe(out) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end, so if the daemon exits before printing, read returns 0
  // and the loop ends with an empty line instead of blocking.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (line.empty()) {
    error_ = "dbus-daemon printed no address";
    return;
  }
  address_ = line;
  GError* e = nullptr;
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // Made before the private context becomes the thread's default, so this connection is not tied
  // to the serving thread.
  caller_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &e);
  if (!caller_) {
    error_ = e->message;
    g_clear_error(&e);
    return;
  }
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The services' connection belongs to the thread's context: made with it as default.
  g_main_context_push_thread_default(context_);
  service_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &e);
  if (service_) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {BusCallbacks::Method, nullptr, nullptr, {}};
    struct Service {
      bool on;
      const char* name;
      const char* path;
      int iface;
    } services[] = {{options_.watcher, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", 0},
                    {options_.notifications, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", 1},
                    {options_.file_manager, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", 2}};
    // Subscribing and registering take the thread-default context in force at the time of the
    // call, so both must happen before the pop below for their callbacks to run on the serving
    // thread.
    g_dbus_connection_signal_subscribe(service_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       BusCallbacks::OwnerChanged, this, nullptr);
    for (const Service& s : services) {
      if (!s.on) continue;
      // The object is registered before its name is requested, so a client that sees the name
      // appear finds the object behind it. Calls that arrive before the loop runs wait in the
      // context.
      g_dbus_connection_register_object(service_, s.path, info->interfaces[s.iface], &vtable, this, nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(service_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", s.name, 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
      if (!r) {
        // One failed name makes ok() false although address_ is set. The remaining services are
        // still tried, and a later failure overwrites this message.
        error_ = e->message;
        g_clear_error(&e);
      } else {
        g_variant_unref(r);
      }
    }
    g_dbus_node_info_unref(info);
  } else {
    error_ = e->message;
    g_clear_error(&e);
  }
  g_main_context_pop_thread_default(context_);
  // Started only after the pop: pushing a context acquires it, and Serve could not push it while
  // the constructing thread still owned it.
  thread_ = std::thread([this] { Serve(); });
}

void SessionBus::Serve() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

SessionBus::~SessionBus() {
  if (loop_) {
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
  }
  // After the join nothing runs callbacks on this object any more, so the connections and the
  // records can go. The thread is not joinable when the constructor returned early.
  if (thread_.joinable()) thread_.join();
  if (service_) {
    g_dbus_connection_close_sync(service_, nullptr, nullptr);
    g_object_unref(service_);
  }
  if (caller_) {
    g_dbus_connection_close_sync(caller_, nullptr, nullptr);
    g_object_unref(caller_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> SessionBus::registrations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_;
}

// Order of registration is kept, and an item registered twice is listed twice.
std::vector<std::string> SessionBus::live_items() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, owner] : live_) out.push_back(name);
  return out;
}

std::vector<SessionBus::Notification> SessionBus::notifications() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notifications_;
}

std::vector<std::string> SessionBus::shown_items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shown_;
}

// pred runs on the calling thread without mu_ held, so it may use the accessors, which lock it
// themselves. It is tried at least once, even with a timeout of 0.
bool SessionBus::WaitFor(const std::function<bool()>& pred, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(20000);
  }
  return true;
}

// Blocks for up to 5 seconds. A floating params is consumed by the call, and *error is written
// only on failure.
GVariant* SessionBus::Call(const std::string& dest, const std::string& path, const std::string& iface,
                           const std::string& method, GVariant* params, std::string* error) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(caller_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (!r) {
    if (error) *error = e->message;
    g_clear_error(&e);
  }
  return r;
}

}  // namespace tovrin::testing
