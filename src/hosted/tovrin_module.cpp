/*
 * Gives hosted scripts their `tovrin` table of C functions, which check Lua arguments, turn them
 * into C++ values and push results back. call, get and set share one path: script values become
 * descriptors, an event goes to CallInProcess with the run's ScriptContext, and PushReply turns
 * the reply into a Lua value or an error. Their luaL_ argument checks stand before Guarded, since
 * those leave by longjmp; inside it failures are thrown as ScriptError, so C++ objects are
 * destroyed before Lua raises.
 */
#include "hosted/tovrin_module.h"

#include <lua.hpp>

#include <string>
#include <utility>
#include <vector>

#include "hosted/in_process_host.h"
#include "hosted/lua_values.h"
#include "hosted/object_with_fords.h"
#include "hosted/script_context.h"
#include "scripting/dictionary.h"
#include "scripting/dispatch.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::hosted {
namespace {

// A value of the script as a descriptor, for a command's parameter.
Descriptor ArgumentDescriptor(lua_State* L, int index, const std::string& what) {
  // Reports failure by throwing, so callers run inside Guarded. `what` ends the conversion
  // message, as in "… (argument key)", to tell the script which value was refused.
  Status err;
  std::optional<Value> v = ToValue(L, index, &err);
  if (!v) throw ScriptError{err.number, ToUtf8(err.message) + " (" + what + ")"};
  std::optional<Descriptor> d = MakeDescriptor(std::move(*v));
  if (!d) throw ScriptError{-1700, "Can’t make the " + what + " into a descriptor."};
  return std::move(*d);
}

// Pushes a reply's result (nil for none), or throws its error.
int PushReply(lua_State* L, std::optional<Reply> reply) {
  // An empty reply means the run was stopped while waiting. The stop flag makes Guarded ignore the
  // number and call RaiseStop, which the script's pcall cannot swallow.
  if (!reply) throw ScriptError{0, {}, /*stop=*/true};
  if (reply->is_error()) throw ScriptError{reply->error_number, ToUtf8(reply->error_message)};
  if (!reply->result) {
    lua_pushnil(L);
    return 1;
  }
  // A result that does not unpack also reaches the script as nil, just like a reply without one.
  std::optional<Value> v = Unpack(*reply->result);
  if (v)
    PushValue(L, *v);
  else
    lua_pushnil(L);
  return 1;
}

// Tries the exact class name, then the name with a colon, then the term; the first hit wins. A
// test-only command outside a test build gives null, so Call answers −1708 as for an unknown name.
const CommandSpec* FindCommand(std::string_view name) {
  const Dictionary& d = Dictionary::Get();
  const CommandSpec* spec = d.FindByClass(name);
  // Application commands are named by their handler, as in call --json: with or without
  // the colon ("restoreDefaults" or "restoreDefaults:").
  if (!spec) spec = d.FindByClass(std::string(name) + ":");
  if (!spec) spec = d.FindByTerm(name);
  if (spec && spec->test_only && !Dictionary::TestBuild()) return nullptr;
  return spec;
}

int Call(lua_State* L) {
  std::string_view name = luaL_checkstring(L, 1);
  if (!lua_isnoneornil(L, 3)) luaL_checktype(L, 3, LUA_TTABLE);
  return Guarded(L, [&] {
    const CommandSpec* spec = FindCommand(name);
    if (!spec) throw ScriptError{-1708, "Tovrin doesn’t understand the “" + std::string(name) + "” command."};
    std::optional<Descriptor> direct;
    // A nil direct parameter is left out of the event, not sent as an empty value.
    if (!lua_isnoneornil(L, 2)) direct = ArgumentDescriptor(L, 2, "direct parameter");
    Event ev;
    ev.event_class = spec->event_class;
    ev.event_id = spec->event_id;
    if (direct) ev.params.Set(code::kDirect, std::move(*direct));
    if (lua_istable(L, 3)) {
      lua_pushnil(L);
      while (lua_next(L, 3)) {
        // The key's type is tested before lua_tostring, which would turn a numeric key into a
        // string in place and confuse the next lua_next.
        if (lua_type(L, -2) != LUA_TSTRING) {
          lua_pop(L, 2);
          throw ScriptError{-1701, "The arguments of " + std::string(spec->class_name) +
                                       " are named by their keys (strings)."};
        }
        std::string key = lua_tostring(L, -2);
        const ArgSpec* arg = nullptr;
        for (const ArgSpec& a : spec->args)
          if (key == a.key) arg = &a;
        if (!arg) {
          lua_pop(L, 2);
          throw ScriptError{-1701, std::string(spec->class_name) + " has no argument “" + key + "”."};
        }
        Descriptor d = ArgumentDescriptor(L, -1, "argument " + key);
        // Drops the value but keeps the key, from which lua_next continues.
        lua_pop(L, 1);
        ev.params.Set(arg->code, std::move(d));
      }
    }
    return PushReply(L, CallInProcess(ContextOf(L), std::move(ev)));
  });
}

int Get(lua_State* L) {
  std::string_view path = luaL_checkstring(L, 1);
  return Guarded(L, [&] {
    Status err;
    std::optional<Descriptor> spec = ParsePropertyPath(path, &err);
    if (!spec) throw ScriptError{err.number, ToUtf8(err.message)};
    return PushReply(L, CallInProcess(ContextOf(L), MakeGetEvent(*spec)));
  });
}

int Set(lua_State* L) {
  std::string_view path = luaL_checkstring(L, 1);
  // An explicit nil passes this check; a missing second argument raises.
  luaL_checkany(L, 2);
  return Guarded(L, [&] {
    Status err;
    std::optional<Descriptor> spec = ParsePropertyPath(path, &err);
    if (!spec) throw ScriptError{err.number, ToUtf8(err.message)};
    Descriptor value = ArgumentDescriptor(L, 2, "value");
    // Called for the error it throws; returning 0 discards whatever it pushed.
    PushReply(L, CallInProcess(ContextOf(L), MakeSetEvent(*spec, value)));
    return 0;
  });
}

// Leaves the context's stop flag unset, so a script may catch this with pcall, unlike RaiseStop.
int Cancel(lua_State* L) { return RaiseCancel(L); }

// tovrin.type(v): "date", "file", "data", "descriptor", "url", "instant", "bytes",
// "missing" for the module's userdata, "record" for a marked record table, else Lua's type.
int TypeOf(lua_State* L) {
  luaL_checkany(L, 1);
  int t = lua_type(L, 1);
  // luaL_getmetafield pushes nothing when the field is absent. A "tovrin." name loses its
  // seven-character prefix ("tovrin.date" gives "date"); other names fall through to Lua's type.
  if ((t == LUA_TUSERDATA || t == LUA_TTABLE) && luaL_getmetafield(L, 1, "__name") == LUA_TSTRING) {
    std::string_view name = lua_tostring(L, -1);
    if (name.rfind("tovrin.", 0) == 0) {
      name.remove_prefix(7);
      lua_pushlstring(L, name.data(), name.size());
      return 1;
    }
  }
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

int RecordOf(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_newtable(L);
  } else {
    luaL_checktype(L, 1, LUA_TTABLE);
    // Drops extra arguments so that the caller's own table is on top to be marked and returned.
    lua_settop(L, 1);
  }
  MarkRecord(L, 1);
  return 1;
}

// A date or an instant from seconds since 2001 or a date text.
template <void (*PushFn)(lua_State*, double)>
int MakeDate(lua_State* L) {
  // Tests the actual type, so the string "60" is not taken as 60 seconds but goes on to the checks
  // below.
  if (lua_type(L, 1) == LUA_TNUMBER) {
    PushFn(L, lua_tonumber(L, 1));
    return 1;
  }
  if (auto d = ToDate(L, 1)) {
    PushFn(L, *d);
    return 1;
  }
  if (auto d = ToInstant(L, 1)) {
    PushFn(L, *d);
    return 1;
  }
  std::string_view text = luaL_checkstring(L, 1);
  std::optional<double> secs = ParseDateText(text);
  if (!secs) {
    // The text is built on the Lua stack, so no std::string is alive when the next line raises.
    lua_pushfstring(L, "Can’t make “%s” into type date.", std::string(text).c_str());
    return RaiseScriptError(L, -1700, lua_tostring(L, -1));
  }
  PushFn(L, *secs);
  return 1;
}

// A URL from a URL text, a POSIX path ("~" allowed) or another URL or file.
std::optional<std::string> UrlFrom(lua_State* L, int index) {
  if (const std::string* u = ToUrl(L, index)) return *u;
  if (const std::string* u = ToFile(L, index)) return *u;
  if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
  std::string s = lua_tostring(L, index);
  if (!s.empty() && (s[0] == '/' || s[0] == '~')) return UrlOfPosixPath(s);
  size_t colon = s.find(':');
  if (colon != std::string::npos && colon > 0 && s.compare(colon, 3, "://") == 0) return s;
  return std::nullopt;
}

int MakeFile(lua_State* L) {
  return Guarded(L, [&] {
    std::optional<std::string> url = UrlFrom(L, 1);
    // UrlFrom accepts other schemes too, so the URL must also yield a path; the URL itself is what
    // gets stored.
    if (!url || !PathFromFileUrl(*url)) throw ScriptError{-1700, "tovrin.file needs an absolute path or a file URL."};
    PushFile(L, std::move(*url));
    return 1;
  });
}

int MakeUrl(lua_State* L) {
  return Guarded(L, [&] {
    std::optional<std::string> url = UrlFrom(L, 1);
    if (!url) throw ScriptError{-1700, "tovrin.url needs a URL or an absolute path."};
    PushUrl(L, std::move(*url));
    return 1;
  });
}

// Takes data, bytes or a Lua string and pushes a copy as the kind PushFn makes. The explicit
// length keeps zero bytes, and a number is taken as its text, 12 as "12".
template <void (*PushFn)(lua_State*, std::string)>
int MakeByteString(lua_State* L) {
  if (const std::string* b = ToData(L, 1)) {
    PushFn(L, *b);
    return 1;
  }
  if (const std::string* b = ToBytes(L, 1)) {
    PushFn(L, *b);
    return 1;
  }
  size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  PushFn(L, std::string(s, len));
  return 1;
}

int MakeDescriptorObject(lua_State* L) {
  std::string_view type = luaL_checkstring(L, 1);
  size_t len = 0;
  const char* data = luaL_optlstring(L, 2, "", &len);
  FourCC code = 0;
  // Raises directly because no object with a destructor exists yet; the atom's string is built
  // afterwards.
  if (!FourCCFromUtf8(type, &code))
    return RaiseScriptError(L, -1700, "A descriptor type is four Mac OS Roman characters.");
  PushDescriptor(L, Descriptor::Atom(code, std::string(data, len)));
  return 1;
}

// The null pair ends the list for luaL_newlib and must stay last.
const luaL_Reg kFunctions[] = {
    {"call", Call},
    {"get", Get},
    {"set", Set},
    {"cancel", Cancel},
    {"type", TypeOf},
    {"record", RecordOf},
    {"date", MakeDate<PushDate>},
    {"instant", MakeDate<PushInstant>},
    {"file", MakeFile},
    {"url", MakeUrl},
    {"data", MakeByteString<PushData>},
    {"bytes", MakeByteString<PushBytes>},
    {"descriptor", MakeDescriptorObject},
    {"ObjectWithFords", NewObjectWithFords},
    {nullptr, nullptr},
};

int OpenModule(lua_State* L) {
  luaL_newlib(L, kFunctions);
  // A value, not a function, so it is set apart from kFunctions; lua_setfield pops it and leaves
  // the module table on top to return.
  PushMissing(L);
  lua_setfield(L, -2, "missing");
  return 1;
}

}  // namespace

void OpenTovrinModule(lua_State* L) {
  // Runs OpenModule unless the module is already loaded, records it for require and sets the
  // global; the pop removes the copy it leaves on the stack.
  luaL_requiref(L, "tovrin", OpenModule, /*glb=*/1);
  lua_pop(L, 1);
}

}  // namespace tovrin::hosted
