#pragma once
// The daemon's end of the link to the desktop helper tovrin-ui (docs/ui-protocol.md).
// The daemon never touches X11 or GTK itself: it keeps the models and asks the helper to
// draw, and the helper reports what the user did. Main thread only.
//
//   UiLink& link = UiLink::Get();
//   link.OnEvent(kStopPressed, [](const Descriptor&) { model.stop = true; });  // once
//   link.OnStart([] { /* send the models again: the windows of a new helper */ });
//   link.Request(kShow, params, [cmd](Reply r) { ... });   // answer later, on the loop
//   Reply r = link.Call(kScreens, Descriptor::Record());   // waits (a short query)
//
// The helper is started on first need with the requesting client's DISPLAY and
// XAUTHORITY; if it dies, the next request starts another and the OnStart hooks re-create
// the windows. With no display every request answers error 5100.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/command.h"
#include "scripting/descriptor.h"
#include "scripting/request_env.h"
#include "scripting/status.h"
#include "scripting/wire.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace tovrin::ui {

using AnswerFn = std::function<void(Reply)>;
using EventFn = std::function<void(const Descriptor& params)>;

inline constexpr const ErrorSpec& kErrNoDisplay = errors::kNoDisplay;
// kErrNoDisplay with its reason.
Status NoDisplayError(std::string_view reason);

class UiLink {
 public:
  static UiLink& Get();
  UiLink(const UiLink&) = delete;
  UiLink& operator=(const UiLink&) = delete;

  // ---- what features register (once, e.g. on first use of their model)
  // The handler of one event kind; a later registration of the same kind replaces it.
  void OnEvent(FourCC kind, EventFn fn);
  // Called after every start of a helper, before anything else is sent to it.
  void OnStart(std::function<void()> fn);

  // ---- requests
  // Starts a helper unless one runs, on the display of env. Error 5100 when env has no
  // DISPLAY. (Whether the display can be opened is the helper's to find out: a request
  // to a helper that cannot open it answers 5100 with its reason.)
  Status Ensure(const RequestEnvironment& env = CurrentRequestEnvironment());
  // Ensure for work that no request asked for (the status item at launch, the About
  // window from the menu): the request's desktop when there is one, else the daemon's own.
  Status EnsureOnOwnDesktop();
  bool running() const { return fd_ >= 0; }
  pid_t helper_pid() const { return pid_; }

  // Sends a request to the running helper (nothing happens when none runs). With
  // on_answer, the helper's reply arrives there once, on the main loop; 5100 when the
  // helper ends first or timeout_ms (0: none) passes. Without, no answer is asked for.
  void Send(FourCC kind, Descriptor params, AnswerFn on_answer = {}, unsigned timeout_ms = 0);
  // Ensure, then Send; when no helper can be had, on_answer gets the error at once.
  void Request(FourCC kind, Descriptor params, AnswerFn on_answer, unsigned timeout_ms = 0);
  // Ensure, then Send and wait for the answer, holding up the main loop for at most
  // timeout_ms. For short queries (screens, the pointer); answers that other requests
  // get meanwhile are delivered on the loop afterwards.
  Reply Call(FourCC kind, Descriptor params, unsigned timeout_ms = 3000);
  // Call for what the user decides (a modal dialog): waits with no limit but timeout_ms
  // (0: none) until the answer comes or the helper ends, asking give_up every 100 ms;
  // when it says true the wait ends with error -128 "User canceled." (the helper is not
  // told: the caller closes what it showed).
  Reply CallUntil(FourCC kind, Descriptor params, unsigned timeout_ms, const std::function<bool()>& give_up);

  // Ends the helper (SIGTERM) and fails what waits on it; the next request starts another.
  void Stop();

 private:
  UiLink() = default;
  struct Pending {
    AnswerFn fn;
    unsigned timer = 0;
  };

  bool Spawn(const RequestEnvironment& env, std::string* error);
  void Write(std::string bytes);
  bool FlushSome();               // false when the helper is gone
  bool FlushAll(int timeout_ms);  // blocking, for Call
  bool ReadSome(bool* progressed);  // false when the helper is gone
  void HandlePayload(std::string_view payload);
  void Lost(std::string reason);
  void Answer(uint64_t tx, Reply r);
  void Deliver(AnswerFn fn, Reply r);
  void SetWriteWatch(bool on);
  bool HandleReadable();  // false: the source is gone
  bool HandleWritable();

  GMainContext* context_ = nullptr;
  int fd_ = -1;
  pid_t pid_ = -1;
  GSource* read_source_ = nullptr;
  GSource* write_source_ = nullptr;
  std::string out_;
  size_t out_pos_ = 0;
  wire::FrameReader reader_{64u << 20};
  uint64_t next_tx_ = 1;
  std::map<uint64_t, Pending> pending_;
  std::map<FourCC, EventFn> events_;
  std::vector<std::function<void()>> on_start_;
  std::string helper_reason_;  // why the running helper has no display ("nodp")
  // While Call waits, answers for others are handed to the loop instead of run inline.
  int calling_ = 0;
  uint64_t waiting_tx_ = 0;
  std::unique_ptr<Reply> waited_;
};

}  // namespace tovrin::ui
