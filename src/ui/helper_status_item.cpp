// The status items in the helper. Each item is a StatusNotifierItem on the session bus,
// on a bus connection of its own (so that closing the connection removes it from every
// host), with the application's item also exporting its menu as com.canonical.dbusmenu.
// With no StatusNotifierWatcher on the bus, an item is a GtkStatusIcon (an XEmbed tray
// icon) with a GtkMenu instead.
#include <limits.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "scripting/pack.h"
#include "scripting/text.h"
#include "ui/helper_link.h"
#include "ui/status_item.h"
#include "ui/ui_protocol.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

// Requests come in through the table at the end and work on the map in Items, keyed by the
// caller's id. A show request tries the session bus first and falls back to a GTK tray icon, so a
// stored item has either its bus or its icon set, and later calls test those two pointers to learn
// its kind. A click in either kind of menu ends in Chosen, which sends the action out as an event.
// Callbacks hold raw pointers to an Item or its menu, so Destroy must run before the Item leaves
// the map.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon: the XEmbed tray has no successor in GTK 3

namespace tovrin::ui::helper {
namespace {

// GDBus answers from this description: it routes reads of the listed properties to ItemProperty
// and checks a call's argument types before ItemMethod runs. A property added here needs a branch
// in ItemProperty too.
const char kItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// GDBus refuses a call whose arguments do not match these signatures, which is why MenuMethod
// unpacks its parameters without checking their types. Change a signature here and the matching
// format string there together.
const char kMenuXml[] = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/>
   <arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/>
   <arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/>
   <arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/>
   <arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/>
   <arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/>
   <arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ia{s})" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)xml";

// NewIcon is emitted from this same path; a signal sent from another path would not be matched to
// the item.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The item's Menu property hands this path to the host, so it must be the one the menu object is
// registered at.
constexpr const char* kMenuPath = "/MenuBar";
// Id 0 is the root that holds the entries. An entry's title index and action are its id less one:
// id 3 has title 2 and sends action 2. kStatusMenuTitles needs at least this many titles.
constexpr int kMenuEntries = 4;  // dbusmenu ids 1..4, in the order of StatusMenuAction

// The struct has no destructor that frees its handles; Destroy does that. Its address is given to
// GDBus as callback data, so an Item must stay where it was allocated while its bus is open.
struct Item {
  int id = 0;
  // Fixed when the item is first shown; it decides whether a menu is exported or built.
  bool menu = false;
  // Holds "idle" or "running" and nothing else, as both places that write it filter other names
  // out.
  std::string image = "idle";
  // StatusNotifierItem
  GDBusConnection* bus = nullptr;
  // GtkStatusIcon
  GtkStatusIcon* icon = nullptr;
  // The item owns one reference, taken when the menu is made; it stays null for an item without a
  // menu.
  GtkWidget* gtk_menu = nullptr;

  // The result is an icon theme name, not a file: "running" gives "tovrin-running", which the host
  // or GTK looks up in the theme.
  std::string IconName() const { return "tovrin-" + image; }
};

// The map holds pointers, so adding or removing other ids does not move an Item that callbacks
// point to.
std::map<int, std::unique_ptr<Item>>& Items() {
  static std::map<int, std::unique_ptr<Item>> items;
  return items;
}

GDBusNodeInfo* ItemInfo() {
  // Parsed once at first use and kept for the life of the process, since registered objects go on
  // using the interface description.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

GDBusNodeInfo* MenuInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  return info;
}

// The icon theme folder beside the program: an installed share/icons, or the source
// tree's dist/icons for a build inside it.
const std::string& IconThemePath() {
  // Worked out once; a change to the environment after the first call has no effect.
  static const std::string path = [] {
    // A non-empty variable wins and is taken as it is, without a test that the folder exists.
    if (const char* p = std::getenv("TOVRIN_ICON_THEME_PATH"); p && *p) return std::string(p);
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string dir(buf, size_t(n));
    // Cuts off the program's own name: /opt/t/bin/helper becomes /opt/t/bin, and the first folder
    // tried is /opt/t/bin/../share/icons.
    dir = dir.substr(0, dir.rfind('/'));
    for (const char* rel : {"/../share/icons", "/../dist/icons"}) {
      std::string p = dir + rel;
      // A folder counts only if it holds a hicolor theme, so an unrelated share/icons is passed
      // over and the next one is tried.
      if (g_file_test((p + "/hicolor").c_str(), G_FILE_TEST_IS_DIR)) return p;
    }
    // Empty means no folder of our own. The menu then reports an empty list, and the tray icon
    // leaves GTK's search path alone.
    return std::string();
  }();
  return path;
}

// The action counts from 0, so callers that start from a dbusmenu id subtract one first.
void Chosen(int action) {
  Descriptor p = Descriptor::Record();
  p.Set(code::kDirect, Descriptor::Long(action));
  SendEvent(kStatusMenuChosen, std::move(p));
}

// ---- StatusNotifierItem

GVariant* ItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError** error, gpointer data) {
  // This is the Item given at registration, read afresh on each request, so a host that asks after
  // NewIcon gets the current icon name.
  const Item* item = static_cast<const Item*>(data);
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  // The item with the menu is plain "tovrin"; another one carries its number, as "tovrin-7", so
  // that hosts can tell them apart.
  if (n == "Id") return g_variant_new_string(item->menu ? "tovrin" : ("tovrin-" + std::to_string(item->id)).c_str());
  if (n == "Title") return g_variant_new_string("Tovrin");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(item->IconName().c_str());
  if (n == "IconThemePath") return g_variant_new_string(IconThemePath().c_str());
  if (n == "ItemIsMenu") return g_variant_new_boolean(item->menu);
  // D-Bus does not allow an empty object path, so an item without a menu answers with the root
  // path.
  if (n == "Menu") return g_variant_new_object_path(item->menu ? kMenuPath : "/");
  // Returning null is allowed only with the error set; GDBus passes that error to the caller.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void ItemMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                GDBusMethodInvocation* invocation, gpointer) {
  // Activation has nothing to do: the menu is the item's only use.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// ---- com.canonical.dbusmenu

GVariant* EntryProperties(int id) {
  // The id must be from 0 to kMenuEntries, which callers check, because it indexes the titles
  // unchecked. The result is a floating reference: a container built with it takes it over, and
  // other users must sink it.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(kStatusMenuTitles[id - 1]));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

GVariant* Layout(int id, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children, so recursion stops after one level. Depth 0 leaves them out, and
  // the test is for not 0 because -1 asks for the whole tree: Layout(0, -1) gives the root with
  // four entries, Layout(2, -1) one entry alone.
  if (id == 0 && depth != 0) {
    for (int i = 1; i <= kMenuEntries; ++i)
      g_variant_builder_add(&children, "v", Layout(i, depth - 1));
  }
  // The @ takes over the floating properties, and the av ends the children builder, so neither
  // needs freeing here.
  return g_variant_new("(i@a{sv}av)", id, EntryProperties(id), &children);
}

void MenuMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  std::string m = method;
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    // The list of wanted property names is skipped; the layout carries every property
    // EntryProperties knows.
    g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
    if (parent < 0 || parent > kMenuEntries) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      return;
    }
    // The entries never change while the helper runs, so the revision can stay at 1.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, Layout(parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    // An id outside the menu is left out of the answer instead of failing the whole call: ids 1
    // and 9 give properties for 1 only.
    while (g_variant_iter_next(ids, "i", &id))
      if (id >= 0 && id <= kMenuEntries) g_variant_builder_add(&b, "(i@a{sv})", id, EntryProperties(id));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &b));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    GVariant* props = id >= 0 && id <= kMenuEntries ? EntryProperties(id) : nullptr;
    // The lookup returns a reference of its own, so the value outlives the dictionary released on
    // the next line. An unknown id and an unknown name both end as null and share one error.
    GVariant* v = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // The dictionary is still floating, as no container took it; sinking it first makes the unref
    // free it.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!v) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property");
      return;
    }
    // The reply takes its own reference to the value, so ours is dropped afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
    g_variant_unref(v);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // The root's id 0 is excluded, as it has no action. Events other than a click are answered and
    // dropped.
    bool clicked = std::string(event) == "clicked" && id >= 1 && id <= kMenuEntries;
    // Taken before the reply, because returning a value gives up the invocation and it must not be
    // touched after that.
    GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The reply goes out first: Quit ends the daemon, and this helper with it.
    if (clicked) {
      // Returning a value only queues the reply; the flush waits until it is written to the bus.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      Chosen(id - 1);
    }
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    gint32 id;
    const gchar* event;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      // Bad ids are collected and the rest still handled: clicks on 2 and 9 send action 1 and
      // answer with 9 as the only error.
      if (id < 1 || id > kMenuEntries) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::string(event) == "clicked") {
        Chosen(id - 1);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (m == "AboutToShow") {
    // False tells the host that the layout it already has is still good, as the entries are fixed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // Each branch must answer the invocation exactly once; one left unanswered would keep the
    // caller waiting until its timeout.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

GVariant* MenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError** error, gpointer) {
  std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") {
    // A list here, where the item's own property of the same name is a single string; a length of
    // 0 makes it an empty list.
    const gchar* paths[] = {IconThemePath().c_str(), nullptr};
    return g_variant_new_strv(paths, IconThemePath().empty() ? 0 : 1);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// The null third entry is the property setter, which is not needed because both interfaces declare
// their properties read-only.
const GDBusInterfaceVTable kItemVTable = {ItemMethod, ItemProperty, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {MenuMethod, MenuProperty, nullptr, {}};

// Whether a StatusNotifierWatcher owns its name on the session bus; why not in *why.
bool WatcherPresent(std::string* why) {
  GError* error = nullptr;
  // This is the process's shared connection, used just for the question; dropping our reference
  // below does not close it for others.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    *why = std::string("no session bus: ") + error->message;
    g_clear_error(&error);
    return false;
  }
  // The call blocks the helper for at most three seconds. A reply of another type than (b) comes
  // back as an error, so the unpacking below can rely on it.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  g_object_unref(bus);
  if (!r) {
    *why = std::string("the session bus does not answer: ") + error->message;
    g_clear_error(&error);
    return false;
  }
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  if (!has) *why = "no StatusNotifierWatcher on the session bus";
  return has;
}

bool ShowAsNotifierItem(Item* item, std::string* why) {
  GError* error = nullptr;
  // The address is fetched so that a new connection can be opened; g_bus_get_sync would hand back
  // the shared one.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    *why = error->message;
    g_clear_error(&error);
    return false;
  }
  // A connection of the item's own: closing it removes the item wherever it is shown.
  item->bus = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!item->bus) {
    *why = error->message;
    g_clear_error(&error);
    return false;
  }
  // The objects are registered before the name is requested and announced, since a host may read
  // the item as soon as the watcher reports it.
  g_dbus_connection_register_object(item->bus, kItemPath, ItemInfo()->interfaces[0], &kItemVTable, item, nullptr, nullptr);
  if (item->menu)
    g_dbus_connection_register_object(item->bus, kMenuPath, MenuInfo()->interfaces[0], &kMenuVTable, item, nullptr, nullptr);
  // The process id and item id keep names apart between helpers and between items, as in
  // org.kde.StatusNotifierItem-4321-2.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(item->id);
  GVariant* r = g_dbus_connection_call_sync(item->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  // The watcher is asked only once the name request was answered. Reusing r and error lets one
  // failure branch serve both calls.
  if (r) {
    g_variant_unref(r);
    r = g_dbus_connection_call_sync(item->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                    g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                    nullptr, &error);
  }
  if (!r) {
    *why = std::string("the StatusNotifierWatcher refused the item: ") + error->message;
    g_clear_error(&error);
    // Closing also ends the registrations that point at this item. The bus must be null again on
    // return, because the caller goes on to show the same Item as a tray icon and its kind is read
    // from that pointer.
    g_dbus_connection_close_sync(item->bus, nullptr, nullptr);
    g_clear_object(&item->bus);
    return false;
  }
  g_variant_unref(r);
  return true;
}

// ---- GtkStatusIcon

// Whether an XEmbed system tray runs on the display: without one a GtkStatusIcon is made
// but nobody shows it (until a tray starts, when it embeds by itself).
bool SystemTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return true;  // not ours to judge
  // A tray owns a selection named after its screen, _NET_SYSTEM_TRAY_S0 for screen 0, so an owner
  // means a tray is running.
  std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

void ShowAsStatusIcon(Item* item) {
  if (!IconThemePath().empty()) {
    static bool added = false;
    // The search path belongs to the process-wide default theme, so it is added once however many
    // icons are shown. Appending puts our folder after those GTK already searches.
    if (!added) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), IconThemePath().c_str());
    added = true;
  }
  item->icon = gtk_status_icon_new_from_icon_name(item->IconName().c_str());
  gtk_status_icon_set_title(item->icon, "Tovrin");
  gtk_status_icon_set_tooltip_text(item->icon, "Tovrin");
  gtk_status_icon_set_name(item->icon, "tovrin");
  // Without a menu the icon is only a picture, and no click handler is connected.
  if (!item->menu) return;
  item->gtk_menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it the item's own, which Destroy gives
  // back.
  g_object_ref_sink(item->gtk_menu);
  for (int i = 0; i < kMenuEntries; ++i) {
    GtkWidget* entry = gtk_menu_item_new_with_label(kStatusMenuTitles[i]);
    // The action travels inside the pointer itself, so there is nothing to free with the entry. It
    // counts from 0 like the dbusmenu id less one, and both menus send the same numbers.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer action) {
                       Chosen(GPOINTER_TO_INT(action));
                     }),
                     GINT_TO_POINTER(i));
    gtk_menu_shell_append(GTK_MENU_SHELL(item->gtk_menu), entry);
  }
  // For a GtkMenu this shows the entries only; the menu itself appears when it is popped up.
  gtk_widget_show_all(item->gtk_menu);
  auto popup = +[](GtkStatusIcon*, gpointer menu) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  };
  // Both signals open the same menu, so a main click and a context click behave alike. The
  // handlers hold the menu without a reference of their own.
  g_signal_connect(item->icon, "activate", G_CALLBACK(popup), item->gtk_menu);
  g_signal_connect(item->icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint, guint, gpointer menu) {
                     gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
                   }),
                   item->gtk_menu);
}

void Destroy(Item* item) {
  // The connection is closed while the Item still exists, as the objects registered on it point to
  // the Item.
  if (item->bus) {
    g_dbus_connection_close_sync(item->bus, nullptr, nullptr);
    g_clear_object(&item->bus);
  }
  // The icon goes before the menu because its click handlers point to that menu.
  if (item->icon) {
    gtk_status_icon_set_visible(item->icon, FALSE);
    g_clear_object(&item->icon);
  }
  if (item->gtk_menu) {
    // Destroying takes the menu off the screen and drops its entries; the unref then gives back
    // the reference taken when it was made.
    gtk_widget_destroy(item->gtk_menu);
    g_object_unref(item->gtk_menu);
    item->gtk_menu = nullptr;
  }
}

void SetImage(Item* item, const std::string& image) {
  // An unknown image name is ignored without an error, leaving the shown icon as it was.
  if (image != "idle" && image != "running") return;
  if (item->image == image) return;
  // Stored before the signal goes out, because NewIcon carries no name and the host answers it by
  // reading IconName again.
  item->image = image;
  if (item->bus)
    g_dbus_connection_emit_signal(item->bus, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr);
  if (item->icon) gtk_status_icon_set_from_icon_name(item->icon, item->IconName().c_str());
}

Reply ShownAs(const char* how, const std::string& why) {
  Descriptor r = Descriptor::Record();
  r.Set(si::kHow, Descriptor::Text(FromUtf8(how)));
  // The reason is left out when empty, so its presence tells the caller that the fallback was
  // used.
  if (!why.empty()) r.Set(si::kWhy, Descriptor::Text(FromUtf8(why)));
  return Reply::Result(std::move(r));
}

const HelperRequests kRequests({
    {kStatusItemShow, "show a status item", [](const Descriptor& p, Respond answer) {
       // A missing id becomes 0 and is refused below, as ids start at 1.
       int id = int(NumberParam(p, code::kDirect, 0));
       if (id <= 0) {
         answer(Reply::Error(-50, u"A status item needs an id."));
         return;
       }
       auto& items = Items();
       // Showing an id again changes only its image; the menu flag in the request is not read, so
       // switching it needs a remove first.
       if (auto it = items.find(id); it != items.end()) {  // at most one item per id
         SetImage(it->second.get(), TextParam(p, si::kImage, "idle"));
         answer(ShownAs(it->second->bus ? "StatusNotifierItem" : "GtkStatusIcon", ""));
         return;
       }
       auto item = std::make_unique<Item>();
       item->id = id;
       item->menu = BoolParam(p, si::kMenu, false);
       std::string image = TextParam(p, si::kImage, "idle");
       // Any name but "running" leaves the default "idle". This has to be set before the item is
       // shown, as the first icon is made from it.
       if (image == "running") item->image = image;
       std::string why;
       // The second step is skipped when no watcher is found, so why keeps the reason of the step
       // that failed.
       bool sni = WatcherPresent(&why) && ShowAsNotifierItem(item.get(), &why);
       if (!sni) {
         ShowAsStatusIcon(item.get());
         // A missing tray is a note added to the reason, not a failure: the item is kept and the
         // request succeeds.
         if (!SystemTrayPresent()) why += "; no system tray on the display yet: the icon shows once one starts";
       }
       // Moving the unique_ptr into the map leaves the Item at the same address, so the pointers
       // given to callbacks above stay valid.
       items[id] = std::move(item);
       answer(sni ? ShownAs("StatusNotifierItem", "") : ShownAs("GtkStatusIcon", why));
     }},
    {kStatusItemImage, "change a status item's image", [](const Descriptor& p, Respond answer) {
       auto it = Items().find(int(NumberParam(p, code::kDirect, 0)));
       // An id that is not shown is passed over and still answered with success, as in the remove
       // request.
       if (it != Items().end()) SetImage(it->second.get(), TextParam(p, si::kImage, "idle"));
       answer(Reply::Result(std::nullopt));
     }},
    {kStatusItemRemove, "remove a status item", [](const Descriptor& p, Respond answer) {
       auto it = Items().find(int(NumberParam(p, code::kDirect, 0)));
       if (it != Items().end()) {
         // Erasing alone would free the Item but leave its connection, icon and menu behind.
         Destroy(it->second.get());
         Items().erase(it);
       }
       answer(Reply::Result(std::nullopt));
     }},
});

}  // namespace
}  // namespace tovrin::ui::helper

G_GNUC_END_IGNORE_DEPRECATIONS
