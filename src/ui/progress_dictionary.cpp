// Dictionary rows of the progress window: the application property progWin with its
// seventeen properties, and the application commands restoreDefaults:, showWindow: and
// hideWindow:.
#include "scripting/dictionary.h"
#include "ui/progress_window.h"
#include "ui/ui_link.h"

namespace tovrin::ui {
namespace {

using Model = ProgressModel;

// Puts the progress window's properties and its three commands into the scripting dictionary. The
// builders Text, Flag and Number turn a pointer to a model field into a row: the getter reads that
// field through ProgressWindow, and the setter writes it through Change, or through ChangeLayout
// for a row marked as layout. The commands work on the same shared model, so properties and
// commands see each other's changes at once. Showing and hiding also send a request to the helper
// and stay suspended until it answers.
PropertySpec Text(const char* name, FourCC code, std::u16string Model::*field, const char* help,
                  bool layout = false) {
  // The lambdas capture the member pointer by value, because they outlive this call; the model
  // object itself is looked up anew at each read or write.
  return {.name = name,
          .code = code,
          .type = ArgType::kText,
          .get = [field](Host&, int) -> std::optional<Value> {
            return Value::Text(ProgressWindow::Get().Read().*field);
          },
          .set = [field, layout](Host&, int, const Value& v) {
            // Captures v by reference, so it has to be run before the setter returns; it must not
            // be stored for later.
            auto set = [&](Model& m) { m.*field = v.text(); };
            if (layout)
              ProgressWindow::Get().ChangeLayout(set);
            else
              ProgressWindow::Get().Change(set);
            // The setter reports success once the change has been handed over; it doesn't wait for
            // the helper to draw it.
            return Status::Ok();
          },
          .help = help};
}

// Works as Text does, for yes/no fields. It also serves stopHasBeenPressed, so a script can write
// that flag itself, for instance to clear it without hiding the window.
PropertySpec Flag(const char* name, FourCC code, bool Model::*field, const char* help, bool layout = false) {
  return {.name = name,
          .code = code,
          .type = ArgType::kBoolean,
          .get = [field](Host&, int) -> std::optional<Value> {
            return Value::Boolean(ProgressWindow::Get().Read().*field);
          },
          .set = [field, layout](Host&, int, const Value& v) {
            auto set = [&](Model& m) { m.*field = v.truth(); };
            if (layout)
              ProgressWindow::Get().ChangeLayout(set);
            else
              ProgressWindow::Get().Change(set);
            return Status::Ok();
          },
          .help = help};
}

// Has no layout choice, so each number goes through Change. No range is checked here: progCurrent
// 150 with progMax 100 is handed to the model as 150, and the order in which a script sets
// minimum, maximum and value doesn't matter to these rows.
PropertySpec Number(const char* name, FourCC code, double Model::*field, const char* help) {
  return {.name = name,
          .code = code,
          .type = ArgType::kReal,
          .get = [field](Host&, int) -> std::optional<Value> {
            return Value::Real(ProgressWindow::Get().Read().*field);
          },
          .set = [field](Host&, int, const Value& v) {
            ProgressWindow::Get().Change([&](Model& m) { m.*field = v.number(); });
            return Status::Ok();
          },
          .help = help};
}

class RestoreDefaults : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    // Goes through ChangeLayout because the reset covers the stop button's title and the second
    // bar, the two properties whose own rows are marked as layout.
    ProgressWindow::Get().ChangeLayout([](Model& m) { m.RestoreDefaults(); });
    return std::nullopt;
  }
};

// showWindow and hideWindow change the model at once, so that whatever is read after
// them (also a request sent before their answer came back) sees the new state; each
// answers once the helper reports the window mapped or unmapped.
class ShowWindow : public Command {
 public:
  // Order matters here: make sure of the helper, suspend, change the model, then ask for the
  // window. When Ensure fails the model is untouched, so progIsShowing doesn't turn true for a
  // window that cannot appear.
  std::optional<Descriptor> PerformDefaultImplementation() override {
    ProgressWindow& w = ProgressWindow::Get();
    UiLink& link = UiLink::Get();
    Status s = link.Ensure();
    if (!s.ok()) {
      Fail(s);
      return std::nullopt;
    }
    // Suspended before the request goes out, so that the reply handler finds a command that is
    // waiting for its answer.
    SuspendExecution();
    // Comes before the show request, so the helper has the current texts and values by the time it
    // is asked to show the window.
    w.Change([](Model& m) { m.showing = true; });  // sends the model to the helper
    // Held by the reply handler, which keeps the command alive after this method has returned.
    auto self = std::static_pointer_cast<ShowWindow>(shared_from_this());
    link.Send(kProgressShow, Descriptor::Record(), [self](Reply r) {
      if (r.is_error()) {
        // Takes back the early change. If the helper answers with an error, progIsShowing reads
        // true while the request is under way and false from here on.
        ProgressWindow::Get().Change([](Model& m) { m.showing = false; });
        // Fail answers the suspended command, so the handler returns without resuming it as well.
        self->Fail(r.error_number, r.error_message);
        return;
      }
      self->ResumeWithNothing();
    }, 5000);
    return std::nullopt;
  }
};

class HideWindow : public Command {
 public:
  // Changes the model before looking at the helper, so the state is right even when no helper
  // runs. In that case the command answers at once, without being suspended.
  std::optional<Descriptor> PerformDefaultImplementation() override {
    UiLink& link = UiLink::Get();
    ProgressWindow::Get().Change([](Model& m) {
      m.showing = false;
      // Cleared together with showing, so a press from one run isn't taken for a press in the
      // next.
      m.stop_pressed = false;
    });
    // Has to stand before SuspendExecution: with no request sent, nothing would come back to
    // resume the command. Unlike showing, hiding doesn't call Ensure, which avoids starting a
    // helper just to hide a window.
    if (!link.running()) return std::nullopt;  // no helper, no window on screen
    SuspendExecution();
    auto self = std::static_pointer_cast<HideWindow>(shared_from_this());
    // Hidden either way: an answer of 5100 means the helper (and its window) is gone.
    link.Send(kProgressHide, Descriptor::Record(), [self](Reply) { self->ResumeWithNothing(); }, 5000);
    return std::nullopt;
  }
};

constexpr FourCC kSuite = FourCCOf("Tovr");

const DictionaryRows kRows([](Dictionary& d) {
  // The defaults named in the help strings are text for the reader; the values themselves come
  // from ProgressModel, so a changed default has to be changed in both places.
  d.AddPropertyObject({
      .name = "progWin",
      .code = prog::kObject,
      .properties = {
          Text("title", prog::kTitle, &Model::title, "The window's title. Default \"Progress\"."),
          Text("progMessage", prog::kMessage, &Model::message,
               "The message line. Default \"Processing...\"."),
          Text("progDetail", prog::kDetail, &Model::detail, "The first detail line. Default empty."),
          Text("progDetailTwo", prog::kDetailTwo, &Model::detail_two,
               "The second detail line, shown with the second bar. Default empty."),
          Text("progStopTitle", prog::kStopTitle, &Model::stop_title,
               "The stop button's title; the button widens around its centre for a long one. "
               "Default \"Stop\".",
               /*layout=*/true),
          Flag("progStopShowing", prog::kStopShowing, &Model::stop_showing,
               "Whether the stop button shows. Default false."),
          {.name = "progIndeterminate",
           .code = prog::kIndeterminate,
           .type = ArgType::kBoolean,
           .get = [](Host&, int) -> std::optional<Value> {
             // Written out by hand because its setter touches two fields, which Flag cannot do.
             // The order of writes matters to a script: progIndeterminate true and then
             // progIndeterminateTwo false leaves the bars different, while the reverse order
             // leaves both indeterminate.
             return Value::Boolean(ProgressWindow::Get().Read().indeterminate);
           },
           .set = [](Host&, int, const Value& v) {
             // Sets both bars; progIndeterminateTwo then changes the second alone.
             ProgressWindow::Get().Change([&](Model& m) { m.indeterminate = m.indeterminate_two = v.truth(); });
             return Status::Ok();
           },
           .help = "Whether the first bar is indeterminate; setting it sets both bars. Default false."},
          Flag("progIndeterminateTwo", prog::kIndeterminateTwo, &Model::indeterminate_two,
               "Whether the second bar is indeterminate. Default false."),
          {.name = "progIsShowing",
           .code = prog::kIsShowing,
           .type = ArgType::kBoolean,
           .get = [](Host&, int) -> std::optional<Value> {
             // Reads the model, not the screen: the value is already true while showWindow still
             // waits for the helper to report the window mapped.
             return Value::Boolean(ProgressWindow::Get().Read().showing);
           },
           .set = [](Host&, int, const Value&) { return Status::Ok(); },  // read-only in effect
           .help = "Whether the window is on screen (showWindow, until hideWindow). Setting it "
                   "changes nothing."},
          Number("progMin", prog::kMin, &Model::min, "The first bar's minimum. Default 0."),
          Number("progMax", prog::kMax, &Model::max, "The first bar's maximum. Default 100."),
          Number("progCurrent", prog::kCurrent, &Model::current, "The first bar's value. Default 0."),
          Number("progMinTwo", prog::kMinTwo, &Model::min_two, "The second bar's minimum. Default 0."),
          Number("progMaxTwo", prog::kMaxTwo, &Model::max_two, "The second bar's maximum. Default 100."),
          Number("progCurrentTwo", prog::kCurrentTwo, &Model::current_two,
                 "The second bar's value. Default 0."),
          Flag("progTwoVisible", prog::kTwoVisible, &Model::two_visible,
               "Whether the second bar and detail line show; the window grows 76 pixels "
               "downwards for them. Default false.",
               /*layout=*/true),
          Flag("stopHasBeenPressed", prog::kStopPressed, &Model::stop_pressed,
               "Set when the stop button is pressed; cleared by hideWindow and restoreDefaults. "
               "Default false."),
      },
      .help = "The progress window: a small floating window with a title, a message, a detail "
              "line and a bar, an optional second bar with its detail line, and an optional "
              "stop button whose press a script polls.",
  });
  // Lists no errors of its own: the command changes the model and answers without waiting for the
  // helper.
  d.AddCommand({
      .class_name = "restoreDefaults:",
      .term = "restore defaults",
      .event_class = kSuite,
      .event_id = FourCCOf("PWrd"),
      .result = "nothing",
      .help = "Returns every property of the progress window to its default (the second bar "
              "hidden, the stop flag cleared); whether the window shows is unchanged.",
      .make = MakeCommand<RestoreDefaults>,
      .needs_display = true,
      .family = "Application",
      .examples =
          {
              {"restore-defaults", ""},
          },
  });
  // The command passes on whatever number and message the helper's reply carries, besides the
  // error from Ensure.
  d.AddCommand({
      .class_name = "showWindow:",
      .term = "show window",
      .event_class = kSuite,
      .event_id = FourCCOf("PWsh"),
      .result = "nothing, once the window is on screen",
      .help = "Shows the progress window, centred on the menu-bar screen and above other "
              "windows, without taking the focus. Error 5100 when no display is available.",
      .make = MakeCommand<ShowWindow>,
      .needs_display = true,
      .family = "Application",
      .examples =
          {
              {"show-window", ""},
          },
      .errors = {kErrNoDisplay}, .passes_on_errors = true,
  });
  // The command itself has no failing path: the content of the helper's reply is ignored, and a
  // helper that isn't running counts as a hidden window.
  d.AddCommand({
      .class_name = "hideWindow:",
      .term = "hide window",
      .event_class = kSuite,
      .event_id = FourCCOf("PWhd"),
      .result = "nothing, once the window is off screen",
      .help = "Hides the progress window and clears stopHasBeenPressed.",
      .make = MakeCommand<HideWindow>,
      .needs_display = true,
      .family = "Application",
      .examples =
          {
              {"hide-window", ""},
          },
      .errors = {kErrNoDisplay}, .passes_on_errors = true,
  });
});

}  // namespace
}  // namespace tovrin::ui
