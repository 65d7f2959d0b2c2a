/*
 * Connects the About window, drawn by the desktop helper, to the application's state. Showing it
 * sends a record of current values over the UI link; the window's check boxes and quit button come
 * back as events that change settings or end the process. The handlers look up the Shell when they
 * run and do nothing when there is none.
 */
#include "app/shell/about.h"


#include "app/glib_host.h"
#include "app/journal.h"
#include "app/shell/launch.h"
#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "scripting/text.h"
#include "ui/about_window.h"
#include "ui/ui_link.h"
#include "ui/ui_protocol.h"

namespace tovrin::shell {
namespace {

// Anything other than a record whose direct parameter unpacks to a number counts as false, so an
// event without a usable value switches its option off.
bool BoolOf(const Descriptor& p) {
  const Descriptor* d = p.is_record() ? p.Find(code::kDirect) : nullptr;
  std::optional<Value> v = d ? Unpack(*d) : std::nullopt;
  return v && v->is_number() && v->truth();
}

}  // namespace

void InstallAboutWindow() {
  ui::UiLink& link = ui::UiLink::Get();
  // toggleMenu:: the icon check box sets statusMenuShowing, which saves and shows or
  // removes the item at once.
  link.OnEvent(ui::kAboutToggleMenu, [](const Descriptor& p) {
    if (Shell* s = Shell::Get()) s->SetStatusMenuShowing(BoolOf(p));
  });
  link.OnEvent(ui::kAboutToggleUpdates, [](const Descriptor& p) {
    if (Shell* s = Shell::Get()) s->settings().Set(key::kCheckForUpdates, Value::Boolean(BoolOf(p)));
  });
  link.OnEvent(ui::kAboutQuit, [](const Descriptor&) {
    if (Shell* s = Shell::Get()) s->host().Terminate();
  });
}

void ShowAboutPanel(std::function<void(bool)> done) {
  ui::UiLink& link = ui::UiLink::Get();
  // On this failure done runs before ShowAboutPanel returns; otherwise it is called from the reply
  // handler.
  Status s = link.EnsureOnOwnDesktop();
  if (!s.ok()) {
    JournalLine("About window: not shown (" + ToUtf8(s.message) + ")");
    if (done) done(false);
    return;
  }
  // Without a Shell the window gets fixed values: menu off, update check on, default documentation
  // address.
  Shell* shell = Shell::Get();
  Descriptor p = Descriptor::Record();
  p.Set(ui::about::kName, Descriptor::Text(u"Tovrin"));
  p.Set(ui::about::kVersion, Descriptor::Text(FromUtf8(TOVRIN_VERSION)));
  p.Set(ui::about::kShowMenu,
        Descriptor::Boolean(shell ? shell->host().delegate().status_menu_showing() : false));
  p.Set(ui::about::kCheckUpdates,
        Descriptor::Boolean(shell ? shell->settings().GetBool(key::kCheckForUpdates) : true));
  p.Set(ui::about::kDocumentation,
        Descriptor::Text(FromUtf8(shell ? shell->settings().GetText(key::kDocumentationURL)
                                        : std::string(kDefaultDocumentationURL))));
  link.Send(ui::kAboutShow, std::move(p), [done](Reply r) {
    if (r.is_error()) JournalLine("About window: not shown (" + ToUtf8(r.error_message) + ")");
    if (done) done(!r.is_error());
  }, 5000);
}

}  // namespace tovrin::shell
