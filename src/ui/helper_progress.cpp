// The progress window in the helper: a GTK utility window kept above others that never
// takes the focus, drawn from the daemon's model (progress_window.h). 475 × 175 pixels,
// with a 76-pixel band at the bottom for the second bar and detail line; the stop button
// is at least 90 wide and widens around its centre for a long title.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripting/pack.h"
#include "scripting/text.h"
#include "ui/helper_link.h"
#include "ui/progress_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>

namespace tovrin::ui::helper {
namespace {

constexpr int kWidth = 475, kHeight = 175, kBand = 76;
constexpr int kMargin = 20, kInner = kWidth - 2 * kMargin;
constexpr int kStopMinWidth = 90, kStopHeight = 32, kStopTop = 125;
constexpr double kStopCentre = 237;  // the button sits centred at the bottom: room to widen
constexpr unsigned kMapWaitMs = 2000;

struct Window {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* detail_two = nullptr;
  GtkWidget* bar_two = nullptr;
  GtkWidget* stop = nullptr;
  double stop_x = kStopCentre - kStopMinWidth / 2.0;
  int stop_width = kStopMinWidth;
  std::string stop_title;
  bool two_visible = false;
  bool indeterminate = false, indeterminate_two = false;
  guint pulse_timer = 0;
  // Requests waiting for the window to be mapped or unmapped, each with its own deadline.
  struct Waiter {
    guint timer;
    Respond answer;
  };
  std::vector<Waiter> on_mapped, on_unmapped;
  // Latency: the oldest model not yet on screen (µs, the daemon's send time).
  int64_t unpainted_since = 0;
  FILE* latency_log = nullptr;
};

Window* g_win = nullptr;

// The width a title takes in the system font at 13 pt, laid out 370 wide.
int MeasureTitle(const std::string& title) {
  PangoLayout* layout = gtk_widget_create_pango_layout(g_win->stop, title.c_str());
  gchar* font_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &font_name, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(font_name ? font_name : "Sans");
  g_free(font_name);
  pango_font_description_set_size(font, 13 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, 370 * PANGO_SCALE);
  pango_layout_set_height(layout, 1000 * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return logical.width;
}

// The stop button's frame on the window, for tests: _TOVRIN_STOP_BUTTON = x, y, w, h.
void PublishStopFrame() {
  GdkWindow* gw = gtk_widget_get_window(g_win->window);
  if (!gw) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  long frame[4] = {std::lround(g_win->stop_x), kStopTop, g_win->stop_width, kStopHeight};
  Atom prop = XInternAtom(dpy, "_TOVRIN_STOP_BUTTON", False);
  XChangeProperty(dpy, GDK_WINDOW_XID(gw), prop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(frame), 4);
}

// Whether anything changed.
bool SetStopTitle(const std::string& title) {
  if (title == g_win->stop_title) return false;
  int measured = MeasureTitle(title);
  int width = measured > kStopMinWidth ? measured + 50 : kStopMinWidth;
  // Keep the centre where it was.
  g_win->stop_x += (g_win->stop_width - width) / 2.0;
  g_win->stop_width = width;
  g_win->stop_title = title;
  gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(g_win->stop))), title.c_str());
  gtk_widget_set_size_request(g_win->stop, width, kStopHeight);
  gtk_fixed_move(GTK_FIXED(g_win->fixed), g_win->stop, int(std::lround(g_win->stop_x)), kStopTop);
  gtk_widget_queue_draw(g_win->stop);
  PublishStopFrame();
  return true;
}

// Whether anything changed. A window on screen gets its new size at once, not at the next
// frame: whoever set it may look at the window as soon as the change is answered.
bool SetTwoVisible(bool on) {
  if (on == g_win->two_visible) return false;
  g_win->two_visible = on;
  int h = kHeight + (on ? kBand : 0);
  // The top edge stays; the window grows or shrinks at its bottom.
  if (!on) {
    gtk_widget_hide(g_win->bar_two);
    gtk_widget_hide(g_win->detail_two);
  }
  gtk_widget_set_size_request(g_win->fixed, kWidth, h);
  gtk_window_resize(GTK_WINDOW(g_win->window), kWidth, h);
  // (GTK would wait for the answer to an earlier resize first.)
  if (gtk_widget_get_mapped(g_win->window)) gdk_window_resize(gtk_widget_get_window(g_win->window), kWidth, h);
  if (on) {
    gtk_widget_show(g_win->bar_two);
    gtk_widget_show(g_win->detail_two);
  }
  return true;
}

gboolean Pulse(gpointer) {
  if (g_win->indeterminate) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(g_win->bar));
  if (g_win->indeterminate_two) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(g_win->bar_two));
  return G_SOURCE_CONTINUE;
}

// Indeterminate bars move on a timer of the helper's own, so they keep moving whatever
// the daemon is doing; the timer runs only while the window shows.
void UpdatePulse() {
  bool want = gtk_widget_get_visible(g_win->window) && (g_win->indeterminate || g_win->indeterminate_two);
  if (want && !g_win->pulse_timer) g_win->pulse_timer = g_timeout_add(100, Pulse, nullptr);
  if (!want && g_win->pulse_timer) {
    g_source_remove(g_win->pulse_timer);
    g_win->pulse_timer = 0;
  }
}

void SetFraction(GtkWidget* bar, bool indeterminate, double min, double max, double current) {
  if (indeterminate) return;
  double f = max > min ? (current - min) / (max - min) : 0;
  if (!(f >= 0)) f = 0;
  if (f > 1) f = 1;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), f);
}

// A label that never asks for more than the width it is given: a long text is cut with
// an ellipsis, and the window keeps its width.
void Confine(GtkWidget* l) {
  gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
}

GtkWidget* Label(int x, int y) {
  GtkWidget* l = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  Confine(l);
  gtk_widget_set_size_request(l, kInner, -1);
  gtk_fixed_put(GTK_FIXED(g_win->fixed), l, x, y);
  return l;
}

GtkWidget* Bar(int x, int y) {
  GtkWidget* b = gtk_progress_bar_new();
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(b), 0.05);
  gtk_widget_set_size_request(b, kInner, 14);
  gtk_fixed_put(GTK_FIXED(g_win->fixed), b, x, y);
  return b;
}

// Answers every request waiting in `list` (the window got where they wanted it).
void AnswerAll(std::vector<Window::Waiter>* list) {
  auto waiting = std::move(*list);
  list->clear();
  for (auto& w : waiting) {
    g_source_remove(w.timer);
    w.answer(Reply::Result(std::nullopt));
  }
}

// Puts `answer` in `list`, answered at the map or unmap, or after kMapWaitMs whatever
// happened; a later request keeps a deadline of its own.
void AnswerLater(std::vector<Window::Waiter>* list, Respond answer) {
  struct Deadline {
    std::vector<Window::Waiter>* list;
    guint timer;
  };
  auto* d = new Deadline{list, 0};
  d->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kMapWaitMs,
      [](gpointer p) -> gboolean {
        auto* dl = static_cast<Deadline*>(p);
        for (auto it = dl->list->begin(); it != dl->list->end(); ++it)
          if (it->timer == dl->timer) {
            Respond r = std::move(it->answer);
            dl->list->erase(it);
            r(Reply::Result(std::nullopt));
            break;
          }
        return G_SOURCE_REMOVE;
      },
      d, [](gpointer p) { delete static_cast<Deadline*>(p); });
  list->push_back(Window::Waiter{d->timer, std::move(answer)});
}

gboolean OnAfterPaint(GdkFrameClock*, gpointer) {
  if (g_win->unpainted_since) {
    int64_t latency = NowMicros() - g_win->unpainted_since;
    if (g_win->latency_log) std::fprintf(g_win->latency_log, "%lld\n", (long long)latency);
    g_win->unpainted_since = 0;
  }
  return FALSE;
}

void Make() {
  g_win = new Window();
  if (const char* log = std::getenv("TOVRIN_UI_LATENCY_LOG"); log && *log) {
    g_win->latency_log = std::fopen(log, "a");
    if (g_win->latency_log) setvbuf(g_win->latency_log, nullptr, _IOLBF, 0);
  }
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_win->window = w;
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(win, TRUE);
  gtk_window_set_accept_focus(win, FALSE);
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_deletable(win, FALSE);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_wmclass(win, "tovrin-progress", "Tovrin");
  gtk_window_move(win, 100, 100);
  // Only a script hides the window.
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_win->fixed = gtk_fixed_new();
  gtk_widget_set_size_request(g_win->fixed, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(w), g_win->fixed);
  g_win->message = Label(kMargin, 16);
  g_win->bar = Bar(kMargin, 48);
  g_win->detail = Label(kMargin, 72);
  // The button's own label, kept: gtk_button_set_label would replace it with one that
  // asks for the whole title's width.
  g_win->stop = gtk_button_new();
  GtkWidget* stop_label = gtk_label_new("");
  Confine(stop_label);
  gtk_container_add(GTK_CONTAINER(g_win->stop), stop_label);
  gtk_widget_set_can_focus(g_win->stop, FALSE);
  gtk_widget_set_size_request(g_win->stop, kStopMinWidth, kStopHeight);
  gtk_fixed_put(GTK_FIXED(g_win->fixed), g_win->stop, int(std::lround(g_win->stop_x)), kStopTop);
  g_signal_connect(g_win->stop, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { SendEvent(kStopPressed); }),
                   nullptr);
  g_win->detail_two = Label(kMargin, kHeight + 6);
  g_win->bar_two = Bar(kMargin, kHeight + 32);
  gtk_widget_show_all(g_win->fixed);
  gtk_widget_hide(g_win->detail_two);
  gtk_widget_hide(g_win->bar_two);
  gtk_widget_hide(g_win->stop);
  gtk_window_resize(win, kWidth, kHeight);
  gtk_widget_realize(w);
  g_signal_connect(w, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     AnswerAll(&g_win->on_mapped);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(w, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     AnswerAll(&g_win->on_unmapped);
                     return FALSE;
                   }),
                   nullptr);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
  if (clock) g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), nullptr);
  g_win->stop_title.clear();
  SetStopTitle("Stop");
}

std::string Str(const Descriptor& p, FourCC k) { return TextParam(p, k); }

void ApplyState(const Descriptor& p) {
  if (!g_win) Make();
  gtk_window_set_title(GTK_WINDOW(g_win->window), Str(p, prog::kTitle).c_str());
  gtk_label_set_text(GTK_LABEL(g_win->message), Str(p, prog::kMessage).c_str());
  gtk_label_set_text(GTK_LABEL(g_win->detail), Str(p, prog::kDetail).c_str());
  gtk_label_set_text(GTK_LABEL(g_win->detail_two), Str(p, prog::kDetailTwo).c_str());
  bool layout = SetStopTitle(Str(p, prog::kStopTitle));
  gtk_widget_set_visible(g_win->stop, BoolParam(p, prog::kStopShowing));
  g_win->indeterminate = BoolParam(p, prog::kIndeterminate);
  g_win->indeterminate_two = BoolParam(p, prog::kIndeterminateTwo);
  SetFraction(g_win->bar, g_win->indeterminate, NumberParam(p, prog::kMin), NumberParam(p, prog::kMax, 100),
              NumberParam(p, prog::kCurrent));
  SetFraction(g_win->bar_two, g_win->indeterminate_two, NumberParam(p, prog::kMinTwo),
              NumberParam(p, prog::kMaxTwo, 100), NumberParam(p, prog::kCurrentTwo));
  layout = SetTwoVisible(BoolParam(p, prog::kTwoVisible)) || layout;
  UpdatePulse();
  // A new size or stop-button frame reaches the X server before the state is answered.
  if (layout) gdk_display_sync(gtk_widget_get_display(g_win->window));
  // Redrawn at the next frame; the latency runs from the oldest model not yet painted.
  gtk_widget_queue_draw(g_win->window);
  const Descriptor* stamp = Param(p, prog::kStamp);
  int64_t sent = stamp ? stamp->ScalarAs<int64_t>().value_or(0) : 0;
  if (sent && !g_win->unpainted_since && gtk_widget_get_mapped(g_win->window)) g_win->unpainted_since = sent;
}

// Centres the window on the menu-bar screen.
void Centre() {
  RootRect r = MenuBarScreen();
  int h = kHeight + (g_win->two_visible ? kBand : 0);
  gtk_window_move(GTK_WINDOW(g_win->window), r.x + (r.width - kWidth) / 2, r.y + (r.height - h) / 2);
}

const HelperRequests kRequests({
    {kProgressState, "progress window state", [](const Descriptor& p, Respond answer) {
       ApplyState(p);
       answer(Reply::Result(std::nullopt));
     }, /*latest_only=*/true},
    {kProgressShow, "show the progress window", [](const Descriptor&, Respond answer) {
       if (!g_win) Make();
       Centre();
       if (gtk_widget_get_mapped(g_win->window)) {
         gtk_window_present(GTK_WINDOW(g_win->window));
         answer(Reply::Result(std::nullopt));
       } else {
         AnswerLater(&g_win->on_mapped, std::move(answer));
         gtk_widget_show(g_win->window);
         PublishStopFrame();
       }
       UpdatePulse();
     }},
    {kProgressHide, "hide the progress window", [](const Descriptor&, Respond answer) {
       if (!g_win || !gtk_widget_get_mapped(g_win->window)) {
         if (g_win) gtk_widget_hide(g_win->window);
         answer(Reply::Result(std::nullopt));
       } else {
         AnswerLater(&g_win->on_unmapped, std::move(answer));
         gtk_widget_hide(g_win->window);
       }
       if (g_win) UpdatePulse();
     }},
});

}  // namespace
}  // namespace tovrin::ui::helper
