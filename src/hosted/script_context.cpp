#include "hosted/script_context.h"

#include <lua.hpp>

#include <map>
#include <time.h>

#include "scripting/host.h"
#include "scripting/main_thread_hold.h"
#include "scripting/text.h"

namespace tovrin::hosted {
namespace {

// How often the expensive stop checks run (the client's socket, a pump of the loop).
constexpr int64_t kCheckIntervalUs = 20000;

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::map<int, PumpHook>& Hooks() {
  static std::map<int, PumpHook> hooks;
  return hooks;
}

}  // namespace

ScriptContext::ScriptContext(Host& host, RequestEnvironment env) : host_(host), env_(std::move(env)) {}
ScriptContext::~ScriptContext() = default;

bool ScriptContext::ShouldStop() {
  if (stopped_) return true;
  int64_t now = NowUs();
  if (checks_ > 0 && now - last_check_us_ < kCheckIntervalUs) return false;
  last_check_us_ = now;
  ++checks_;
  // Let the loop notice a quit request, a signal or a closed client socket (the pump
  // hooks are left to the script's own fordEvent: they may run its handlers).
  IterateLoop();
  if (stopped_) return true;
  if (host_.terminate_requested() || MainThreadHold::QuitRequested()) stopped_ = true;
  if (env_.client_gone && env_.client_gone()) stopped_ = true;
  return stopped_;
}

void ScriptContext::IterateLoop() {
  // A bounded number of rounds: a source that is always ready must not keep the script
  // from running.
  for (int i = 0; i < 64; ++i) {
    if (!host_.IterateMain(false)) break;
  }
}

void ScriptContext::PumpEvents() {
  IterateLoop();
  // Copied: a hook may add or remove hooks.
  std::map<int, PumpHook> hooks = Hooks();
  for (auto& [id, fn] : hooks) fn();
}

void ScriptContext::PumpEventsForScript() {
  bool was = pumping_for_script_;
  pumping_for_script_ = true;
  PumpEvents();
  pumping_for_script_ = was;
}

bool ScriptContext::WaitUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (ShouldStop()) return false;
    // Wakes at least every 20 ms for the stop checks (the host's iteration wakes for
    // timers and answers; a short timeout source bounds the wait).
    unsigned tick = host_.AddTimeout(20, [] { return false; });
    host_.IterateMain(true);
    host_.RemoveTimeout(tick);
  }
  return true;
}

namespace {
// The registry key of the object that stands for memory exhaustion in C++ code.
const char kMemoryErrorKey = 0;
}  // namespace

void PushMemoryErrorObject(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kMemoryErrorKey) == LUA_TNIL) {
    lua_pop(L, 1);
    lua_newuserdatauv(L, 0, 0);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMemoryErrorKey);
  }
}

bool IsMemoryErrorObject(lua_State* L, int index) {
  index = lua_absindex(L, index);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kMemoryErrorKey);
  bool same = !lua_isnil(L, -1) && lua_rawequal(L, -1, index);
  lua_pop(L, 1);
  return same;
}

namespace {
ScriptContext*& Slot(lua_State* L) { return *static_cast<ScriptContext**>(lua_getextraspace(L)); }
}  // namespace

ScriptContext& ContextOf(lua_State* L) { return *Slot(L); }
void BindContext(lua_State* L, ScriptContext* cx) { Slot(L) = cx; }

int AddPumpHook(PumpHook fn) {
  static int next = 1;
  int id = next++;
  Hooks().emplace(id, std::move(fn));
  return id;
}

void RemovePumpHook(int id) { Hooks().erase(id); }

void PushErrorTable(lua_State* L, int number, std::string_view message) {
  lua_createtable(L, 0, 2);
  lua_pushinteger(L, number);
  lua_setfield(L, -2, "number");
  lua_pushlstring(L, message.data(), message.size());
  lua_setfield(L, -2, "message");
}

int RaiseScriptError(lua_State* L, int number, std::string_view message) {
  PushErrorTable(L, number, message);
  return lua_error(L);
}

int RaiseStatus(lua_State* L, const Status& s) {
  // The message is converted into the Lua string before the raise (no C++ temporary
  // may live across lua_error).
  {
    std::string m = ToUtf8(s.message);
    PushErrorTable(L, s.number, m);
  }
  return lua_error(L);
}

int RaiseCancel(lua_State* L) { return RaiseScriptError(L, kUserCanceled, "User canceled."); }

int RaiseStop(lua_State* L) {
  ContextOf(L).RequestStop();
  return RaiseScriptError(L, kUserCanceled, "User canceled.");
}

namespace internal {
int RaiseMemoryError(lua_State* L) {
  PushMemoryErrorObject(L);
  return lua_error(L);
}
int RaisePushedError(lua_State* L) { return lua_error(L); }
}  // namespace internal

}  // namespace tovrin::hosted
