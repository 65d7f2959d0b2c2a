#pragma once
// Stopping an endless hosted script: a count hook asks the run's ScriptContext whether
// to stop (its client gone, the application quitting) and ends the script with −128;
// pcall, xpcall and coroutine.resume are wrapped so that the script cannot catch that.
struct lua_State;

namespace tovrin::hosted {

// Installs the hook and the wrappers in L (after the standard libraries are open).
void InstallStopHook(lua_State* L);

}  // namespace tovrin::hosted
