#pragma once
// Dialogs for hosted scripts, daemon side: alerts, save and open panels and plain
// windows drawn by tovrin-ui (helper_dialogs.cpp), modal or as sheets on a window.
// Main thread only. Texts are UTF-8.
//
//   DialogSession s(stop_check);       // one per hosted run
//   AlertAnswer a;
//   Status st = s.RunAlert({"Delete?", "It cannot be undone.", {"Delete", "Cancel"}}, 0, &a);
//   std::string title = ButtonResult(a.code, buttons, false);
//
// Modal dialogs block the main thread until the user (or their timer) ends them, as a
// hosted script's own calls do; sheets answer later: their endings are queued and run
// by DispatchEndings (the hosted script's event pump calls it).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "scripting/command.h"
#include "scripting/descriptor.h"
#include "scripting/request_env.h"
#include "scripting/status.h"

namespace tovrin::ui {

// ---- requests (docs/ui-protocol.md, "Dialogs")
inline constexpr FourCC kDialogAlert = FourCCOf("dlal");    // answers when it ends
inline constexpr FourCC kDialogPanel = FourCCOf("dlpn");    // answers when it ends
inline constexpr FourCC kDialogClose = FourCCOf("dlcl");    // closes a dialog or window by id
inline constexpr FourCC kWindowMake = FourCCOf("dlwm");     // makes a hidden window
inline constexpr FourCC kWindowShow = FourCCOf("dlwo");     // orders it front (answers once mapped)
inline constexpr FourCC kWindowHide = FourCCOf("dlwh");     // orders it out
inline constexpr FourCC kWindowSheet = FourCCOf("dlws");    // shows it as a sheet; answers when it ends
inline constexpr FourCC kWindowEndSheet = FourCCOf("dlwe"); // ends its sheet now

namespace dlg {
inline constexpr FourCC kId = FourCCOf("dgid");          // integer: the dialog's or window's id
inline constexpr FourCC kParent = FourCCOf("prnt");      // integer: the parent window (sheets)
inline constexpr FourCC kMessage = FourCCOf("mesg");     // text
inline constexpr FourCC kInformative = FourCCOf("info"); // text
inline constexpr FourCC kButtons = FourCCOf("btns");     // list of texts, button 0 first
inline constexpr FourCC kSuppression = FourCCOf("supp"); // request: show the box; answer: its state
inline constexpr FourCC kWait = FourCCOf("wait");        // real: seconds until the timer ends it
inline constexpr FourCC kWaitCode = FourCCOf("wtcd");    // integer: the code the timer ends it with
inline constexpr FourCC kSave = FourCCOf("save");        // boolean: a save panel (else open)
inline constexpr FourCC kFolder = FourCCOf("fold");      // text: POSIX path of the folder shown
inline constexpr FourCC kName = FourCCOf("name");        // text: the save panel's file name
inline constexpr FourCC kTypes = FourCCOf("typs");       // list of texts: extensions or type ids
inline constexpr FourCC kFiles = FourCCOf("file");       // boolean: files chosen (else folders)
inline constexpr FourCC kMultiple = FourCCOf("mult");    // boolean: several items
inline constexpr FourCC kTitle = FourCCOf("titl");       // text
inline constexpr FourCC kWidth = FourCCOf("wdth");       // integer
inline constexpr FourCC kHeight = FourCCOf("hght");      // integer
inline constexpr FourCC kPaths = FourCCOf("pths");       // answer: list of POSIX paths
}  // namespace dlg

// ---- response codes, as the platform's window kit numbers them
inline constexpr int kResponseFirstButton = 1000;  // button n ends with 1000 + n
inline constexpr int kResponseStopped = -1000;
inline constexpr int kResponseAborted = -1001;
inline constexpr int kResponseWindowTimeout = -1999;
inline constexpr int kResponseOK = 1;      // a panel's chosen item
inline constexpr int kResponseCancel = 0;  // a panel cancelled; a window sheet ended by the script

// The alert's buttons from a script's list of titles: added in reverse, so the last
// title is button 0 (the first, default one); no titles give the one button "OK".
std::vector<std::string> AlertButtonsFromTitles(const std::vector<std::string>& titles);

// The title of the button that ended an alert with `code`, as the script sees it:
//   1000 + n → button n's title; −1001 → "NSRunAbortedResponse", −1000 →
//   "NSRunStoppedResponse" ("Gave up" for both when `timed`); no buttons → "OK";
//   otherwise n = code % 1000 (sign kept): n < 0 logs and gives "Negative result",
//   a button missing logs and gives "No such button".
std::string ButtonResult(int code, const std::vector<std::string>& buttons, bool timed);

// A timer's delay: the seconds given, but at least 1 (NaN counts as 1).
double AtLeastOneSecond(double seconds);
// The same in milliseconds for a main-loop timer; a delay longer than a timer counts
// (an endless one among them) is the longest it can wait, about 49 days.
unsigned TimerDelayMs(double seconds);

// ---- the calling argument of sheet operations
// What the scripting side knows of the value a script passed; see CheckCalling.
struct CallingArgument {
  enum Shape { kText, kList, kOther } shape = kOther;
  size_t list_size = 0;         // kList
  bool first_is_text = false;   // kList: its first item is a text
  std::string name;             // the text, or the list's first item when it is one
  std::string description;      // the whole value as the log shows it (kOther)
  // The two-item list's target: whether it is an object that may answer, and how the log
  // names it. Without a target the handler is the application delegate's.
  bool has_target = false;
  bool target_is_object = false;
  std::string target_description;
  // Whether the target (or the delegate) answers to a handler of this name (the
  // selector without its colon).
  std::function<bool(const std::string& method)> answers;
};
enum class CallingRules {
  kAlertOrWindow,  // text, {name} or {name, target}
  kPanel,          // text or {name, target}
};
// Checks the argument in the documented order; on the first failure writes its line to
// the system log and gives nothing. Otherwise gives the handler's method name ("done"
// for "done:").
std::optional<std::string> CheckCalling(const CallingArgument& arg, CallingRules rules);

// ---- what is shown
struct AlertSpec {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;  // button 0 first (already in the alert's order)
  bool suppression = false;          // show the suppression check box
};
struct AlertAnswer {
  int code = 0;
  bool suppressed = false;  // the check box's state
};

struct PanelSpec {
  bool save = false;
  bool files = true;      // open panels: files, else folders (never both)
  bool multiple = false;  // open panels: several items
  std::string folder;     // POSIX path of the starting folder; empty: the helper's choice
  std::string name;       // save panels: the file name
  std::vector<std::string> types;  // extensions ("txt") or type identifiers; none: all
  std::optional<std::string> message, title;
};
struct PanelAnswer {
  bool chosen = false;
  std::vector<std::string> paths;  // POSIX paths of the chosen items
  std::string folder;              // the folder the panel showed last (POSIX path)
};

// One hosted run's dialogs and windows. Ends them all when destroyed: a sheet that has
// not ended by then calls no handler.
class DialogSession {
 public:
  // stop: polled while a modal dialog waits; when it says true the dialog is closed and
  // the call answers −128.
  // env: the desktop to show them on (the requesting client's).
  explicit DialogSession(RequestEnvironment env = CurrentRequestEnvironment(), std::function<bool()> stop = {});
  ~DialogSession();
  DialogSession(const DialogSession&) = delete;
  DialogSession& operator=(const DialogSession&) = delete;

  // Modal: wait for the user. A wait_seconds above 0 (taken as at least 1) aborts the
  // alert after that long with −1001. Errors: 5100 without a display, −128 on stop.
  Status RunAlert(const AlertSpec& spec, double wait_seconds, AlertAnswer* out);
  Status RunPanel(const PanelSpec& spec, PanelAnswer* out);

  // Sheets on one of this session's windows; `done` runs from DispatchEndings once the
  // sheet has ended. A wait_seconds above 0 (at least 1) ends an alert sheet with −1000.
  Status AlertSheet(int parent, const AlertSpec& spec, double wait_seconds,
                    std::function<void(const AlertAnswer&)> done);
  Status PanelSheet(int parent, const PanelSpec& spec, std::function<void(const PanelAnswer&)> done);

  // Plain windows: made hidden, ordered front and out by the script.
  Status MakeWindow(const std::string& title, int width, int height, int* id);
  Status ShowWindow(int id);
  Status HideWindow(int id);
  // Shows window `id` as a sheet on `parent`. With wait_seconds above 0 (at least 1) a
  // timer ends it with −1999 and `done` (when given) receives that code; a sheet the
  // script ends first with EndSheet calls nothing. The window is ordered out either way.
  Status WindowSheet(int id, int parent, double wait_seconds, std::function<void(int code)> done);
  Status EndSheet(int id);
  bool IsWindow(int id) const { return windows_.count(id) != 0; }

  // Runs the handlers of the sheets that have ended since the last call, in the order
  // they ended; gives how many ran.
  int DispatchEndings();
  // Sheets shown and not yet ended.
  size_t open_sheets() const { return sheets_.size(); }

 private:
  struct Sheet {
    enum Kind { kAlert, kPanel, kWindow } kind = kAlert;
    std::function<void(const AlertAnswer&)> alert_done;
    std::function<void(const PanelAnswer&)> panel_done;
    std::function<void(int)> window_done;
  };
  int NextId() { return next_id_++; }
  Status Modal(FourCC kind, Descriptor params, unsigned timeout_ms, Descriptor* answer);
  void Ended(int id, const Reply& r);

  Status Ensure();

  RequestEnvironment env_;
  std::function<bool()> stop_;
  int next_id_;
  std::map<int, bool> windows_;  // id → shown
  std::map<int, Sheet> sheets_;  // by the sheet's own id (a window sheet: the window's)
  std::vector<std::function<void()>> ended_;
  std::shared_ptr<bool> alive_;
};

}  // namespace tovrin::ui
