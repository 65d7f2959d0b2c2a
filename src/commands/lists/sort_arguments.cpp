#include "commands/lists/sort_arguments.h"

#include "commands/lists/list_arguments.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "unicode/text_ordering.h"

namespace tovrin {

std::optional<std::vector<bool>> DirectionsArgument(const Command& cmd, size_t keys,
                                                    Status* error) {
  std::vector<bool> dirs;
  if (auto v = UnpackedArgument(cmd, "sortDirection")) {
    List given = v->is_list() ? std::move(v->list()) : List{std::move(*v)};
    for (const Value& d : given) {
      if (!d.is_number()) {
        *error = CantMakeError(MakeDescriptor(d).value_or(Descriptor()), "boolean");
        return std::nullopt;
      }
      dirs.push_back(d.truth());
    }
  }
  if (dirs.empty()) dirs.push_back(true);
  while (dirs.size() < keys) dirs.push_back(dirs.back());
  return dirs;
}

FourCC OrderingArgument(const Command& cmd) {
  const Value* v = cmd.argument("listMungeOption");
  if (v && v->is_integer()) return FourCC(uint32_t(v->integer().value));
  return kDefaultTextOrdering;
}

}  // namespace tovrin
