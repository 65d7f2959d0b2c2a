#pragma once
// The script component TVRTovrin: compiles hosted scripts (Lua 5.4 source, text form
// only) and runs one in a fresh Lua state with the standard libraries, the `tovrin`
// module (tovrin_module.h) and the hosted classes (hosted_classes.h).
#include <optional>
#include <string>
#include <string_view>

#include "hosted/script_context.h"
#include "scripting/error_spec.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin::hosted {

// The compiler's error number.
inline constexpr int kCompileError = -2740;
inline constexpr ErrorSpec kErrCompile{kCompileError, "{reason}", "the script text does not compile"};
// The number of every runtime error that carries no number of its own.
inline constexpr int kRuntimeError = -2700;

// Checks that the source compiles (text mode, chunk name "script"). Ok, or −2740 with
// Lua's message.
Status CompileScript(std::string_view source);

// What escaped the component without becoming an error record.
struct ScriptException {
  std::string name;    // "LuaMemoryError", "LuaErrorHandlerError"
  std::string reason;  // Lua's message
};

class TVRTovrin {
 public:
  // Runs the script whose checked source is `source` and gives its result: the chunk's
  // first return value (nothing for nil or none), or the error record {recordType:
  // "AS!!!Error", errorNumber: N, errorMessage: "…"} for an error the script did not
  // catch. Throws ScriptException for memory exhaustion and for an error inside the
  // error handler.
  std::optional<Value> runTheScript(std::string_view source, ScriptContext& cx);
};

// The error record of a script error.
Value ErrorRecord(int number, std::u16string message);
// Whether v is an error record; its number and message then.
bool IsErrorRecord(const Value& v, int* number, std::u16string* message);

// For the functions of the module and the classes: a fresh state for cx with every
// library open (also used by tests that call module functions directly). Closed with
// lua_close.
lua_State* NewScriptState(ScriptContext& cx);

}  // namespace tovrin::hosted
