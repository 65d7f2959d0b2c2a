// tovrin-ui: the desktop helper of tovrind. Every X11 and GTK call of the application
// happens here, so that a missing display or a vanished X server never takes the daemon
// down. It reads requests from descriptor 3 (a socket pair end the daemon hands over),
// answers them and sends events; when the daemon goes away, it ends.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/wire.h"
#include "ui/helper_link.h"
#include "ui/ui_protocol.h"

// X11 defines Status (and more) as macros: its headers come after ours.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

namespace tovrin::ui::helper {
namespace {

std::map<FourCC, RequestRow>& Rows() {
  static std::map<FourCC, RequestRow> rows;
  return rows;
}

wire::FrameReader g_reader(64u << 20);

void WriteAll(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(kHelperFd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      std::_Exit(0);  // the daemon is gone
    }
  }
}

void HandleEvent(uint64_t tx, Event ev) {
  Respond answer = [tx](Reply r) {
    if (tx) WriteAll(wire::EncodeReply(tx, r));
  };
  if (ev.event_class != kRequestClass) {
    answer(Reply::Error(-1708, u"The desktop helper takes only its own requests."));
    return;
  }
  auto it = Rows().find(ev.event_id);
  if (it == Rows().end()) {
    answer(Reply::Error(-1708, u"The desktop helper doesn’t understand the “" +
                                   FromUtf8(FourCCToUtf8(ev.event_id)) + u"” request."));
    return;
  }
  it->second.fn(ev.params, std::move(answer));
}

bool LatestOnly(uint64_t tx, const Event& ev) {
  if (tx != 0 || ev.event_class != kRequestClass) return false;
  auto it = Rows().find(ev.event_id);
  return it != Rows().end() && it->second.latest_only;
}

constexpr FourCC kSendTime = FourCCOf("stmp");

gboolean OnReadable(gint fd, GIOCondition, gpointer) {
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) std::_Exit(0);  // the daemon closed its end
  g_reader.Feed(buf, size_t(n));
  std::string payload;
  int r;
  // A latest-only update waits here until another kind of message comes or the batch ends.
  std::optional<Event> held;
  std::optional<Descriptor> first_stamp;
  auto flush = [&] {
    if (!held) return;
    if (first_stamp && held->params.is_record()) held->params.Set(kSendTime, std::move(*first_stamp));
    HandleEvent(0, std::move(*held));
    held.reset();
    first_stamp.reset();
  };
  while ((r = g_reader.Next(&payload)) == 1) {
    std::string error;
    std::optional<wire::Message> m = wire::DecodePayload(payload, &error);
    if (!m || m->kind != wire::Kind::kEvent) continue;
    if (LatestOnly(m->transaction, m->event)) {
      if (held && held->event_id != m->event.event_id) flush();
      if (!held && m->event.params.is_record())
        if (const Descriptor* s = m->event.params.Find(kSendTime)) first_stamp = *s;
      held = std::move(m->event);
      continue;
    }
    flush();
    HandleEvent(m->transaction, std::move(m->event));
  }
  flush();
  if (r < 0) std::_Exit(1);
  return G_SOURCE_CONTINUE;
}

const HelperRequests kCommon({
    {kPing, "ping", [](const Descriptor&, Respond answer) {
       answer(Reply::Result(Descriptor::Long(int32_t(::getpid()))));
     }},
});

}  // namespace

HelperRequests::HelperRequests(std::initializer_list<RequestRow> rows) {
  for (const RequestRow& r : rows) Rows()[r.kind] = r;
}

void SendEvent(FourCC kind, Descriptor params) {
  Event ev;
  ev.event_class = kEventClass;
  ev.event_id = kind;
  ev.params = std::move(params);
  WriteAll(wire::EncodeEvent(0, ev));
}

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

int64_t NowMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

const Descriptor* Param(const Descriptor& params, FourCC key) {
  return params.is_record() ? params.Find(key) : nullptr;
}

std::string TextParam(const Descriptor& params, FourCC key, std::string fallback) {
  const Descriptor* d = Param(params, key);
  if (!d || !IsTextType(d->type())) return fallback;
  return ToUtf8(DescriptorTextValue(*d));
}

double NumberParam(const Descriptor& params, FourCC key, double fallback) {
  const Descriptor* d = Param(params, key);
  if (!d) return fallback;
  std::optional<Value> v = Unpack(*d);
  return v && v->is_number() ? v->number() : fallback;
}

bool BoolParam(const Descriptor& params, FourCC key, bool fallback) {
  const Descriptor* d = Param(params, key);
  if (!d) return fallback;
  std::optional<Value> v = Unpack(*d);
  return v && v->is_number() ? v->truth() : fallback;
}

}  // namespace tovrin::ui::helper

int main(int argc, char** argv) {
  using namespace tovrin;
  using namespace tovrin::ui;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::signal(SIGPIPE, SIG_IGN);
  if (::fcntl(kHelperFd, F_GETFD) == -1) {
    std::fprintf(stderr, "tovrin-ui: this is tovrind's desktop helper; tovrind starts it.\n");
    return 2;
  }
  // X11 only: the pointer, XRandR and XTest need it.
  gdk_set_allowed_backends("x11");
  const char* disp = std::getenv("DISPLAY");
  if (!gtk_init_check(&argc, &argv)) {
    Descriptor why = Descriptor::Record();
    why.Set(code::kDirect, Descriptor::Text(FromUtf8(std::string("cannot open display “") +
                                                    (disp ? disp : "") + "”")));
    helper::SendEvent(kNoDisplay, std::move(why));
    return 1;
  }
  Descriptor hello = Descriptor::Record();
  hello.Set(code::kDirect, Descriptor::Text(FromUtf8(disp ? disp : "")));
  helper::SendEvent(kReady, std::move(hello));
  // Below GDK's redraw priority: a stream of requests never keeps the windows from being
  // painted when a frame is due.
  GSource* in = g_unix_fd_source_new(kHelperFd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_priority(in, GDK_PRIORITY_REDRAW + 10);
  g_source_set_callback(in, G_SOURCE_FUNC(helper::OnReadable), nullptr, nullptr);
  g_source_attach(in, nullptr);
  g_source_unref(in);
  gtk_main();
  return 0;
}
