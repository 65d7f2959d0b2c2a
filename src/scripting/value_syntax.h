#pragma once
// The value syntax of the command line and of printed results, AppleScript-like:
//   "text"  42  -1.5  true  missing value  {1, "a", {x:1}}  {name:"n", «pnam»:"p"}
//   file "/abs/path"  date "2024-03-05 14:07:09"  «data rdat0A0B»  «constant aÂe4»
// docs/values.md is the reference.
#include <optional>
#include <string>
#include <string_view>

#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin {

// One value in the syntax above (dates in local time).
std::string FormatValue(const Value& v);

// Parses one value; relative file paths are taken against base_dir. On failure,
// *error has a message naming the problem and its position.
std::optional<Value> ParseValue(std::string_view text, std::string_view base_dir,
                                std::string* error);

}  // namespace tovrin
