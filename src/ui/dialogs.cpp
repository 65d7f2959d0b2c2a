#include "ui/dialogs.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/system_log.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

// How long a request that the helper answers at once may take.
constexpr unsigned kQuickMs = 5000;
// Beyond a dialog's own timer, how long to wait for the helper before calling it lost.
constexpr unsigned kTimerGraceMs = 10000;

Descriptor Text(const std::string& utf8) { return Descriptor::Text(FromUtf8(utf8)); }

Descriptor TextList(const std::vector<std::string>& texts) {
  Descriptor l = Descriptor::List();
  for (const auto& t : texts) l.Append(Text(t));
  return l;
}

// A missing, unreadable or non-numeric value gives the fallback. A fraction is cut toward zero, so
// 2.9 becomes 2.
int IntOf(const Descriptor* d, int fallback) {
  if (!d) return fallback;
  std::optional<Value> v = Unpack(*d);
  return v && v->is_number() ? int(v->number()) : fallback;
}

bool BoolOf(const Descriptor* d) {
  if (!d) return false;
  std::optional<Value> v = Unpack(*d);
  return v && v->is_number() && v->truth();
}

// Missing and non-text values both come back as an empty string, which callers can't tell from
// text that is empty.
std::string TextOf(const Descriptor* d) {
  if (!d || !IsTextType(d->type())) return {};
  return ToUtf8(DescriptorTextValue(*d));
}

// An answer that is not a record leaves the default AlertAnswer, and a record without a code gives
// code 0.
AlertAnswer AlertAnswerOf(const Descriptor& r) {
  AlertAnswer a;
  if (!r.is_record()) return a;
  a.code = IntOf(r.Find(code::kDirect), 0);
  a.suppressed = BoolOf(r.Find(dlg::kSuppression));
  return a;
}

// A panel counts as chosen only when the code is kResponseOK and at least one path came with it; a
// missing code is read as cancel.
PanelAnswer PanelAnswerOf(const Descriptor& r) {
  PanelAnswer a;
  if (!r.is_record()) return a;
  a.chosen = IntOf(r.Find(code::kDirect), kResponseCancel) == kResponseOK;
  if (const Descriptor* paths = r.Find(dlg::kPaths); paths && paths->is_list()) {
    for (const Descriptor& p : paths->items()) a.paths.push_back(TextOf(&p));
  }
  a.folder = TextOf(r.Find(dlg::kFolder));
  if (a.paths.empty()) a.chosen = false;
  return a;
}

// The wait code is what tells a timed ending apart: RunAlert passes kResponseAborted and
// AlertSheet kResponseStopped, which ButtonResult reads as "Gave up" when timed. With a wait of
// zero or less, both timer keys are left out.
Descriptor AlertParams(int id, const AlertSpec& spec, double wait_seconds, int wait_code) {
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(id));
  p.Set(dlg::kMessage, Text(spec.message));
  p.Set(dlg::kInformative, Text(spec.informative));
  p.Set(dlg::kButtons, TextList(spec.buttons));
  p.Set(dlg::kSuppression, Descriptor::Boolean(spec.suppression));
  if (wait_seconds > 0) {
    p.Set(dlg::kWait, Descriptor::Double(AtLeastOneSecond(wait_seconds)));
    p.Set(dlg::kWaitCode, Descriptor::Long(wait_code));
  }
  return p;
}

Descriptor PanelParams(int id, const PanelSpec& spec) {
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(id));
  p.Set(dlg::kSave, Descriptor::Boolean(spec.save));
  // A save panel overrides the spec: files are always on and multiple selection is always off.
  p.Set(dlg::kFiles, Descriptor::Boolean(spec.save || spec.files));
  p.Set(dlg::kMultiple, Descriptor::Boolean(!spec.save && spec.multiple));
  p.Set(dlg::kFolder, Text(spec.folder));
  p.Set(dlg::kName, Text(spec.name));
  p.Set(dlg::kTypes, TextList(spec.types));
  // Message and title are sent only when set, so an unset one differs from one set to empty text.
  if (spec.message) p.Set(dlg::kMessage, Text(*spec.message));
  if (spec.title) p.Set(dlg::kTitle, Text(*spec.title));
  return p;
}

Status ErrorOf(const Reply& r) { return Status::Error(r.error_number, r.error_message); }

// The format may hold one or two int conversions; with one, b is passed but ignored. Output beyond
// 159 characters is cut off.
std::string Printf(const char* format, int a, int b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

// The titles are reversed: {"Cancel", "Save"} becomes {"Save", "Cancel"}, so index 0 is the last
// title given. An empty list still yields one button.
std::vector<std::string> AlertButtonsFromTitles(const std::vector<std::string>& titles) {
  if (titles.empty()) return {"OK"};
  return std::vector<std::string>(titles.rbegin(), titles.rend());
}

// The two special codes are matched before the remainder is taken, because afterwards they could
// pass for a button index. Otherwise the code modulo 1000 is the index: with {"OK", "Cancel"},
// 1001 gives 1 and "Cancel", 1002 gives 2 and "No such button", and -1002 gives -2 and "Negative
// result".
std::string ButtonResult(int code, const std::vector<std::string>& buttons, bool timed) {
  if (code == kResponseAborted) return timed ? "Gave up" : "NSRunAbortedResponse";
  if (code == kResponseStopped) return timed ? "Gave up" : "NSRunStoppedResponse";
  if (buttons.empty()) return "OK";
  int n = code % 1000;  // C++ keeps the sign of the dividend
  if (n < 0) {
    SystemLog(Printf("showModal error: runModal returned %d, NSRunContinuesResponse?", code));
    return "Negative result";
  }
  if (size_t(n) >= buttons.size()) {
    SystemLog(Printf("showModal error: expected button %d, only %d buttons found.", n, int(buttons.size())));
    return "No such button";
  }
  return buttons[size_t(n)];
}

// Written so that NaN, which fails the comparison, also becomes 1.
double AtLeastOneSecond(double seconds) { return seconds >= 1 ? seconds : 1; }

unsigned TimerDelayMs(double seconds) {
  double ms = AtLeastOneSecond(seconds) * 1000;
  return ms < double(UINT_MAX) ? unsigned(ms) : UINT_MAX;
}

// Returns the method name without its colon ("done:" gives "done"), or nothing after logging one
// message. The order of the checks decides which message a name with several faults gets: "a_b" is
// reported for its underscore, not for the missing colon.
std::optional<std::string> CheckCalling(const CallingArgument& arg, CallingRules rules) {
  const char* invalid =
      "The calling: argument is invalid; should be selector name, or {selector name, its object} list";
  const std::string& name = arg.name;
  switch (arg.shape) {
    case CallingArgument::kText:
      break;
    case CallingArgument::kList: {
      // A list holding just the selector name passes only under kAlertOrWindow; the other rules
      // want exactly two items.
      bool size_ok = arg.list_size == 2 || (rules == CallingRules::kAlertOrWindow && arg.list_size == 1);
      if (!size_ok || !arg.first_is_text) {
        SystemLog(invalid);
        return std::nullopt;
      }
      break;
    }
    case CallingArgument::kOther:
      if (rules == CallingRules::kAlertOrWindow)
        SystemLog("Invalid selector '" + arg.description + "'; takes a single argument.");
      else
        SystemLog(invalid);
      return std::nullopt;
  }
  size_t colons = 0;
  for (char c : name) colons += c == ':';
  if (name.find('_') != std::string::npos) {
    SystemLog("Invalid selector '" + name + "', do not use underscores in selector name.");
    return std::nullopt;
  }
  if (colons == 0) {
    SystemLog("Invalid selector '" + name + "', should be single colon at end.");
    return std::nullopt;
  }
  if (colons > 1) {
    SystemLog("Invalid selector '" + name + "'; takes a single argument.");
    return std::nullopt;
  }
  // Exactly one colon was found by now, so the name is not empty and back() is valid. This catches
  // names such as "do:it".
  if (name.back() != ':') {
    SystemLog("Invalid selector '" + name + "', colon should be at end.");
    return std::nullopt;
  }
  if (arg.has_target && !arg.target_is_object) {
    SystemLog("The object argument '" + arg.target_description + "' is not a valid object.");
    return std::nullopt;
  }
  std::string method = name.substr(0, name.size() - 1);
  // An argument without an answers callback is treated as an object that lacks the method.
  if (!arg.answers || !arg.answers(method)) {
    SystemLog("No selector called '" + name + "' found in object '" + arg.target_description + "'.");
    return std::nullopt;
  }
  return method;
}

// ---- DialogSession

DialogSession::DialogSession(RequestEnvironment env, std::function<bool()> stop)
    : env_(std::move(env)), stop_(std::move(stop)), alive_(std::make_shared<bool>(true)) {
  // Ids need only be unique within one helper; sessions follow each other, and a
  // dialog of an earlier session may still be closing.
  static int next = 1;
  // Each session takes a block of 65536 ids: the first starts at 1, the second at 65537.
  next_id_ = next;
  next += 1 << 16;
}

DialogSession::~DialogSession() {
  *alive_ = false;
  UiLink& link = UiLink::Get();
  // Without a running helper there is nothing to close, and a destructor should not start one.
  if (!link.running()) return;
  // Sheets first (their windows may be among ours), then the windows.
  for (auto& [id, sheet] : sheets_) {
    Descriptor p = Descriptor::Record();
    p.Set(dlg::kId, Descriptor::Long(id));
    link.Send(kDialogClose, std::move(p));
  }
  for (auto& [id, shown] : windows_) {
    Descriptor p = Descriptor::Record();
    p.Set(dlg::kId, Descriptor::Long(id));
    link.Send(kDialogClose, std::move(p));
  }
}

Status DialogSession::Ensure() { return UiLink::Get().Ensure(env_); }

Status DialogSession::Modal(FourCC kind, Descriptor params, unsigned timeout_ms, Descriptor* answer) {
  if (Status s = Ensure(); !s.ok()) return s;
  // The id has to be read before params is moved into the call, since the close request below
  // needs it.
  int id = IntOf(params.Find(dlg::kId), 0);
  Reply r = UiLink::Get().CallUntil(kind, std::move(params), timeout_ms, stop_);
  if (r.is_error()) {
    // The call ended with this error while the helper lives on, so the dialog may still be on
    // screen and is told to close.
    if (r.error_number == -128 && UiLink::Get().running()) {
      Descriptor p = Descriptor::Record();
      p.Set(dlg::kId, Descriptor::Long(id));
      UiLink::Get().Send(kDialogClose, std::move(p));
    }
    return ErrorOf(r);
  }
  *answer = r.result ? *r.result : Descriptor::Record();
  return Status::Ok();
}

Status DialogSession::RunAlert(const AlertSpec& spec, double wait_seconds, AlertAnswer* out) {
  // No limit of our own (0) when the timer's own wait leaves no room for the grace.
  unsigned delay = TimerDelayMs(wait_seconds);
  unsigned timeout = wait_seconds > 0 && delay <= UINT_MAX - kTimerGraceMs ? delay + kTimerGraceMs : 0;
  Descriptor answer;
  Status s = Modal(kDialogAlert, AlertParams(NextId(), spec, wait_seconds, kResponseAborted), timeout, &answer);
  if (!s.ok()) return s;
  *out = AlertAnswerOf(answer);
  return Status::Ok();
}

Status DialogSession::RunPanel(const PanelSpec& spec, PanelAnswer* out) {
  Descriptor answer;
  Status s = Modal(kDialogPanel, PanelParams(NextId(), spec), 0, &answer);
  if (!s.ok()) return s;
  *out = PanelAnswerOf(answer);
  return Status::Ok();
}

// Takes the sheet out of sheets_ before anything else, so a second reply for the same id finds
// nothing. Handlers are queued rather than called, which keeps script code out of the link's
// callback.
void DialogSession::Ended(int id, const Reply& r) {
  auto it = sheets_.find(id);
  if (it == sheets_.end()) return;
  Sheet sheet = std::move(it->second);
  sheets_.erase(it);
  if (r.is_error()) return;  // the helper ended: the sheet went with it
  Descriptor answer = r.result ? *r.result : Descriptor::Record();
  if (sheet.kind == Sheet::kAlert) {
    AlertAnswer a = AlertAnswerOf(answer);
    if (sheet.alert_done) ended_.push_back([done = std::move(sheet.alert_done), a] { done(a); });
  } else if (sheet.kind == Sheet::kPanel) {
    if (!sheet.panel_done) return;
    PanelAnswer a = PanelAnswerOf(answer);
    ended_.push_back([done = std::move(sheet.panel_done), a] { done(a); });
  } else {
    // The count check keeps operator[] from adding an entry for a window this session doesn't
    // have.
    if (windows_.count(id)) windows_[id] = false;  // ordered out
    int code = IntOf(answer.is_record() ? answer.Find(code::kDirect) : nullptr, kResponseCancel);
    // Only the timer's ending reaches the handler; the script's own ending calls nothing.
    if (sheet.window_done && code == kResponseWindowTimeout)
      ended_.push_back([done = std::move(sheet.window_done), code] { done(code); });
  }
}

// Returns once the request is sent. If the helper can't be reached, the error is returned and done
// is never called.
Status DialogSession::AlertSheet(int parent, const AlertSpec& spec, double wait_seconds,
                                 std::function<void(const AlertAnswer&)> done) {
  Status s = Ensure();
  if (!s.ok()) return s;
  int id = NextId();
  Descriptor p = AlertParams(id, spec, wait_seconds, kResponseStopped);
  p.Set(dlg::kParent, Descriptor::Long(parent));
  // The sheet is recorded before Send so that Ended finds it however early the reply comes.
  sheets_[id].kind = Sheet::kAlert;
  sheets_[id].alert_done = std::move(done);
  // The reply may arrive after the session is gone. The callback holds only a weak pointer to the
  // flag and checks it before touching this.
  std::weak_ptr<bool> alive = alive_;
  UiLink::Get().Send(kDialogAlert, std::move(p), [this, alive, id](Reply r) {
    if (auto a = alive.lock(); a && *a) Ended(id, r);
  });
  return Status::Ok();
}

Status DialogSession::PanelSheet(int parent, const PanelSpec& spec, std::function<void(const PanelAnswer&)> done) {
  Status s = Ensure();
  if (!s.ok()) return s;
  int id = NextId();
  Descriptor p = PanelParams(id, spec);
  p.Set(dlg::kParent, Descriptor::Long(parent));
  sheets_[id].kind = Sheet::kPanel;
  sheets_[id].panel_done = std::move(done);
  std::weak_ptr<bool> alive = alive_;
  UiLink::Get().Send(kDialogPanel, std::move(p), [this, alive, id](Reply r) {
    if (auto a = alive.lock(); a && *a) Ended(id, r);
  });
  return Status::Ok();
}

// The new window starts hidden, recorded as false in windows_. *id is written only on success.
Status DialogSession::MakeWindow(const std::string& title, int width, int height, int* id) {
  int wid = NextId();
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(wid));
  p.Set(dlg::kTitle, Text(title));
  p.Set(dlg::kWidth, Descriptor::Long(width));
  p.Set(dlg::kHeight, Descriptor::Long(height));
  if (Status s = Ensure(); !s.ok()) return s;
  Reply r = UiLink::Get().Call(kWindowMake, std::move(p), kQuickMs);
  if (r.is_error()) return ErrorOf(r);
  windows_[wid] = false;
  *id = wid;
  return Status::Ok();
}

// The visible flag changes only after the helper has accepted the request, so a failed call leaves
// the old state.
Status DialogSession::ShowWindow(int id) {
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(id));
  if (Status s = Ensure(); !s.ok()) return s;
  Reply r = UiLink::Get().Call(kWindowShow, std::move(p), kQuickMs);
  if (r.is_error()) return ErrorOf(r);
  windows_[id] = true;
  return Status::Ok();
}

Status DialogSession::HideWindow(int id) {
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(id));
  if (Status s = Ensure(); !s.ok()) return s;
  Reply r = UiLink::Get().Call(kWindowHide, std::move(p), kQuickMs);
  if (r.is_error()) return ErrorOf(r);
  windows_[id] = false;
  return Status::Ok();
}

// Unlike the other sheets, this one reuses the id of an existing window instead of taking a new
// one.
Status DialogSession::WindowSheet(int id, int parent, double wait_seconds, std::function<void(int code)> done) {
  Status s = Ensure();
  if (!s.ok()) return s;
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(id));
  p.Set(dlg::kParent, Descriptor::Long(parent));
  if (wait_seconds > 0) {
    p.Set(dlg::kWait, Descriptor::Double(AtLeastOneSecond(wait_seconds)));
    p.Set(dlg::kWaitCode, Descriptor::Long(kResponseWindowTimeout));
  }
  Sheet& sheet = sheets_[id];
  // An earlier showing of the same window may have left an entry, so it is reset, handler
  // included.
  sheet = Sheet();
  sheet.kind = Sheet::kWindow;
  // Without a timer the handler could never be called, because Ended passes on only
  // kResponseWindowTimeout.
  if (wait_seconds > 0) sheet.window_done = std::move(done);
  windows_[id] = true;
  std::weak_ptr<bool> alive = alive_;
  UiLink::Get().Send(kWindowSheet, std::move(p), [this, alive, id](Reply r) {
    if (auto a = alive.lock(); a && *a) Ended(id, r);
  });
  return Status::Ok();
}

// Only asks the helper to end the sheet. The entries in sheets_ and windows_ change when the reply
// to the sheet's own request reaches Ended.
Status DialogSession::EndSheet(int id) {
  Descriptor p = Descriptor::Record();
  p.Set(dlg::kId, Descriptor::Long(id));
  if (Status s = Ensure(); !s.ok()) return s;
  Reply r = UiLink::Get().Call(kWindowEndSheet, std::move(p), kQuickMs);
  if (r.is_error()) return ErrorOf(r);
  return Status::Ok();
}

// Runs queued handlers until none are left, including those queued meanwhile, and returns how many
// ran.
int DialogSession::DispatchEndings() {
  int ran = 0;
  // A handler may show another sheet that ends at once: take the queue as it stands.
  while (!ended_.empty()) {
    std::vector<std::function<void()>> now = std::move(ended_);
    // A moved-from vector has no guaranteed contents, so it is emptied before handlers can add to
    // it.
    ended_.clear();
    for (auto& fn : now) {
      fn();
      ++ran;
    }
  }
  return ran;
}

}  // namespace tovrin::ui
