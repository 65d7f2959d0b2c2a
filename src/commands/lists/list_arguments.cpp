/*
 * Turns the arguments of a list command into script values, keeping an absent argument (nothing)
 * apart from a present one that does not unpack (missing value).
 */
#include "commands/lists/list_arguments.h"

#include "commands/lists/list_parallel.h"
#include "scripting/pack.h"

namespace tovrin {

// A number is read as it stands; other values are unpacked first, so a number still in packed form
// is found too.
bool FlagArgument(const Command& cmd, std::string_view key) {
  const Value* v = cmd.argument(key);
  if (!v) return false;
  if (v->is_number()) return v->truth();
  if (auto u = UnpackValue(*v); u && u->is_number()) return u->truth();
  return false;
}

std::optional<Value> UnpackedArgument(const Command& cmd, std::string_view key) {
  const Value* v = cmd.argument(key);
  if (!v) return std::nullopt;
  if (auto u = UnpackValue(*v)) return u;
  return Value::MissingValue();
}

std::optional<List> ListArgument(const Command& cmd, std::string_view key) {
  auto v = UnpackedArgument(cmd, key);
  if (!v) return std::nullopt;
  if (v->is_list()) return std::move(v->list());
  return List{std::move(*v)};
}

List UnpackedList(const std::optional<Value>& direct) {
  if (!direct) return {};
  // A descriptor list takes the route that may use several threads.
  if (direct->is_descriptor() && direct->descriptor().is_list())
    return UnpackListInParallel(direct->descriptor());
  auto v = UnpackValue(*direct);
  if (!v) return List{Value::MissingValue()};
  if (v->is_list()) return std::move(v->list());
  return List{std::move(*v)};
}

// The pointer is borrowed from the value and must not outlive it.
const Descriptor* PassedDescriptor(const Value* v) {
  return v && v->is_descriptor() ? &v->descriptor() : nullptr;
}

}  // namespace tovrin
