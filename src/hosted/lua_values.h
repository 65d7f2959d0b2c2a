#pragma once
// Script values in Lua, both ways, and the platform objects of hosted scripts.
//
//   value            Lua
//   ---------------  -------------------------------------------------------------
//   missing value    tovrin.missing (one userdata; nil as an argument means absent)
//   text             string (UTF-8; a string that is not UTF-8 is refused, −1700)
//   integer          integer (narrow when it fits 32 bits, else wide)
//   real             float
//   boolean          boolean
//   list             table with keys exactly 1..n (or none)
//   record           table with string keys; tovrin.record{} marks a table (even an
//                    empty one) as a record. "«pnam»" keys are keyword entries
//   date             tovrin.date userdata (seconds since 2001-01-01 UTC)
//   file reference   tovrin.file userdata (a file URL)
//   raw data         tovrin.data userdata (bytes)
//   descriptor       tovrin.descriptor userdata (type code and bytes)
//
// The platform objects of the conversion object (ObjectWithFords) are userdata too:
// a URL (tovrin.url), an instant (tovrin.instant), bytes (tovrin.bytes). When a script
// hands one back as a value it becomes a file reference, a date and raw data, as a
// script's URL, date and data objects do.
//
// The readers return nothing with *error set (−1700 and the reason) for what no value
// stands for (a function, a table with mixed keys, a non-UTF-8 string, …); they never
// raise. The pushers may raise Lua's memory error.
#include <optional>
#include <string>
#include <string_view>

#include "scripting/status.h"
#include "scripting/value.h"

struct lua_State;

namespace tovrin::hosted {

// ---- whole values
void PushValue(lua_State* L, const Value& v);
std::optional<Value> ToValue(lua_State* L, int index, Status* error);

// Registers the metatables of every userdata kind below; once per state, before use.
void OpenValueTypes(lua_State* L);

// ---- script kinds
void PushMissing(lua_State* L);
bool IsMissing(lua_State* L, int index);
void PushDate(lua_State* L, double seconds_since_2001);
std::optional<double> ToDate(lua_State* L, int index);
void PushFile(lua_State* L, std::string url);
const std::string* ToFile(lua_State* L, int index);  // the URL
void PushData(lua_State* L, std::string bytes);
const std::string* ToData(lua_State* L, int index);
void PushDescriptor(lua_State* L, Descriptor d);
const Descriptor* ToDescriptor(lua_State* L, int index);
// Marks the table at index as a record (tovrin.record).
void MarkRecord(lua_State* L, int index);

// ---- platform objects
// A URL: "file:///…" (a folder's ends in "/") or any other absolute URL.
void PushUrl(lua_State* L, std::string url);
const std::string* ToUrl(lua_State* L, int index);
// An instant, seconds since 2001-01-01 00:00:00 UTC.
void PushInstant(lua_State* L, double seconds_since_2001);
std::optional<double> ToInstant(lua_State* L, int index);
void PushBytes(lua_State* L, std::string bytes);
const std::string* ToBytes(lua_State* L, int index);

// ---- strings
// A Lua string as text; nothing when it is not well-formed UTF-8.
std::optional<std::u16string> ToText(lua_State* L, int index);
void PushText(lua_State* L, std::u16string_view text);

// ---- HFS-style paths of URLs (the colon form of platform/hfs_path.h)
// The colon path of a file URL; a folder gets the trailing ":" unless it is a package
// (or, with full, always). Nothing for a URL without a file-system path.
std::optional<std::string> HfsPathOfUrl(std::string_view url, bool full);
// A file URL from a colon path, a folder's when the text ends with ":"; nothing when the
// path names no volume.
std::optional<std::string> UrlOfHfsPath(std::string_view hfs);
// A file URL from a POSIX path ("~" expanded).
std::string UrlOfPosixPath(std::string_view path);

}  // namespace tovrin::hosted
