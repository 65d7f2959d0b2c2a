/*
 * Takes a Lua script from the command's arguments to the command's answer.
 * PerformDefaultImplementation checks the first list item, puts the passed values in
 * CurrentRunValues, runs the script through the component, and turns the outcome into a result, a
 * boolean, or an error number and message. The outer run's values are put back both after a normal
 * run and in the exception handler. The dictionary rows at the end describe the command and expose
 * the two passed values as properties that read the same static.
 */
#include "hosted/run_it.h"

#include <malloc.h>

#include <memory>
#include <string>

#include "hosted/alerts.h"
#include "app/delegate.h"
#include "platform/system_log.h"
#include "ui/status_item.h"
#include "hosted/script_component.h"
#include "hosted/script_context.h"
#include "scripting/dictionary.h"
#include "scripting/host.h"
#include "scripting/main_thread_hold.h"
#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "scripting/text.h"

namespace tovrin::hosted {

// The single copy of the run values, built on first call. It has no lock, so it belongs to the
// main thread. Callers get a reference, and what they write is what the property getters below
// return.
RunValues& CurrentRunValues() {
  static RunValues v;
  return v;
}

namespace {
bool StatusMenuShowing(Host& host) { return host.delegate().status_menu_showing(); }
}  // namespace

void SetStatusImageRunning(Host& host, bool running) {
  (void)host;
  ui::StatusItems::Get().SetImage(running ? ui::StatusImage::kRunning : ui::StatusImage::kIdle);
}

// The limit of 64 passes gives control back even when new events keep arriving. The false argument
// asks IterateMain not to block, and the loop stops early once it returns false.
void RunIt::fordEvent() {
  // Everything pending on the loop except clients' requests, which wait for the script.
  for (int i = 0; i < 64 && host().IterateMain(false); ++i) {
  }
}

namespace {

// Shares number 1001 with kErrNotAScript, so a client can tell the two apart only by the message.
constexpr ErrorSpec kErrNotAList{1001, "The direct parameter must be a single-item list.",
                                 "the direct parameter is not a list with an item"};
constexpr ErrorSpec kErrNotAScript{
    1001,
    "The direct parameter must be a single-item list containing a script object or a script as "
    "text.",
    "the list's item is neither a script nor a text"};
constexpr ErrorSpec kErrException{1002, "Tovrin Script exception: {name}, {reason}",
                                  "do return is set and the script throws an exception"};

}  // namespace

void RunIt::endIt() { host().Terminate(); }

std::optional<Descriptor> RunIt::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  // The order of these tests matters: the pointer is checked before it is used, descriptor() is
  // read only from a descriptor, and count() only from a list. An empty list stops here, so
  // item(0) below has an item to return.
  if (!direct || !direct->is_descriptor() || !direct->descriptor().is_list() ||
      direct->descriptor().count() == 0) {
    Fail(kErrNotAList);
    return std::nullopt;
  }
  // Further items in the list are ignored.
  const Descriptor& s = direct->descriptor().item(0);
  Descriptor script;
  if (IsTextType(s.type())) {
    std::string source = ToUtf8(DescriptorTextValue(s));
    // Text is compiled before the main thread is held or the status image changes, so a syntax
    // error becomes the command's own error and nothing has to be undone.
    Status compiled = CompileScript(source);
    if (!compiled.ok()) {
      Fail(compiled);
      return std::nullopt;
    }
    script = Descriptor::Atom(code::kScpt, std::move(source));
  } else if (s.type() == code::kScpt) {
    // This item skips the compile check above. A syntax error in it surfaces later, as the error
    // record that runTheScript returns.
    script = s;
  } else {
    Fail(kErrNotAScript);
    return std::nullopt;
  }
  const Value* do_return_arg = argument("doReturn");
  bool do_return = do_return_arg && do_return_arg->truth();

  Host& h = host();
  TVRTovrin component;
  // Clients' requests wait until the script (and its alert) is done.
  MainThreadHold hold(h);
  ScriptContext cx(h, CurrentRequestEnvironment());
  bool status_item = StatusMenuShowing(h);
  if (status_item) {
    SetStatusImageRunning(h, true);
    fordEvent();  // drawn before the script starts
  }
  RunValues& values = CurrentRunValues();
  // The move empties nothing by itself: a moved-from optional still counts as holding a value.
  // Without the two resets below, a nested script called with no passing argument would find a
  // leftover value instead of nothing.
  RunValues saved = std::move(values);  // a script run from inside a script keeps the outer's
  values.passing.reset();
  values.convert.reset();
  if (const Value* p = argument("passingArgument")) values.passing = *p;
  if (const Value* c = argument("convertArgument"))
    values.convert = c->is_descriptor() ? Unpack(c->descriptor()) : std::optional<Value>(*c);

  std::optional<Value> result;
  try {
    result = component.runTheScript(script.data(), cx);
  } catch (const ScriptException& e) {
    // The script's state is gone; after memory ran out, what it held goes back to the
    // system, so that the commands still running can finish before the application ends.
    ::malloc_trim(0);
    // Restored here as well as after the try block, because this handler returns by itself.
    values = std::move(saved);
    SystemLog("Exception thrown: " + e.name + ", " + e.reason);
    if (do_return) {
      Status thrown = Error(kErrException, e.name, e.reason);
      SetScriptErrorNumber(thrown.number);
      SetScriptErrorString(std::move(thrown.message));
    } else {
      ShowCriticalAlert(cx.environment(), "Tovrin: Script exception", e.name + "\n\n" + e.reason,
                        [&h] { return h.terminate_requested(); });
    }
    // Ends the application once this reply is out; running commands answer first.
    h.AddTimeout(kEndDelayMs, [&h] {
      // The capture refers to the host object and not to a local of this function, so the timer
      // does not depend on this stack frame, which is gone when it fires.
      h.Terminate();
      return false;
    });
    // The status image and the quit timer are left alone on this path, since Terminate follows
    // after kEndDelayMs.
    return do_return ? std::nullopt : std::optional<Descriptor>(Descriptor::Boolean(false));
  }
  values = std::move(saved);

  int number = 0;
  std::u16string message;
  // A script's ordinary error arrives as a normal result, a record with a special tag, so it must
  // be tested before the result is packed. Otherwise the client would receive the record as a
  // successful answer.
  if (result && IsErrorRecord(*result, &number, &message)) {
    if (do_return) {
      SetScriptErrorNumber(number);
      SetScriptErrorString(std::move(message));
      if (status_item) SetStatusImageRunning(h, false);
      StartQuitTimer();
      return std::nullopt;
    }
    // A cancelled script shows no alert but still answers false.
    if (number != kUserCanceled)
      ShowCriticalAlert(cx.environment(), "Tovrin error:", ToUtf8(message) + " (" + std::to_string(number) + ")",
                        [&h] { return h.terminate_requested(); });
    if (status_item) SetStatusImageRunning(h, false);
    StartQuitTimer();
    return Descriptor::Boolean(false);
  }
  std::optional<Descriptor> answer;
  if (do_return) {
    // A script that returns nil leaves the answer empty. No error number has been set, which is
    // what separates this from the empty answer of the error path above.
    if (result) answer = MakeDescriptor(*result);
  } else {
    answer = Descriptor::Boolean(true);
  }
  if (status_item) SetStatusImageRunning(h, false);
  StartQuitTimer();
  return answer;
}

namespace {

// Returns a copy, so the value a getter hands out stays intact when the run ends and the static is
// overwritten.
std::optional<Value> Passed(const std::optional<Value>& v) { return v; }

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRRunIt",
      .term = "run it",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("RunI"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a list whose first item is the script: Lua source text (the client "
                         "reads it from a file, or standard input for \"-\")",
                 .script_file = true},
      .args =
          {
              {.key = "doReturn", .term = "do return", .code = FourCCOf("RIdr"),
               .type = ArgType::kBoolean,
               .help = "answer with the script's result and report its errors as command "
                       "errors; otherwise answer true or false and show errors in an alert",
               .default_text = "false"},
              {.key = "passingArgument", .term = "passing argument", .code = FourCCOf("RIpa"),
               .type = ArgType::kAnything,
               .help = "a value the script reads, unchanged, as tovrin.get(\"passedValue\")"},
              {.key = "convertArgument", .term = "convert argument", .code = FourCCOf("RIca"),
               .type = ArgType::kAnything,
               .help = "a value the script reads, unpacked, as tovrin.get(\"convertedValue\")"},
          },
      .result = "the script's result with do return, else true (success) or false (failure)",
      .help = "Runs a Lua 5.4 script inside the daemon, on its main thread, with the module "
              "tovrin (tovrin.call runs any command in-process, tovrin.get and tovrin.set "
              "read and set properties) and the conversion object tovrin.ObjectWithFords(). "
              "error{number = N, message = \"…\"} fails with that number; any other error "
              "with -2700; a script that does not compile with -2740. Other commands wait "
              "while a script runs. A script is stopped with -128 when its client goes away "
              "or the daemon is asked to quit.",
      .make = MakeCommand<RunIt>,
      .needs_display = true,
      .family = "Application",
      .examples =
          {
              {"run-it answer.lua --do-return", "42\n"},
          },
      .errors = {kErrNotAList, kErrNotAScript, kErrException, kErrCompile}, .passes_on_errors = true,
  });
  // The getter reads the static at the time of the call. A script run from inside another
  // therefore sees its own argument, and the outer script sees its own again once the inner run is
  // over.
  d.AddProperty({
      .name = "passedValue",
      .code = FourCCOf("RIpv"),
      .type = ArgType::kAnything,
      .get = [](Host&, int) { return Passed(CurrentRunValues().passing); },
      .help = "the passing argument of the hosted script now running (nothing otherwise)",
  });
  d.AddProperty({
      .name = "convertedValue",
      .code = FourCCOf("RIcv"),
      .type = ArgType::kAnything,
      .get = [](Host&, int) { return Passed(CurrentRunValues().convert); },
      .help = "the unpacked convert argument of the hosted script now running (nothing otherwise)",
  });
});

}  // namespace
}  // namespace tovrin::hosted
