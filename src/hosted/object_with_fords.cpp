/*
 * Implements the conversion object handed to scripts: methods that turn a Lua value into its
 * platform or script counterpart, plus date parsing, trigonometry and class lookup.
 * NewObjectWithFords makes an empty table whose metatable leads to kMethods, mostly thin wrappers
 * that pass argument 2 to a helper. Ford picks a helper by the value's kind, and FordDeep applies
 * it throughout nested tables. The single conversions give nil for what they cannot convert. The
 * value types must already be registered in the state through OpenValueTypes.
 */
#include "hosted/object_with_fords.h"

#include <lua.hpp>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "hosted/hosted_classes.h"
#include "hosted/lua_values.h"
#include "hosted/script_context.h"
#include "scripting/civil_date.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"

namespace tovrin::hosted {
namespace {

constexpr FourCC kTdta = FourCCOf("tdta");
constexpr const char* kFordsMeta = "tovrin.ObjectWithFords";
constexpr int kMaxDepth = 200;
// Seconds from the Unix epoch to 2001-01-01 UTC: 11323 days of 86400 seconds.
constexpr int64_t kUnixTo2001 = 978307200;

// Methods take the object as argument 1 (f:method(x)); the argument is then 2.
constexpr int kArg = 2;

// ---- the single conversions; each pushes one result (nil when it cannot be made)

// 'furl' data, or a file, as a URL.
int UrlFromFileData(lua_State* L, const std::string& data) {
  // The data is a URL string; one that is not a URL gives nothing.
  if (data.find(':') == std::string::npos) {
    lua_pushnil(L);
    return 1;
  }
  PushUrl(L, data);
  return 1;
}

// Reads the URL from a file reference or from a descriptor of type code::kFurl, whose data is the
// URL text itself. Anything else gives nil.
int FileToUrl(lua_State* L, int index) {
  if (const std::string* u = ToFile(L, index)) return UrlFromFileData(L, *u);
  if (const Descriptor* d = ToDescriptor(L, index); d && d->type() == code::kFurl)
    return UrlFromFileData(L, d->data());
  lua_pushnil(L);
  return 1;
}

int AliasToUrl(lua_State* L, int index) {
  if (const Descriptor* d = ToDescriptor(L, index); d && (d->type() == code::kAlis || d->type() == code::kFsrf)) {
    // These two types are coerced to kFurl first to get at the URL text; when that fails the
    // result is nil.
    std::optional<Descriptor> furl = d->CoerceTo(code::kFurl);
    if (!furl) {
      lua_pushnil(L);
      return 1;
    }
    return UrlFromFileData(L, furl->data());
  }
  // A file reference is what an alias becomes in this system's values.
  return FileToUrl(L, index);
}

int UrlToHfs(lua_State* L, int index, bool full) {
  const std::string* u = ToUrl(L, index);
  std::optional<std::string> hfs = u ? HfsPathOfUrl(*u, full) : std::nullopt;
  if (hfs)
    lua_pushlstring(L, hfs->data(), hfs->size());
  else
    lua_pushnil(L);
  return 1;
}

int HfsToUrl(lua_State* L, int index) {
  std::optional<std::string> url;
  if (lua_type(L, index) == LUA_TSTRING) url = UrlOfHfsPath(lua_tostring(L, index));
  if (url)
    PushUrl(L, std::move(*url));
  else
    lua_pushnil(L);
  return 1;
}

int InstantToDate(lua_State* L, int index) {
  if (auto s = ToInstant(L, index)) {
    // Through the long date time, as the platform conversion is: whole seconds.
    std::optional<double> back = LongDateTimeToSeconds2001(Seconds2001ToLongDateTime(*s));
    if (back) {
      PushDate(L, *back);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

// A date keeps any fraction of a second on this way, while InstantToDate drops it. A descriptor of
// type kLdt is decoded from its 64-bit scalar instead, and nil follows when either step fails.
int DateToInstant(lua_State* L, int index) {
  if (auto s = ToDate(L, index)) {
    PushInstant(L, *s);
    return 1;
  }
  if (const Descriptor* d = ToDescriptor(L, index); d && d->type() == code::kLdt) {
    auto ldt = d->ScalarAs<int64_t>();
    std::optional<double> s = ldt ? LongDateTimeToSeconds2001(*ldt) : std::nullopt;
    if (s) {
      PushInstant(L, *s);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

int BytesToScriptData(lua_State* L, int index) {
  if (const std::string* b = ToBytes(L, index)) {
    PushDescriptor(L, Descriptor::Atom(kTdta, *b));
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// Accepts a descriptor of any type and copies its data; Ford is stricter and sends only kTdta
// here.
int ScriptDataToBytes(lua_State* L, int index) {
  if (const Descriptor* d = ToDescriptor(L, index)) {
    PushBytes(L, d->data());
    return 1;
  }
  if (const std::string* b = ToData(L, index)) {
    PushBytes(L, *b);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// ford: one value converted by its kind, or the value itself.
int Ford(lua_State* L, int index) {
  index = lua_absindex(L, index);
  // A descriptor of another type matches none of these and is returned unchanged at the end, as
  // are strings, numbers and script data.
  if (const Descriptor* d = ToDescriptor(L, index)) {
    FourCC t = d->type();
    if (t == code::kAlis || t == code::kFsrf) return AliasToUrl(L, index);
    if (t == code::kFurl) return FileToUrl(L, index);
    if (t == code::kLdt) return DateToInstant(L, index);
    if (t == kTdta) return ScriptDataToBytes(L, index);
  } else if (ToFile(L, index)) {
    return FileToUrl(L, index);
  } else if (ToDate(L, index)) {
    return DateToInstant(L, index);
  } else if (ToInstant(L, index)) {
    return InstantToDate(L, index);
  } else if (ToUrl(L, index)) {
    // One way only: the result is a plain string, and Ford leaves strings alone, so a second call
    // does not restore the URL.
    return UrlToHfs(L, index, /*full=*/false);
  } else if (ToBytes(L, index)) {
    return BytesToScriptData(L, index);
  }
  lua_pushvalue(L, index);
  return 1;
}

// fordDeep: tables item by item (keeping their keys and a record's mark), at any depth.
int FordDeep(lua_State* L, int index, int depth) {
  index = lua_absindex(L, index);
  if (!lua_istable(L, index)) return Ford(L, index);
  if (depth > kMaxDepth) return luaL_error(L, "fordDeep: a table nested too deeply (or holding itself)");
  // Six slots: the new table, the key, the value, the copy of the key, and two for the
  // conversion's own pushes. Each level asks again, and failure raises.
  luaL_checkstack(L, 6, "fordDeep");
  lua_newtable(L);
  int out = lua_gettop(L);
  // Sharing the metatable carries over the record mark, so an empty record stays a record.
  if (lua_getmetatable(L, index)) {
    lua_setmetatable(L, out);
  }
  lua_pushnil(L);
  while (lua_next(L, index)) {
    // lua_rawset consumes a key and a value, so a copy of the key is used up and the original
    // stays for lua_next.
    lua_pushvalue(L, -2);            // key
    FordDeep(L, -2, depth + 1);      // converted value
    lua_rawset(L, out);
    lua_pop(L, 1);
  }
  return 1;
}

// Unlike FordDeep, which passes such a value to Ford, a value that is no table gives nil here.
int FordTable(lua_State* L, int index) {
  if (!lua_istable(L, index)) {
    lua_pushnil(L);
    return 1;
  }
  return FordDeep(L, index, 0);
}

int AnyToUrl(lua_State* L, int index) {
  if (const Descriptor* d = ToDescriptor(L, index)) {
    if (d->type() == code::kFurl) return FileToUrl(L, index);
    if (d->type() == code::kAlis || d->type() == code::kFsrf) return AliasToUrl(L, index);
    lua_pushnil(L);
    return 1;
  }
  if (ToFile(L, index)) return FileToUrl(L, index);
  if (ToUrl(L, index)) {
    lua_pushvalue(L, index);
    return 1;
  }
  if (lua_type(L, index) == LUA_TSTRING) {
    std::string s = lua_tostring(L, index);
    // The first character picks the syntax: /tmp/a and ~/a are read as POSIX paths, Disk:a as a
    // colon path.
    if (!s.empty() && (s[0] == '~' || s[0] == '/')) {
      PushUrl(L, UrlOfPosixPath(s));
      return 1;
    }
    return HfsToUrl(L, index);
  }
  lua_pushnil(L);
  return 1;
}

// ---- methods
#define FORD_METHOD(name, body) \
  int name(lua_State* L) { return body; }

FORD_METHOD(MFord, Ford(L, kArg))
FORD_METHOD(MFordDeep, FordDeep(L, kArg, 0))
FORD_METHOD(MFordListItems, FordTable(L, kArg))
FORD_METHOD(MFordRecordValues, FordTable(L, kArg))
FORD_METHOD(MAliasToUrl, AliasToUrl(L, kArg))
FORD_METHOD(MFileToUrl, FileToUrl(L, kArg))
FORD_METHOD(MUrlToHfs, UrlToHfs(L, kArg, false))
FORD_METHOD(MUrlToHfsFull, UrlToHfs(L, kArg, true))
FORD_METHOD(MHfsToUrl, HfsToUrl(L, kArg))
FORD_METHOD(MAnyToUrl, AnyToUrl(L, kArg))
FORD_METHOD(MInstantToDate, InstantToDate(L, kArg))
FORD_METHOD(MDateToInstant, DateToInstant(L, kArg))
FORD_METHOD(MBytesToData, BytesToScriptData(L, kArg))
FORD_METHOD(MDataToBytes, ScriptDataToBytes(L, kArg))
#undef FORD_METHOD

int MDateString(lua_State* L) {
  if (lua_type(L, kArg) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  size_t len = 0;
  const char* s = lua_tolstring(L, kArg, &len);
  PushDate(L, DateFromNumbersIn(std::string_view(s, len)));
  return 1;
}

// Takes a table of function name, number and degrees flag: {"sin", 90, true} gives 1. Any other
// shape gives nil, as does a call Trig refuses.
int MTrig(lua_State* L) {
  double result = 0;
  bool ok = false;
  if (lua_istable(L, kArg) && lua_rawlen(L, kArg) == 3) {
    // Exactly three items and nothing else.
    size_t n = 0;
    // Counting all keys catches extras that the length does not show: {"sin", 1, true, x = 1} has
    // length 3 but n is 4.
    lua_pushnil(L);
    while (lua_next(L, kArg)) {
      ++n;
      lua_pop(L, 1);
    }
    lua_rawgeti(L, kArg, 1);
    lua_rawgeti(L, kArg, 2);
    lua_rawgeti(L, kArg, 3);
    if (n == 3 && lua_type(L, -3) == LUA_TSTRING && lua_type(L, -2) == LUA_TNUMBER &&
        (lua_type(L, -1) == LUA_TBOOLEAN || lua_type(L, -1) == LUA_TNUMBER)) {
      // Numbers are tested against 0 because lua_toboolean treats 0 as true.
      bool degrees = lua_type(L, -1) == LUA_TBOOLEAN ? lua_toboolean(L, -1) : lua_tonumber(L, -1) != 0;
      size_t len = 0;
      const char* name = lua_tolstring(L, -3, &len);
      ok = Trig(std::string_view(name, len), lua_tonumber(L, -2), degrees, &result);
    }
    lua_pop(L, 3);
  }
  if (ok)
    lua_pushnumber(L, result);
  else
    lua_pushnil(L);
  return 1;
}

int MEvent(lua_State* L) {
  ContextOf(L).PumpEventsForScript();
  return 0;
}

int MTheClass(lua_State* L) {
  const char* name = lua_type(L, kArg) == LUA_TSTRING ? lua_tostring(L, kArg) : nullptr;
  if (!name || !PushHostedClass(L, name)) lua_pushnil(L);
  return 1;
}

// The null pair ends the list for luaL_newlib. This must remain an array, since that macro takes
// the table size from sizeof.
const luaL_Reg kMethods[] = {
    {"ford", MFord},
    {"fordDeep", MFordDeep},
    {"fordListItems", MFordListItems},
    {"fordRecordValues", MFordRecordValues},
    {"fordAliasToNSURL", MAliasToUrl},
    {"fordFileToNSURL", MFileToUrl},
    {"fordNSURLToHFSPath", MUrlToHfs},
    {"fordNSURLToHFSPathFull", MUrlToHfsFull},
    {"fordHFSPathToNSURL", MHfsToUrl},
    {"fordAnyToURL", MAnyToUrl},
    {"fordNSDateToASDate", MInstantToDate},
    {"fordASDateToNSDate", MDateToInstant},
    {"fordNSDataToASData", MBytesToData},
    {"fordASDataToNSData", MDataToBytes},
    {"fordDateString", MDateString},
    {"fordTrig", MTrig},
    {"fordEvent", MEvent},
    {"theClass", MTheClass},
    {nullptr, nullptr},
};

// ---- the platform classes theClass knows besides the dialog classes
// Class functions may be called with "." or ":"; a leading class table is skipped.
int FirstArg(lua_State* L) { return lua_istable(L, 1) ? 2 : 1; }

int UrlFileUrlWithPath(lua_State* L) {
  const char* p = luaL_checkstring(L, FirstArg(L));
  PushUrl(L, UrlOfPosixPath(p));
  return 1;
}

int UrlWithString(lua_State* L) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, FirstArg(L), &len);
  // The colon is the whole test; what stands before or after it is not checked.
  if (!std::memchr(s, ':', len)) {
    lua_pushnil(L);
    return 1;
  }
  PushUrl(L, std::string(s, len));
  return 1;
}

int DateNow(lua_State* L) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds are subtracted as integers before the fraction is added, so the large Unix count
  // never has to share a double with the nanoseconds.
  PushInstant(L, double(ts.tv_sec - kUnixTo2001) + ts.tv_nsec / 1e9);
  return 1;
}

int DateSinceReference(lua_State* L) {
  PushInstant(L, luaL_checknumber(L, FirstArg(L)));
  return 1;
}

int DataWithString(lua_State* L) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, FirstArg(L), &len);
  PushBytes(L, std::string(s, len));
  return 1;
}

int OpenUrlClass(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, UrlFileUrlWithPath);
  lua_setfield(L, -2, "fileURLWithPath");
  lua_pushcfunction(L, UrlWithString);
  lua_setfield(L, -2, "URLWithString");
  return 1;
}

int OpenDateClass(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, DateNow);
  lua_setfield(L, -2, "date");
  lua_pushcfunction(L, DateSinceReference);
  lua_setfield(L, -2, "dateWithTimeIntervalSinceReferenceDate");
  return 1;
}

int OpenDataClass(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, DataWithString);
  lua_setfield(L, -2, "dataWithString");
  return 1;
}

const HostedClass kUrlClass("NSURL", OpenUrlClass);
const HostedClass kDateClass("NSDate", OpenDateClass);
const HostedClass kDataClass("NSData", OpenDataClass);

}  // namespace

int NewObjectWithFords(lua_State* L) {
  lua_newtable(L);
  // luaL_newmetatable pushes the metatable in either case but returns 1 only the first time in a
  // state, so the methods are filled in once and shared by later objects.
  if (luaL_newmetatable(L, kFordsMeta)) {
    luaL_newlib(L, kMethods);
    lua_setfield(L, -2, "__index");
    lua_pushliteral(L, "ObjectWithFords");
    lua_setfield(L, -2, "__name");
  }
  lua_setmetatable(L, -2);
  return 1;
}

// Takes up to six numbers in the order year, month, day, hour, minute, second, as local time:
// "2024-03-05 14:30" fills 2024, 3, 5, 14, 30 and leaves the second at 0. A minus sign is only a
// separator, and text without digits leaves the fields at their defaults.
double DateFromNumbersIn(std::string_view text) {
  // Every character that is not a decimal digit separates numbers.
  int64_t fields[6] = {1, 1, 1, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (i < text.size() && count < 6) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    // n stays below 1000000000, so the casts to int further down cannot overflow.
    int64_t n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Saturates: a number this long names no date anyway.
      if (n < 100000000) n = n * 10 + (text[i] - '0');
      ++i;
    }
    fields[count++] = n;
  }
  // A zero in year, month or day counts as 1: 2024-00-10 becomes 10 January 2024.
  for (int k = 0; k < 3; ++k)
    if (fields[k] == 0) fields[k] = 1;
  // The zone is read for each call: a script may change TZ between two.
  tzset();
  struct tm tm {};
  tm.tm_year = int(fields[0] - 1900);
  tm.tm_mon = int(fields[1] - 1);
  tm.tm_mday = int(fields[2]);
  tm.tm_hour = int(fields[3]);
  tm.tm_min = int(fields[4]);
  tm.tm_sec = int(fields[5]);
  // Lets mktime work out daylight saving for that date; the 0 from the initialiser would mean
  // standard time and put summer dates an hour off. mktime also carries over fields out of range,
  // such as 32 January to 1 February.
  tm.tm_isdst = -1;
  // -1 is also the valid result for one second before the Unix epoch, so errno has to tell the two
  // apart and must start at 0.
  errno = 0;
  time_t t = mktime(&tm);
  int64_t unix_seconds;
  if (t == time_t(-1) && errno != 0) {
    // Outside what the C library converts: the fields as universal time.
    unix_seconds = DaysFromCivil(fields[0], 1, 1) * 86400;
  } else {
    unix_seconds = int64_t(t);
  }
  // Whole seconds, as the long date time of the result holds them.
  return double(unix_seconds - kUnixTo2001);
}

// Names are matched without regard to case. *result is written only on success, so the caller's
// value survives a refusal.
bool Trig(std::string_view name, double x, bool degrees, double* result) {
  std::string n(name);
  for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
  // 90 degrees becomes 90 / 360 * 2 * pi, about 1.5708 radians.
  if (degrees) x = x / 360.0 * 2.0 * M_PI;
  double r;
  if (n == "tan") r = std::tan(x);
  else if (n == "sin") r = std::sin(x);
  else if (n == "cos") r = std::cos(x);
  else if (n == "atan") r = std::atan(x);
  else if (n == "asin") r = std::asin(x);
  else if (n == "acos") r = std::acos(x);
  else if (n == "tanh") r = std::tanh(x);
  else if (n == "sinh") r = std::sinh(x);
  else if (n == "cosh") r = std::cosh(x);
  else if (n == "atanh") r = std::atanh(x);
  else if (n == "asinh") r = std::asinh(x);
  else if (n == "acosh") r = std::acosh(x);
  else if (n == "log") r = std::log(x);
  else if (n == "log10") r = std::log10(x);
  else return false;
  // Arguments outside a function's domain, such as asin of 2, give NaN and are refused here;
  // infinities, such as log of 0, pass.
  if (std::isnan(r)) return false;
  *result = r;
  return true;
}

}  // namespace tovrin::hosted
