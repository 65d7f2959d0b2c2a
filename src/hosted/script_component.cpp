/*
 * Runs Lua source in a state made for that one run and sorts the outcome into a value, an error
 * record or a ScriptException. CompileScript only parses; runTheScript gets a state from
 * NewScriptState, loads the chunk, calls it under MessageHandler and converts the result. Ordinary
 * script errors come back as a tagged record that IsErrorRecord recognises, while exhausted memory
 * and failures during error handling are thrown. Opening the libraries and reading error objects
 * go through lua_pcall, because both can raise.
 */
#include "hosted/script_component.h"

#include <lua.hpp>

#include <cmath>
#include <cstdlib>

#include "hosted/hosted_classes.h"
#include "hosted/lua_values.h"
#include "hosted/script_stop.h"
#include "hosted/tovrin_module.h"
#include "scripting/text.h"

namespace tovrin::hosted {
namespace {

// The leading "=" makes Lua use the rest as the name unchanged, so messages begin like "script:3:"
// and do not quote the source.
constexpr const char* kChunkName = "=script";

// Follows Lua's allocator contract: size 0 means free and return null. A null from realloc leaves
// the old block valid, and Lua treats it as out of memory.
void* Allocate(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}

// Every library a hosted script has; run protected, since opening may run out of memory.
int OpenEverything(lua_State* L) {
  // The order counts: class openers expect the standard libraries, the value types and the tovrin
  // module to be there already.
  luaL_openlibs(L);
  OpenValueTypes(L);
  // Made now: when memory runs out there may be none left to make it.
  PushMemoryErrorObject(L);
  lua_pop(L, 1);
  OpenTovrinModule(L);
  OpenHostedClasses(L);
  InstallStopHook(L);
  return 0;
}

// The message handler: keeps error tables and the memory-error object, turns any other
// error object into its text.
int MessageHandler(lua_State* L) {
  // Tables pass through whole so that ErrorParts can still read their fields after the stack has
  // unwound.
  if (lua_type(L, 1) == LUA_TTABLE || lua_type(L, 1) == LUA_TSTRING || IsMemoryErrorObject(L, 1)) {
    lua_settop(L, 1);
    return 1;
  }
  if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
  // Reached for values without a usable __tostring: error(42) gives "(error object is a number
  // value)".
  lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  return 1;
}

std::string StringAt(lua_State* L, int index) {
  size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  return s ? std::string(s, len) : std::string();
}

// Protected: the error object (argument 1) as its number and message (two results).
int ErrorParts(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE) {
    lua_getfield(L, 1, "number");
    int isnum = 0;
    lua_Number n = lua_tonumberx(L, -1, &isnum);
    // Only whole numbers in the 32-bit range count, so the casts to integer here and to int in
    // runTheScript lose nothing. A number of 5.5 fails the floor test, and the error becomes
    // kRuntimeError with the table's text.
    if (isnum && std::isfinite(n) && n == std::floor(n) && n >= INT32_MIN && n <= INT32_MAX) {
      lua_pushinteger(L, lua_Integer(n));
      if (lua_getfield(L, 1, "message") == LUA_TNIL) {
        lua_pushliteral(L, "");
      } else if (lua_type(L, -1) != LUA_TSTRING) {
        luaL_tolstring(L, -1, nullptr);
      }
      return 2;
    }
    lua_pushinteger(L, kRuntimeError);
    luaL_tolstring(L, 1, nullptr);
    return 2;
  }
  lua_pushinteger(L, kRuntimeError);
  if (lua_type(L, 1) == LUA_TSTRING)
    lua_pushvalue(L, 1);
  else
    luaL_tolstring(L, 1, nullptr);
  return 2;
}

}  // namespace

Status CompileScript(std::string_view source) {
  // No libraries are opened, because the chunk is loaded but never called.
  lua_State* L = lua_newstate(Allocate, nullptr);
  if (!L) return Error(kErrCompile, "not enough memory");
  Status s;
  // Mode "t" accepts source text only and refuses precompiled chunks.
  if (luaL_loadbufferx(L, source.data(), source.size(), kChunkName, "t") != LUA_OK)
    s = Error(kErrCompile, StringAt(L, -1));
  lua_close(L);
  return s;
}

// The caller owns the state and must close it. Null covers both a failed allocation and a failed
// opening.
lua_State* NewScriptState(ScriptContext& cx) {
  lua_State* L = lua_newstate(Allocate, nullptr);
  if (!L) return nullptr;
  // Bound before the libraries open, since class openers may ask for the run's context.
  BindContext(L, &cx);
  lua_pushcfunction(L, OpenEverything);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    lua_close(L);
    return nullptr;
  }
  return L;
}

std::optional<Value> TVRTovrin::runTheScript(std::string_view source, ScriptContext& cx) {
  lua_State* L = NewScriptState(cx);
  if (!L) throw ScriptException{"LuaMemoryError", "not enough memory"};
  struct Closer {
    lua_State* L;
    // Closes the state on every return and throw below; StringAt has copied the messages out by
    // then.
    ~Closer() { lua_close(L); }
  } closer{L};

  // Pushed before the chunk, because lua_pcall needs the handler's stack index to lie below the
  // function it calls.
  lua_pushcfunction(L, MessageHandler);
  int handler = lua_gettop(L);
  if (luaL_loadbufferx(L, source.data(), source.size(), kChunkName, "t") != LUA_OK) {
    if (lua_type(L, -1) != LUA_TSTRING) throw ScriptException{"LuaMemoryError", "not enough memory"};
    return ErrorRecord(kCompileError, FromUtf8(StringAt(L, -1)));
  }
  int status = lua_pcall(L, 0, 1, handler);
  switch (status) {
    case LUA_OK: {
      if (lua_isnoneornil(L, -1)) return std::nullopt;
      Status err;
      std::optional<Value> v = ToValue(L, -1, &err);
      // A result that no value stands for, such as a function, is reported like a script error.
      if (!v) return ErrorRecord(err.number, err.message);
      return v;
    }
    case LUA_ERRRUN: {
      if (IsMemoryErrorObject(L, -1)) throw ScriptException{"LuaMemoryError", "not enough memory"};
      // Reading the error object may run the script's own metamethods: protected.
      lua_pushcfunction(L, ErrorParts);
      // Moves ErrorParts below the error object, which thereby becomes its argument 1.
      lua_insert(L, -2);
      int parts = lua_pcall(L, 1, 2, 0);
      if (parts == LUA_ERRMEM) throw ScriptException{"LuaMemoryError", "not enough memory"};
      // A metamethod that raises while the error is being read lands here. The throw makes RunIt
      // end the application, unlike an ordinary script error.
      if (parts != LUA_OK)
        throw ScriptException{"LuaErrorHandlerError", lua_type(L, -1) == LUA_TSTRING ? StringAt(L, -1) : "error in error handling"};
      return ErrorRecord(int(lua_tointeger(L, -2)), FromUtf8(StringAt(L, -1)));
    }
    case LUA_ERRMEM:
      throw ScriptException{"LuaMemoryError", lua_type(L, -1) == LUA_TSTRING ? StringAt(L, -1) : "not enough memory"};
    case LUA_ERRERR:
      throw ScriptException{"LuaErrorHandlerError",
                            lua_type(L, -1) == LUA_TSTRING ? StringAt(L, -1) : "error in error handling"};
    default:
      throw ScriptException{"LuaErrorHandlerError", "unexpected status " + std::to_string(status)};
  }
}

Value ErrorRecord(int number, std::u16string message) {
  Record r;
  r.Set(u"recordType", Value::Text(u"AS!!!Error"));
  r.Set(u"errorNumber", Value::Int(number));
  r.Set(u"errorMessage", Value::Text(std::move(message)));
  return Value::RecordOf(std::move(r));
}

bool IsErrorRecord(const Value& v, int* number, std::u16string* message) {
  if (!v.is_record()) return false;
  const Value* type = v.record().Find(u"recordType");
  // The tag must match the one ErrorRecord writes. On false, both outputs keep what the caller put
  // in them.
  if (!type || !type->is_text() || type->text() != u"AS!!!Error") return false;
  const Value* n = v.record().Find(u"errorNumber");
  const Value* m = v.record().Find(u"errorMessage");
  *number = n && n->is_number() ? int(n->number()) : 0;
  *message = m && m->is_text() ? m->text() : std::u16string();
  return true;
}

}  // namespace tovrin::hosted
