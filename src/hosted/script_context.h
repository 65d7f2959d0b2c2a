#pragma once
// The run of one hosted script, as the code that serves it sees it: the application, the
// requesting client's desktop, and the rules for stopping and for raising errors in the
// script. Every C function of the `tovrin` module and of the hosted classes
// (hosted_classes.h) reaches it from its lua_State:
//
//   int ShowSomething(lua_State* L) {
//     ScriptContext& cx = ContextOf(L);
//     ui::UiLink::Get().Ensure(cx.environment());       // the client's DISPLAY
//     bool done = false; Reply answer;
//     ui::UiLink::Get().Request(kKind, params, [&](Reply r) { answer = r; done = true; });
//     if (!cx.WaitUntil([&] { return done; })) return RaiseStop(L);   // stopped meanwhile
//     ...
//   }
//
// Errors. Lua raises errors with longjmp, which skips C++ destructors: raise only from a
// frame that holds no C++ object with a destructor, or wrap the body in Guarded(), which
// turns a thrown ScriptError into a Lua error after the body's objects are gone.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <new>
#include <memory>
#include <string>
#include <string_view>

#include "scripting/request_env.h"
#include "scripting/status.h"

struct lua_State;

namespace tovrin {
class Host;
}

namespace tovrin::hosted {

// The cancel number of scripts ("User canceled.").
inline constexpr int kUserCanceled = -128;

class ScriptContext {
 public:
  ScriptContext(Host& host, RequestEnvironment env);
  ~ScriptContext();
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  Host& host() const { return host_; }
  // The desktop of the client that asked for the run (DISPLAY, XAUTHORITY), for
  // requests to tovrin-ui and for the commands the script calls.
  const RequestEnvironment& environment() const { return env_; }

  // Whether the script must end now with the cancel number: its client has gone away,
  // the application was asked to quit, or the script called tovrin.cancel(). Cheap.
  bool ShouldStop();
  // Makes ShouldStop() true for the rest of the run.
  void RequestStop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

  // Dispatches what is pending on the main loop without waiting (helper answers and
  // events, timers, replies of commands the script called), then runs the pump hooks.
  // Requests of clients are not taken while a script runs; they wait for its end.
  void PumpEvents();
  // PumpEvents at the script's own request (fordEvent). Hooks that call back into the
  // script (sheet handlers) run only inside it, never at a stop check.
  void PumpEventsForScript();
  bool pumping_for_script() const { return pumping_for_script_; }
  // Runs the main loop until done() holds: true. False, without waiting further, as
  // soon as ShouldStop() holds (the caller then raises the cancel). For waiting on a
  // dialog's answer or on a command's reply.
  bool WaitUntil(const std::function<bool()>& done);

 private:
  void IterateLoop();

  Host& host_;
  RequestEnvironment env_;
  bool stopped_ = false;
  bool pumping_for_script_ = false;
  long checks_ = 0;
  int64_t last_check_us_ = 0;
};

// The context of the run that owns L (or a coroutine of it).
ScriptContext& ContextOf(lua_State* L);
// Set by the code that creates the state (script_state.cpp).
void BindContext(lua_State* L, ScriptContext* cx);

// ---- pump hooks: fordEvent and PumpEvents() also run these (dialogs that poll, …).
using PumpHook = std::function<void()>;
int AddPumpHook(PumpHook fn);  // an id for RemovePumpHook
void RemovePumpHook(int id);

// ---- raising errors in the script (these never return; `return Raise…(L);` reads well)
// error{number = N, message = "…"}: the script sees a table, and an uncaught one ends
// the run with that number and message.
int RaiseScriptError(lua_State* L, int number, std::string_view message);
int RaiseStatus(lua_State* L, const Status& s);
// The user's cancel, −128 "User canceled.", which the script may catch with pcall (a
// dialog's Cancel button, tovrin.cancel()).
int RaiseCancel(lua_State* L);
// Ends the script with −128: after ShouldStop() or a WaitUntil() that gave false. The
// script cannot catch it (pcall, xpcall and coroutine.resume pass it on).
int RaiseStop(lua_State* L);

// Thrown by C++ code inside Guarded() to raise a script error.
struct ScriptError {
  int number = -2700;
  std::string message;
  bool stop = false;  // RaiseStop instead (the script was stopped while C++ code waited)
};

// Pushes the error table {number = N, message = "…"}.
void PushErrorTable(lua_State* L, int number, std::string_view message);

// Runs body (returning the count of results it pushed); a ScriptError it throws is raised
// in the script once the body's C++ objects are destroyed. std::bad_alloc becomes Lua's
// memory error.
template <typename Body>
int Guarded(lua_State* L, Body&& body);

// The error object that C++ code raises for memory exhaustion (Lua's own is a status);
// the run treats it as Lua's memory error.
void PushMemoryErrorObject(lua_State* L);
bool IsMemoryErrorObject(lua_State* L, int index);

namespace internal {
int RaiseMemoryError(lua_State* L);
int RaisePushedError(lua_State* L);
}  // namespace internal

template <typename Body>
int Guarded(lua_State* L, Body&& body) {
  bool memory = false, stop = false;
  {
    try {
      return body();
    } catch (const ScriptError& e) {
      if (e.stop)
        stop = true;
      else
        PushErrorTable(L, e.number, e.message);
    } catch (const std::bad_alloc&) {
      memory = true;
    }
  }
  if (stop) return RaiseStop(L);
  return memory ? internal::RaiseMemoryError(L) : internal::RaisePushedError(L);
}

}  // namespace tovrin::hosted
