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

// Lists and records nest at most this deep, in the value syntax and in JSON, so that
// every value that parses also fits the wire's nesting limit.
inline constexpr int kMaxValueDepth = 100;

// One value in the syntax above (dates in local time).
std::string FormatValue(const Value& v);

// Parses one value; relative file paths are taken against base_dir. On failure,
// *error has a message naming the problem and its position.
std::optional<Value> ParseValue(std::string_view text, std::string_view base_dir,
                                std::string* error);

// A number literal of the shape -?digits[.digits][e±digits] (real: it has a fraction or
// an exponent). Integers that fit 32 bits are narrow, up to 64 bits wide; nothing for an
// integer beyond 64 bits or a real that overflows.
std::optional<Value> NumberFromLiteral(std::string_view literal, bool real);

// A date as written in the value syntax or JSON, in seconds since 2001-01-01 UTC:
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]" or the same with "T" for the blank,
// optionally followed by "Z" or an offset "±HH", "±HHMM", "±HH:MM". Without an offset
// the time is local time (TZ).
std::optional<double> ParseDateText(std::string_view text);
// "2024-03-05T14:07:09.000Z": UTC, milliseconds, always this form.
std::string FormatIsoDateUtc(double seconds_since_2001);

// `path` made absolute against base_dir (when relative) and lexically normalised
// ("." and ".." components and repeated slashes removed).
std::string ResolvePath(std::string_view path, std::string_view base_dir);

}  // namespace tovrin
