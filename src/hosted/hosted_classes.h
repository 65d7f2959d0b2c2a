#pragma once
// Extra global classes of hosted scripts (NSAlert, NSSavePanel, NSWindow, …). Each is a
// Lua table made afresh for every run by its opener, set as a global of the script under
// its name, and given by f:theClass(name) (the same table).
//
// A feature registers its classes from its own file at static-initialisation time:
//
//   int OpenAlertClass(lua_State* L) {       // pushes the class table; returns 1
//     lua_newtable(L);
//     lua_pushcfunction(L, MakeAlert); lua_setfield(L, -2, "makeAlert");
//     return 1;
//   }
//   static const hosted::HostedClass kAlertClass("NSAlert", OpenAlertClass);
//
// The openers run in a fresh state with the standard libraries, the `tovrin` module and
// the value types of lua_values.h already open; ContextOf(L) (script_context.h) gives the
// run. Classes open in the order of their names.
#include <string>
#include <vector>

struct lua_State;

namespace tovrin::hosted {

using ClassOpener = int (*)(lua_State* L);

class HostedClass {
 public:
  HostedClass(const char* name, ClassOpener open);
};

struct HostedClassRow {
  std::string name;
  ClassOpener open = nullptr;
};
// Every registered class, by name (a later registration of a name replaces it).
std::vector<HostedClassRow> HostedClasses();

// Opens every registered class as a global of L and keeps them for LookUpClass.
void OpenHostedClasses(lua_State* L);
// Pushes the class table of that name and returns true; pushes nothing and returns
// false for a name no class has.
bool PushHostedClass(lua_State* L, const char* name);

}  // namespace tovrin::hosted
