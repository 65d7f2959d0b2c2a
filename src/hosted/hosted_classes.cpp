/*
 * Openers collected in one process-wide map are run in a given Lua state, whose registry keeps the
 * resulting tables so that lookups still work after a script reassigns the globals.
 */
#include "hosted/hosted_classes.h"

#include <lua.hpp>

#include <map>

namespace tovrin::hosted {
namespace {

std::map<std::string, ClassOpener>& Registry() {
  // Built on first use, so registering statics in other source files find it ready whatever their
  // initialisation order.
  static std::map<std::string, ClassOpener> r;
  return r;
}

// The registry key of the table of this run's class tables, by name.
const char kClassesKey = 0;

}  // namespace

HostedClass::HostedClass(const char* name, ClassOpener open) { Registry()[name] = open; }

std::vector<HostedClassRow> HostedClasses() {
  std::vector<HostedClassRow> rows;
  for (const auto& [name, open] : Registry()) rows.push_back({name, open});
  return rows;
}

void OpenHostedClasses(lua_State* L) {
  lua_newtable(L);
  for (const auto& [name, open] : Registry()) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 1);
    // Setting the global and the field pops one value each, hence the copy.
    lua_pushvalue(L, -1);
    lua_setglobal(L, name.c_str());
    lua_setfield(L, -2, name.c_str());
  }
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kClassesKey);
}

bool PushHostedClass(lua_State* L, const char* name) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kClassesKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  if (lua_getfield(L, -1, name) == LUA_TNIL) {
    // Drops the nil and the classes table, leaving the stack as it was.
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

}  // namespace tovrin::hosted
