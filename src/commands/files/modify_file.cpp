// Modify file: renames, label, lock and stationery flag of one item.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commands/files/file_info_support.h"
#include "platform/file_lock.h"
#include "platform/file_metadata.h"
#include "platform/file_ops.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgSettingName[] = "settingName";
constexpr char kArgSettingExtension[] = "settingExtension";
constexpr char kArgSettingNameStub[] = "settingNameStub";
constexpr char kArgSettingNameSuffix[] = "settingNameSuffix";
constexpr char kArgSettingLabelIndex[] = "settingLabelIndex";
constexpr char kArgSettingLockedStatus[] = "settingLockedStatus";
constexpr char kArgSettingStationeryFlag[] = "settingStationeryFlag";

constexpr ErrorSpec kErrNotFound{1241, "File not found.", "the file does not exist or is not a file"};
constexpr ErrorSpec kErrConflicting{1242, "You have specified conflicting parameters.",
                                    "a new name is given with an extension, stub or suffix"};
constexpr ErrorSpec kErrNothing{1243, "You haven't specified any useful parameter.",
                                "no change is asked for"};
constexpr ErrorSpec kErrLabel{1244, "Invalid label index. Must be between 0 and 7.",
                              "the label index is not a number from 0 to 7"};
// Specs whose message is "{reason}" are raised with an ErrnoDescription as the second argument of
// Fail; those with a fixed sentence are raised without one.
constexpr ErrorSpec kErrRename{1245, "{reason}", "the file cannot be renamed"};
constexpr ErrorSpec kErrDotInExtension{1246, "Extensions cannot contain a '.' character.",
                                       "the extension holds a '.'"};
constexpr ErrorSpec kErrExtension{1247, "{reason}", "the file cannot be renamed with its new extension"};
constexpr ErrorSpec kErrStubSuffix{1248, "{reason}", "the file cannot be renamed with its new stub or suffix"};
constexpr ErrorSpec kErrWriteLabel{1249, "{reason}", "the label cannot be written"};
constexpr ErrorSpec kErrStationeryKind{1250, "Only regular files can have their stationery bit set.",
                                       "the stationery bit is set on an item that is not a regular file"};
constexpr ErrorSpec kErrFlags{1250, "{reason}", "the lock or the stationery bit cannot be changed"};

}  // namespace
namespace {

// Renames within the item's folder, never over another item. 0 or an errno value.
int RenameInPlace(std::string* path, const std::string& new_name) {
  // These names would lead out of the folder or stand for a folder itself. Callers pass new text
  // through SlashesAsColons first, so a '/' in an argument arrives here as ':' and is accepted.
  if (new_name.empty() || new_name == "." || new_name == ".." ||
      new_name.find('/') != std::string::npos)
    return EINVAL;
  // The slash stays with the folder part: "/a/b.txt" renamed to "c.txt" gives "/a/" + "c.txt".
  // Without any slash, npos + 1 wraps to 0, the folder part is empty and the target is just the
  // new name.
  size_t slash = path->find_last_of('/');
  std::string target = path->substr(0, slash + 1) + new_name;
  // An unchanged name succeeds before the lock is looked at, so it is no error even on a locked
  // item.
  if (target == *path) return 0;
  // Tovrin's own lock is honoured here (the immutable flag is the kernel's to enforce).
  if (IsLocked(*path)) return EPERM;
  // RENAME_NOREPLACE makes the test for a taken name and the rename one step in the kernel; a
  // taken name comes back as EEXIST. Only EINVAL leads on to the fallback, any other error is
  // returned as it is.
  if (::renameat2(AT_FDCWD, path->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) return errno;
    // A filesystem that cannot refuse atomically: check, then rename.
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
    // name.
    if (::lstat(target.c_str(), &st) == 0) return EEXIST;
    if (::rename(path->c_str(), target.c_str()) != 0) return errno;
  }
  *path = target;
  return 0;
}

// Turns "a/b" into "a:b", because '/' cannot be part of a file name. Replacing byte by byte is
// correct in UTF-8, where the byte for '/' never occurs inside a longer character.
std::string SlashesAsColons(const std::u16string& s) {
  std::string out = ToUtf8(s);
  for (char& c : out)
    if (c == '/') c = ':';
  return out;
}

// Changes one item: its name, label, lock and stationery flag.
class ModifyFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Works in two stages. The arguments are checked and copied first, so a bad combination fails
// before anything is changed; the changes then run in queued work. The return value is nullopt
// either way: the outcome is reported through Fail or ResumeWithNothing.
std::optional<Descriptor> ModifyFile::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::optional<std::string> path = direct ? FilePathOfArgument(*direct) : std::nullopt;
  struct stat st;
  // A missing direct parameter and one that yields no path end in the same error as a missing
  // file. With lstat a symbolic link is itself the item, even when it points nowhere.
  if (!path || ::lstat(path->c_str(), &st) != 0) {
    Fail(kErrNotFound);
    return std::nullopt;
  }
  const Value* name = argument(kArgSettingName);
  const Value* ext = argument(kArgSettingExtension);
  const Value* stub = argument(kArgSettingNameStub);
  const Value* suffix = argument(kArgSettingNameSuffix);
  const Value* label = argument(kArgSettingLabelIndex);
  const Value* locked = argument(kArgSettingLockedStatus);
  const Value* stationery = argument(kArgSettingStationeryFlag);
  // Counts the name arguments present. More than one is refused, stub together with suffix too, so
  // at most one of the renaming branches below runs.
  if (int(name != nullptr) + int(ext != nullptr) + int(stub != nullptr) + int(suffix != nullptr) > 1) {
    Fail(kErrConflicting);
    return std::nullopt;
  }
  if (!name && !ext && !stub && !suffix && !label && !locked && !stationery) {
    Fail(kErrNothing);
    return std::nullopt;
  }
  if (label && (!label->is_number() || label->number() < 0 || label->number() > 7)) {
    Fail(kErrLabel);
    return std::nullopt;
  }
  // A missing or non-text argument becomes empty text, so the text alone cannot tell "absent" from
  // "empty". The has_ flags below keep that difference, which matters for the extension, where
  // empty text means removing it.
  auto text_of = [](const Value* v) { return v && v->is_text() ? v->text() : std::u16string(); };
  std::u16string name_t = text_of(name), ext_t = text_of(ext), stub_t = text_of(stub),
                 suffix_t = text_of(suffix);
  // -1 stands for "not given", since 0 is a real request in all three: remove the label, unlock,
  // clear the stationery flag.
  int label_v = label ? int(label->number()) : -1;
  int locked_v = locked ? int(locked->truth()) : -1;
  int stationery_v = stationery ? int(stationery->truth()) : -1;
  bool has_name = name, has_ext = ext, has_stub = stub, has_suffix = suffix;

  SuspendExecution();
  // The work uses copies of the values, not the argument pointers. Its own path is mutable because
  // RenameInPlace updates it, so the steps after a rename act on the new name. Each way out calls
  // either Fail or ResumeWithNothing once; a new early return must do the same, or the suspended
  // command gets no answer.
  QueueWork([=, this, path = *path]() mutable {
    auto current_name = [&] { return std::string(LastPathComponent(path)); };
    if (has_name) {
      if (int err = RenameInPlace(&path, SlashesAsColons(name_t))) return Fail(kErrRename, ErrnoDescription(err));
    }
    if (has_ext) {
      if (ext_t.find(u'.') != std::u16string::npos)
        return Fail(kErrDotInExtension);
      std::string n = std::string(PathStub(current_name()));
      // An empty extension leaves the name without one.
      if (!ext_t.empty()) n += "." + SlashesAsColons(ext_t);
      if (int err = RenameInPlace(&path, n)) return Fail(kErrExtension, ErrnoDescription(err));
    }
    if (has_stub || has_suffix) {
      // Kept in a named string because old_ext is only a view and is still read after the new name
      // has been built.
      std::string old = current_name();
      std::string_view old_ext = PathExtension(old);
      // For "a.txt", the stub "b" gives "b.txt" and the suffix "-2" gives "a-2.txt". The old
      // extension is put back below, and a name without one gets no trailing dot.
      std::string n = has_stub ? SlashesAsColons(stub_t)
                               : std::string(PathStub(old)) + SlashesAsColons(suffix_t);
      if (!old_ext.empty()) n += "." + std::string(old_ext);
      if (int err = RenameInPlace(&path, n)) return Fail(kErrStubSuffix, ErrnoDescription(err));
    }
    // The label is written before the lock step, so a call that sets both does not meet its own
    // lock.
    if (label_v >= 0) {
      if (int err = WriteLabel(path, label_v)) return Fail(kErrWriteLabel, ErrnoDescription(err));
    }
    auto set_stationery = [&]() -> bool {
      struct stat now;
      // The kind is read afresh at the current path, after any rename. A symbolic link is refused
      // like a folder, since lstat reports the link and not its target.
      if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
        Fail(kErrStationeryKind);
        return false;
      }
      if (int err = WriteStationery(path, stationery_v == 1)) {
        // The lambda reports its own failure, so its callers just return on false; a second Fail
        // there would answer the command twice.
        Fail(kErrFlags, ErrnoDescription(err));
        return false;
      }
      return true;
    };
    // A locked item refuses attribute changes, so when one call both locks and sets the
    // stationery flag, the flag is written first.
    bool stationery_done = false;
    if (locked_v == 1 && stationery_v >= 0) {
      if (!set_stationery()) return;
      stationery_done = true;
    }
    if (locked_v >= 0) {
      if (int err = SetLocked(path, locked_v == 1)) return Fail(kErrFlags, ErrnoDescription(err));
    }
    // Reached when the flag was not already written ahead of a lock. An unlock asked for in the
    // same call has been done by now, so one call can unlock an item and then change its flag.
    if (stationery_v >= 0 && !stationery_done && !set_stationery()) return;
    ResumeWithNothing();
  });
  return std::nullopt;
}

namespace {

// Nothing else here refers to kRows: constructing it hands over the function that adds the
// command's row. The row uses the same key constants as the argument() calls above, so a key
// changed in one place stays matched in the other.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRModifyFile",
      .term = "modify file",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("fMod"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = "the item to change",
                 .names_files = true},
      .args =
          {
              {.key = kArgSettingName, .term = "setting name", .code = FourCCOf("fSNm"),
               .type = ArgType::kText,
               .help = "a new whole name in the same folder (\"/\" is stored as \":\"); a "
                       "name already taken is refused, nothing is replaced"},
              {.key = kArgSettingExtension, .term = "setting extension", .code = FourCCOf("fSEx"),
               .type = ArgType::kText,
               .help = "a new extension replacing the old one (added when there is none); an "
                       "empty text removes the extension"},
              {.key = kArgSettingNameStub, .term = "setting name stub", .code = FourCCOf("fSSt"),
               .type = ArgType::kText, .help = "a new name stub, the extension kept"},
              {.key = kArgSettingNameSuffix, .term = "adding name suffix", .code = FourCCOf("fSSf"),
               .type = ArgType::kText,
               .help = "text added to the name stub, before the extension"},
              {.key = kArgSettingLabelIndex, .term = "setting label index", .code = FourCCOf("fSLb"),
               .type = ArgType::kInteger, .help = "colour label 0–7 (0 removes it)"},
              {.key = kArgSettingLockedStatus, .term = "setting locked", .code = FourCCOf("fSLk"),
               .type = ArgType::kBoolean,
               .help = "lock or unlock: the immutable flag where it may be set, otherwise "
                       "Tovrin's own lock, which Tovrin's file commands honour"},
              {.key = kArgSettingStationeryFlag, .term = "setting stationery",
               .code = FourCCOf("fSSn"), .type = ArgType::kBoolean,
               .help = "the stationery flag of a regular file; when locking in the same "
                       "call, the flag is written just before the lock"},
          },
      .result = "nothing",
      .help = "Changes one item: at most one change of name, and its label, lock and "
              "stationery flag, in that order. A failing step ends the command; earlier "
              "changes stay. A locked item cannot be renamed (unlock it first, in a call "
              "of its own).",
      .make = MakeCommand<ModifyFile>,
      .family = "Files",
      .examples =
          {
              {"modify-file todo.txt --setting-extension md", ""},
          },
      .errors = {kErrNotFound, kErrConflicting, kErrNothing, kErrLabel, kErrRename,
                 kErrDotInExtension, kErrExtension, kErrStubSuffix, kErrWriteLabel,
                 kErrStationeryKind, kErrFlags},
  });
});

}  // namespace
}  // namespace tovrin
