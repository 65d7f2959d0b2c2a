/*
 * Reads the sort direction and the text ordering from a command, and builds the specs that declare
 * these arguments and the duplicate option. Readers and specs share the key constants, so a value
 * is looked up under the key it was declared with. A bad direction is reported through an empty
 * optional plus *error, which the caller has to test before using the vector; the ordering falls
 * back to a default instead of failing.
 */
#include "commands/lists/sort_arguments.h"

#include "commands/lists/list_arguments.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "unicode/text_ordering.h"

namespace tovrin {

std::optional<std::vector<bool>> DirectionsArgument(const Command& cmd, size_t keys,
                                                    Status* error) {
  std::vector<bool> dirs;
  if (auto v = UnpackedArgument(cmd, kArgSortDirection)) {
    List given = v->is_list() ? std::move(v->list()) : List{std::move(*v)};
    for (const Value& d : given) {
      // Numbers pass and count by their truth. One bad item rejects the whole argument, including
      // directions already read.
      if (!d.is_number()) {
        *error = CantMakeError(MakeDescriptor(d).value_or(Descriptor()), "boolean");
        return std::nullopt;
      }
      dirs.push_back(d.truth());
    }
  }
  // The default has to come before the fill, because back() needs an element. With three keys,
  // {false, true} becomes {false, true, true}; a longer list is returned untrimmed.
  if (dirs.empty()) dirs.push_back(true);
  while (dirs.size() < keys) dirs.push_back(dirs.back());
  return dirs;
}

FourCC OrderingArgument(const Command& cmd) {
  const Value* v = cmd.argument(kArgListMungeOption);
  // A value that is not an integer is treated like an absent one.
  if (v && v->is_integer()) return FourCC(uint32_t(v->integer().value));
  return kDefaultTextOrdering;
}

ArgSpec SortDirectionArg(bool list_allowed) {
  // The wider type lets both a lone boolean and a list through, leaving the item check to
  // DirectionsArgument.
  return {.key = kArgSortDirection, .term = "ascending", .code = FourCCOf("sDir"),
          .type = list_allowed ? ArgType::kAnything : ArgType::kBoolean,
          .help = list_allowed
                      ? "true sorts ascending, false descending; or a list of booleans, one per "
                        "sort key (most significant first), extended by repeating its last entry "
                        "and ignoring any surplus; an empty list counts as true"
                      : "true sorts ascending, false descending",
          .default_text = "true"};
}

ArgSpec UniqueArg() {
  return {.key = kArgUniqueOption, .term = "unique", .code = FourCCOf("sUnq"),
          .type = ArgType::kBoolean,
          .help = "drop duplicate items before sorting (value equality: texts by exact code "
                  "units, so A and a both stay; an integer equals a real of the same value; "
                  "true is not 1)",
          .default_text = "false"};
}

ArgSpec OrderingArg() {
  return {.key = kArgListMungeOption, .term = "ordering", .code = FourCCOf("sOrd"),
          .type = ArgType::kEnumeration, .enumeration = "text ordering",
          .help = "how texts are ordered; numbers and dates always sort in their natural "
                  "order whatever is chosen",
          .default_text = "localized case-insensitive order"};
}

}  // namespace tovrin
