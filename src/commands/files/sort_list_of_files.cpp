// Sort list of files: by name under one of the text orderings, or by an attribute read
// once per item.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/files/file_info_support.h"
#include "platform/content_types.h"
#include "platform/file_metadata.h"
#include "scripting/dictionary.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"
#include "unicode/text_ordering.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgOrderingOption[] = "orderingOption";
constexpr char kArgListMungeOption[] = "listMungeOption";
constexpr char kArgSortDirection[] = "sortDirection";

constexpr ErrorSpec kErrNotFiles{1191, "Direct parameter is neither a file nor a list of files.",
                                 "the direct parameter, or an item of it, is not a file"};

}  // namespace
namespace {

enum class Attribute { kName, kKind, kModified, kCreated, kAccessed, kAllocated, kSize, kType };

Attribute AttributeOf(FourCC code) {
  const FourCC codes[] = {EnumCode('c', 'e', '1'), EnumCode('c', 'e', '2'), EnumCode('c', 'e', '3'),
                          EnumCode('c', 'e', '4'), EnumCode('c', 'e', '5'), EnumCode('c', 'e', '6'),
                          EnumCode('c', 'e', '7'), EnumCode('c', 'e', '8')};
  for (int i = 0; i < 8; ++i)
    if (codes[i] == code) return Attribute(i);
  return Attribute::kName;
}

// One item with its sort value: a byte key for texts (sort keys, or the text itself for
// the literal comparisons of kind and type), or a number; has_value false sorts last.
struct Keyed {
  size_t index;
  bool has_value = false;
  std::string key;
  double number = 0;
};

// Sorts file references by name, kind, a date, a size or type identifier.
class SortListOfFiles : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> SortListOfFiles::PerformDefaultImplementation() {
  const Value* by = argument(kArgOrderingOption);
  Attribute attr = by && by->is_integer() ? AttributeOf(FourCC(by->integer().value)) : Attribute::kName;
  const Value* mode_arg = argument(kArgListMungeOption);
  FourCC mode = mode_arg && mode_arg->is_integer() ? FourCC(mode_arg->integer().value)
                                                   : kOrderCaseInsensitive;
  // A code that is none of the five orders as localized here.
  if (!IsTextOrderingMode(mode)) mode = kOrderLocalized;
  const Value* dir = argument(kArgSortDirection);
  bool ascending = !dir || !dir->is_number() || dir->truth();
  const Value* posix_arg = argument(kArgReturnPosix);
  bool posix = posix_arg && posix_arg->is_number() && posix_arg->truth();
  // The list is unpacked and its items checked in the work too: for a long list that
  // takes a while, which would hold up the main thread and could not be cancelled.
  std::optional<Value> direct;
  if (Value* v = mutable_direct_parameter()) direct = std::move(*v);

  SuspendExecution();
  QueueWork([=, this, direct = std::move(direct)] {
    std::optional<Value> d = direct ? UnpackValue(*direct) : std::nullopt;
    List items;
    if (d && d->is_list()) items = std::move(d->list());
    else if (d && (d->is_file() || d->is_text())) items.push_back(std::move(*d));  // one file: a list of one
    else {
      // Not a list of files: refused with the same words as the other file commands.
      return Fail(kErrNotFiles);
    }
    if (items.empty()) return ResumeExecutionWithResult(Descriptor::List());
    for (const Value& item : items) {
      if (CancelRequestedSometimes()) return FailCancelled();
      if (!FilePathOfArgument(item)) return Fail(kErrNotFiles);
    }
    std::vector<Keyed> keyed(items.size());
    TextOrdering ordering(mode);
    for (size_t i = 0; i < items.size(); ++i) {
      if (CancelRequestedSometimes()) return FailCancelled();
      Keyed& k = keyed[i];
      k.index = i;
      std::string path = *FilePathOfArgument(items[i]);
      if (attr == Attribute::kName) {
        k.has_value = true;
        ordering.AppendSortKey(FromUtf8(LastPathComponent(path)), &k.key);
        continue;
      }
      ItemStat st;
      bool ok = StatItem(path, &st) == 0;
      switch (attr) {
        case Attribute::kKind:
        case Attribute::kType:
          if (ok) {
            std::string type = ContentTypeOfPath(path);
            k.key = attr == Attribute::kType ? type : ContentTypeDescription(type);
            k.has_value = true;
          }
          break;
        case Attribute::kModified:
          if (ok && st.modification) k.number = *st.modification, k.has_value = true;
          break;
        case Attribute::kCreated:
          if (ok && st.birth) k.number = *st.birth, k.has_value = true;
          break;
        case Attribute::kAccessed:
          if (ok && st.access) k.number = *st.access, k.has_value = true;
          break;
        case Attribute::kAllocated:
        case Attribute::kSize:
          // Folders have no sizes.
          if (ok && !st.is_directory())
            k.number = double(attr == Attribute::kSize ? st.size : st.allocated), k.has_value = true;
          break;
        case Attribute::kName:
          break;
      }
    }
    bool numeric = attr != Attribute::kName && attr != Attribute::kKind && attr != Attribute::kType;
    // Items without a value go after all others in either direction; the direction
    // reverses the comparison of values, not the sorted list.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (CancelRequestedSometimes()) throw WorkCancelled();
      if (a.has_value != b.has_value) return a.has_value;
      if (!a.has_value) return false;
      int c = numeric ? (a.number < b.number ? -1 : a.number > b.number ? 1 : 0) : a.key.compare(b.key);
      return ascending ? c < 0 : c > 0;
    });
    List out;
    out.reserve(items.size());
    for (const Keyed& k : keyed) {
      const Value& item = items[k.index];
      if (posix) out.push_back(Value::TextUtf8(*FilePathOfArgument(item)));
      else if (item.is_file()) out.push_back(item);
      else out.push_back(Value::FileAtPath(*FilePathOfArgument(item)));
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddEnumeration({
      .name = "file sort attribute",
      .enumerators =
          {
              {"name", EnumCode('c', 'e', '1'), "the last path component (the default)"},
              {"kind", EnumCode('c', 'e', '2'), "the localized description of the content type"},
              {"modification date", EnumCode('c', 'e', '3'), "last change of the contents"},
              {"creation date", EnumCode('c', 'e', '4'), "birth time"},
              {"access date", EnumCode('c', 'e', '5'), "last access to the contents"},
              {"physical size", EnumCode('c', 'e', '6'), "bytes allocated on disk"},
              {"size", EnumCode('c', 'e', '7'), "logical size in bytes"},
              {"type identifier", EnumCode('c', 'e', '8'), "the content type (MIME type)"},
          },
  });

  d.AddCommand({
      .class_name = "TVRSortListOfFiles",
      .term = "sort list of files",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("fSrt"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = "a list of file references",
                 .names_files = true},
      .args =
          {
              {.key = kArgOrderingOption, .term = "by", .code = FourCCOf("fBy "),
               .type = ArgType::kEnumeration, .enumeration = "file sort attribute",
               .help = "the attribute to sort by; each item's value is read once. Items "
                       "without a value (folders have no sizes, a missing item no dates) "
                       "sort after all others, ascending or descending",
               .default_text = "name"},
              {.key = kArgListMungeOption, .term = "ordering", .code = FourCCOf("fOrd"),
               .type = ArgType::kEnumeration, .enumeration = "text ordering",
               .help = "how names compare when sorting by name; an unknown code means "
                       "localized order",
               .default_text = "case-insensitive order"},
              {.key = kArgSortDirection, .term = "ascending", .code = FourCCOf("fAsc"),
               .type = ArgType::kBoolean, .help = "true ascending, false descending",
               .default_text = "true"},
              ReturnPosixArg("answer POSIX path texts instead of file references"),
          },
      .result = "the sorted list",
      .help = "Sorts file references by name, kind, a date, a size or type identifier. "
              "Texts other than names compare literally.",
      .make = MakeCommand<SortListOfFiles>,
      .family = "Files",
      .examples =
          {
              {"sort-list-of-files '{\"photos/beach.jpg\", \"photos/city.jpg\"}' --by size --ascending false --returning-posix",
               "{\"/home/me/photos/city.jpg\", \"/home/me/photos/beach.jpg\"}\n"},
          },
      .errors = {kErrNotFiles},
  });
});

}  // namespace
}  // namespace tovrin
