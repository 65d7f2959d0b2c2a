// Dialogs of hosted scripts in the helper (dialogs.h): alerts, save and open panels, and
// plain windows, each application-modal or as a sheet (a dialog modal to its parent
// window only: the parent and its sheets share a window group of their own).
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/content_types.h"
#include "platform/packages.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "ui/dialogs.h"
#include "ui/helper_link.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>

namespace tovrin::ui::helper {
namespace {

// How long a show request waits for the window to map before ShowWindowWhenMapped answers it
// anyway, so a window that never gets mapped can't leave the requester hanging.
constexpr unsigned kMapWaitMs = 2000;
const char* const kSuppressionTitle = "Do not show this message again";

// One open alert or panel. ShowAlert or ShowPanel allocates it, g_dialogs finds it by id, and
// Finish deletes it. The GTK callbacks hold the raw pointer, so nothing may touch it after Finish.
struct Dialog {
  enum Kind { kAlert, kPanel } kind = kAlert;
  int id = 0;
  GtkWidget* window = nullptr;
  // Kept until the dialog ends; Finish moves it out and calls it once.
  Respond answer;
  // GLib source id, 0 when no timer runs. A timer callback zeroes it first, so that Finish doesn't
  // remove a source that is already ending.
  guint timer = 0;
  int wait_code = 0;
  // Alerts: the buttons in the alert's order (button 0 first) and the check box.
  std::vector<GtkWidget*> buttons;
  // Parallel to buttons; the response handler searches it for "Cancel".
  std::vector<std::string> titles;
  GtkWidget* check = nullptr;
  // Panels.
  bool save = false;
  // Read by the chooser's filter while the panel is open and by PanelReply when it ends.
  std::vector<std::string> types;
};

// A script's window, living from MakeWindow until Close. Hiding it or ending its sheet keeps the
// widget, so the same window can be shown again, plainly or as a sheet.
struct ScriptWindow {
  int id = 0;
  GtkWidget* window = nullptr;
  // The window's own group, holding a reference that Close drops. While the window is a sheet it
  // sits in its parent's group instead, and EndWindowSheet brings it back.
  GtkWindowGroup* group = nullptr;
  // Show requests not yet answered; the map event, the fallback timeout or Close empties the list.
  std::vector<Respond> on_mapped;
  // While it is shown as a sheet.
  bool sheet = false;
  Respond sheet_answer;
  guint timer = 0;
  int wait_code = 0;
};

std::map<int, Dialog*> g_dialogs;
std::map<int, ScriptWindow*> g_windows;

// The class name tests and window managers find the window by.
void SetClass(GtkWindow* w, const char* name, const char* cls) {
  // GTK marks the call below as deprecated; the macros silence that warning for this call alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(w, name, cls);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// A missing number reads as 0, which ParentOf takes to mean "no parent".
int IdOf(const Descriptor& p, FourCC key = dlg::kId) { return int(NumberParam(p, key, 0)); }

// A missing parameter or one that isn't a list gives an empty vector. Items that aren't text are
// skipped, so positions in the result count texts only.
std::vector<std::string> Texts(const Descriptor& p, FourCC key) {
  std::vector<std::string> out;
  const Descriptor* l = Param(p, key);
  if (!l || !l->is_list()) return out;
  for (const Descriptor& d : l->items()) {
    if (IsTextType(d.type())) out.push_back(ToUtf8(DescriptorTextValue(d)));
  }
  return out;
}

Descriptor Answer(int code) {
  Descriptor r = Descriptor::Record();
  r.Set(code::kDirect, Descriptor::Long(code));
  return r;
}

// The frames of some widgets on their window, for whoever looks at the window from
// outside (tests press them with real pointer clicks): x, y, width, height each.
void PublishFrames(GtkWidget* toplevel, const char* atom, const std::vector<GtkWidget*>& widgets) {
  // Before the widget is realized there is no X window to carry the property, so the call does
  // nothing.
  GdkWindow* gw = gtk_widget_get_window(toplevel);
  if (!gw) return;
  // Xlib reads format 32 property data as an array of C long, even where long has 64 bits, so the
  // element type must stay long. Two buttons give 8 values, four for each in the order of the
  // list.
  std::vector<long> frames;
  for (GtkWidget* w : widgets) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, toplevel, 0, 0, &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    frames.insert(frames.end(), {long(x), long(y), long(a.width), long(a.height)});
  }
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  // Replace mode overwrites the whole property, so a reader sees the latest layout and no
  // leftovers from an earlier one.
  XChangeProperty(dpy, GDK_WINDOW_XID(gw), XInternAtom(dpy, atom, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(frames.data()), int(frames.size()));
}

void PublishAlertFrames(Dialog* d) {
  PublishFrames(d->window, "_TOVRIN_BUTTONS", d->buttons);
  if (d->check) PublishFrames(d->window, "_TOVRIN_CHECKBOX", {d->check});
}

// Gives null both for no parent and for an id that isn't in g_windows. Alerts and panels then
// become application-modal, while ShowWindowSheet answers with an error.
GtkWindow* ParentOf(const Descriptor& p) {
  int parent = IdOf(p, dlg::kParent);
  if (!parent) return nullptr;
  auto it = g_windows.find(parent);
  return it == g_windows.end() ? nullptr : GTK_WINDOW(it->second->window);
}

// Sheets hang from the top edge of their parent, centred, with a thin frame of their own.
void PlaceSheet(GtkWidget* w, GdkRectangle*, gpointer) {
  // Runs on size-allocate because the sheet's size is needed to centre it. A parent at x 100 and
  // 400 wide with a sheet 300 wide puts the sheet at 100 + (400 - 300) / 2 = 150; its top is the
  // parent's own y.
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(w));
  // A script window keeps this handler after its sheet ends, when it has no parent. The mark
  // limits placing to once per showing, so later size changes don't pull back a sheet that has
  // moved.
  if (!parent || g_object_get_data(G_OBJECT(w), "tovrin-placed")) return;
  g_object_set_data(G_OBJECT(w), "tovrin-placed", GINT_TO_POINTER(1));
  int px = 0, py = 0, pw = 0, ph = 0, sw = 0, sh = 0;
  gtk_window_get_position(parent, &px, &py);
  gtk_window_get_size(parent, &pw, &ph);
  gtk_window_get_size(GTK_WINDOW(w), &sw, &sh);
  gtk_window_move(GTK_WINDOW(w), px + (pw - sw) / 2, py);
}

void StyleAsSheet(GtkWidget* w) {
  // The static initializer builds the provider on first use; later calls share it.
  static GtkCssProvider* css = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, "window.tovrin-sheet { border: 1px solid #8c8c8c; }", -1, nullptr);
    return p;
  }();
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(sc, "tovrin-sheet");
}

// A sheet is modal to its parent only, and shows the parent if it was hidden.
void AttachAsSheet(GtkWindow* w, GtkWindow* parent) {
  gtk_window_set_transient_for(w, parent);
  // GTK confines a modal grab to the window's group. Joining the parent's group is what makes the
  // sheet block its parent while script windows in other groups stay usable.
  if (GtkWindowGroup* g = gtk_window_get_group(parent)) gtk_window_group_add_window(g, w);
  gtk_window_set_modal(w, TRUE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_destroy_with_parent(w, TRUE);
  // Clears the mark PlaceSheet leaves, so a window shown as a sheet again is placed against its
  // current parent.
  g_object_set_data(G_OBJECT(w), "tovrin-placed", nullptr);
  if (!g_object_get_data(G_OBJECT(w), "tovrin-sheet")) {
    g_object_set_data(G_OBJECT(w), "tovrin-sheet", GINT_TO_POINTER(1));
    g_signal_connect(w, "size-allocate", G_CALLBACK(PlaceSheet), nullptr);
    StyleAsSheet(GTK_WIDGET(w));
  }
  if (!gtk_widget_get_visible(GTK_WIDGET(parent))) gtk_widget_show(GTK_WIDGET(parent));
}

void MakeAppModal(GtkWindow* w) {
  gtk_window_set_modal(w, TRUE);
  // There is no parent to stack it over, so this hint asks the window manager to keep it above
  // other windows.
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
}

// Ends a dialog: stops its timer, answers, and destroys the window.
void Finish(Dialog* d, Descriptor answer) {
  // The timer holds a pointer to d, so it must be gone before d is deleted. The callers build the
  // answer as an argument, which reads the check box or the chooser while the window still exists.
  if (d->timer) g_source_remove(d->timer);
  d->timer = 0;
  g_dialogs.erase(d->id);
  // Moved out because d is deleted before the call; the window pointer is saved for the same
  // reason.
  Respond respond = std::move(d->answer);
  GtkWidget* w = d->window;
  delete d;
  respond(Reply::Result(std::move(answer)));
  gtk_widget_destroy(w);
}

// Needs the dialog's widgets alive, so it must run before Finish destroys them. Without a check
// box the suppression state is false.
Descriptor AlertReply(Dialog* d, int code) {
  Descriptor r = Answer(code);
  r.Set(dlg::kSuppression,
        Descriptor::Boolean(d->check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->check))));
  return r;
}

std::string Lower(std::string s) {
  // The cast matters for UTF-8: tolower is undefined for negative values, which bytes above 127
  // have where char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionOf(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // No extension when there is no dot, when the last dot belongs to a folder, or when nothing
  // follows it: "/a.b/notes" and "notes." both give an empty string, while "x.tar.gz" gives "gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

// Whether an item is of one of the panel's types: an extension ("txt", ".txt", any
// case) or a type identifier (a MIME type or a well-known identifier).
bool OfTypes(const std::vector<std::string>& types, const char* filename, const char* mime) {
  // Both filename and mime may be null: a null filename rules out the extension match, and a null
  // mime is passed on as empty text. An empty type list matches nothing, so callers check for that
  // first.
  std::string ext = filename ? Lower(ExtensionOf(filename)) : "";
  for (std::string t : types) {
    if (!t.empty() && t[0] == '.') t.erase(0, 1);
    if (!ext.empty() && Lower(t) == ext) return true;
    // A slash or an inner dot marks an identifier: "text/plain" and "public.text" go to the
    // content type check, while "txt" can match by extension only.
    bool identifier = t.find('/') != std::string::npos || t.find('.') != std::string::npos;
    if (identifier && ContentTypeConformsTo(mime ? mime : "", filename && IsPackageAtPath(filename), t))
      return true;
  }
  return false;
}

gboolean AlertTimedOut(gpointer p) {
  auto* d = static_cast<Dialog*>(p);
  // Returning G_SOURCE_REMOVE already drops this source; zeroing the id stops Finish from removing
  // it a second time.
  d->timer = 0;
  Finish(d, AlertReply(d, d->wait_code));
  return G_SOURCE_REMOVE;
}

// Without a wait above 0 no timer starts and both outputs stay as they were. A wait of 0.3 seconds
// is raised to 1 second by TimerDelayMs. The owner of data must remove the timer before freeing
// it.
void StartTimer(const Descriptor& p, guint* timer, int* code, GSourceFunc fn, gpointer data) {
  double wait = NumberParam(p, dlg::kWait, 0);
  if (wait <= 0) return;
  *code = IdOf(p, dlg::kWaitCode);
  *timer = g_timeout_add(TimerDelayMs(wait), fn, data);
}

void ShowAlert(const Descriptor& p, Respond answer) {
  auto* d = new Dialog();
  d->kind = Dialog::kAlert;
  d->id = IdOf(p);
  d->answer = std::move(answer);
  d->titles = Texts(p, dlg::kButtons);
  // At least one button must exist: the focus call at the end uses buttons[0], and only a button
  // can end the alert by hand.
  if (d->titles.empty()) d->titles = {"OK"};
  GtkWindow* parent = ParentOf(p);
  std::string message = TextParam(p, dlg::kMessage);
  std::string info = TextParam(p, dlg::kInformative);
  // The script's text goes in as an argument to "%s", so a percent sign in it is shown and not
  // read as a format. The flags stay 0 because modality is set further down, depending on the
  // parent.
  GtkWidget* w = gtk_message_dialog_new(parent, GtkDialogFlags(0), GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                        message.c_str());
  d->window = w;
  if (!info.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(w), "%s", info.c_str());
  SetClass(GTK_WINDOW(w), "tovrin-alert", "Tovrin");
  gtk_window_set_title(GTK_WINDOW(w), "");
  // Added last to first: button 0 sits rightmost and is the default.
  d->buttons.resize(d->titles.size());
  // Counts an unsigned index down without wrapping below 0. Three titles are added as 2, 1, 0 with
  // the responses 1002, 1001 and 1000, which ButtonResult maps back to titles.
  for (size_t i = d->titles.size(); i-- > 0;) {
    d->buttons[i] = gtk_dialog_add_button(GTK_DIALOG(w), d->titles[i].c_str(), int(kResponseFirstButton + i));
    gtk_widget_set_can_default(d->buttons[i], TRUE);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(w), kResponseFirstButton);
  if (BoolParam(p, dlg::kSuppression)) {
    d->check = gtk_check_button_new_with_label(kSuppressionTitle);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(w));
    gtk_box_pack_start(GTK_BOX(area), d->check, FALSE, FALSE, 0);
    gtk_widget_show(d->check);
  }
  if (parent)
    AttachAsSheet(GTK_WINDOW(w), parent);
  else
    MakeAppModal(GTK_WINDOW(w));
  // Only a button ends an alert; the window manager's close and Escape press "Cancel"
  // when there is a button of that title.
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer p) {
                     auto* d = static_cast<Dialog*>(p);
                     // Button presses arrive as 1000 + n; closing the window or pressing Escape
                     // arrives as one of GTK's own negative responses.
                     if (response >= kResponseFirstButton) {
                       Finish(d, AlertReply(d, response));
                       return;
                     }
                     // With the titles "Delete" and "Cancel", Escape ends the alert with 1001, as
                     // if the second button were pressed. The match is exact, and with no such
                     // title the alert simply stays open.
                     for (size_t i = 0; i < d->titles.size(); ++i) {
                       if (d->titles[i] == "Cancel") {
                         Finish(d, AlertReply(d, int(kResponseFirstButton + i)));
                         return;
                       }
                     }
                   }),
                   d);
  g_signal_connect(w, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer p) {
                     PublishAlertFrames(static_cast<Dialog*>(p));
                   }),
                   d);
  // Published again here because an allocation can come before the X window exists, when
  // PublishFrames writes nothing.
  g_signal_connect(w, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     PublishAlertFrames(static_cast<Dialog*>(p));
                     return FALSE;
                   }),
                   d);
  // Registered before it is shown, so a close request or the timer finds a complete entry from the
  // start.
  g_dialogs[d->id] = d;
  StartTimer(p, &d->timer, &d->wait_code, AlertTimedOut, d);
  gtk_widget_show(w);
  // With the focus on button 0, the keyboard activates the default button at once and not the
  // check box.
  gtk_widget_grab_focus(d->buttons[0]);
  gtk_window_present(GTK_WINDOW(w));
}

// Must run while the chooser exists. A cancelled panel gives code 0 and an empty path list but
// still reports its folder, so the caller can learn where the user last was.
Descriptor PanelReply(Dialog* d, bool chosen) {
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d->window);
  Descriptor r = Answer(chosen ? kResponseOK : kResponseCancel);
  Descriptor paths = Descriptor::List();
  if (chosen) {
    // GTK hands over both the list and its strings; g_slist_free_full releases them after the
    // paths are copied.
    GSList* names = gtk_file_chooser_get_filenames(fc);
    for (GSList* n = names; n; n = n->next) {
      std::string path = static_cast<char*>(n->data);
      // A save panel gives the name the extension of its first type when it has none of them.
      if (d->save && !d->types.empty() && !OfTypes(d->types, path.c_str(), nullptr)) {
        // With the type "txt", "/tmp/a" becomes "/tmp/a.txt" and "/tmp/a.txt" stays as it is. A
        // first type that is an identifier, such as "public.text", names no extension, so nothing
        // is appended.
        std::string first = d->types.front();
        if (!first.empty() && first[0] == '.') first.erase(0, 1);
        if (!first.empty() && first.find('/') == std::string::npos && first.find('.') == std::string::npos)
          path += "." + first;
      }
      paths.Append(Descriptor::Text(FromUtf8(path)));
    }
    g_slist_free_full(names, g_free);
  }
  r.Set(dlg::kPaths, std::move(paths));
  // GTK may have no current folder to give; the answer then has no folder entry.
  if (gchar* folder = gtk_file_chooser_get_current_folder(fc)) {
    r.Set(dlg::kFolder, Descriptor::Text(FromUtf8(folder)));
    g_free(folder);
  }
  return r;
}

void ShowPanel(const Descriptor& p, Respond answer) {
  auto* d = new Dialog();
  d->kind = Dialog::kPanel;
  d->id = IdOf(p);
  d->answer = std::move(answer);
  d->save = BoolParam(p, dlg::kSave);
  d->types = Texts(p, dlg::kTypes);
  bool files = BoolParam(p, dlg::kFiles, true);
  GtkWindow* parent = ParentOf(p);
  // The save flag wins over the files flag, which only chooses between the two kinds of open
  // panel.
  GtkFileChooserAction action = d->save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : files ? GTK_FILE_CHOOSER_ACTION_OPEN
                                        : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  std::string title = TextParam(p, dlg::kTitle, d->save ? "Save" : "Open");
  GtkWidget* w = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                             d->save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  d->window = w;
  GtkFileChooser* fc = GTK_FILE_CHOOSER(w);
  SetClass(GTK_WINDOW(w), "tovrin-panel", "Tovrin");
  gtk_dialog_set_default_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(fc, TRUE);
  gtk_file_chooser_set_show_hidden(fc, FALSE);
  gtk_file_chooser_set_create_folders(fc, d->save);
  if (d->save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // GTK doesn't allow multiple selection in a save chooser, so the option is passed on for open
  // panels only.
  if (!d->save) gtk_file_chooser_set_select_multiple(fc, BoolParam(p, dlg::kMultiple));
  std::string folder = TextParam(p, dlg::kFolder);
  // A path that is missing or isn't a folder is ignored, and the chooser starts where it would by
  // default.
  if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(fc, folder.c_str());
  if (d->save) gtk_file_chooser_set_current_name(fc, TextParam(p, dlg::kName, "Untitled").c_str());
  // Folder choosers get no filter, since the types describe files.
  if (!d->types.empty() && action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    GtkFileFilter* filter = gtk_file_filter_new();
    // The flags tell GTK which fields the callback needs filled in. The callback borrows d and
    // there is no destroy notifier, because Finish frees it.
    gtk_file_filter_add_custom(filter, GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_MIME_TYPE),
                               +[](const GtkFileFilterInfo* info, gpointer p) -> gboolean {
                                 auto* d = static_cast<Dialog*>(p);
                                 return OfTypes(d->types, info->filename, info->mime_type);
                               },
                               d, nullptr);
    gtk_file_chooser_set_filter(fc, filter);
  }
  if (const Descriptor* m = Param(p, dlg::kMessage); m && IsTextType(m->type())) {
    GtkWidget* label = gtk_label_new(ToUtf8(DescriptorTextValue(*m)).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, 8);
    gtk_widget_set_margin_bottom(label, 4);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(w));
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    // Packing puts the label after the chooser; moving it to position 0 shows the message above
    // the file list.
    gtk_box_reorder_child(GTK_BOX(area), label, 0);
    gtk_widget_show(label);
  }
  if (parent)
    AttachAsSheet(GTK_WINDOW(w), parent);
  else
    MakeAppModal(GTK_WINDOW(w));
  gtk_window_set_default_size(GTK_WINDOW(w), 720, 480);
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_signal_connect(w, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer p) {
                     auto* d = static_cast<Dialog*>(p);
                     // Anything but the accept button, including Escape and the window manager's
                     // close, counts as a cancel.
                     Finish(d, PanelReply(d, response == GTK_RESPONSE_ACCEPT));
                   }),
                   d);
  g_dialogs[d->id] = d;
  gtk_widget_show(w);
  gtk_window_present(GTK_WINDOW(w));
}

// ---- script windows

void EndWindowSheet(ScriptWindow* sw, int code) {
  // Makes the call harmless on a window that isn't a sheet, so hiding, closing and re-showing can
  // all call it without checking first.
  if (!sw->sheet) return;
  sw->sheet = false;
  if (sw->timer) g_source_remove(sw->timer);
  sw->timer = 0;
  gtk_widget_hide(sw->window);
  gtk_window_set_modal(GTK_WINDOW(sw->window), FALSE);
  gtk_window_set_transient_for(GTK_WINDOW(sw->window), nullptr);
  gtk_style_context_remove_class(gtk_widget_get_style_context(sw->window), "tovrin-sheet");
  // Undoes the group change made by AttachAsSheet, so the window no longer shares modal grabs with
  // its former parent.
  gtk_window_group_add_window(sw->group, GTK_WINDOW(sw->window));
  // Taken out and cleared before it is called, so the sheet's state is already settled if the
  // answer leads back to this window.
  Respond respond = std::move(sw->sheet_answer);
  sw->sheet_answer = {};
  if (respond) respond(Reply::Result(Answer(code)));
}

void AnswerMapped(ScriptWindow* sw) {
  // The list is emptied before the answers go out. When both the map event and the timeout arrive,
  // the second finds nothing left, so each request is answered once.
  auto waiting = std::move(sw->on_mapped);
  sw->on_mapped.clear();
  for (auto& r : waiting) r(Reply::Result(std::nullopt));
}

void MakeWindow(const Descriptor& p, Respond answer) {
  int id = IdOf(p);
  // Making an existing id again succeeds and changes nothing; the title and size sent with it are
  // ignored.
  if (g_windows.count(id)) {
    answer(Reply::Result(std::nullopt));
    return;
  }
  auto* sw = new ScriptWindow();
  sw->id = id;
  sw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(sw->window);
  sw->group = gtk_window_group_new();
  gtk_window_group_add_window(sw->group, win);
  gtk_window_set_title(win, TextParam(p, dlg::kTitle).c_str());
  // Missing sizes become 400 by 300, and zero or negative ones become 1: GTK would take -1 as "no
  // default size".
  int width = std::max(1, int(NumberParam(p, dlg::kWidth, 400)));
  int height = std::max(1, int(NumberParam(p, dlg::kHeight, 300)));
  gtk_window_set_default_size(win, width, height);
  SetClass(win, "tovrin-window", "Tovrin");
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // Closing a script's window orders it out; a sheet ends only by the script or its timer.
  g_signal_connect(sw->window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                     auto* sw = static_cast<ScriptWindow*>(p);
                     if (!sw->sheet) gtk_widget_hide(w);
                     // TRUE stops GTK from destroying the window, which the script may still show
                     // again by its id.
                     return TRUE;
                   }),
                   sw);
  g_signal_connect(sw->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     AnswerMapped(static_cast<ScriptWindow*>(p));
                     return FALSE;
                   }),
                   sw);
  gtk_widget_realize(sw->window);
  g_windows[id] = sw;
  answer(Reply::Result(std::nullopt));
}

// When the id is unknown this sends the error itself, so a caller that gets null must return
// without answering. The answer is only borrowed, leaving the caller free to move it afterwards.
ScriptWindow* WindowOf(const Descriptor& p, const Respond& answer) {
  auto it = g_windows.find(IdOf(p));
  if (it != g_windows.end()) return it->second;
  answer(Reply::Error(-1728, u"No such window."));
  return nullptr;
}

void ShowWindowWhenMapped(ScriptWindow* sw, Respond answer) {
  // A window already on screen gets no new map event, so it is raised and answered at once.
  if (gtk_widget_get_mapped(sw->window)) {
    gtk_window_present(GTK_WINDOW(sw->window));
    answer(Reply::Result(std::nullopt));
    return;
  }
  // Queued before the window is shown, so the map event can't come before the request is in the
  // list.
  sw->on_mapped.push_back(std::move(answer));
  g_timeout_add(kMapWaitMs, [](gpointer p) -> gboolean {
    // The timeout carries the id and not the pointer, because the window may be closed and freed
    // before it fires; it then finds no entry and does nothing.
    int id = GPOINTER_TO_INT(p);
    if (auto it = g_windows.find(id); it != g_windows.end()) AnswerMapped(it->second);
    return G_SOURCE_REMOVE;
  }, GINT_TO_POINTER(sw->id));
  gtk_widget_show(sw->window);
  gtk_window_present(GTK_WINDOW(sw->window));
}

void ShowWindowSheet(const Descriptor& p, Respond answer) {
  ScriptWindow* sw = WindowOf(p, answer);
  if (!sw) return;
  GtkWindow* parent = ParentOf(p);
  // A window can't be a sheet on itself, so that case gets the same error as an unknown parent.
  if (!parent || parent == GTK_WINDOW(sw->window)) {
    answer(Reply::Error(-1728, u"No such parent window."));
    return;
  }
  // Ends a sheet still showing with code 0, which answers its request before sheet_answer is
  // overwritten with the new one.
  EndWindowSheet(sw, kResponseCancel);
  // A window shown plainly is taken off screen first, so that it is mapped afresh with its parent
  // and dialog hint in place.
  gtk_widget_hide(sw->window);
  AttachAsSheet(GTK_WINDOW(sw->window), parent);
  sw->sheet = true;
  sw->sheet_answer = std::move(answer);
  StartTimer(p, &sw->timer, &sw->wait_code,
             [](gpointer p) -> gboolean {
               auto* sw = static_cast<ScriptWindow*>(p);
               // As in AlertTimedOut, the id is cleared because this source ends by its return
               // value, not by g_source_remove.
               sw->timer = 0;
               EndWindowSheet(sw, sw->wait_code);
               return G_SOURCE_REMOVE;
             },
             sw);
  gtk_widget_show(sw->window);
  gtk_window_present(GTK_WINDOW(sw->window));
}

// Looks the id up among dialogs and then windows; an unknown id still succeeds, so closing
// something that has already ended does no harm.
void Close(const Descriptor& p, Respond answer) {
  int id = IdOf(p);
  if (auto it = g_dialogs.find(id); it != g_dialogs.end()) {
    Dialog* d = it->second;
    // The waiting dialog request is answered first, an alert with -1001 and a panel as cancelled,
    // and then the close request itself.
    Finish(d, d->kind == Dialog::kAlert ? AlertReply(d, kResponseAborted) : PanelReply(d, false));
  }
  if (auto it = g_windows.find(id); it != g_windows.end()) {
    ScriptWindow* sw = it->second;
    // The sheet request and any pending show requests are answered before the window goes, so none
    // is left waiting on a deleted record.
    EndWindowSheet(sw, kResponseCancel);
    AnswerMapped(sw);
    g_windows.erase(it);
    gtk_widget_destroy(sw->window);
    g_object_unref(sw->group);
    // Deleted after the widget is destroyed, because the window's signal handlers hold this
    // pointer.
    delete sw;
  }
  answer(Reply::Result(std::nullopt));
}

// Each handler owns its answer and must use it once. Alerts, panels and sheets keep it until they
// end, showing a window keeps it until the window maps, and the others answer before returning.
const HelperRequests kRequests({
    {kDialogAlert, "show an alert", ShowAlert},
    {kDialogPanel, "show a file panel", ShowPanel},
    {kDialogClose, "close a dialog or window", Close},
    {kWindowMake, "make a window", MakeWindow},
    {kWindowShow, "order a window front", [](const Descriptor& p, Respond answer) {
       // The window is looked up before the answer is moved, so WindowOf can still send its error
       // through it.
       if (ScriptWindow* sw = WindowOf(p, answer)) ShowWindowWhenMapped(sw, std::move(answer));
     }},
    {kWindowHide, "order a window out", [](const Descriptor& p, Respond answer) {
       ScriptWindow* sw = WindowOf(p, answer);
       if (!sw) return;
       // Hiding a window that is a sheet ends the sheet with code 0 first, so the request that
       // showed it gets its answer.
       EndWindowSheet(sw, kResponseCancel);
       gtk_widget_hide(sw->window);
       answer(Reply::Result(std::nullopt));
     }},
    {kWindowSheet, "show a window as a sheet", ShowWindowSheet},
    {kWindowEndSheet, "end a window's sheet", [](const Descriptor& p, Respond answer) {
       ScriptWindow* sw = WindowOf(p, answer);
       if (!sw) return;
       // Does nothing for a window that isn't a sheet, and the request still succeeds.
       EndWindowSheet(sw, kResponseCancel);
       answer(Reply::Result(std::nullopt));
     }},
});

}  // namespace
}  // namespace tovrin::ui::helper
