#include "hosted/script_stop.h"

#include <lua.hpp>

#include "hosted/script_context.h"

namespace tovrin::hosted {
namespace {

// Instructions between two looks at the stop flag; ShouldStop() itself spaces the
// expensive checks in time.
constexpr int kHookCount = 1000;

void StopHook(lua_State* L, lua_Debug*) {
  if (ContextOf(L).ShouldStop()) RaiseStop(L);
}

// After the wrapped function returns (directly or through a continuation after a yield).
int PassOnStop(lua_State* L, int, lua_KContext) {
  if (ContextOf(L).stopped()) return RaiseStop(L);
  return lua_gettop(L);
}

// Upvalue 1: the original function. Calls it with the same arguments and gives its
// results, unless the script was stopped meanwhile.
int StopAware(lua_State* L) {
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, n, LUA_MULTRET, 0, PassOnStop);
  return PassOnStop(L, LUA_OK, 0);
}

void Wrap(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcclosure(L, StopAware, 1);
  lua_setfield(L, table, name);
}

}  // namespace

void InstallStopHook(lua_State* L) {
  lua_pushglobaltable(L);
  Wrap(L, lua_gettop(L), "pcall");
  Wrap(L, lua_gettop(L), "xpcall");
  lua_pop(L, 1);
  if (lua_getglobal(L, "coroutine") == LUA_TTABLE) Wrap(L, lua_gettop(L), "resume");
  lua_pop(L, 1);
  lua_sethook(L, StopHook, LUA_MASKCOUNT, kHookCount);
}

}  // namespace tovrin::hosted
