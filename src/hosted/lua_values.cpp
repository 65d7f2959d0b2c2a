/*
 * Carries script values across the Lua boundary both ways. Reading is recursive: ReadValue chooses
 * by Lua type and hands tables to ReadTable, which calls ReadValue for the items, and a refusal
 * travels back up as false with the status filled in. Pushing is the mirror walk over Value kinds,
 * but raises a Lua error when the nesting is too deep. Kinds without a Lua counterpart travel as
 * userdata recognised by metatable, so OpenValueTypes has to run on a state first. The last
 * functions convert between file URLs and paths.
 */
#include "hosted/lua_values.h"

#include <lua.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "platform/hfs_path.h"
#include "platform/packages.h"
#include "scripting/file_url.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::hosted {
namespace {

// Metatable names (also the names scripts see in error messages).
constexpr const char* kDateMeta = "tovrin.date";
constexpr const char* kFileMeta = "tovrin.file";
constexpr const char* kDataMeta = "tovrin.data";
constexpr const char* kDescriptorMeta = "tovrin.descriptor";
constexpr const char* kUrlMeta = "tovrin.url";
constexpr const char* kInstantMeta = "tovrin.instant";
constexpr const char* kBytesMeta = "tovrin.bytes";
constexpr const char* kMissingMeta = "tovrin.missing";
constexpr const char* kRecordMeta = "tovrin.record";

// Values nested deeper than this (or a table that holds itself) are refused.
constexpr int kMaxDepth = 200;

// Payload of both dates and instants; the metatable alone tells the two apart.
struct DoubleBox {
  double seconds;
};
struct StringBox {
  std::string s;
};
struct DescriptorBox {
  Descriptor d;
};

// Serves as __gc. Lua frees the block itself, so only the destructor runs here; without it the
// std::string or Descriptor inside would leak what it owns.
template <typename T>
int Destroy(lua_State* L) {
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

// Null unless the userdata's metatable is exactly the one registered under meta, so a caller can
// try one kind after another without raising an error.
template <typename T>
T* TestBox(lua_State* L, int index, const char* meta) {
  return static_cast<T*>(luaL_testudata(L, index, meta));
}

template <typename T, typename... A>
T* NewBox(lua_State* L, const char* meta, A&&... a) {
  void* p = lua_newuserdatauv(L, sizeof(T), 0);
  // The metatable is set after the object exists, so that __gc never meets a
  // half-made one.
  T* box = new (p) T{std::forward<A>(a)...};
  luaL_setmetatable(L, meta);
  return box;
}

int PushStdString(lua_State* L, const std::string& s) {
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

// ---- metamethods
int DateIndex(lua_State* L) {
  // The upvalue is the metatable name NewMeta bound to this closure, which lets one function serve
  // dates and instants and still reject other userdata.
  auto* b = static_cast<DoubleBox*>(luaL_checkudata(L, 1, lua_tostring(L, lua_upvalueindex(1))));
  std::string_view k = luaL_checkstring(L, 2);
  if (k == "seconds") {
    lua_pushnumber(L, b->seconds);
    return 1;
  }
  if (k == "iso") {
    return PushStdString(L, FormatIsoDateUtc(b->seconds));
  }
  return 0;
}

int DateToString(lua_State* L) {
  auto* b = static_cast<DoubleBox*>(lua_touserdata(L, 1));
  return PushStdString(L, FormatIsoDateUtc(b->seconds));
}

// Lua calls __eq for two distinct userdata when either has it, so the metatables are compared
// before the seconds. A date and an instant of the same second are therefore unequal, and && stops
// the read of seconds from a box of another kind.
int DateEq(lua_State* L) {
  auto* a = static_cast<DoubleBox*>(lua_touserdata(L, 1));
  auto* b = static_cast<DoubleBox*>(lua_touserdata(L, 2));
  lua_pushboolean(L, a && b && lua_getmetatable(L, 1) && lua_getmetatable(L, 2) &&
                         lua_rawequal(L, -1, -2) && a->seconds == b->seconds);
  return 1;
}

int DateLt(lua_State* L) {
  auto* a = static_cast<DoubleBox*>(lua_touserdata(L, 1));
  auto* b = static_cast<DoubleBox*>(lua_touserdata(L, 2));
  if (!a || !b) return luaL_error(L, "attempt to compare a date with another value");
  lua_pushboolean(L, a->seconds < b->seconds);
  return 1;
}

int DateLe(lua_State* L) {
  auto* a = static_cast<DoubleBox*>(lua_touserdata(L, 1));
  auto* b = static_cast<DoubleBox*>(lua_touserdata(L, 2));
  if (!a || !b) return luaL_error(L, "attempt to compare a date with another value");
  lua_pushboolean(L, a->seconds <= b->seconds);
  return 1;
}

int StringIndex(lua_State* L) {
  const char* meta = lua_tostring(L, lua_upvalueindex(1));
  auto* b = static_cast<StringBox*>(luaL_checkudata(L, 1, meta));
  std::string_view k = luaL_checkstring(L, 2);
  std::string_view m = meta;
  if (m == kFileMeta || m == kUrlMeta) {
    if (k == "url" || k == "absoluteString") return PushStdString(L, b->s);
    if (k == "path") {
      // A URL without a file path gives nil. A folder's closing slash is dropped, so /tmp/a/ reads
      // as /tmp/a, while the size test keeps the root as /.
      auto p = PathFromFileUrl(b->s);
      if (!p) return 0;
      if (p->size() > 1 && p->back() == '/') p->pop_back();
      return PushStdString(L, *p);
    }
    return 0;
  }
  if (k == "bytes") return PushStdString(L, b->s);
  if (k == "length") {
    lua_pushinteger(L, lua_Integer(b->s.size()));
    return 1;
  }
  return 0;
}

// The kind comes from __name, which luaL_newmetatable stores in the metatable. A file or URL
// prints as its path, here with any closing slash kept, or as the URL text when it has no path.
int StringToString(lua_State* L) {
  auto* b = static_cast<StringBox*>(lua_touserdata(L, 1));
  lua_getmetatable(L, 1);
  lua_getfield(L, -1, "__name");
  std::string_view m = lua_tostring(L, -1);
  if (m == kFileMeta || m == kUrlMeta) {
    auto p = PathFromFileUrl(b->s);
    return PushStdString(L, p ? *p : b->s);
  }
  return PushStdString(L, b->s);
}

int StringLen(lua_State* L) {
  lua_pushinteger(L, lua_Integer(static_cast<StringBox*>(lua_touserdata(L, 1))->s.size()));
  return 1;
}

// Same rule as DateEq: equal text counts only within one kind, so a file and a URL holding the
// same URL differ.
int StringEq(lua_State* L) {
  auto* a = static_cast<StringBox*>(lua_touserdata(L, 1));
  auto* b = static_cast<StringBox*>(lua_touserdata(L, 2));
  lua_pushboolean(L, a && b && lua_getmetatable(L, 1) && lua_getmetatable(L, 2) &&
                         lua_rawequal(L, -1, -2) && a->s == b->s);
  return 1;
}

int DescriptorIndex(lua_State* L) {
  auto* b = static_cast<DescriptorBox*>(luaL_checkudata(L, 1, kDescriptorMeta));
  std::string_view k = luaL_checkstring(L, 2);
  if (k == "type") return PushStdString(L, FourCCToUtf8(b->d.type()));
  if (k == "data") return PushStdString(L, b->d.data());
  return 0;
}

int DescriptorToString(lua_State* L) {
  auto* b = static_cast<DescriptorBox*>(lua_touserdata(L, 1));
  lua_pushfstring(L, "«data %s (%d bytes)»", FourCCToUtf8(b->d.type()).c_str(), int(b->d.data().size()));
  return 1;
}

int MissingToString(lua_State* L) {
  lua_pushliteral(L, "missing value");
  return 1;
}

void NewMeta(lua_State* L, const char* name, std::initializer_list<luaL_Reg> regs, lua_CFunction index) {
  luaL_newmetatable(L, name);
  for (const luaL_Reg& r : regs) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  if (index) {
    // The name becomes upvalue 1 of the __index closure, where DateIndex and StringIndex look it
    // up.
    lua_pushstring(L, name);
    lua_pushcclosure(L, index, 1);
    lua_setfield(L, -2, "__index");
  }
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");  // scripts cannot change them
  lua_pop(L, 1);
}

// Only the address matters: it is a registry key that nothing else shares.
const char kMissingKey = 0;


Status Refuse(std::string what) {
  return Status::Error(-1700, "Can’t make " + what + " into a script value.");
}

// ---- Lua → value
bool ReadValue(lua_State* L, int index, int depth, Value* out, Status* error);

// index must be absolute, since the pushes made here would shift a relative one. Depth starts at 0
// and is refused above 200, which is also what ends the walk through a table that contains itself.
// Each return leaves the stack at its height on entry, and *out is set only on success.
bool ReadTable(lua_State* L, int index, int depth, Value* out, Status* error) {
  if (depth > kMaxDepth) {
    *error = Refuse("a table nested this deeply (or holding itself)");
    return false;
  }
  // lua_checkstack reports failure instead of raising, as the readers must not raise here. Four
  // slots cover a key, its value and the two metatables luaL_testudata pushes while it looks at
  // that value.
  if (!lua_checkstack(L, 4)) {
    *error = Refuse("a table nested this deeply");
    return false;
  }
  bool marked_record = false;
  if (lua_getmetatable(L, index)) {
    luaL_getmetatable(L, kRecordMeta);
    marked_record = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
  }
  // One pass over the keys: all integers 1..n make a list, all strings a record.
  size_t n = 0, ints = 0, strs = 0;
  lua_Integer max_int = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    ++n;
    // lua_type is exact, whereas lua_isstring would accept numbers as well. Keys such as true or
    // 1.5 raise only n, so they fail both the list test and the record test below.
    if (lua_type(L, -2) == LUA_TSTRING) {
      ++strs;
    } else if (lua_isinteger(L, -2)) {
      ++ints;
      max_int = std::max(max_int, lua_tointeger(L, -2));
    }
    lua_pop(L, 1);
  }
  // The mark decides what an empty table is, since it has no keys to judge by.
  if (n == 0) {
    *out = marked_record ? Value::RecordOf({}) : Value::ListOf({});
    return true;
  }
  // A marked table skips the list branch even with integer keys; the string test below then
  // refuses it.
  if (ints == n && !marked_record) {
    if (max_int != lua_Integer(n)) {
      *error = Refuse("a table whose keys are not 1 to " + std::to_string(n));
      return false;
    }
    List items;
    items.reserve(n);
    for (size_t i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, lua_Integer(i));
      Value item;
      bool ok = ReadValue(L, lua_gettop(L), depth + 1, &item, error);
      lua_pop(L, 1);
      if (!ok) return false;
      items.push_back(std::move(item));
    }
    *out = Value::ListOf(std::move(items));
    return true;
  }
  if (strs != n) {
    *error = Refuse(marked_record ? "a record with a key that is not a string"
                                  : "a table with both string and other keys");
    return false;
  }
  // Entries are collected before the record is built so that they can be sorted by the bytes of
  // their keys: B, a, b for keys a, b and B.
  std::vector<std::pair<std::string, Value>> entries;
  entries.reserve(n);
  lua_pushnil(L);
  while (lua_next(L, index)) {
    size_t len = 0;
    // The keys are all known to be strings by now. On a number lua_tolstring would rewrite the key
    // in place and lose lua_next its position.
    const char* k = lua_tolstring(L, -2, &len);
    Value v;
    if (!ReadValue(L, lua_gettop(L), depth + 1, &v, error)) {
      // Removes the value and the key; the normal path drops only the value, as lua_next needs the
      // key to go on.
      lua_pop(L, 2);
      return false;
    }
    entries.emplace_back(std::string(k, len), std::move(v));
    lua_pop(L, 1);
  }
  // Lua's order of keys changes from run to run; the record's is made stable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Record r;
  for (auto& [k, v] : entries) {
    std::u16string key;
    if (!Utf8ToUtf16(k, &key)) {
      *error = Refuse("a record key that is not UTF-8");
      return false;
    }
    r.Set(RecordKey(std::move(key)), std::move(v));
  }
  *out = Value::RecordOf(std::move(r));
  return true;
}

bool ReadValue(lua_State* L, int index, int depth, Value* out, Status* error) {
  // The tests below push metatables and the shared missing value, and ReadTable requires an
  // absolute index.
  index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      *out = Value::MissingValue();
      return true;
    case LUA_TBOOLEAN:
      *out = Value::Boolean(lua_toboolean(L, index));
      return true;
    case LUA_TNUMBER:
      // Lua's subtype decides, not the value: 3 becomes an integer and 3.0 a real.
      if (lua_isinteger(L, index)) {
        lua_Integer i = lua_tointeger(L, index);
        // 2147483647 is still narrow, 2147483648 is kSigned64.
        bool narrow = i >= INT32_MIN && i <= INT32_MAX;
        *out = Value::Int(i, narrow ? IntWidth::kNarrow : IntWidth::kSigned64);
      } else {
        *out = Value::Real(lua_tonumber(L, index));
      }
      return true;
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      std::u16string t;
      if (!Utf8ToUtf16(std::string_view(s, len), &t)) {
        *error = Status::Error(-1700, "Can’t make a string that is not UTF-8 into text.");
        return false;
      }
      *out = Value::Text(std::move(t));
      return true;
    }
    case LUA_TTABLE:
      return ReadTable(L, index, depth, out, error);
    case LUA_TUSERDATA: {
      // Each test matches one exact kind, so their order does not matter. Userdata made elsewhere
      // fails them all and ends in the refusal.
      if (IsMissing(L, index)) {
        *out = Value::MissingValue();
        return true;
      }
      if (auto d = ToDate(L, index)) {
        *out = Value::DateAt(*d);
        return true;
      }
      if (auto d = ToInstant(L, index)) {
        *out = Value::DateAt(*d);
        return true;
      }
      if (const std::string* u = ToFile(L, index)) {
        *out = Value::File(*u);
        return true;
      }
      if (const std::string* u = ToUrl(L, index)) {
        *out = Value::File(*u);
        return true;
      }
      if (const std::string* b = ToData(L, index)) {
        *out = Value::Bytes(*b);
        return true;
      }
      if (const std::string* b = ToBytes(L, index)) {
        *out = Value::Bytes(*b);
        return true;
      }
      if (const Descriptor* d = ToDescriptor(L, index)) {
        *out = Value::Pass(*d);
        return true;
      }
      *error = Refuse("a userdata");
      return false;
    }
    default:
      *error = Refuse(std::string("a ") + luaL_typename(L, index));
      return false;
  }
}

// ---- value → Lua
void Push(lua_State* L, const Value& v, int depth) {
  // Unlike the readers this raises, since a pusher has no status to fill in. Each nested Push asks
  // for its own stack slots.
  if (depth > kMaxDepth || !lua_checkstack(L, 4)) luaL_error(L, "a value nested too deeply for Lua");
  switch (v.kind()) {
    case Value::Kind::kMissing: PushMissing(L); return;
    case Value::Kind::kText: PushText(L, v.text()); return;
    case Value::Kind::kInteger: {
      const Integer& i = v.integer();
      // Lua integers are signed 64-bit. An unsigned value above 9223372036854775807 shows up here
      // as a negative number, so it goes out as a float. A kSigned8 integer becomes a boolean,
      // true when above zero.
      if (i.width == IntWidth::kUnsigned64 && i.value < 0)
        lua_pushnumber(L, i.as_double());
      else if (i.width == IntWidth::kSigned8)
        lua_pushboolean(L, i.value > 0);
      else
        lua_pushinteger(L, i.value);
      return;
    }
    case Value::Kind::kReal: lua_pushnumber(L, v.real()); return;
    case Value::Kind::kBoolean: lua_pushboolean(L, v.boolean()); return;
    case Value::Kind::kDate: PushDate(L, v.date().seconds); return;
    case Value::Kind::kList: {
      const List& l = v.list();
      lua_createtable(L, int(std::min<size_t>(l.size(), INT_MAX)), 0);
      lua_Integer i = 1;
      for (const Value& item : l) {
        // Push leaves exactly one value, which lua_rawseti takes. Missing items are pushed as
        // userdata rather than nil, so they leave no hole in the list.
        Push(L, item, depth + 1);
        lua_rawseti(L, -2, i++);
      }
      return;
    }
    case Value::Kind::kRecord: {
      const Record& r = v.record();
      lua_createtable(L, 0, int(std::min<size_t>(r.size(), INT_MAX)));
      for (const RecordEntry& e : r.entries()) {
        if (e.key.is_descriptor()) {
          // A property or type constant used as a label stands for its keyword.
          auto c = e.key.descriptor->CodeValue();
          // Skips the entry before anything is pushed, which keeps the table on top of the stack.
          if (!c) continue;
          PushText(L, KeywordLabel(*c));
        } else {
          PushText(L, e.key.text);
        }
        Push(L, e.value, depth + 1);
        lua_rawset(L, -3);
      }
      // The table is on top again here. The mark lets ReadTable return an empty record as a record
      // instead of a list.
      MarkRecord(L, -1);
      return;
    }
    case Value::Kind::kFile: PushFile(L, v.file().url); return;
    case Value::Kind::kData: PushData(L, v.data().bytes); return;
    case Value::Kind::kDescriptor: PushDescriptor(L, v.descriptor()); return;
    case Value::Kind::kError: PushText(L, v.error().description); return;
  }
}

}  // namespace

// Dates and instants share their functions, as do the four string kinds, yet each has its own
// metatable; this is what makes ToDate refuse an instant and ToFile a URL.
void OpenValueTypes(lua_State* L) {
  NewMeta(L, kDateMeta, {{"__gc", Destroy<DoubleBox>}, {"__tostring", DateToString}, {"__eq", DateEq},
                         {"__lt", DateLt}, {"__le", DateLe}}, DateIndex);
  NewMeta(L, kInstantMeta, {{"__gc", Destroy<DoubleBox>}, {"__tostring", DateToString}, {"__eq", DateEq},
                            {"__lt", DateLt}, {"__le", DateLe}}, DateIndex);
  for (const char* m : {kFileMeta, kUrlMeta, kDataMeta, kBytesMeta})
    NewMeta(L, m, {{"__gc", Destroy<StringBox>}, {"__tostring", StringToString}, {"__len", StringLen},
                   {"__eq", StringEq}}, StringIndex);
  NewMeta(L, kDescriptorMeta, {{"__gc", Destroy<DescriptorBox>}, {"__tostring", DescriptorToString}},
          DescriptorIndex);
  NewMeta(L, kMissingMeta, {{"__tostring", MissingToString}}, nullptr);
  luaL_newmetatable(L, kRecordMeta);
  lua_pop(L, 1);
  // The one missing value of this state.
  lua_newuserdatauv(L, 0, 0);
  luaL_setmetatable(L, kMissingMeta);
  // Pops the userdata and keeps it alive through the registry. A second run would store a new one,
  // and copies scripts already hold would stop being recognised by IsMissing.
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kMissingKey);
}

void PushValue(lua_State* L, const Value& v) { Push(L, v, 0); }

std::optional<Value> ToValue(lua_State* L, int index, Status* error) {
  Value v;
  Status ignored;
  if (!ReadValue(L, index, 0, &v, error ? error : &ignored)) return std::nullopt;
  return v;
}

void PushMissing(lua_State* L) { lua_rawgetp(L, LUA_REGISTRYINDEX, &kMissingKey); }

// Compares identity with the one registry object, not the metatable.
bool IsMissing(lua_State* L, int index) {
  index = lua_absindex(L, index);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kMissingKey);
  bool same = lua_rawequal(L, -1, index);
  lua_pop(L, 1);
  return same;
}

void PushDate(lua_State* L, double s) { NewBox<DoubleBox>(L, kDateMeta, s); }
std::optional<double> ToDate(lua_State* L, int index) {
  if (auto* b = TestBox<DoubleBox>(L, index, kDateMeta)) return b->seconds;
  return std::nullopt;
}
void PushInstant(lua_State* L, double s) { NewBox<DoubleBox>(L, kInstantMeta, s); }
std::optional<double> ToInstant(lua_State* L, int index) {
  if (auto* b = TestBox<DoubleBox>(L, index, kInstantMeta)) return b->seconds;
  return std::nullopt;
}

void PushFile(lua_State* L, std::string url) { NewBox<StringBox>(L, kFileMeta, std::move(url)); }
// The pointer leads into the userdata, so it holds only while Lua still references that object;
// copy the string if it is needed longer. The other readers returning pointers work the same way.
const std::string* ToFile(lua_State* L, int index) {
  auto* b = TestBox<StringBox>(L, index, kFileMeta);
  return b ? &b->s : nullptr;
}
void PushUrl(lua_State* L, std::string url) { NewBox<StringBox>(L, kUrlMeta, std::move(url)); }
const std::string* ToUrl(lua_State* L, int index) {
  auto* b = TestBox<StringBox>(L, index, kUrlMeta);
  return b ? &b->s : nullptr;
}
void PushData(lua_State* L, std::string bytes) { NewBox<StringBox>(L, kDataMeta, std::move(bytes)); }
const std::string* ToData(lua_State* L, int index) {
  auto* b = TestBox<StringBox>(L, index, kDataMeta);
  return b ? &b->s : nullptr;
}
void PushBytes(lua_State* L, std::string bytes) { NewBox<StringBox>(L, kBytesMeta, std::move(bytes)); }
const std::string* ToBytes(lua_State* L, int index) {
  auto* b = TestBox<StringBox>(L, index, kBytesMeta);
  return b ? &b->s : nullptr;
}
void PushDescriptor(lua_State* L, Descriptor d) { NewBox<DescriptorBox>(L, kDescriptorMeta, std::move(d)); }
const Descriptor* ToDescriptor(lua_State* L, int index) {
  auto* b = TestBox<DescriptorBox>(L, index, kDescriptorMeta);
  return b ? &b->d : nullptr;
}

void MarkRecord(lua_State* L, int index) {
  index = lua_absindex(L, index);
  luaL_setmetatable(L, kRecordMeta);
  (void)index;
}

// Numbers are accepted too: lua_tolstring turns 12 into "12" and changes the stack slot itself, so
// do not pass a key that lua_next is still to use.
std::optional<std::u16string> ToText(lua_State* L, int index) {
  size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  if (!s) return std::nullopt;
  std::u16string t;
  if (!Utf8ToUtf16(std::string_view(s, len), &t)) return std::nullopt;
  return t;
}

void PushText(lua_State* L, std::u16string_view text) {
  std::string u;
  AppendUtf8(text, &u);
  lua_pushlstring(L, u.data(), u.size());
}

// The disk decides about the colon, not a slash at the end of the URL. An existing directory gets
// one, though a package only with full, and a path stat cannot reach gets none. stat follows
// links, so a link to a directory counts as a directory.
std::optional<std::string> HfsPathOfUrl(std::string_view url, bool full) {
  auto path = PathFromFileUrl(url);
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  if (path->size() > 1 && path->back() == '/') path->pop_back();
  bool colon = false;
  struct stat st;
  // A resource value that cannot be read leaves the colon off.
  if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) colon = full || !IsPackageAtPath(*path);
  return HfsPathFromPosixPath(*path, colon);
}

// Here the disk is not consulted: a closing colon alone makes the URL a folder's.
std::optional<std::string> UrlOfHfsPath(std::string_view hfs) {
  auto path = PosixPathFromHfsPath(hfs);
  if (!path) return std::nullopt;
  bool folder = !hfs.empty() && hfs.back() == ':';
  if (folder && (path->empty() || path->back() != '/')) *path += '/';
  if (!folder && path->size() > 1 && path->back() == '/') path->pop_back();
  return FileUrlFromPath(*path);
}

std::string UrlOfPosixPath(std::string_view path) {
  std::string p(path);
  // Only a bare ~ or one followed by / is expanded: with HOME=/home/u, ~/a becomes /home/u/a,
  // while ~bob/a stays as it is.
  if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
    const char* home = std::getenv("HOME");
    p = std::string(home ? home : "") + p.substr(1);
  }
  return FileUrlFromPath(p);
}

}  // namespace tovrin::hosted
