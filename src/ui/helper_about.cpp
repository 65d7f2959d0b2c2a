// The About window in the helper: the application's name and version, the warranty
// disclaimer, the two preferences (the status item, automatic update checks), the
// documentation button, Continue (hides the window) and Quit (ends the daemon). One
// window per helper; each showing centres it and brings it to the front.
#include <string>
#include <vector>

#include "scripting/pack.h"
#include "scripting/text.h"
#include "ui/about_window.h"
#include "ui/helper_link.h"
#include "ui/ui_protocol.h"

#include <gtk/gtk.h>

namespace tovrin::ui::helper {
namespace {

// The first request to show the window builds it through Make and keeps it in g_about; later
// requests reuse the same widgets. Each request fills in the labels, the documentation address and
// both check boxes, then centres and presents the window. The request's answer is held until the
// window is mapped, so the daemon hears back when there is something on screen. In the other
// direction, check box changes and Quit go to the daemon as events, while Continue and the
// documentation button are handled here.
constexpr const char* kDisclaimer =
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

// The window's widgets together with what outlives a single request: the documentation address for
// a later click and the answers waiting for the window to be mapped.
struct About {
  GtkWidget* window = nullptr;
  GtkWidget* app_field = nullptr;
  GtkWidget* version_field = nullptr;
  GtkWidget* show_menu = nullptr;
  GtkWidget* check_updates = nullptr;
  std::string documentation;
  bool setting = false;  // the check boxes are being set from the daemon: no events
  std::vector<Respond> on_mapped;
};

// Null until the first show request. The signal handlers use it without a test, because Make sets
// it before it connects them.
About* g_about = nullptr;

void SendBool(FourCC kind, bool on) {
  Descriptor p = Descriptor::Record();
  p.Set(code::kDirect, Descriptor::Boolean(on));
  SendEvent(kind, std::move(p));
}

GtkWidget* Button(const char* title, GCallback fn) {
  GtkWidget* b = gtk_button_new_with_label(title);
  g_signal_connect(b, "clicked", fn, nullptr);
  return b;
}

void Make() {
  g_about = new About();
  About& a = *g_about;
  a.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(a.window), "About Tovrin");
  gtk_window_set_wmclass(GTK_WINDOW(a.window), "tovrin-about", "Tovrin");
  gtk_window_set_resizable(GTK_WINDOW(a.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(a.window), 480, -1);
  gtk_window_set_icon_name(GTK_WINDOW(a.window), "tovrin-idle");
  // Closing hides: the window is made once per helper.
  g_signal_connect(a.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // The waiting answers are swapped out before the first is called, so a request that arrives
  // while they run queues in a fresh list instead of changing the one being walked. Returning
  // FALSE lets GTK go on handling the event.
  g_signal_connect(a.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::vector<Respond> waiting;
                     waiting.swap(g_about->on_mapped);
                     for (Respond& r : waiting) r(Reply::Result(std::nullopt));
                     return FALSE;
                   }),
                   nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 20);
  gtk_container_add(GTK_CONTAINER(a.window), box);

  a.app_field = gtk_label_new("");
  gtk_widget_set_halign(a.app_field, GTK_ALIGN_START);
  a.version_field = gtk_label_new("");
  gtk_widget_set_halign(a.version_field, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(box), a.app_field, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), a.version_field, FALSE, FALSE, 0);

  // The disclaimer, inset 0 points across and 3 down, as a read-only text view.
  GtkWidget* disclaimer = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(disclaimer), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(disclaimer), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(disclaimer), GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(disclaimer), 0);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(disclaimer), 0);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(disclaimer), 3);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(disclaimer), 3);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(disclaimer)), kDisclaimer, -1);
  gtk_widget_set_size_request(disclaimer, 440, -1);
  // The first control to take the focus is the icon check box.
  gtk_widget_set_can_focus(disclaimer, FALSE);
  gtk_box_pack_start(GTK_BOX(box), disclaimer, FALSE, FALSE, 0);

  a.show_menu = gtk_check_button_new_with_label("Show icon and menu in Main Menu Bar");
  gtk_widget_set_name(a.show_menu, "showMenuButton");
  // GTK emits "toggled" for changes made by code as well as by the user. Without the test of
  // `setting`, each show request would send the daemon its own value back as if the user had
  // clicked.
  g_signal_connect(a.show_menu, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer) {
                     if (!g_about->setting) SendBool(kAboutToggleMenu, gtk_toggle_button_get_active(b));
                   }),
                   nullptr);
  a.check_updates = gtk_check_button_new_with_label("Automatically check for updates");
  gtk_widget_set_name(a.check_updates, "checkForUpdatesButton");
  g_signal_connect(a.check_updates, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer) {
                     if (!g_about->setting) SendBool(kAboutToggleUpdates, gtk_toggle_button_get_active(b));
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), a.show_menu, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), a.check_updates, FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // goToWeb:: the documentation in the user's browser, then the window hides.
  gtk_box_pack_start(GTK_BOX(row), Button("View latest documentation, samples", G_CALLBACK(+[](GtkButton*, gpointer) {
                       // GTK requires the error pointer to be null on entry. A failed launch is
                       // logged and its error freed, and the window hides whether or not the
                       // launch worked.
                       GError* error = nullptr;
                       if (!gtk_show_uri_on_window(GTK_WINDOW(g_about->window), g_about->documentation.c_str(),
                                                   GDK_CURRENT_TIME, &error)) {
                         g_printerr("tovrin-ui: cannot open %s: %s\n", g_about->documentation.c_str(), error->message);
                         g_clear_error(&error);
                       }
                       gtk_widget_hide(g_about->window);
                     })),
                     FALSE, FALSE, 0);
  // Children packed at the end fill from the right edge inwards, so Continue, packed first, is
  // rightmost and Quit stands to its left.
  gtk_box_pack_end(GTK_BOX(row), Button("Continue", G_CALLBACK(+[](GtkButton*, gpointer) {
                     gtk_widget_hide(g_about->window);
                   })),
                   FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), Button("Quit", G_CALLBACK(+[](GtkButton*, gpointer) {
                     gtk_widget_hide(g_about->window);
                     SendEvent(kAboutQuit);
                   })),
                   FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 6);
  // Shows the contents but not the window itself, which stays hidden until the request handler has
  // filled and placed it.
  gtk_widget_show_all(box);
}

// Centres the window on the menu-bar screen.
void Centre() {
  GtkWindow* w = GTK_WINDOW(g_about->window);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  if (!gtk_widget_get_mapped(g_about->window)) {
    // Not yet shown: the size it will take. Unrealized, the wrapping disclaimer reports
    // a fraction of its height; its height is asked for the window's width.
    int minimum = 0;
    gtk_widget_realize(g_about->window);
    gtk_widget_get_preferred_width(g_about->window, &minimum, &width);
    gtk_widget_get_preferred_height_for_width(g_about->window, width, &minimum, &height);
  }
  RootRect area = MenuBarScreen();
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

const HelperRequests kRequests({
    {kAboutShow, "show the About window", [](const Descriptor& p, Respond answer) {
       if (!g_about) Make();
       About& a = *g_about;
       // The name is put into markup, so it has to be escaped: a plain "&" or "<" would make the
       // markup invalid. The version label below takes plain text and needs no escaping.
       gchar* name = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>",
                                             TextParam(p, about::kName, "Tovrin").c_str());
       gtk_label_set_markup(GTK_LABEL(a.app_field), name);
       g_free(name);
       // "Version", a blank, and the version.
       std::string version = "Version " + TextParam(p, about::kVersion);
       gtk_label_set_text(GTK_LABEL(a.version_field), version.c_str());
       a.documentation = TextParam(p, about::kDocumentation);
       // The setters emit "toggled" before they return, so raising the flag around these two calls
       // is enough to keep them from sending events.
       a.setting = true;
       gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a.show_menu), BoolParam(p, about::kShowMenu));
       gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a.check_updates), BoolParam(p, about::kCheckUpdates, true));
       a.setting = false;
       // Comes after the labels are set, because their text affects the natural size that Centre
       // measures.
       Centre();
       gtk_widget_grab_focus(a.show_menu);  // each showing starts at the first control
       // A window that is already mapped gets no new map-event from being presented, so a queued
       // answer could wait indefinitely. It is given at once instead.
       if (gtk_widget_get_mapped(a.window)) {
         gtk_window_present(GTK_WINDOW(a.window));
         answer(Reply::Result(std::nullopt));
         return;
       }
       // Queued before the window is presented, so that the map-event handler finds it.
       a.on_mapped.push_back(std::move(answer));
       gtk_window_present(GTK_WINDOW(a.window));
     }},
});

}  // namespace
}  // namespace tovrin::ui::helper
