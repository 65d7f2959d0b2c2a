// Get file info: a record of facts about each item.
#include <glib.h>

#include <map>
#include <set>
#include <string>

#include "commands/files/file_info_support.h"
#include "platform/alias_file.h"
#include "platform/content_types.h"
#include "platform/file_lock.h"
#include "platform/file_metadata.h"
#include "platform/folder_size.h"
#include "platform/packages.h"
#include "platform/volumes.h"
#include "scripting/dictionary.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgIncludeExtras[] = "includeExtras";
constexpr char kArgIncludingOnly[] = "includingOnly";

constexpr ErrorSpec kErrNotFiles{1191, "Direct parameter is neither a file nor a list of files.",
                                 "the direct parameter, or an item of it, is not a file"};
constexpr ErrorSpec kErrNotFound{1231, "File '{path}' not found.", "a file does not exist"};

}  // namespace
namespace {

// The fields by name, with the code includingOnly may use for each.
struct FieldCode {
  const char* name;
  FourCC code;
};
const FieldCode kFields[] = {
    {"name", FourCCOf("pnam")},
    {"nameExtension", FourCCOf("nmxt")},
    {"nameStub", EnumCode('c', 'p', 'c')},
    {"displayedName", FourCCOf("dnam")},
    {"POSIXPath", FourCCOf("posx")},
    {"container", FourCCOf("ctnr")},
    {"disk", FourCCOf("cdis")},
    {"labelIndex", FourCCOf("labi")},
    {"locked", FourCCOf("aslk")},
    {"kind", FourCCOf("kind")},
    {"typeIdentifier", FourCCOf("utid")},
    {"directoryFolder", EnumCode('c', 'p', 'a')},
    {"packageFolder", FourCCOf("pkgf")},
    {"visible", FourCCOf("pvis")},
    {"aliasStatus", EnumCode('c', 'p', '3')},
    {"aliasOriginal", EnumCode('c', 'p', 'b')},
    {"stationery", FourCCOf("pspd")},
    {"size", FourCCOf("ptsz")},
    {"physicalSize", FourCCOf("phys")},
    {"creationDate", FourCCOf("ascd")},
    {"modificationDate", FourCCOf("asmo")},
    {"lastAccessDate", EnumCode('c', 'p', '6')},
    {"symbolicLink", EnumCode('c', 'p', 'd')},
    {"linkCount", EnumCode('c', 'p', 'e')},
    {"defaultApplication", FourCCOf("asda")},
    {"privilegesInfo", EnumCode('e', 'e', '0')},
};

// Spaces are dropped as well as case, so a script's "name extension" and the table's
// "nameExtension" both become "nameextension" and match. Lowering is ASCII only, which is enough
// for the names in kFields.
std::string Lowered(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(char(g_ascii_tolower(c)));
  return out;
}

// includingOnly as the set of lowercased field names it selects.
std::set<std::string> Inclusions(const Value& raw) {
  // A single value is treated as a list of one. The result may be empty, for instance from an
  // empty list, and an empty set still restricts the record: it selects no field, whereas an
  // absent includingOnly selects them all.
  std::set<std::string> out;
  std::optional<Value> v = UnpackValue(raw);
  List items;
  if (v && v->is_list()) items = v->list();
  else if (v) items.push_back(*v);
  for (const Value& item : items) {
    std::string name;
    if (item.is_text()) {
      // Text may spell a field's code instead of its name. The code is looked up first, and the
      // text itself is used when there is no code or no field has it. A text that matches no field
      // stays in the set but selects nothing.
      RecordKey key(item.text());
      if (auto code = key.keyword()) {
        for (const auto& f : kFields)
          if (f.code == *code) name = f.name;
      }
      if (name.empty()) name = item.text_utf8();
    } else if (item.is_descriptor() && item.descriptor().data().size() == 4) {
      // A property constant, as a script writes {name extension, size}.
      FourCC code = *item.descriptor().CodeValue();
      for (const auto& f : kFields)
        if (f.code == code) name = f.name;
    }
    // Items that gave no name, such as numbers or codes absent from kFields, are ignored without
    // an error.
    if (!name.empty()) out.insert(Lowered(name));
  }
  return out;
}

// Turns a file-system name into the form shown to users, so "a:b" becomes "a/b". Replacing single
// bytes is sound in UTF-8 because the colon's byte never occurs inside a multi-byte character.
std::u16string ColonsAsSlashes(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c == ':') c = '/';
  return FromUtf8(t);
}

Value FileValue(const std::string& path) { return Value::File(FileUrlFromPath(path)); }

Value OptionalDate(const std::optional<double>& d) {
  return d ? Value::DateAt(*d) : Value::MissingValue();
}

// Picks the integer width by value: 2147483646 is still narrow, while 2147483647 and above are
// sent as 64-bit.
Value Size(uint64_t n) {
  return Value::Int(int64_t(n), n < 2147483647u ? IntWidth::kNarrow : IntWidth::kSigned64);
}

// Per call: content types seen, with their descriptions and default applications.
struct TypeFacts {
  std::string description;
  // Three states: no value means the lookup has not been made, an empty string means it was made
  // and found no application, and other text is the desktop file's path.
  std::optional<std::string> app;  // nothing until asked
};

// Builds one record per path. The field choice is fixed at construction, and one builder serves a
// whole list so that the owner, group and content type caches carry over from item to item.
class InfoBuilder {
 public:
  // The body must read only_, not the parameter, which has been moved from by then. Without a
  // restriction all of kFields is wanted.
  InfoBuilder(std::optional<std::set<std::string>> only, bool extras)
      : only_(std::move(only)), extras_(extras) {
    for (const auto& f : kFields)
      if (!only_ || only_->count(Lowered(f.name))) wanted_.insert(f.name);
  }

  // The spelling must match kFields exactly, including case, because only the comparison in the
  // constructor uses lowered names. A field tested here but missing from the table would never be
  // included.
  bool Wants(std::string_view field) const { return wanted_.count(field) > 0; }

  Value Build(const std::string& path) {
    Record r;
    // Enough for the largest record: 25 fields give one entry each and privilegesInfo gives five,
    // 30 in all.
    r.mutable_entries().reserve(32);
    // Every field is stored once, so entries are appended; only the folder total below
    // replaces an entry.
    auto Put = [&r](const char16_t* key, Value v) { r.mutable_entries().push_back(RecordEntry{key, std::move(v)}); };
    std::string_view name = LastPathComponent(path);
    if (Wants("POSIXPath")) Put(u"POSIXPath", Value::TextUtf8(path));
    // The name is stored whatever includingOnly says, so each record can be identified.
    Put(u"name", Value::Text(ColonsAsSlashes(name)));
    if (Wants("nameExtension")) Put(u"nameExtension", Value::TextUtf8(PathExtension(name)));
    if (Wants("nameStub")) Put(u"nameStub", Value::Text(ColonsAsSlashes(PathStub(name))));

    ItemStat st;
    // A failed stat does not stop the record. The fields that depend on st test have_stat first
    // and fall back to a missing value or false.
    bool have_stat = StatItem(path, &st) == 0;
    bool is_dir = have_stat && st.is_directory();
    bool is_package = is_dir && HasBundleExtension(name);

    // Looked up on first use and then shared by defaultApplication, kind and typeIdentifier. When
    // none of the three is wanted, the lookup is never made.
    std::string type;
    auto content_type = [&]() -> const std::string& {
      if (type.empty()) type = ContentTypeOfPath(path);
      return type;
    };
    if (Wants("defaultApplication")) {
      // The reference stays valid while other types are added, since std::map does not move its
      // elements. The application is looked up once per content type in a call, and a type without
      // one is remembered as an empty string.
      TypeFacts& facts = Facts(content_type());
      if (!facts.app) facts.app = DefaultApplicationDesktopFile(content_type());
      Put(u"defaultApplication", facts.app->empty() ? Value::MissingValue() : FileValue(*facts.app));
    }
    // Worked out before the wanted checks because both aliasOriginal and aliasStatus use it.
    // Folders and symbolic links are ruled out without calling IsAliasFile.
    bool alias = have_stat && st.is_regular() && IsAliasFile(path);
    if (Wants("aliasOriginal")) {
      std::optional<std::string> original = alias ? ReadAliasFile(path) : std::nullopt;
      Put(u"aliasOriginal", original ? FileValue(*original) : Value::MissingValue());
    }
    if (Wants("linkCount"))
      Put(u"linkCount", have_stat ? Value::Int(int64_t(st.link_count)) : Value::MissingValue());
    if (Wants("stationery")) Put(u"stationery", Value::Boolean(!is_dir && ReadStationery(path)));

    if (Wants("container")) {
      if (path == "/") {
        Put(u"container", Value::MissingValue());
      } else {
        // For "/x/a.txt" the last slash is at 2 and the container is "/x". For "/a.txt" it is at
        // 0, where the substring would be empty, so "/" is given instead.
        size_t slash = path.find_last_of('/');
        Put(u"container", FileValue(slash == 0 ? "/" : path.substr(0, slash)));
      }
    }
    if (Wants("disk")) Put(u"disk", FileValue(VolumeForPath(NormalizeAbsolutePath(path)).mount_path));
    if (Wants("labelIndex")) {
      int label = 0;
      Put(u"labelIndex", ReadLabel(path, &label) == 0 ? Value::Int(label) : Value::MissingValue());
    }
    if (Wants("locked")) Put(u"locked", Value::Boolean(have_stat && !st.is_symlink() && IsLocked(path)));
    if (Wants("kind")) Put(u"kind", Value::TextUtf8(Facts(content_type()).description));
    if (Wants("typeIdentifier")) Put(u"typeIdentifier", Value::TextUtf8(content_type()));
    if (Wants("directoryFolder")) Put(u"directoryFolder", Value::Boolean(is_dir));
    if (Wants("packageFolder")) Put(u"packageFolder", Value::Boolean(is_package));
    if (Wants("visible")) Put(u"visible", Value::Boolean(!IsHiddenPath(path)));
    if (Wants("aliasStatus")) Put(u"aliasStatus", Value::Boolean(alias));
    if (Wants("creationDate")) Put(u"creationDate", have_stat ? OptionalDate(st.birth) : Value::MissingValue());
    if (Wants("modificationDate"))
      Put(u"modificationDate", have_stat ? OptionalDate(st.modification) : Value::MissingValue());
    if (Wants("lastAccessDate"))
      Put(u"lastAccessDate", have_stat ? OptionalDate(st.access) : Value::MissingValue());
    if (Wants("symbolicLink")) Put(u"symbolicLink", Value::Boolean(have_stat && st.is_symlink()));
    if (Wants("displayedName")) {
      // GLib needs a terminated string, which a string_view does not promise, hence the copy. The
      // result belongs to the caller and is freed once its text has been converted.
      gchar* shown = g_filename_display_name(std::string(name).c_str());
      Put(u"displayedName", Value::Text(ColonsAsSlashes(shown)));
      g_free(shown);
    }

    // Folders get a missing value at first; the end of the method replaces it when a folder total
    // is due.
    if (Wants("size"))
      Put(u"size", have_stat && !is_dir ? Size(st.size) : Value::MissingValue());
    if (Wants("physicalSize"))
      Put(u"physicalSize", have_stat && !is_dir ? Size(st.allocated) : Value::MissingValue());

    // This one field yields five entries, and none is named privilegesInfo. They are left out
    // altogether when the stat failed.
    if (Wants("privilegesInfo") && have_stat) {
      // Each id is resolved to a name once per call, which spares repeated lookups for a list of
      // files with the same owner.
      auto owner = owners_.find(st.uid);
      if (owner == owners_.end()) owner = owners_.emplace(st.uid, OwnerName(st.uid)).first;
      auto group = groups_.find(st.gid);
      if (group == groups_.end()) group = groups_.emplace(st.gid, GroupName(st.gid)).first;
      Put(u"owner", Value::TextUtf8(owner->second));
      Put(u"group", Value::TextUtf8(group->second));
      Put(u"ownerPrivs", Value::TextUtf8(PermissionText(st.mode, 0)));
      Put(u"groupPrivs", Value::TextUtf8(PermissionText(st.mode, 1)));
      Put(u"everyonesPrivs", Value::TextUtf8(PermissionText(st.mode, 2)));
    }

    // Totalling a folder is done only in three cases: includeExtras is true, the item is a package
    // and there is no includingOnly, or includingOnly selects size. A plain folder without either
    // argument keeps its missing size. With includeExtras the size is stored even if includingOnly
    // left it out.
    if (is_dir && (extras_ || (is_package && !only_) || (only_ && Wants("size"))))
      r.Set(u"size", Size(FolderSize(path)));
    return Value::RecordOf(KeywordRecord(r, kFileInfoRecordType));
  }

 private:
  TypeFacts& Facts(const std::string& type) {
    auto it = facts_.find(type);
    if (it == facts_.end()) it = facts_.emplace(type, TypeFacts{ContentTypeDescription(type), {}}).first;
    return it->second;
  }

  std::optional<std::set<std::string>> only_;
  // Views into the string literals of kFields, which last as long as the program.
  std::set<std::string_view> wanted_;
  bool extras_;
  std::map<uid_t, std::string> owners_;
  std::map<gid_t, std::string> groups_;
  std::map<std::string, TypeFacts> facts_;
};

// Answers facts about files and folders, as file information records.
class GetFileInfo : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> GetFileInfo::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::optional<Value> d = direct ? UnpackValue(*direct) : std::nullopt;
  // A path text (as a shell passes one) counts as a file reference.
  if (d && d->is_text() && FilePathOfArgument(*d)) d = Value::FileAtPath(*FilePathOfArgument(*d));
  bool single = d && d->is_file();
  if (!d || !(single || d->is_list())) {
    Fail(kErrNotFiles);
    return std::nullopt;
  }
  List items = single ? List{*d} : d->list();
  SuspendExecution();
  QueueWork([this, items = std::move(items), single] {
    const Value* only_arg = argument(kArgIncludingOnly);
    std::optional<std::set<std::string>> only;
    if (only_arg) only = Inclusions(*only_arg);
    const Value* extras = argument(kArgIncludeExtras);
    InfoBuilder builder(std::move(only), extras && extras->is_number() && extras->truth());

    List records;
    records.reserve(items.size());
    for (const Value& item : items) {
      // List items that are not files (or absolute path texts) are refused as a whole.
      std::optional<std::string> path = FilePathOfArgument(item);
      if (!path) return Fail(kErrNotFiles);
      struct stat st;
      if (::lstat(path->c_str(), &st) != 0)
        return Fail(kErrNotFound, *path);
      records.push_back(builder.Build(*path));
      if (CancelRequested()) return FailCancelled();
    }
    if (single) ResumeWithValue(records.front());
    else ResumeWithValue(Value::ListOf(std::move(records)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddRecordType({
      .name = kFileInfoRecordType,
      .code = FourCCOf("fInR"),
      .fields =
          {
              {"name", FourCCOf("pnam"), ArgType::kText,
               "the last path component, a \":\" in it shown as \"/\""},
              {"nameExtension", FourCCOf("nmxt"), ArgType::kText,
               "the text after the last \".\" of the name; empty when there is none"},
              {"nameStub", EnumCode('c', 'p', 'c'), ArgType::kText,
               "the name without its extension, \":\" shown as \"/\""},
              {"displayedName", FourCCOf("dnam"), ArgType::kText,
               "the name as a file manager shows it (in the file-name encoding of the system)"},
              {"POSIXPath", FourCCOf("posx"), ArgType::kText, "the item's POSIX path"},
              {"container", FourCCOf("ctnr"), ArgType::kFile,
               "the folder holding the item (missing value for the root)"},
              {"disk", FourCCOf("cdis"), ArgType::kFile,
               "the root of the mounted volume holding the item"},
              {"labelIndex", FourCCOf("labi"), ArgType::kInteger,
               "colour label 0–7, 0 for none (extended attribute user.tovrin.label)"},
              {"locked", FourCCOf("aslk"), ArgType::kBoolean,
               "locked: the inode's immutable flag, or Tovrin's own lock"},
              {"kind", FourCCOf("kind"), ArgType::kText,
               "the localized description of the item's content type"},
              {"typeIdentifier", FourCCOf("utid"), ArgType::kText,
               "the item's content type (a MIME type such as text/plain or inode/directory)"},
              {"directoryFolder", EnumCode('c', 'p', 'a'), ArgType::kBoolean,
               "the item is a directory (packages included); a link to one is not"},
              {"packageFolder", FourCCOf("pkgf"), ArgType::kBoolean,
               "the item is a package: a directory with a bundle extension (app, bundle, …)"},
              {"visible", FourCCOf("pvis"), ArgType::kBoolean,
               "false for a name beginning with \".\" or listed in its folder's .hidden file"},
              {"aliasStatus", EnumCode('c', 'p', '3'), ArgType::kBoolean,
               "the item is an alias file (a Desktop Entry link to a file)"},
              {"aliasOriginal", EnumCode('c', 'p', 'b'), ArgType::kFile,
               "the original an alias file points to, or missing value"},
              {"stationery", FourCCOf("pspd"), ArgType::kBoolean,
               "the stationery flag (extended attribute user.tovrin.stationery)"},
              {"size", FourCCOf("ptsz"), ArgType::kInteger,
               "logical size in bytes; for folders missing value unless a total is asked for"},
              {"physicalSize", FourCCOf("phys"), ArgType::kInteger,
               "bytes allocated on disk; missing value for folders"},
              {"creationDate", FourCCOf("ascd"), ArgType::kDate,
               "birth time, or missing value where the filesystem keeps none"},
              {"modificationDate", FourCCOf("asmo"), ArgType::kDate,
               "last change of the contents"},
              {"lastAccessDate", EnumCode('c', 'p', '6'), ArgType::kDate,
               "last access to the contents"},
              {"symbolicLink", EnumCode('c', 'p', 'd'), ArgType::kBoolean,
               "the item is a symbolic link"},
              {"linkCount", EnumCode('c', 'p', 'e'), ArgType::kInteger,
               "number of hard links to the item"},
              {"defaultApplication", FourCCOf("asda"), ArgType::kFile,
               "the desktop file of the application that opens the item, or missing value"},
              {"owner", FourCCOf("fOwn"), ArgType::kText, "account name of the item's owner"},
              {"group", FourCCOf("fGrp"), ArgType::kText, "account name of the item's group"},
              {"ownerPrivs", FourCCOf("fOPr"), ArgType::kText,
               "the owner's permissions as three characters: rwx, r-x, …"},
              {"groupPrivs", FourCCOf("fGPr"), ArgType::kText, "the group's permissions (rwx, …)"},
              {"everyonesPrivs", FourCCOf("fEPr"), ArgType::kText,
               "everyone else's permissions (rwx, …)"},
          },
      .help = "Facts about a file or folder, from get file info. Asking for privileges info "
              "(«eÂe0») in including only selects the five ownership entries.",
  });

  d.AddCommand({
      .class_name = "TVRGetFileInfo",
      .term = "get file info",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("fInf"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a file reference or a list of them",
                 .names_files = true},
      .args =
          {
              {.key = kArgIncludeExtras, .term = "including folder sizes", .code = FourCCOf("fExs"),
               .type = ArgType::kBoolean,
               .help = "also give folders their total size: every file at any depth, hidden "
                       "ones and package contents included, links counted as themselves",
               .default_text = "false"},
              {.key = kArgIncludingOnly, .term = "including only", .code = FourCCOf("fOnl"),
               .type = ArgType::kAnything,
               .help = "the fields wanted, as names (name extension, nameExtension, NAME "
                       "EXTENSION all work), «xxxx» codes or property constants; a text "
                       "counts as a one-item list; privileges info selects the ownership "
                       "entries; name is always given; unknown names select nothing"},
          },
      .result = "a file information record, or a list of them for a list",
      .help = "Answers facts about files and folders: names, paths, folder, volume, type, "
              "flags, dates, sizes, alias original, link count, default application and "
              "ownership. A dangling symbolic link is described, not refused. A package "
              "gets its total size unless including only is given.",
      .make = MakeCommand<GetFileInfo>,
      .family = "Files",
      .examples =
          {
              {"get-file-info notes.txt --including-only size", "{name:\"notes.txt\", size:32}\n"},
              {"get-file-info notes.txt --including-only size --json",
               "{\"name\":\"notes.txt\",\"size\":32}\n"},
          },
      .errors = {kErrNotFiles, kErrNotFound},
  });
});

}  // namespace
}  // namespace tovrin
