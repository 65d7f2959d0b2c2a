#include "ui/status_item.h"

#include <glib.h>


#include "app/journal.h"
#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "scripting/text.h"
#include "ui/ui_link.h"
#include "ui/ui_protocol.h"

namespace tovrin::ui {
namespace {

Descriptor IdParams(int id) {
  Descriptor p = Descriptor::Record();
  p.Set(code::kDirect, Descriptor::Long(id));
  return p;
}

}  // namespace

const char* StatusImageName(StatusImage image) { return image == StatusImage::kRunning ? "running" : "idle"; }

StatusItems& StatusItems::Get() {
  static StatusItems* s = new StatusItems();  // lives as long as the process
  return *s;
}

StatusItems::StatusItems() {
  UiLink& link = UiLink::Get();
  link.OnEvent(kStatusMenuChosen, [this](const Descriptor& p) {
    const Descriptor* d = p.is_record() ? p.Find(code::kDirect) : nullptr;
    std::optional<Value> v = d ? Unpack(*d) : std::nullopt;
    if (!v || !v->is_number()) return;
    auto it = actions_.find(StatusMenuAction(int(v->number())));
    if (it != actions_.end() && it->second) it->second();
  });
  // A new helper shows no item: it is sent every one the model holds.
  link.OnStart([this] {
    for (const auto& [id, item] : items_) SendShow(id, item);
  });
  // Items wanted while no display was at hand (a daemon started by the service manager)
  // appear with the first request that brings one; a display that fails is tried again
  // after a while, not at every request.
  OnRequestWithDisplay([this](const RequestEnvironment& env) {
    if (items_.empty() || UiLink::Get().running()) return;
    gint64 now = g_get_monotonic_time();
    if (env.display == last_tried_display_ && now - last_tried_at_ < 10 * G_USEC_PER_SEC) return;
    last_tried_display_ = env.display;
    last_tried_at_ = now;
    UiLink::Get().Ensure(env);  // the start hooks send the items
  });
}

bool StatusItems::EnsureHelper() {
  UiLink& link = UiLink::Get();
  if (link.running()) return true;
  // At launch there is no request: the daemon's own desktop, when it has one.
  Status s = link.EnsureOnOwnDesktop();
  if (!s.ok()) {
    JournalLine("status item: not shown (" + ToUtf8(s.message) + ") — only its model exists");
    return false;
  }
  return true;  // the start hooks sent the items
}

void StatusItems::SendShow(int id, const Item& item) {
  Descriptor p = IdParams(id);
  p.Set(si::kImage, Descriptor::Text(FromUtf8(StatusImageName(item.image))));
  p.Set(si::kMenu, Descriptor::Boolean(item.menu));
  UiLink::Get().Send(kStatusItemShow, std::move(p), [this, id](Reply r) {
    if (r.is_error()) {
      JournalLine("status item: not shown (" + ToUtf8(r.error_message) + ") — only its model exists");
      return;
    }
    std::string how, why;
    if (r.result && r.result->is_record()) {
      if (const Descriptor* d = r.result->Find(si::kHow); d && IsTextType(d->type()))
        how = ToUtf8(DescriptorTextValue(*d));
      if (const Descriptor* d = r.result->Find(si::kWhy); d && IsTextType(d->type()))
        why = ToUtf8(DescriptorTextValue(*d));
    }
    if (how.empty()) how = "nothing";
    if (how != shown_as_ || !why.empty())
      JournalLine("status item " + std::to_string(id) + ": shown as " + how + (why.empty() ? "" : " (" + why + ")"));
    shown_as_ = how;
  }, 10000);
}

void StatusItems::ShowMenuItem() {
  if (menu_item_exists()) return;
  Item item{StatusImage::kIdle, true};
  menu_image_ = StatusImage::kIdle;
  items_[kMenuItem] = item;
  if (UiLink::Get().running()) {
    SendShow(kMenuItem, item);
  } else {
    EnsureHelper();
  }
}

void StatusItems::RemoveMenuItem() { Remove(kMenuItem); }

void StatusItems::SetImage(int id, StatusImage image) {
  if (id == kMenuItem) menu_image_ = image;
  auto it = items_.find(id);
  if (it == items_.end() || it->second.image == image) return;
  it->second.image = image;
  Descriptor p = IdParams(id);
  p.Set(si::kImage, Descriptor::Text(FromUtf8(StatusImageName(image))));
  UiLink::Get().Send(kStatusItemImage, std::move(p));
}

StatusImage StatusItems::image(int id) const {
  auto it = items_.find(id);
  if (it != items_.end()) return it->second.image;
  return id == kMenuItem ? menu_image_ : StatusImage::kIdle;
}

int StatusItems::AddTemporary(StatusImage image) {
  if (!EnsureHelper()) return 0;
  int id = next_id_++;
  Item item{image, false};
  items_[id] = item;
  SendShow(id, item);
  return id;
}

void StatusItems::Remove(int id) {
  if (items_.erase(id) == 0) return;
  UiLink::Get().Send(kStatusItemRemove, IdParams(id));
}

void StatusItems::OnMenuAction(StatusMenuAction action, std::function<void()> fn) {
  actions_[action] = std::move(fn);
}

}  // namespace tovrin::ui
