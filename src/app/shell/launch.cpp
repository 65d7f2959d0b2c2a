/*
 * Starts the application around a GlibHost: it picks a launch mode, creates the one Shell with its
 * saved settings and the update checker, and hands the settings store to the delegate. A full
 * launch also connects the status menu, the About window and the mount monitor, then acts on the
 * mode; the in-process launch stops after the settings. Later menu and window events reach this
 * state through the global Shell pointer, so it is set before any handler is registered.
 */
#include "app/shell/launch.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>
#include <limits.h>
#include <unistd.h>


#include "app/glib_host.h"
#include "app/journal.h"
#include "app/shell/about.h"
#include "app/shell/update_checker.h"
#include "app/shell/volumes.h"
#include "ui/status_item.h"

namespace tovrin::shell {
namespace {

// Null until one of the two launch functions runs; callers of Shell::Get() have to allow for that.
Shell* g_shell = nullptr;
std::unique_ptr<UpdateChecker> g_updater;

// readlink does not end its result with a null character, so the string is built from the returned
// length. Empty on failure.
std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void OnMountsChanged(GUnixMountMonitor*, gpointer) { ResetStoredVolumeArray(); }

}  // namespace

// Valid only after Launch or LaunchInProcess has created the checker; before that it would
// dereference a null pointer.
UpdateChecker& Updater() { return *g_updater; }

std::optional<LaunchMode> ModeFromOption(std::string_view x) {
  if (x == "Y" || x == "y") return LaunchMode::kIdleQuitWithMenu;
  if (x == "N" || x == "n") return LaunchMode::kIdleQuit;
  return std::nullopt;
}

// Example: "/opt/tovrin-Y.bin" loses its folder and its last extension, and "tovrin-Y" splits into
// "tovrin" and "Y", which gives the idle-quit mode with menu. Only a whole part between hyphens
// counts, so "tovrin-Yes" is normal. Y wins when both letters appear.
LaunchMode ModeFromName(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  // A dot in first place is kept, since cutting there would leave an empty name.
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  bool yes = false, no = false;
  size_t start = 0;
  // The last part ends at name.size(), which moves start one past it and ends the loop; an empty
  // name makes one pass over an empty part.
  while (start <= name.size()) {
    size_t end = name.find('-', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "Y" || part == "y") yes = true;
    if (part == "N" || part == "n") no = true;
    start = end + 1;
  }
  return yes ? LaunchMode::kIdleQuitWithMenu : no ? LaunchMode::kIdleQuit : LaunchMode::kNormal;
}

const char* LaunchModeName(LaunchMode m) {
  switch (m) {
    case LaunchMode::kNormal: return "normal";
    case LaunchMode::kIdleQuitWithMenu: return "Y (status menu, quit when idle)";
    case LaunchMode::kIdleQuit: return "N (quit when idle)";
  }
  return "";
}

Shell* Shell::Get() { return g_shell; }

Shell::Shell(GlibHost& host, LaunchMode mode, const std::string& settings_path)
    : host_(host), mode_(mode),
      settings_(std::make_unique<PlistSettings>(settings_path.empty() ? PlistSettings::DefaultPath()
                                                                      : settings_path)) {}

Shell& Shell::Launch(GlibHost& host, LaunchMode mode, const std::string& settings_path) {
  g_shell = new Shell(host, mode, settings_path);  // lives as long as the process
  Shell& s = *g_shell;
  g_updater = std::make_unique<UpdateChecker>(s.settings());
  // Run by the host's destructor before it waits for the worker pool.
  host.OnEnd([] { Updater().Stop(); });
  AppDelegate& d = host.delegate();
  // The delegate keeps a bare pointer to the store, which holds because the Shell that owns it is
  // not deleted.
  d.set_settings_store(s.settings_.get());

  ui::StatusItems& items = ui::StatusItems::Get();
  items.OnMenuAction(ui::StatusMenuAction::kAbout, [] { ShowAboutPanel(); });
  items.OnMenuAction(ui::StatusMenuAction::kReveal, [] { g_shell->RevealInFileManager(); });
  items.OnMenuAction(ui::StatusMenuAction::kCheckForUpdates, [] { Updater().CheckWithInterface(); });
  items.OnMenuAction(ui::StatusMenuAction::kQuit, [&host] { host.Terminate(); });
  InstallAboutWindow();

  // 1. The flag from the saved setting.
  d.set_status_menu_showing(s.settings().GetBool(key::kStatusMenuShowing));
  // 3–5. The mode. The idle-quit modes leave the saved statusMenuShowing as it is, show
  // no About window and check for no updates.
  switch (mode) {
    case LaunchMode::kIdleQuitWithMenu:
      // Shows the item directly instead of through SetStatusMenuShowing, which would save the
      // choice and alter later normal launches.
      s.ActivateStatusMenu();
      // The flag must be on before the timer is started: StartQuitTimer returns at once while it
      // is off.
      d.set_quit_when_idle(true);
      d.StartQuitTimer();
      break;
    case LaunchMode::kIdleQuit:
      d.set_quit_when_idle(true);
      d.StartQuitTimer();
      break;
    case LaunchMode::kNormal:
      d.set_quit_when_idle(false);
      if (d.status_menu_showing()) s.ActivateStatusMenu();
      // The first normal launch saves appHasRun, then shows the About window (when there
      // is no desktop to show it on, the journal says so and the first showing is spent).
      if (!s.settings().GetBool(key::kAppHasRun)) {
        s.settings().Set(key::kAppHasRun, Value::Boolean(true));
        ShowAboutPanel({});
      }
      Updater().UpdateIfDue();
      break;
  }
  // 6. Volume changes drop the cached volume list.
  GUnixMountMonitor* monitor = g_unix_mount_monitor_get();  // kept for the process
  // The first signal reports changes to mounted file systems, the second changes to the configured
  // mount points; both end in the same reset.
  g_signal_connect(monitor, "mounts-changed", G_CALLBACK(OnMountsChanged), nullptr);
  g_signal_connect(monitor, "mountpoints-changed", G_CALLBACK(OnMountsChanged), nullptr);
  return s;
}

// Needs neither a mode nor a settings path: the empty path selects the default one. It shows no
// window or menu, starts no quit timer and does not ask for an update check.
Shell& Shell::LaunchInProcess(GlibHost& host) {
  g_shell = new Shell(host, LaunchMode::kNormal, {});  // lives as long as the process
  g_updater = std::make_unique<UpdateChecker>(g_shell->settings());
  host.OnEnd([] { Updater().Stop(); });
  host.delegate().set_settings_store(g_shell->settings_.get());
  host.delegate().set_status_menu_showing(g_shell->settings().GetBool(key::kStatusMenuShowing));
  return *g_shell;
}

namespace {
// Initialising this constant installs the hook, so linking this file in is enough to enable it.
// The hook's own null initialiser is a constant and is applied before this code runs, so it cannot
// overwrite the assignment.
const bool kInProcessLaunch = [] {
  GlibHost::in_process_launch = [](GlibHost& host) { Shell::LaunchInProcess(host); };
  return true;
}();
}  // namespace

void Shell::ActivateStatusMenu() { ui::StatusItems::Get().ShowMenuItem(); }

void Shell::DeactivateStatusMenu() { ui::StatusItems::Get().RemoveMenuItem(); }

// Updates three places that have to agree: the saved setting for the next launch, the delegate's
// flag that the About window reads, and the visible item.
void Shell::SetStatusMenuShowing(bool on) {
  settings().Set(key::kStatusMenuShowing, Value::Boolean(on));
  host_.delegate().set_status_menu_showing(on);
  if (on) {
    ActivateStatusMenu();
  } else {
    DeactivateStatusMenu();
  }
}

void Shell::RevealInFileManager() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return;
  GError* error = nullptr;
  // Both D-Bus calls are synchronous, so the calling thread waits here; the ShowItems call is
  // limited to five seconds.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    gchar* uri = g_filename_to_uri(exe.c_str(), nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return;
    }
  }
  // The message is taken out before the error is cleared, because the spawn below reuses the same
  // variable and GLib expects it to be null on entry.
  std::string why = error ? error->message : "no session bus";
  g_clear_error(&error);
  // No file manager on the bus: open the folder with whatever the desktop uses.
  std::string folder = exe.substr(0, exe.rfind('/'));
  // For an executable directly under the root, such as "/tovrin", cutting at the last slash leaves
  // nothing, and the folder is the root itself.
  if (folder.empty()) folder = "/";
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
  // The folder is passed as a separate argument with no shell involved, so blanks in it need no
  // quoting. Success means only that xdg-open started, not that a window opened.
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    JournalLine("reveal: no file manager answered (" + why + ") and xdg-open cannot run (" +
                std::string(error->message) + ")");
    g_clear_error(&error);
  }
}

}  // namespace tovrin::shell
