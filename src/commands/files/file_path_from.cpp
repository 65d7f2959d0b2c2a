// File path from: new paths from file references, by text operations alone.
#include <glib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/files/file_info_support.h"
#include "platform/file_metadata.h"
#include "platform/volumes.h"
#include "scripting/dictionary.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgAddingOn[] = "addingOn";
constexpr char kArgAddingPosix[] = "addingPosix";
constexpr char kArgAddingExtension[] = "addingExtension";
constexpr char kArgReplacingExtension[] = "replacingExtension";
constexpr char kArgInsertingString[] = "insertingString";
constexpr char kArgDeletingLast[] = "deletingLast";
constexpr char kArgDeletingExtension[] = "deletingExtension";
constexpr char kArgSubpathFrom[] = "subpathFrom";

constexpr ErrorSpec kErrNotFiles{1151, "Direct parameter is neither a file nor a list of files.",
                                 "the direct parameter, or an item of it, is not a file"};
constexpr ErrorSpec kErrSeveral{1152, "You can't perform more than one operation at a time with this command.",
                                "more than one operation is asked for"};
constexpr ErrorSpec kErrNone{1153, "You haven't specified any useful parameter.", "no operation is asked for"};
constexpr ErrorSpec kErrAddingOnCount{
    1154, "Mismatch between direct parameter and 'adding on'; lists must be the same length.",
    "the names to add on are a list of another length than the files"};
constexpr ErrorSpec kErrAddingPosixCount{
    1155, "Mismatch between direct parameter and 'adding POSIX'; lists must be the same length.",
    "the POSIX names to add are a list of another length than the files"};
constexpr ErrorSpec kErrAddingExtensionCount{
    1156, "Mismatch between direct parameter and 'adding extension'; lists must be the same length.",
    "the extensions to add are a list of another length than the files"};
constexpr ErrorSpec kErrTooManyComponents{1157, "You can't delete {count} components.",
                                          "a path has fewer components than are to be deleted"};

}  // namespace
namespace {

// Searches the original text and resumes behind each match, so inserted text is not scanned again
// and a replacement may contain what it replaces. from must not be empty: the search would then
// match at the same place for ever.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out.append(to);
    i = j + from.size();
  }
  out.append(s, i, std::string::npos);
  return out;
}

// The literal colon-to-slash conversion: "/" → "::::::", ":" → "/", "//////" → ":".
std::string ColonPathToPosix(const std::string& s) {
  // Six colons stand in for "/" while ":" becomes "/", which turns them into six slashes that the
  // last step reads as one ":". So "a/b:c" goes through "a::::::b:c" and "a//////b/c" to "a:b/c";
  // in another order the two separators would merge.
  return ReplaceAll(ReplaceAll(ReplaceAll(s, "/", "::::::"), ":", "/"), "//////", ":");
}

// Leading slashes of comp are dropped and one is added if base does not end in one: "/a" and "/b"
// give "/a/b". An empty comp leaves base unchanged.
std::string AppendComponent(std::string base, std::string_view comp) {
  while (!comp.empty() && comp.front() == '/') comp.remove_prefix(1);
  if (comp.empty()) return base;
  if (base.empty() || base.back() != '/') base += '/';
  base.append(comp);
  return base;
}

// The parent of "/a" is "/" and that of "/" is "/" again, so climbing stops at the root. A
// trailing slash must be gone already, or "/a/" would give "/a".
std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithoutExtension(const std::string& path) {
  std::string_view name = LastPathComponent(path);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || path == "/") return path;
  // The name's tail from its last dot is cut off the whole path: for "/a/b.tar.gz" the name has 8
  // characters with the dot at 5, so 3 of 11 go and "/a/b.tar" remains.
  return path.substr(0, path.size() - (name.size() - dot));
}

std::string WithExtension(const std::string& path, std::string_view ext) {
  if (ext.empty()) return path;
  return path + "." + std::string(ext);
}

// "~" expanded, "." and repeated separators removed, ".." resolved.
std::string Standardized(const std::string& path) {
  std::string p = path;
  // A "~" counts only alone or before "/"; "~name/x" is not expanded and comes back as it is,
  // being relative.
  if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) {
    p = std::string(g_get_home_dir()) + p.substr(1);
  }
  if (p.empty() || p[0] != '/') return p;
  return NormalizeAbsolutePath(p);
}

std::u16string ToText(const std::string& s) { return FromUtf8(s); }

// A text, or a list of texts, as the operations' list arguments take them.
struct TextArg {
  // Set as soon as the argument was passed, even if its value cannot be read as text, so that it
  // still counts as a requested operation.
  bool present = false;
  // Keeps a list of one text apart from a plain text, which the pairing with the items treats
  // differently.
  bool is_list = false;
  std::vector<std::string> texts;
};

Status ReadTextArg(const Value* raw, TextArg* out) {
  if (!raw) return Status::Ok();
  std::optional<Value> v = UnpackValue(*raw);
  out->present = true;
  auto one = [](const Value& item, std::string* s) {
    if (item.is_text()) {
      *s = item.text_utf8();
      return true;
    }
    return false;
  };
  std::string s;
  if (v && v->is_list()) {
    out->is_list = true;
    for (const Value& item : v->list()) {
      // One item that is not a text fails the whole list; skipping it instead would shift the
      // pairing of the later texts with the files.
      if (!one(item, &s)) return CantMakeError(*MakeDescriptor(item), "text");
      out->texts.push_back(s);
    }
  } else if (v && one(*v, &s)) {
    out->texts.push_back(s);
  } else {
    return CantMakeError(raw->is_descriptor() ? raw->descriptor() : *MakeDescriptor(*raw), "text");
  }
  return Status::Ok();
}

// Derives paths from file references by text operations alone.
class FilePathFrom : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> FilePathFrom::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::optional<Value> d = direct ? UnpackValue(*direct) : std::nullopt;
  // A path text (as a shell passes one) counts as a file reference.
  if (d && d->is_text() && FilePathOfArgument(*d)) d = Value::FileAtPath(*FilePathOfArgument(*d));
  bool direct_is_list = d && d->is_list();
  if (!d || !(direct_is_list || d->is_file())) {
    Fail(kErrNotFiles);
    return std::nullopt;
  }
  List items = direct_is_list ? d->list() : List{*d};
  if (items.empty()) return Descriptor::List();

  TextArg adding_on, adding_posix, adding_ext;
  Status s = ReadTextArg(argument(kArgAddingOn), &adding_on);
  if (s.ok()) s = ReadTextArg(argument(kArgAddingPosix), &adding_posix);
  if (s.ok()) s = ReadTextArg(argument(kArgAddingExtension), &adding_ext);
  const Value* replacing = argument(kArgReplacingExtension);
  const Value* inserting = argument(kArgInsertingString);
  const Value* deleting_last = argument(kArgDeletingLast);
  const Value* deleting_ext = argument(kArgDeletingExtension);
  const Value* subpath = argument(kArgSubpathFrom);
  const Value* posix_arg = argument(kArgReturnPosix);
  int64_t levels = deleting_last && deleting_last->is_number() ? int64_t(deleting_last->number()) : 0;
  bool delete_ext = deleting_ext && deleting_ext->is_number() && deleting_ext->truth();
  int requests = int(adding_on.present) + int(adding_posix.present) + int(adding_ext.present) +
                 int(replacing != nullptr) + int(inserting != nullptr) + int(levels != 0) +
                 int(delete_ext) + int(subpath != nullptr);
  if (requests > 1) {
    Fail(kErrSeveral);
    return std::nullopt;
  }
  if (requests == 0) {
    Fail(kErrNone);
    return std::nullopt;
  }
  if (!s.ok()) {
    Fail(s);
    return std::nullopt;
  }
  auto text_of = [](const Value* v) { return v && v->is_text() ? v->text_utf8() : std::string(); };
  std::string replacing_t = text_of(replacing), inserting_t = text_of(inserting),
              subpath_t = text_of(subpath);
  bool has_replacing = replacing, has_inserting = inserting, has_subpath = subpath;
  bool posix = posix_arg && posix_arg->is_number() && posix_arg->truth();
  // The count of levels is taken as a 32-bit integer.
  int32_t n = int32_t(levels);

  SuspendExecution();
  QueueWork([=, this, items = std::move(items)] {
    std::vector<std::string> results;
    bool texts = false;
    // The three appending operations pair their texts with the items.
    auto pairing = [&](const TextArg& arg, const ErrorSpec& mismatch, auto&& make) -> bool {
      if (arg.is_list && direct_is_list) {
        if (arg.texts.size() != items.size()) {
          Fail(mismatch);
          return false;
        }
        for (size_t k = 0; k < items.size(); ++k) results.push_back(make(*items[k].path(), arg.texts[k]));
      } else if (arg.is_list) {
        for (const auto& t : arg.texts) results.push_back(make(*items[0].path(), t));
      } else {
        for (const Value& item : items) results.push_back(make(*item.path(), arg.texts[0]));
      }
      return true;
    };
    // Items that are not file references are refused as the direct parameter is.
    for (const Value& item : items) {
      std::optional<std::string> p = item.is_file() ? item.path() : std::nullopt;
      if (!p) return Fail(kErrNotFiles);
    }
    auto path_of = [](const Value& item) {
      std::string p = *item.path();
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      return p;
    };
    if (adding_on.present) {
      if (!pairing(adding_on, kErrAddingOnCount,
                   [](const std::string& p, const std::string& t) {
                     return AppendComponent(p, ColonPathToPosix(t));
                   }))
        return;
    } else if (adding_posix.present) {
      if (!pairing(adding_posix, kErrAddingPosixCount,
                   [](const std::string& p, const std::string& t) { return AppendComponent(p, t); }))
        return;
    } else if (adding_ext.present) {
      if (!pairing(adding_ext, kErrAddingExtensionCount,
                   [](const std::string& p, const std::string& t) {
                     std::string base = p;
                     while (base.size() > 1 && base.back() == '/') base.pop_back();
                     return WithExtension(base, t);
                   }))
        return;
    } else {
      for (const Value& item : items) {
        std::string p = path_of(item);
        if (has_replacing) {
          results.push_back(WithExtension(WithoutExtension(p), replacing_t));
        } else if (has_inserting) {
          std::string text = inserting_t;
          for (char& c : text)
            if (c == '/') c = ':';
          std::string_view name = LastPathComponent(p);
          std::string_view ext = PathExtension(name);
          std::string new_name = std::string(PathStub(name)) + text;
          if (!ext.empty()) new_name += "." + std::string(ext);
          results.push_back(AppendComponent(Parent(p), new_name));
        } else if (n != 0) {
          std::string cur = p;
          size_t components = 1;  // the leading "/"
          for (size_t i = 0; i < cur.size(); ++i)
            if (cur[i] != '/' && (i == 0 || cur[i - 1] == '/')) ++components;
          if (int64_t(components) < int64_t(n) + 1)
            return Fail(kErrTooManyComponents, n);
          for (int32_t i = 0; i < n; ++i) cur = Parent(cur);
          results.push_back(cur);
        } else if (delete_ext) {
          results.push_back(WithoutExtension(p));
        } else if (has_subpath) {
          std::string std_path = Standardized(p);
          size_t at = std_path.find(subpath_t);
          results.push_back(at == std::string::npos ? std_path : std_path.substr(at + subpath_t.size()));
          texts = true;
        }
      }
    }

    List out;
    out.reserve(results.size());
    for (const std::string& r : results) {
      if (texts) out.push_back(Value::Text(ToText(r)));
      else if (posix) out.push_back(Value::Text(ToText(Standardized(r))));
      else out.push_back(Value::File(FileUrlFromPath(r)));
    }
    if (!direct_is_list && out.size() == 1) ResumeWithValue(out.front());
    else ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRFilePathFrom",
      .term = "file path from",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("fPth"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a file reference or a list of them",
                 .names_files = true},
      .args =
          {
              {.key = kArgAddingOn, .term = "adding on", .code = FourCCOf("fAdO"),
               .type = ArgType::kAnything,
               .help = "append a relative path written with \":\" separators (a \"/\" in a "
                       "name becomes \":\"); a text, or a list: one per item of a list, or "
                       "one result per text for a single file"},
              {.key = kArgAddingPosix, .term = "adding POSIX", .code = FourCCOf("fAdP"),
               .type = ArgType::kAnything,
               .help = "append a relative POSIX path; text or list as for adding on"},
              {.key = kArgAddingExtension, .term = "adding extension", .code = FourCCOf("fAdE"),
               .type = ArgType::kAnything,
               .help = "append an extension; text or list as for adding on"},
              {.key = kArgReplacingExtension, .term = "replacing extension",
               .code = FourCCOf("fRpE"), .type = ArgType::kText,
               .help = "replace the extension (added when there is none)"},
              {.key = kArgInsertingString, .term = "inserting", .code = FourCCOf("fIns"),
               .type = ArgType::kText,
               .help = "insert text between the name stub and the extension"},
              {.key = kArgDeletingLast, .term = "deleting last", .code = FourCCOf("fDlL"),
               .type = ArgType::kInteger,
               .help = "go up this many levels (0 asks for nothing; negative changes nothing)"},
              {.key = kArgDeletingExtension, .term = "deleting extension", .code = FourCCOf("fDlE"),
               .type = ArgType::kBoolean, .help = "remove the extension (false asks for nothing)"},
              {.key = kArgSubpathFrom, .term = "subpath from", .code = FourCCOf("fSub"),
               .type = ArgType::kText,
               .help = "the standardized POSIX path after the first occurrence of this text "
                       "(the whole path when it does not occur); answers texts"},
              ReturnPosixArg("answer standardized POSIX path texts instead of file references"),
          },
      .result = "a file reference (or text) for one file with one result, else a list",
      .help = "Derives paths by text operations alone, without touching the file system. "
              "Exactly one operation per call.",
      .make = MakeCommand<FilePathFrom>,
      .family = "Files",
      .examples =
          {
              {"file-path-from notes.txt --replacing-extension md --returning-posix",
               "\"/home/me/notes.md\"\n"},
          },
      .errors = {kErrNotFiles, kErrSeveral, kErrNone, kErrAddingOnCount, kErrAddingPosixCount,
                 kErrAddingExtensionCount, kErrTooManyComponents},
  });
});

}  // namespace
}  // namespace tovrin
