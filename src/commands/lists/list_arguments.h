#pragma once
// Reading the arguments of the list commands, as the dictionary delivers them.
#include <optional>
#include <string_view>

#include "scripting/command.h"
#include "scripting/value.h"

namespace tovrin {

// A boolean argument: true only when it is present and true.
bool FlagArgument(const Command& cmd, std::string_view key);

// An argument unpacked deeply into script values; nothing when it is absent.
std::optional<Value> UnpackedArgument(const Command& cmd, std::string_view key);

// A list argument: a list as it is; any other single value as the list of that one value
// (the scripting layer's coercion of an item to a list). Nothing when absent.
std::optional<List> ListArgument(const Command& cmd, std::string_view key);

// A direct parameter declared as anything, unpacked deeply as a list: a list as it is,
// any other value as the list of that one value, an absent one as the empty list.
List UnpackedList(const std::optional<Value>& direct);

// The descriptor behind a pass-through argument (kAnything), or nothing.
const Descriptor* PassedDescriptor(const Value* v);

}  // namespace tovrin
