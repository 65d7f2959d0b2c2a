/*
 * Gives Lua scripts alerts, save and open panels, windows, path controls and date pickers as
 * classes of userdata objects. The opener for a class fills its metatable and returns its class
 * table; objects then carry a spec, an id, a URL or a time. Alerts, panels and windows share one
 * DialogRun per Lua state, whose session shows the dialogs. A modal call waits and returns its
 * answer, while a sheet returns at once after HandlerOf has checked and stored the script's
 * handler; the ending is queued until the script pumps events, and CallHandler then runs the
 * handler on a separate Lua thread. Bad arguments and failed statuses are thrown as ScriptError
 * inside Guarded.
 */
#include "hosted/dialog_classes.h"

#include <lua.hpp>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hosted/hosted_classes.h"
#include "hosted/lua_values.h"
#include "hosted/object_with_fords.h"
#include "hosted/script_context.h"
#include "platform/hfs_path.h"
#include "platform/system_log.h"
#include "scripting/file_url.h"
#include "scripting/text.h"
#include "ui/dialogs.h"

namespace tovrin::hosted {
namespace {

using ui::AlertAnswer;
using ui::PanelAnswer;

constexpr const char* kAlertMeta = "NSAlert";
constexpr const char* kSavePanelMeta = "NSSavePanel";
constexpr const char* kOpenPanelMeta = "NSOpenPanel";
constexpr const char* kPathControlMeta = "NSPathControl";
constexpr const char* kDatePickerMeta = "NSDatePicker";
constexpr const char* kWindowMeta = "NSWindow";
constexpr double kUnixTo2001 = 978307200;

// ---- the run's dialogs

// One per run, kept in the registry; its __gc (when the state closes) ends every dialog
// and window of the run, so a sheet still open then calls no handler.
struct DialogRun {
  std::unique_ptr<ui::DialogSession> session;
  lua_State* handlers = nullptr;  // the thread sheet handlers run on
  // 0 means no hook is installed, which DestroyRun tests before removing it.
  int hook = 0;
  bool in_modal = false;     // a modal dialog waits: endings stay queued
  bool dispatching = false;  // handlers are running: no second round inside one
};

// Only the address of this constant matters: it is the registry key of the run, so it cannot
// collide with a string key or a luaL_ref number.
const char kRunKey = 0;

// Runs the sheet endings that are due, called from the pump hook. A handler that pumps events
// itself comes back here through the same hook and returns at once because dispatching is set, so
// handlers do not nest and the one thread they share is not re-entered.
void DispatchEndings(DialogRun* run) {
  if (run->in_modal || run->dispatching || !run->session) return;
  run->dispatching = true;
  run->session->DispatchEndings();
  run->dispatching = false;
}

// The hook goes first because its closure holds a raw pointer to this run; removed later, a pump
// could reach a destroyed session. Lua frees the userdata's memory itself, so only the destructor
// is called here, and that is what releases the session.
int DestroyRun(lua_State* L) {
  auto* run = static_cast<DialogRun*>(lua_touserdata(L, 1));
  if (run->hook) RemovePumpHook(run->hook);
  run->~DialogRun();
  return 0;
}

// Finds the state's run or makes it on first use. The stack is left as it was on both paths:
// lua_rawgetp pushes a value even when the key is absent, hence the pop in either case.
DialogRun* RunOf(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kRunKey) == LUA_TUSERDATA) {
    auto* run = static_cast<DialogRun*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return run;
  }
  lua_pop(L, 1);
  void* p = lua_newuserdatauv(L, sizeof(DialogRun), 1);
  auto* run = new (p) DialogRun();
  // __gc has to be in the table before lua_setmetatable: Lua marks an object for finalisation only
  // if the field is there at that moment. Setting it afterwards would mean DestroyRun is not
  // called.
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, DestroyRun);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  // The handlers' thread lives as long as the run (the user value keeps it).
  run->handlers = lua_newthread(L);
  lua_setiuservalue(L, -2, 1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kRunKey);
  // From here on the registry owns the userdata, so the raw pointers to it in the hook and in the
  // sheet callbacks stay valid until DestroyRun. The hook is added last, once there is a session
  // to dispatch.
  ScriptContext* cx = &ContextOf(L);
  run->session = std::make_unique<ui::DialogSession>(cx->environment(), [cx] { return cx->ShouldStop(); });
  // Handlers run when the script pumps events itself, as a window kit's do.
  run->hook = AddPumpHook([run, cx] {
    if (cx->pumping_for_script()) DispatchEndings(run);
  });
  return run;
}

// While a modal dialog waits, the stop check pumps the loop: sheets that end meanwhile
// wait for the next pump after it.
struct ModalScope {
  // The earlier value is saved rather than assumed false, so that a modal dialog started inside
  // another one does not release the queued endings when it finishes while the outer one still
  // waits.
  explicit ModalScope(DialogRun* r) : run(r), was(r->in_modal) { run->in_modal = true; }
  ~ModalScope() { run->in_modal = was; }
  DialogRun* run;
  bool was;
};

// Raises a failed dialog's status: −128 after a stop ends the script, anything else (5100)
// is the script's error to catch.
[[noreturn]] void ThrowStatus(lua_State* L, const Status& s) {
  // Both conditions are needed: a cancelled status without a stop of the script falls through and
  // is raised with the status's own text, like other failures.
  if (s.number == kUserCanceled && ContextOf(L).stopped()) throw ScriptError{kUserCanceled, "User canceled."};
  throw ScriptError{s.number, ToUtf8(s.message)};
}

// ---- arguments

// Class functions may be called with "." or ":": a leading class table is skipped.
int FirstArg(lua_State* L, const char* class_name) {
  // The class table is recognised by identity, not by being a table, since a table can also be a
  // real argument. NSAlert.makeAlert("Hi") gives 1 and NSAlert:makeAlert("Hi") gives 2, while
  // NSWindow.new{title = "A"} stays at 1 because its table is not the class.
  if (lua_istable(L, 1) && PushHostedClass(L, class_name)) {
    bool same = lua_rawequal(L, 1, -1);
    lua_pop(L, 1);
    if (same) return 2;
  }
  return 1;
}

// Lua's nil, an argument left out and the script's missing value all count as "not given"; the
// argument readers below rely on this for their defaults.
bool IsAbsent(lua_State* L, int index) { return lua_isnoneornil(L, index) || IsMissing(L, index); }

// Absent gives the empty text and a number its Lua spelling; other types are an error naming
// `what`. The length is taken along, so a text with embedded zero bytes is copied whole.
// lua_tolstring turns a number into a string in its stack slot, which is why the type is tested
// first.
std::string TextArg(lua_State* L, int index, const char* what) {
  if (IsAbsent(L, index)) return {};
  if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return std::string(s, n);
  }
  throw ScriptError{-1700, std::string("Can’t make the ") + what + " into text."};
}

// Keeps "not given" apart from an empty text, a difference TextArg alone loses: nil gives nullopt,
// "" gives an empty string.
std::optional<std::string> OptionalText(lua_State* L, int index, const char* what) {
  if (IsAbsent(L, index)) return std::nullopt;
  return TextArg(L, index, what);
}

std::vector<std::string> TextList(lua_State* L, int index, const char* what) {
  std::vector<std::string> out;
  if (IsAbsent(L, index)) return out;
  if (!lua_istable(L, index)) throw ScriptError{-1700, std::string("The ") + what + " must be a list of texts."};
  lua_Integer n = luaL_len(L, index);
  for (lua_Integer i = 1; i <= n; ++i) {
    // The element is converted on a pushed copy, so a number in the script's own table stays a
    // number: {"OK", 2} reads as "OK" and "2" and the table is unchanged. A hole inside the
    // measured length arrives as nil and is refused as not being text.
    lua_rawgeti(L, index, i);
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
      lua_pop(L, 1);
      throw ScriptError{-1700, std::string("The ") + what + " must be a list of texts."};
    }
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    out.emplace_back(s, len);
    lua_pop(L, 1);
  }
  return out;
}

bool BoolArg(lua_State* L, int index, bool fallback) {
  if (IsAbsent(L, index)) return fallback;
  // Numbers are tested before Lua's own truth rule, under which 0 is true: here 0 is false and
  // other numbers are true. Texts follow Lua, so even "false" or an empty text counts as true.
  if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index) != 0;
  return lua_toboolean(L, index);
}

// Takes a number or a text that Lua can read as one ("2.5" gives 2.5); an absent value is 0, and
// anything else is an error. Callers that must tell "no seconds" from 0 have to test IsAbsent
// themselves, as AlertSheet does. WindowNew reads its sizes through this too.
double SecondsArg(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index);
  if (lua_type(L, index) == LUA_TSTRING) {
    int ok = 0;
    double v = lua_tonumberx(L, index, &ok);
    if (ok) return v;
  }
  if (IsAbsent(L, index)) return 0;
  throw ScriptError{-1700, "Can’t make the seconds into a number."};
}

// A location as the path rules read it (fordAnyToURL): the file URL, or nothing.
std::optional<std::string> UrlOfLocation(lua_State* L, int index) {
  // The index is made absolute first, because the object and function pushed below would shift a
  // relative one such as -1.
  index = lua_absindex(L, index);
  lua_pushcfunction(L, NewObjectWithFords);
  lua_call(L, 0, 1);
  lua_getfield(L, -1, "fordAnyToURL");
  lua_pushvalue(L, -2);
  lua_pushvalue(L, index);
  lua_call(L, 2, 1);
  std::optional<std::string> url;
  // The URL is copied out before the pop, since the pointer leads into a Lua value that may be
  // collected once it is off the stack. The pop then removes both the result and the conversion
  // object.
  if (const std::string* u = ToUrl(L, -1)) url = *u;
  lua_pop(L, 2);
  return url;
}

// The POSIX path of a location, or nothing when it has no file URL or an empty path. One trailing
// slash is dropped, except from the root: "/tmp/" becomes "/tmp" and "/" stays.
std::optional<std::string> PathOfLocation(lua_State* L, int index) {
  std::optional<std::string> url = UrlOfLocation(L, index);
  if (!url) return std::nullopt;
  std::optional<std::string> path = PathFromFileUrl(*url);
  if (!path || path->empty()) return std::nullopt;
  if (path->size() > 1 && path->back() == '/') path->pop_back();
  return path;
}

// stat follows symbolic links, so a link to a folder counts as a folder; a path that does not
// exist or cannot be examined counts as none.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folders get a trailing slash before the conversion, so "/tmp" is turned into a URL as "/tmp/".
// An empty path is not a folder to stat, so back() is not reached on an empty string.
std::string UrlOfPath(const std::string& path) {
  std::string p = path;
  if (IsFolder(p) && p.back() != '/') p += '/';
  return FileUrlFromPath(p);
}

// The colon path of a chosen item: folders (not packages) end in ":".
void PushHfsOfPath(lua_State* L, const std::string& path) {
  // Exactly one value is pushed either way, nil standing for a path without a colon form;
  // PushChosen depends on that to skip such items.
  std::optional<std::string> hfs = HfsPathOfUrl(UrlOfPath(path), /*full=*/false);
  if (hfs)
    lua_pushlstring(L, hfs->data(), hfs->size());
  else
    lua_pushnil(L);
}

// ---- the calling argument

struct Handler {
  // Registry references taken by HandlerOf, not Lua values. Copies of a Handler share them, so
  // they must be released once only, which CallHandler does when the sheet ends.
  int function = LUA_NOREF;
  int self = LUA_NOREF;  // the target object, passed first; none for the script's own
};

// The text of any value for the log, through luaL_tolstring, so a __tostring metamethod is
// honoured. It pushes its result, which is popped after the copy.
std::string Describe(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return "(null)";
  size_t n = 0;
  const char* s = luaL_tolstring(L, index, &n);
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// Tells a list from a record: all keys must be integers from 1 to the raw length, and there must
// be as many of them. {"done", obj} has length 2 and two keys, so it passes; {"done", x = 1} fails
// on the key x, and a list with a hole fails on the count or the range. An empty table passes as a
// list of size 0.
bool IsList(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (!lua_istable(L, index) || IsMissing(L, index)) return false;
  lua_Integer n = lua_Integer(lua_rawlen(L, index));
  lua_Integer keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    ++keys;
    bool integer_key = lua_isinteger(L, -2);
    lua_Integer k = integer_key ? lua_tointeger(L, -2) : 0;
    lua_pop(L, 1);
    // lua_next needs the key left on the stack to go on, so the value alone was popped above;
    // leaving early, the key has to go too.
    if (!integer_key || k < 1 || k > n) {
      lua_pop(L, 1);
      return false;
    }
  }
  return keys == n;
}

// Checks the calling argument at `index` (logging what is wrong) and gives the handler.
std::optional<Handler> HandlerOf(lua_State* L, int index, ui::CallingRules rules) {
  index = lua_absindex(L, index);
  ui::CallingArgument arg;
  // Stack index of the target object, 0 while there is none. The target stays on the stack from
  // here to the end, because the lookups below read it by this index; lua_remove takes it out
  // again.
  int target = 0;
  if (lua_type(L, index) == LUA_TSTRING) {
    arg.shape = ui::CallingArgument::kText;
    arg.name = lua_tostring(L, index);
  } else if (IsList(L, index)) {
    arg.shape = ui::CallingArgument::kList;
    arg.list_size = lua_rawlen(L, index);
    // The accepted forms differ in where the method is looked up: "done" and {"done"} mean a
    // global function, {"done", obj} the field done of obj. A target is read only when the list
    // has exactly two items.
    if (arg.list_size >= 1) {
      lua_rawgeti(L, index, 1);
      arg.first_is_text = lua_type(L, -1) == LUA_TSTRING;
      if (arg.first_is_text) arg.name = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    if (arg.list_size == 2) {
      lua_rawgeti(L, index, 2);
      target = lua_gettop(L);
      arg.has_target = true;
      int t = lua_type(L, target);
      arg.target_is_object = (t == LUA_TTABLE || t == LUA_TUSERDATA) && !IsMissing(L, target);
      arg.target_description = Describe(L, target);
    }
  } else {
    arg.shape = ui::CallingArgument::kOther;
    arg.description = Describe(L, index);
  }
  if (!arg.has_target) arg.target_description = "<AppDelegate>";
  // Asks whether the method exists, without calling it. Only real functions count, so a table with
  // a __call metamethod does not. The lambda uses the target's stack index and is therefore good
  // only during this call.
  arg.answers = [L, target](const std::string& method) {
    if (target)
      lua_getfield(L, target, method.c_str());
    else
      lua_getglobal(L, method.c_str());
    bool callable = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return callable;
  };
  // When the check gives no method, the result is empty and the callers return without showing
  // their sheet and without raising an error.
  std::optional<std::string> method = ui::CheckCalling(arg, rules);
  std::optional<Handler> handler;
  if (method) {
    handler.emplace();
    if (target) {
      lua_getfield(L, target, method->c_str());
      // The function itself is stored, not its name: reassigning the global or the field while the
      // sheet is open does not change what is called at its end. The target is stored as well,
      // which keeps it alive until then.
      handler->function = luaL_ref(L, LUA_REGISTRYINDEX);
      lua_pushvalue(L, target);
      handler->self = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
      lua_getglobal(L, method->c_str());
      handler->function = luaL_ref(L, LUA_REGISTRYINDEX);
    }
  }
  if (target) lua_remove(L, target);
  return handler;
}

// Calls a sheet's handler with the value `push` pushes, then lets go of it: a sheet's
// context lives from its start to its end only. A failing handler is logged.
void CallHandler(DialogRun* run, const Handler& h, const std::function<void(lua_State*)>& push) {
  // References taken on the script's thread can be read here because all threads of a state share
  // one registry. The handler's thread has its own stack, so the script's stack is not touched in
  // the middle of its pump call.
  lua_State* T = run->handlers;
  lua_rawgeti(T, LUA_REGISTRYINDEX, h.function);
  int args = 1;
  if (h.self != LUA_NOREF) {
    lua_rawgeti(T, LUA_REGISTRYINDEX, h.self);
    args = 2;
  }
  push(T);
  if (lua_pcall(T, args, 0, 0) != LUA_OK) {
    // An error table {number = N, message = "…"} is logged by its parts.
    std::string what;
    if (lua_istable(T, -1)) {
      lua_getfield(T, -1, "message");
      // The table is now at -2, as the message was pushed above it. Afterwards the message is at
      // -2 and the number at -1: {number = 5, message = "No"} is logged as "No (5)". Without a
      // text message the whole error value is described instead.
      lua_getfield(T, -2, "number");
      if (lua_type(T, -2) == LUA_TSTRING) what = std::string(lua_tostring(T, -2)) + " (" + Describe(T, -1) + ")";
      lua_pop(T, 2);
    }
    SystemLog("Sheet handler error: " + (what.empty() ? Describe(T, -1) : what));
    // A successful lua_pcall with no results leaves nothing behind, but a failed one leaves its
    // error value, which would pile up on this long-lived thread.
    lua_settop(T, 0);
  }
  luaL_unref(T, LUA_REGISTRYINDEX, h.function);
  if (h.self != LUA_NOREF) luaL_unref(T, LUA_REGISTRYINDEX, h.self);
}

// ---- windows

struct WindowBox {
  // The session's number for the window. The metatable has no __gc, so collecting this handle does
  // nothing to the window itself.
  int id = 0;
};

WindowBox* ToWindow(lua_State* L, int index) {
  return static_cast<WindowBox*>(luaL_testudata(L, index, kWindowMeta));
}

WindowBox* CheckWindow(lua_State* L, int index, const char* what) {
  WindowBox* w = ToWindow(L, index);
  if (!w) throw ScriptError{-1700, std::string("The ") + what + " must be a window made with NSWindow.new."};
  return w;
}

int WindowNew(lua_State* L) {
  return Guarded(L, [&] {
    int arg = FirstArg(L, kWindowMeta);
    std::string title;
    double width = 400, height = 300;
    if (lua_istable(L, arg)) {
      lua_getfield(L, arg, "title");
      title = TextArg(L, -1, "title");
      lua_pop(L, 1);
      lua_getfield(L, arg, "width");
      // A width or height left out keeps its default, but one given as missing value reads as 0
      // and is then refused by the range check.
      if (!lua_isnil(L, -1)) width = SecondsArg(L, -1);
      lua_pop(L, 1);
      lua_getfield(L, arg, "height");
      if (!lua_isnil(L, -1)) height = SecondsArg(L, -1);
      lua_pop(L, 1);
    } else if (!IsAbsent(L, arg)) {
      throw ScriptError{-1700, "NSWindow.new takes a table {title = …, width = …, height = …}."};
    }
    // Written as a negated range so that NaN, for which every comparison is false, is refused as
    // well. The sizes are cut to whole numbers afterwards: 400.9 becomes 400.
    if (!(width >= 1 && width <= 16384 && height >= 1 && height <= 16384))
      throw ScriptError{-1700, "A window’s width and height must be between 1 and 16384."};
    DialogRun* run = RunOf(L);
    int id = 0;
    Status s = run->session->MakeWindow(title, int(width), int(height), &id);
    if (!s.ok()) ThrowStatus(L, s);
    auto* w = static_cast<WindowBox*>(lua_newuserdatauv(L, sizeof(WindowBox), 0));
    w->id = id;
    luaL_setmetatable(L, kWindowMeta);
    return 1;
  });
}

int WindowShow(lua_State* L) {
  return Guarded(L, [&] {
    WindowBox* w = CheckWindow(L, 1, "window");
    Status s = RunOf(L)->session->ShowWindow(w->id);
    if (!s.ok()) ThrowStatus(L, s);
    return 0;
  });
}

int WindowHide(lua_State* L) {
  return Guarded(L, [&] {
    WindowBox* w = CheckWindow(L, 1, "window");
    Status s = RunOf(L)->session->HideWindow(w->id);
    if (!s.ok()) ThrowStatus(L, s);
    return 0;
  });
}

// w:showOver(parent) or w:showOver(parent, calling, seconds).
int WindowShowOver(lua_State* L) {
  return Guarded(L, [&] {
    WindowBox* w = CheckWindow(L, 1, "window");
    WindowBox* parent = CheckWindow(L, 2, "parent");
    if (parent->id == w->id) throw ScriptError{-1700, "A window cannot be a sheet on itself."};
    DialogRun* run = RunOf(L);
    // The number of arguments decides, not their values: with no third argument the sheet has no
    // handler and no time, whereas an explicit nil goes through HandlerOf like any other calling
    // argument.
    if (lua_gettop(L) < 3) {
      Status s = run->session->WindowSheet(w->id, parent->id, 0, {});
      if (!s.ok()) ThrowStatus(L, s);
      return 0;
    }
    // Read before HandlerOf, so that unusable seconds raise their error before any registry
    // reference has been taken.
    double seconds = SecondsArg(L, 4);
    std::optional<Handler> h = HandlerOf(L, 3, ui::CallingRules::kAlertOrWindow);
    if (!h) return 0;
    Handler handler = *h;
    Status s = run->session->WindowSheet(w->id, parent->id, ui::AtLeastOneSecond(seconds), [run, handler](int code) {
      CallHandler(run, handler, [code](lua_State* T) { lua_pushinteger(T, code); });
    });
    if (!s.ok()) ThrowStatus(L, s);
    return 0;
  });
}

// sheet:endSheet(), or parent:endSheet(sheet).
int WindowEndSheet(lua_State* L) {
  return Guarded(L, [&] {
    WindowBox* w = CheckWindow(L, 1, "window");
    // A window given as the argument wins over the one the method is called on, which covers
    // parent:endSheet(sheet). Any other argument is ignored and the receiver is taken as the
    // sheet.
    if (WindowBox* sheet = ToWindow(L, 2)) w = sheet;
    Status s = RunOf(L)->session->EndSheet(w->id);
    if (!s.ok()) ThrowStatus(L, s);
    return 0;
  });
}

// ---- alerts

struct AlertBox {
  ui::AlertSpec spec;
};

AlertBox* CheckAlert(lua_State* L) {
  auto* a = static_cast<AlertBox*>(luaL_testudata(L, 1, kAlertMeta));
  if (!a) throw ScriptError{-1700, "Call the alert’s operations with “:” (alert:showModal())."};
  return a;
}

// The __gc of boxes that hold C++ strings and vectors. They are built with placement new in Lua's
// memory, so Lua frees the block but would not run the destructors by itself.
template <typename T>
int DestroyBox(lua_State* L) {
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

int MakeAlert(lua_State* L) {
  return Guarded(L, [&] {
    int arg = FirstArg(L, kAlertMeta);
    ui::AlertSpec spec;
    spec.message = TextArg(L, arg, "message");
    spec.buttons = ui::AlertButtonsFromTitles(TextList(L, arg + 1, "button titles"));
    spec.informative = TextArg(L, arg + 2, "informative text");
    // All arguments are read before the userdata exists, and the box is constructed before it gets
    // its metatable, so __gc cannot meet an unconstructed one.
    void* p = lua_newuserdatauv(L, sizeof(AlertBox), 0);
    new (p) AlertBox{std::move(spec)};
    luaL_setmetatable(L, kAlertMeta);
    return 1;
  });
}

AlertAnswer RunAlertModal(lua_State* L, const ui::AlertSpec& spec, double wait) {
  DialogRun* run = RunOf(L);
  AlertAnswer a;
  Status s;
  {
    // The scope covers the wait alone, so sheet endings are released again before the status is
    // raised or the answer used. A wait of 0 is what the untimed forms pass.
    ModalScope modal(run);
    s = run->session->RunAlert(spec, wait, &a);
  }
  if (!s.ok()) ThrowStatus(L, s);
  return a;
}

void PushUtf8(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

int AlertShowModal(lua_State* L) {
  return Guarded(L, [&] {
    AlertBox* a = CheckAlert(L);
    AlertAnswer r = RunAlertModal(L, a->spec, 0);
    PushUtf8(L, ui::ButtonResult(r.code, a->spec.buttons, false));
    return 1;
  });
}

int AlertShowModalWithSuppress(lua_State* L) {
  return Guarded(L, [&] {
    AlertBox* a = CheckAlert(L);
    // Works on a copy, so the checkbox belongs to this showing only and a later showModal on the
    // same alert is without it.
    ui::AlertSpec spec = a->spec;
    spec.suppression = true;
    AlertAnswer r = RunAlertModal(L, spec, 0);
    lua_createtable(L, 2, 0);
    PushUtf8(L, ui::ButtonResult(r.code, spec.buttons, false));
    lua_rawseti(L, -2, 1);
    lua_pushboolean(L, r.suppressed);
    lua_rawseti(L, -2, 2);
    return 1;
  });
}

int AlertShowModalWait(lua_State* L) {
  return Guarded(L, [&] {
    AlertBox* a = CheckAlert(L);
    double seconds = ui::AtLeastOneSecond(SecondsArg(L, 2));
    AlertAnswer r = RunAlertModal(L, a->spec, seconds);
    PushUtf8(L, ui::ButtonResult(r.code, a->spec.buttons, true));
    return 1;
  });
}

int AlertSheet(lua_State* L, bool suppression) {
  return Guarded(L, [&] {
    AlertBox* a = CheckAlert(L);
    WindowBox* parent = CheckWindow(L, 2, "parent");
    // The suppression form does not read a fourth argument at all. Otherwise missing seconds mean
    // 0, while given ones pass through AtLeastOneSecond; `timed` also tells ButtonResult which
    // kind of alert ended.
    bool timed = !suppression && !IsAbsent(L, 4);  // seconds given as nil are none
    double seconds = timed ? ui::AtLeastOneSecond(SecondsArg(L, 4)) : 0;
    std::optional<Handler> h = HandlerOf(L, 3, ui::CallingRules::kAlertOrWindow);
    if (!h) return 0;
    Handler handler = *h;
    ui::AlertSpec spec = a->spec;
    spec.suppression = suppression;
    DialogRun* run = RunOf(L);
    // The callback runs after this function has returned, so it owns copies of the handler and the
    // button titles and does not refer to the local spec.
    std::vector<std::string> buttons = spec.buttons;
    Status s = run->session->AlertSheet(
        parent->id, spec, seconds, [run, handler, buttons, suppression, timed](const AlertAnswer& r) {
          std::string result = ui::ButtonResult(r.code, buttons, timed);
          CallHandler(run, handler, [&](lua_State* T) {
            if (!suppression) {
              PushUtf8(T, result);
              return;
            }
            lua_createtable(T, 2, 0);
            PushUtf8(T, result);
            lua_rawseti(T, -2, 1);
            // The sheet reports the checkbox as 1 or 0, unlike the modal form, which gives a
            // boolean. Handlers have to compare it with 1, since 0 is true in Lua.
            lua_pushinteger(T, r.suppressed ? 1 : 0);
            lua_rawseti(T, -2, 2);
          });
        });
    if (!s.ok()) ThrowStatus(L, s);
    return 0;
  });
}

int AlertShowOver(lua_State* L) { return AlertSheet(L, false); }
int AlertShowOverWithSuppress(lua_State* L) { return AlertSheet(L, true); }

// ---- save and open panels

struct PanelBox {
  ui::PanelSpec spec;
  std::vector<std::string> chosen;  // POSIX paths of the last items chosen
};

// Save and open panels share PanelBox and differ only in metatable, so either one may be cast to
// it.
PanelBox* CheckPanel(lua_State* L) {
  void* p = luaL_testudata(L, 1, kSavePanelMeta);
  if (!p) p = luaL_testudata(L, 1, kOpenPanelMeta);
  if (!p) throw ScriptError{-1700, "Call the panel’s operations with “:” (panel:showModal())."};
  return static_cast<PanelBox*>(p);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

// The starting folder: the location when it names a folder, else the home folder.
std::string FolderOfLocation(lua_State* L, int index) {
  std::optional<std::string> path = PathOfLocation(L, index);
  // A location that names a file, or nothing that exists, gives the home folder, not the folder
  // the file is in.
  if (path && IsFolder(*path)) return *path;
  return HomeFolder();
}

void PushPanel(lua_State* L, ui::PanelSpec spec, const char* meta) {
  void* p = lua_newuserdatauv(L, sizeof(PanelBox), 0);
  new (p) PanelBox{std::move(spec), {}};
  luaL_setmetatable(L, meta);
}

// NSSavePanel.makeSaveAt(location, types [, name [, prompt, title]])
int MakeSaveAt(lua_State* L) {
  return Guarded(L, [&] {
    int arg = FirstArg(L, kSavePanelMeta);
    ui::PanelSpec spec;
    spec.save = true;
    spec.folder = FolderOfLocation(L, arg);
    spec.types = TextList(L, arg + 1, "file types");
    // Only an absent name becomes "Untitled"; an empty text given by the script is kept.
    spec.name = IsAbsent(L, arg + 2) ? "Untitled" : TextArg(L, arg + 2, "name");
    spec.message = OptionalText(L, arg + 3, "message");
    spec.title = OptionalText(L, arg + 4, "title");
    PushPanel(L, std::move(spec), kSavePanelMeta);
    return 1;
  });
}

// NSOpenPanel.makeOpenAt(location, types [, files [, multiples [, prompt, title]]])
int MakeOpenAt(lua_State* L) {
  return Guarded(L, [&] {
    int arg = FirstArg(L, kOpenPanelMeta);
    ui::PanelSpec spec;
    spec.save = false;
    spec.folder = FolderOfLocation(L, arg);
    spec.types = TextList(L, arg + 1, "file types");
    // Defaults to choosing files and to a single item. Both go through BoolArg, so a script may
    // pass 0 and 1.
    spec.files = BoolArg(L, arg + 2, true);
    spec.multiple = BoolArg(L, arg + 3, false);
    spec.message = OptionalText(L, arg + 4, "message");
    spec.title = OptionalText(L, arg + 5, "title");
    PushPanel(L, std::move(spec), kOpenPanelMeta);
    return 1;
  });
}

// What a panel answers: nothing when cancelled, else one item or (open panels with
// multiples) a list, as colon paths or as file URLs.
void PushChosen(lua_State* L, const PanelBox& panel, const PanelAnswer& a, bool urls) {
  // Expects at least one path after this test, as front() is used below.
  if (!a.chosen || a.paths.empty()) {
    lua_pushnil(L);
    return;
  }
  auto push_one = [&](const std::string& path) {
    if (urls)
      PushUrl(L, UrlOfPath(path));
    else
      PushHfsOfPath(L, path);
  };
  if (panel.spec.save || !panel.spec.multiple) {
    push_one(a.paths.front());
    return;
  }
  lua_createtable(L, int(a.paths.size()), 0);
  lua_Integer i = 0;
  for (const std::string& p : a.paths) {
    push_one(p);
    // An item without a colon path is left out and the counter is not advanced, so the list has no
    // holes: with the second of three paths unconvertible, the other two land at 1 and 2.
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      continue;
    }
    lua_rawseti(L, -2, ++i);
  }
}

// The folder is taken over even from a cancelled panel, so the next showing starts there. The
// chosen paths change only on a real choice; after a cancel, HFSFilepath still answers with the
// earlier one.
void Remember(PanelBox* panel, const PanelAnswer& a) {
  if (!a.folder.empty()) panel->spec.folder = a.folder;
  if (a.chosen) panel->chosen = a.paths;
}

int PanelModal(lua_State* L, bool urls) {
  return Guarded(L, [&] {
    PanelBox* panel = CheckPanel(L);
    DialogRun* run = RunOf(L);
    PanelAnswer a;
    Status s;
    {
      ModalScope modal(run);
      s = run->session->RunPanel(panel->spec, &a);
    }
    if (!s.ok()) ThrowStatus(L, s);
    Remember(panel, a);
    PushChosen(L, *panel, a, urls);
    return 1;
  });
}

int PanelShowModal(lua_State* L) { return PanelModal(L, false); }
int PanelShowModalURL(lua_State* L) { return PanelModal(L, true); }

// panel:showOver(parent, calling [, url])
int PanelShowOver(lua_State* L) {
  return Guarded(L, [&] {
    PanelBox* panel = CheckPanel(L);
    WindowBox* parent = CheckWindow(L, 2, "parent");
    bool urls = BoolArg(L, 4, false);
    std::optional<Handler> h = HandlerOf(L, 3, ui::CallingRules::kPanel);
    if (!h) return 0;
    Handler handler = *h;
    DialogRun* run = RunOf(L);
    // The panel object lives on in the handler's context (a registry reference) so that
    // the ending can update it.
    lua_pushvalue(L, 1);
    int panel_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // The callback holds a raw pointer to the box, valid because the registry reference keeps the
    // userdata alive and Lua does not move it. The reference is therefore dropped last, after
    // PushChosen has read the panel.
    Status s = run->session->PanelSheet(parent->id, panel->spec, [run, handler, panel, panel_ref, urls](const PanelAnswer& a) {
      Remember(panel, a);
      CallHandler(run, handler, [&](lua_State* T) { PushChosen(T, *panel, a, urls); });
      luaL_unref(run->handlers, LUA_REGISTRYINDEX, panel_ref);
    });
    if (!s.ok()) {
      luaL_unref(L, LUA_REGISTRYINDEX, panel_ref);
      ThrowStatus(L, s);
    }
    return 0;
  });
}

// The starting folder as a colon path ending in one ":".
int PanelDirectoryHFS(lua_State* L) {
  return Guarded(L, [&] {
    PanelBox* panel = CheckPanel(L);
    std::string hfs = HfsPathFromPosixPath(panel->spec.folder.empty() ? HomeFolder() : panel->spec.folder, true);
    while (hfs.size() > 1 && hfs[hfs.size() - 1] == ':' && hfs[hfs.size() - 2] == ':') hfs.pop_back();
    // Together with the loop above this gives exactly one final colon: "Disk:Users::" is cut to
    // "Disk:Users:" and "Disk:Users" is extended to it.
    if (hfs.empty() || hfs.back() != ':') hfs += ':';
    PushUtf8(L, hfs);
    return 1;
  });
}

int PanelSetDirectoryHFS(lua_State* L) {
  return Guarded(L, [&] {
    PanelBox* panel = CheckPanel(L);
    std::optional<std::string> path = PathOfLocation(L, 2);
    // A location with no path leaves the folder as it was and raises no error. Whether the path is
    // a folder is not tested here.
    if (path) panel->spec.folder = *path;
    return 0;
  });
}

// The chosen item of the last run, as a colon path; nothing before one.
int PanelHFSFilepath(lua_State* L) {
  return Guarded(L, [&] {
    PanelBox* panel = CheckPanel(L);
    if (panel->chosen.empty()) {
      lua_pushnil(L);
      return 1;
    }
    PushHfsOfPath(L, panel->chosen.front());
    return 1;
  });
}

// The conversions of the conversion object, under the same names (upvalue 1: the name).
int PanelFord(lua_State* L) {
  lua_pushcfunction(L, NewObjectWithFords);
  lua_call(L, 0, 1);
  lua_getfield(L, -1, lua_tostring(L, lua_upvalueindex(1)));
  // Puts the function below the object so that the object becomes its self argument. The value to
  // convert is at index 2 because index 1 is the panel the method was called on.
  lua_insert(L, -2);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// ---- path controls and date pickers

struct PathControlBox {
  std::string url;  // empty: none
};

PathControlBox* CheckPathControl(lua_State* L) {
  auto* p = static_cast<PathControlBox*>(luaL_testudata(L, 1, kPathControlMeta));
  if (!p) throw ScriptError{-1700, "Call the path control’s operations with “:”."};
  return p;
}

int PathControlNew(lua_State* L) {
  return Guarded(L, [&] {
    int arg = FirstArg(L, kPathControlMeta);
    void* p = lua_newuserdatauv(L, sizeof(PathControlBox), 0);
    auto* box = new (p) PathControlBox();
    luaL_setmetatable(L, kPathControlMeta);
    if (!IsAbsent(L, arg)) {
      // A location without a URL is no error: the control is still returned, with none set.
      if (std::optional<std::string> url = UrlOfLocation(L, arg)) box->url = *url;
    }
    return 1;
  });
}

int PathControlHFSFilepath(lua_State* L) {
  return Guarded(L, [&] {
    PathControlBox* c = CheckPathControl(L);
    std::optional<std::string> hfs = c->url.empty() ? std::nullopt : HfsPathOfUrl(c->url, false);
    if (hfs)
      PushUtf8(L, *hfs);
    else
      lua_pushnil(L);
    return 1;
  });
}

int PathControlSetHFSFilepath(lua_State* L) {
  return Guarded(L, [&] {
    PathControlBox* c = CheckPathControl(L);
    if (lua_type(L, 2) == LUA_TSTRING) {
      // A path that cannot be converted, like an argument that is not a text, leaves the present
      // location in place. setPathAny treats unusable locations the same way.
      if (std::optional<std::string> url = UrlOfHfsPath(lua_tostring(L, 2))) c->url = *url;
    }
    return 0;
  });
}

int PathControlSetPathAny(lua_State* L) {
  return Guarded(L, [&] {
    PathControlBox* c = CheckPathControl(L);
    if (std::optional<std::string> url = UrlOfLocation(L, 2)) c->url = *url;
    return 0;
  });
}

int PathControlURL(lua_State* L) {
  return Guarded(L, [&] {
    PathControlBox* c = CheckPathControl(L);
    if (c->url.empty())
      lua_pushnil(L);
    else
      PushUrl(L, c->url);
    return 1;
  });
}

struct DatePickerBox {
  double seconds = 0;  // since 2001-01-01 UTC
};

DatePickerBox* CheckDatePicker(lua_State* L) {
  auto* p = static_cast<DatePickerBox*>(luaL_testudata(L, 1, kDatePickerMeta));
  if (!p) throw ScriptError{-1700, "Call the date picker’s operations with “:”."};
  return p;
}

int DatePickerNew(lua_State* L) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  auto* box = static_cast<DatePickerBox*>(lua_newuserdatauv(L, sizeof(DatePickerBox), 0));
  // The nanoseconds are dropped and the time base is moved: a Unix time of 978307260 becomes 60.
  // The box is a plain number, so it needs neither placement new nor a __gc.
  box->seconds = double(ts.tv_sec) - kUnixTo2001;  // now, to the second
  luaL_setmetatable(L, kDatePickerMeta);
  return 1;
}

int DatePickerDateAS(lua_State* L) {
  return Guarded(L, [&] {
    PushDate(L, CheckDatePicker(L)->seconds);
    return 1;
  });
}

// From a script date (an instant is taken too); other values are ignored.
int DatePickerSetDateAS(lua_State* L) {
  return Guarded(L, [&] {
    DatePickerBox* d = CheckDatePicker(L);
    // A script date is tried before an instant; both are seconds on the same base and stored
    // unchanged. dateAS and dateValue later push this one number as either type.
    if (std::optional<double> s = ToDate(L, 2))
      d->seconds = *s;
    else if (std::optional<double> i = ToInstant(L, 2))
      d->seconds = *i;
    return 0;
  });
}

int DatePickerDateValue(lua_State* L) {
  return Guarded(L, [&] {
    PushInstant(L, CheckDatePicker(L)->seconds);
    return 1;
  });
}

// ---- the class tables and metatables

void NewMetatable(lua_State* L, const char* name, const luaL_Reg* methods, size_t size,
                  lua_CFunction gc = nullptr) {
  // A metatable already registered under this name is kept as it is, so opening a class again does
  // not replace the methods of existing objects.
  if (!luaL_newmetatable(L, name)) {
    lua_pop(L, 1);
    return;
  }
  lua_newtable(L);
  for (size_t i = 0; i < size; ++i) {
    lua_pushcfunction(L, methods[i].func);
    lua_setfield(L, -2, methods[i].name);
  }
  lua_setfield(L, -2, "__index");
  // Has to be in place before the first object gets this metatable, as Lua looks for __gc at that
  // moment. The openers ensure it by building the metatable before they return the class table
  // with its constructors.
  if (gc) {
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
  }
  lua_pop(L, 1);
}

template <size_t N>
void NewMetatable(lua_State* L, const char* name, const luaL_Reg (&methods)[N], lua_CFunction gc = nullptr) {
  NewMetatable(L, name, methods, N, gc);
}

// Builds what the script sees as the class: its constructors and a className field. FirstArg
// compares against this table to recognise calls made with ":".
int ClassTable(lua_State* L, const char* name, std::initializer_list<luaL_Reg> functions) {
  lua_newtable(L);
  for (const luaL_Reg& r : functions) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  lua_pushstring(L, name);
  lua_setfield(L, -2, "className");
  return 1;
}

int OpenAlert(lua_State* L) {
  // Makes the run before any alert can be made. Lua finalises in the reverse order of marking, so
  // when the state closes the alerts are destroyed before the run they were shown with.
  RunOf(L);
  const luaL_Reg methods[] = {
      {"showModal", AlertShowModal},
      {"showModalWithSuppress", AlertShowModalWithSuppress},
      {"showModalWait", AlertShowModalWait},
      {"showOver", AlertShowOver},
      {"showOverWithSuppress", AlertShowOverWithSuppress},
  };
  NewMetatable(L, kAlertMeta, methods, DestroyBox<AlertBox>);
  return ClassTable(L, kAlertMeta, {{"makeAlert", MakeAlert}});
}

void PanelMetatable(lua_State* L, const char* meta) {
  const luaL_Reg methods[] = {
      {"showModal", PanelShowModal},
      {"showModalURL", PanelShowModalURL},
      {"showOver", PanelShowOver},
      {"directoryHFS", PanelDirectoryHFS},
      {"setDirectoryHFS", PanelSetDirectoryHFS},
      {"HFSFilepath", PanelHFSFilepath},
  };
  NewMetatable(L, meta, methods, DestroyBox<PanelBox>);
  luaL_getmetatable(L, meta);
  // The conversions are added to the method table just built. One C function serves all three,
  // each closure carrying the name of the conversion as its upvalue.
  lua_getfield(L, -1, "__index");
  for (const char* name : {"fordAnyToURL", "fordNSURLToHFSPath", "fordHFSPathToNSURL"}) {
    lua_pushstring(L, name);
    lua_pushcclosure(L, PanelFord, 1);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 2);
}

int OpenSavePanel(lua_State* L) {
  RunOf(L);
  PanelMetatable(L, kSavePanelMeta);
  return ClassTable(L, kSavePanelMeta, {{"makeSaveAt", MakeSaveAt}});
}

int OpenOpenPanel(lua_State* L) {
  RunOf(L);
  PanelMetatable(L, kOpenPanelMeta);
  return ClassTable(L, kOpenPanelMeta, {{"makeOpenAt", MakeOpenAt}});
}

int OpenPathControl(lua_State* L) {
  const luaL_Reg methods[] = {
      {"HFSFilepath", PathControlHFSFilepath},
      {"setHFSFilepath", PathControlSetHFSFilepath},
      {"setPathAny", PathControlSetPathAny},
      {"URL", PathControlURL},
  };
  NewMetatable(L, kPathControlMeta, methods, DestroyBox<PathControlBox>);
  return ClassTable(L, kPathControlMeta, {{"new", PathControlNew}});
}

// Like the path control, this class shows no dialog of its own, so it does not create the run.
int OpenDatePicker(lua_State* L) {
  const luaL_Reg methods[] = {
      {"dateAS", DatePickerDateAS},
      {"setDateAS", DatePickerSetDateAS},
      {"dateValue", DatePickerDateValue},
  };
  NewMetatable(L, kDatePickerMeta, methods);
  return ClassTable(L, kDatePickerMeta, {{"new", DatePickerNew}});
}

int OpenWindow(lua_State* L) {
  RunOf(L);
  // Several names share a function: both "front" names show the window, and close does just what
  // orderOut does, so the handle and its id remain after it.
  const luaL_Reg methods[] = {
      {"makeKeyAndOrderFront", WindowShow},
      {"orderFront", WindowShow},
      {"orderOut", WindowHide},
      {"close", WindowHide},
      {"showOver", WindowShowOver},
      {"endSheet", WindowEndSheet},
  };
  NewMetatable(L, kWindowMeta, methods);
  return ClassTable(L, kWindowMeta, {{"new", WindowNew}});
}

// Constructed during static initialisation, before main runs, each pairing a class name with its
// opener. The names are the same constants as the metatable names and those FirstArg passes to
// PushHostedClass, so they have to stay in step.
const HostedClass kAlertClass(kAlertMeta, OpenAlert);
const HostedClass kSavePanelClass(kSavePanelMeta, OpenSavePanel);
const HostedClass kOpenPanelClass(kOpenPanelMeta, OpenOpenPanel);
const HostedClass kPathControlClass(kPathControlMeta, OpenPathControl);
const HostedClass kDatePickerClass(kDatePickerMeta, OpenDatePicker);
const HostedClass kWindowClass(kWindowMeta, OpenWindow);

}  // namespace
}  // namespace tovrin::hosted
