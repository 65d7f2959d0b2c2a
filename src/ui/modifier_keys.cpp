#include "ui/modifier_keys.h"

#include <glib.h>


#include "scripting/pack.h"
#include "ui/status_item.h"
#include "ui/ui_link.h"

namespace tovrin::ui {

uint32_t KeyBitForWait(FourCC key) {
  switch (key) {
    case kKeyShift: return mod::kShift;
    case kKeyOption: return mod::kOption;
    case kKeyCommand: return mod::kCommand;
    case kKeyControl: return mod::kControl;
    case kKeyCapsLock: return mod::kCapsLock;
    default: return 0;
  }
}

uint32_t KeyFlagForClick(FourCC key) {
  switch (key) {
    case kKeyShift:
    case kKeyCapsLock: return mod::kShift;
    case kKeyOption: return mod::kOption;
    case kKeyCommand: return mod::kCommand;
    case kKeyControl: return mod::kControl;
    default: return 0;
  }
}

namespace {

struct Reading {
  bool valid = false;  // until the main loop goes round once more
  int64_t taken = 0;   // µs, monotonic
  uint32_t bits = 0;
};

Reading& Cached() {
  static Reading r;
  return r;
}

}  // namespace

Status CurrentModifiers(uint32_t* bits) {
  Reading& c = Cached();
  // Requests that arrived together (a batch read from a socket at once, or the six
  // properties of one read) are answered from one reading: they came at the same moment.
  // (The time bound covers loops that answer several requests in one turn.)
  int64_t now = g_get_monotonic_time();
  if (c.valid && now - c.taken < 2000) {
    *bits = c.bits;
    return Status::Ok();
  }
  Reply r = UiLink::Get().Call(kModifiers, Descriptor::Record());
  if (r.is_error()) return Status::Error(r.error_number, r.error_message);
  std::optional<Value> v = r.result ? Unpack(*r.result) : std::nullopt;
  c.bits = v && v->is_number() ? uint32_t(int64_t(v->number())) : 0;
  c.valid = true;
  c.taken = now;
  GSource* turn = g_idle_source_new();
  g_source_set_priority(turn, G_PRIORITY_HIGH);
  g_source_set_callback(turn, [](gpointer) -> gboolean {
    Cached().valid = false;
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
  g_source_attach(turn, g_main_context_get_thread_default());
  g_source_unref(turn);
  *bits = c.bits;
  return Status::Ok();
}

std::optional<FourCC> CodeOf(const Value& v) {
  if (v.is_descriptor()) {
    const Descriptor& d = v.descriptor();
    if ((d.type() == code::kEnum || d.type() == code::kType) && d.data().size() == 4) return d.CodeValue();
    return std::nullopt;
  }
  if (v.is_integer()) return FourCC(uint32_t(v.integer().value));
  return std::nullopt;
}

namespace {

// The application's status items (status_item.h).
class StatusItemsFlasher : public StatusFlasher {
 public:
  bool MenuShowing() override { return StatusItems::Get().menu_item_exists(); }
  bool ShowsRunning(int id) override { return StatusItems::Get().image(id) == StatusImage::kRunning; }
  void SetImage(int id, bool running) override {
    StatusItems::Get().SetImage(id, running ? StatusImage::kRunning : StatusImage::kIdle);
  }
  int AddTemporary(bool running) override {
    return StatusItems::Get().AddTemporary(running ? StatusImage::kRunning : StatusImage::kIdle);
  }
  void Remove(int id) override { StatusItems::Get().Remove(id); }
};

StatusFlasher*& Override() {
  static StatusFlasher* f = nullptr;
  return f;
}

}  // namespace

StatusFlasher& Flasher() {
  if (Override()) return *Override();
  static StatusItemsFlasher* real = new StatusItemsFlasher();
  return *real;
}

void SetFlasherForTesting(StatusFlasher* f) { Override() = f; }

}  // namespace tovrin::ui
