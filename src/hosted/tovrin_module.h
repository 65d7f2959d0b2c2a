#pragma once
// The `tovrin` module of hosted scripts (a global, and require "tovrin"):
//
//   tovrin.call(command, direct, {argumentKey = value, …})  any command of the dictionary,
//        by class name ("TVRFindIt") or application command ("restoreDefaults"), run
//        in-process; gives its result (nil for none) or raises {number = N, message = "…"}
//   tovrin.get(path), tovrin.set(path, value)   properties ("passedValue",
//        "progWin.progCurrent", "tovrinVolumes[1].tovrinName")
//   tovrin.cancel()                              raises −128 "User canceled."
//   tovrin.type(v)                               "date", "file", "record", … or Lua's type
//   tovrin.record{…}, tovrin.missing, tovrin.date(t), tovrin.file(path),
//   tovrin.data(bytes), tovrin.descriptor(type, bytes)      values (lua_values.h)
//   tovrin.url(s), tovrin.instant(t), tovrin.bytes(s)      platform objects
//   tovrin.ObjectWithFords()                     the conversion object
struct lua_State;

namespace tovrin::hosted {

void OpenTovrinModule(lua_State* L);

}  // namespace tovrin::hosted
