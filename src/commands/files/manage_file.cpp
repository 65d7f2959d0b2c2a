/*
 * Turns one scripting request into one file operation and its reply. The command first reduces the
 * direct parameter to a list of POSIX paths, then counts the operations asked for and accepts
 * exactly one, and then copies what that operation needs into a Job. The Job runs on queued work
 * while the command is suspended; RunJob passes it to the matching operation, and the Outcome
 * becomes a failure, a cancellation or a list of new items. The path helpers at the top build
 * numbered and temporary names, and the dictionary row at the end declares the same argument keys
 * that the command reads.
 */
#include "commands/files/manage_file.h"

#include <cstdio>

#include "platform/file_ops.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgRenamingAs[] = "renamingAs";
constexpr char kArgMovingAs[] = "movingAs";
constexpr char kArgMovingInto[] = "movingInto";
constexpr char kArgCopyingAs[] = "copyingAs";
constexpr char kArgCopyingInto[] = "copyingInto";
constexpr char kArgDeletingFile[] = "deletingFile";
constexpr char kArgFinalityChoice[] = "finalityChoice";
constexpr char kArgCreatingFolders[] = "creatingFolders";
constexpr char kArgCreatingAlias[] = "creatingAlias";
constexpr char kArgCreatingSlimAlias[] = "creatingSlimAlias";
constexpr char kArgCreatingZipAt[] = "creatingZipAt";
constexpr char kArgCreatingLinkIn[] = "creatingLinkIn";
constexpr char kArgCreatingSymlinkIn[] = "creatingSymlinkIn";
// This key and kArgReturnPosix only modify an operation: they are left out of the count of
// requested operations, so a command that gives nothing else ends in kErrNone.
constexpr char kArgOverwritingChoice[] = "overwritingChoice";
constexpr char kArgReturnPosix[] = "returnPosix";

}  // namespace

namespace manage_file {

// The dictionary's "skip" code has no case here; it reaches the default branch together with any
// unknown number.
Overwrite OverwriteFor(FourCC code) {
  switch (code) {
    case kRefuseCode: return Overwrite::kRefuse;
    case kReplaceCode: return Overwrite::kReplace;
    case kMakeUniqueCode: return Overwrite::kMakeUnique;
    default: return Overwrite::kSkip;
  }
}

// Only the last dot counts, so "a.tar.gz" gives "gz". A name that ends in a dot, such as
// "report.", gives an empty text, because substr may start exactly at the end of the string.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// The number goes before the last extension only: "/x/a.tar.gz" with n = 3 becomes
// "/x/a.tar-3.gz". The function does not look at the disk, so whether the candidate is free is for
// the caller to find out.
std::string UniqueCandidate(const std::string& path, int n) {
  std::string p = WithoutTrailingSlash(path);
  // The extension is looked for in the name, not in the whole path; otherwise the dot in a folder
  // such as "/x.d/Folder" would be taken for the start of an extension.
  std::string ext = ExtensionOf(NameOf(p));
  // The extra 1 removes the dot: "/x/report.txt" has 13 characters, and 13 - 3 - 1 keeps the 9 of
  // "/x/report". With no extension the whole path is the stem, so "/x/report." becomes
  // "/x/report.-1".
  std::string stem = ext.empty() ? p : p.substr(0, p.size() - ext.size() - 1);
  // Sixteen bytes hold any 32-bit int: the longest text, "--2147483648", takes 12 characters and
  // the terminator.
  char number[16];
  std::snprintf(number, sizeof number, "-%d", n);
  std::string out = stem + number;
  if (!ext.empty()) out += "." + ext;
  return out;
}

// The caller chooses the folder. An atomic exchange works only within one file system, so the
// folder has to be on the same one as the item to be replaced.
std::string TemporaryNameIn(const std::string& folder) {
  return JoinPath(folder, UniqueText() + ".tovrintemp");
}


namespace {

const ArgSpec kFileSpec{.type = ArgType::kFile};

// A file reference as the declared file type takes it (a file URL, alias or file
// reference descriptor, or an absolute path or file URL written as text); its POSIX path.
std::optional<std::string> PathOfFileDescriptor(const Descriptor& d) {
  // The converter's own error is dropped because callers report a failure in their own terms:
  // kErrNotFiles for the direct parameter, CantMakeError for the zip target.
  Status ignored;
  auto v = ConvertArgument(d, kFileSpec, &ignored);
  if (!v) return std::nullopt;
  auto p = v->path();
  // Relative paths are turned down, so no operation depends on the process's working directory.
  // The empty test must come before the look at the first character.
  if (!p || p->empty() || (*p)[0] != '/') return std::nullopt;
  return WithoutTrailingSlash(*p);
}

// An absent argument and a value that has no path both give nullopt, so a caller that must tell
// them apart has to ask has_argument as well.
std::optional<std::string> PathArgument(const Command& c, const char* key) {
  const Value* v = c.argument(key);
  if (!v) return std::nullopt;
  if (auto p = v->path()) return WithoutTrailingSlash(*p);
  return std::nullopt;
}

// An argument given as false counts the same as one left out. With 'deleting file' false and
// nothing else, the command therefore ends in kErrNone.
bool TrueArgument(const Command& c, const char* key) {
  const Value* v = c.argument(key);
  return v && v->is_number() && v->truth();
}

// Keeps the order of the made items. An empty vector becomes an empty list, which is a normal
// answer and not a failure.
Value ResultList(const std::vector<std::string>& made, bool posix) {
  List out;
  out.reserve(made.size());
  for (const auto& p : made) out.push_back(posix ? Value::TextUtf8(p) : Value::FileAtPath(p));
  return Value::ListOf(std::move(out));
}

// A new enumerator needs a case in RunJob and a branch in PerformDefaultImplementation that
// selects it.
enum class Operation { kTrash, kDelete, kFolders, kAlias, kSlimAlias, kMove, kDupe, kZip, kLink, kSymlink };

// Holds everything the queued work needs from the arguments, so RunJob can work without the
// command object. The op field has no initial value and must be set before the job is queued.
struct Job {
  Operation op;
  Items items;
  // Stays at refuse when no overwriting argument is given, so replacing something takes an
  // explicit request.
  FourCC choice = kRefuseCode;
  bool posix = false;
  // Of this and the fields below, only those that belong to op are filled in; RunJob does not read
  // the others.
  MoveRequest move;
  DupeRequest dupe;
  ZipTarget zip;
  std::string link_folder;
};

// The choice reaches moves and copies inside their request structs, and zips and links as a
// parameter. Trashing, deleting, making folders and making aliases do not receive it, so
// 'overwriting' has no effect on them.
Outcome RunJob(const Job& j) {
  switch (j.op) {
    case Operation::kTrash: return TrashItems(j.items);
    case Operation::kDelete: return DeleteItems(j.items);
    case Operation::kFolders: return MakeFoldersFor(j.items);
    // The flag is strip_icons: false for a full alias, true for the slim one in the next case.
    case Operation::kAlias: return CreateAlias(j.items, false);
    case Operation::kSlimAlias: return CreateAlias(j.items, true);
    case Operation::kMove: return DoMove(j.items, j.move);
    case Operation::kDupe: return DoDupe(j.items, j.dupe);
    case Operation::kZip: return CreateZip(j.items, j.zip, j.choice);
    case Operation::kLink: return CreateLinks(j.items, j.link_folder, j.choice, false);
    case Operation::kSymlink: return CreateLinks(j.items, j.link_folder, j.choice, true);
  }
  // Reached only if op holds a value outside the enumeration, since each enumerator returns from
  // its own case.
  return Outcome::Error(kErrNone);
}

}  // namespace
}  // namespace manage_file

using namespace manage_file;

namespace {

// Applies exactly one file operation to a file or a list of files (manage_file.h).
class ManageFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Returning nullopt has two meanings here: either Fail has already recorded an error, or the
// command is suspended and the queued work will reply later. Only an empty input list is answered
// directly from this function.
std::optional<Descriptor> ManageFile::PerformDefaultImplementation() {
  // A long copy or move must not let the application quit on idle: the timer is held
  // off while the command runs and restarted, a full period, on every way out.
  InvalidateQuitTimer();
  // Joins the failure to the restart of the quit timer, so an early exit cannot leave the timer
  // held off.
  auto refuse = [this](const Status& s) -> std::optional<Descriptor> {
    Fail(s);
    StartQuitTimer();
    return std::nullopt;
  };

  Job job;
  const Value* direct = direct_parameter();
  // A missing direct parameter and one that is not a descriptor both leave d null, and both end in
  // kErrNotFiles below.
  const Descriptor* d = direct && direct->is_descriptor() ? &direct->descriptor() : nullptr;
  bool is_list = d && d->is_list();
  if (is_list) {
    // Every item must be a file reference: an item that is not would otherwise be met
    // half-way through the work, after earlier items were already changed.
    for (const Descriptor& item : d->items()) {
      auto p = PathOfFileDescriptor(item);
      if (!p) return refuse(Error(kErrNotFiles));
      job.items.push_back(*p);
    }
  } else if (auto p = d ? PathOfFileDescriptor(*d) : std::nullopt) {
    // A single file becomes a one-item list for the operations, but is_list stays false, which is
    // what later permits the "as" arguments.
    job.items.push_back(*p);
  } else {
    return refuse(Error(kErrNotFiles));
  }
  // Only an empty list gets here with no items. The test comes before the operations are counted,
  // so an empty list is answered with an empty list even when no operation, or more than one, was
  // asked for.
  if (job.items.empty()) {
    StartQuitTimer();
    return MakeDescriptor(Value::ListOf({}));
  }

  // These arguments count by their presence, whatever their value, so 'creating zip at' false is
  // still a request. The three in the next loop count only when true: 'moving into' with 'deleting
  // file' true makes 2 and is refused, while with 'deleting file' false it makes 1 and moves.
  int requested = 0;
  for (const char* key : {kArgRenamingAs, kArgMovingAs, kArgMovingInto, kArgCopyingAs,
                          kArgCopyingInto, kArgCreatingFolders, kArgCreatingZipAt,
                          kArgCreatingLinkIn, kArgCreatingSymlinkIn})
    requested += has_argument(key);
  for (const char* key : {kArgDeletingFile, kArgCreatingAlias, kArgCreatingSlimAlias})
    requested += TrueArgument(*this, key);
  // Both counts are settled before any work is queued, so a contradictory request changes nothing
  // on disk.
  if (requested >= 2)
    return refuse(Error(kErrSeveral));
  if (requested == 0) return refuse(Error(kErrNone));
  // The form of the parameter decides, not its length: a list holding one file is refused here
  // too, although the same file given alone is accepted. Several items could not share one exact
  // destination.
  if (is_list) {
    if (has_argument(kArgCopyingAs))
      return refuse(Error(kErrOneItemOnly, "copying as"));
    if (has_argument(kArgMovingAs))
      return refuse(Error(kErrOneItemOnly, "moving as"));
    if (has_argument(kArgRenamingAs))
      return refuse(Error(kErrOneItemOnly, "renaming as"));
  }

  // A missing or non-integer value keeps the refuse default. Any integer is taken over unchecked,
  // and OverwriteFor maps the codes it does not know to kSkip.
  if (const Value* c = argument(kArgOverwritingChoice); c && c->is_integer())
    job.choice = FourCC(uint32_t(c->integer().value));
  job.posix = TrueArgument(*this, kArgReturnPosix);
  // Used only in the deletion branch; with any other operation the value is read and then ignored.
  bool finally = TrueArgument(*this, kArgFinalityChoice);

  // Exactly one operation is requested by now, so the order of the branches does not matter, but
  // each must use the same test as the count above. If this one asked has_argument, 'moving into'
  // with 'deleting file' false would trash the item instead of moving it.
  if (TrueArgument(*this, kArgDeletingFile)) {
    job.op = finally ? Operation::kDelete : Operation::kTrash;
  } else if (has_argument(kArgCreatingFolders)) {
    job.op = Operation::kFolders;
  } else if (TrueArgument(*this, kArgCreatingAlias)) {
    job.op = Operation::kAlias;
  } else if (TrueArgument(*this, kArgCreatingSlimAlias)) {
    job.op = Operation::kSlimAlias;
  } else if (has_argument(kArgRenamingAs) || has_argument(kArgMovingAs) ||
             has_argument(kArgMovingInto)) {
    job.op = Operation::kMove;
    // An argument that was not given leaves its field unset, and since only one operation was
    // counted, at most one of the three destinations is filled in.
    job.move.moving_into = PathArgument(*this, kArgMovingInto);
    job.move.moving_as = PathArgument(*this, kArgMovingAs);
    // This is a name and not a path, so it is read as text instead of through PathArgument. It is
    // passed on to DoMove without being checked here.
    if (const Value* r = argument(kArgRenamingAs); r && r->is_text()) job.move.renaming_as = r->text_utf8();
    job.move.choice = job.choice;
  } else if (has_argument(kArgCopyingInto) || has_argument(kArgCopyingAs)) {
    job.op = Operation::kDupe;
    job.dupe.copying_into = PathArgument(*this, kArgCopyingInto);
    job.dupe.copying_as = PathArgument(*this, kArgCopyingAs);
    job.dupe.choice = job.choice;
  } else if (const Value* z = argument(kArgCreatingZipAt)) {
    // The target may be a boolean, the text "true" or "false", or a file. The tests run in that
    // order, so those two words are taken as flags before a path is tried.
    job.op = Operation::kZip;
    const Descriptor& zd = z->descriptor();
    if (zd.type() == code::kTrue || zd.type() == code::kFals || zd.type() == code::kBool) {
      auto b = Unpack(zd);
      // The flag is an optional, and it is set even when the result is false. That keeps "false
      // was passed" apart from "an archive path was given", where it stays unset; CreateZip
      // receives the false.
      job.zip.flag = b && b->is_boolean() && b->boolean();
    } else if (IsTextType(zd.type()) &&
               (DescriptorTextValue(zd) == u"true" || DescriptorTextValue(zd) == u"false")) {
      // The match is exact and in lower case. Other text goes on to the path test below, which
      // accepts only what converts to an absolute path.
      job.zip.flag = DescriptorTextValue(zd) == u"true";
    } else if (auto p = PathOfFileDescriptor(zd)) {
      job.zip.archive = *p;
    } else {
      Fail(CantMakeError(zd, "file"));
      StartQuitTimer();
      return std::nullopt;
    }
  } else if (has_argument(kArgCreatingLinkIn)) {
    job.op = Operation::kLink;
    job.link_folder = PathArgument(*this, kArgCreatingLinkIn).value_or("");
  } else {
    // Only 'creating symlink in' is left at this point. A new operation argument added to the
    // count needs its own branch above, or it would end up here as a symbolic link.
    job.op = Operation::kSymlink;
    job.link_folder = PathArgument(*this, kArgCreatingSymlinkIn).value_or("");
  }

  // Must come before QueueWork: the work may finish and reply before this function returns, and
  // the command has to be suspended by then.
  SuspendExecution();
  // The job is moved into the closure because the local variable is gone once this function
  // returns. The command itself is captured as a plain pointer, so it has to outlive the queued
  // work.
  QueueWork([this, job = std::move(job)] {
    Outcome out = RunJob(job);
    StartQuitTimer();
    // Looked at once the operation has returned, and ahead of its status: a cancelled command
    // reports the cancellation even if the operation succeeded or failed, and what was already
    // done on disk stays done.
    if (CancelRequested()) {
      FailCancelled();
    } else if (!out.status.ok()) {
      Fail(out.status);
    } else {
      ResumeWithValue(ResultList(out.made, job.posix));
    }
  });
  return std::nullopt;
}

namespace {

// The enumeration's name and the .enumeration text of the 'overwriting' argument must stay
// identical, as that text is what ties the two together.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddEnumeration({
      .name = "overwriting choice",
      .enumerators =
          {
              {"no", kRefuseCode,
               "refuse: a destination that exists is an error (the default)"},
              {"yes", kReplaceCode,
               "replace the existing destination in place, through a temporary copy and an "
               "atomic exchange"},
              {"make unique", kMakeUniqueCode,
               "use the first free numbered name beside the destination (report-1.txt … "
               "report-99.txt)"},
              {"skip", FourCCOf("skip"),
               "leave a conflicting item untouched and go on (any other code does the same); "
               "the answer is then an empty list"},
          },
  });

  // The direct parameter is declared optional and of any type, so a missing or unsuitable one is
  // refused by the command itself with kErrNotFiles. The default texts only describe: the real
  // defaults come from Job's initial values and from TrueArgument, and must be changed together
  // with them. Numbers in the error list are not unique, for example 1191 belongs to both
  // kErrNotFiles and kErrTrash, so a number alone does not identify the cause.
  d.AddCommand({
      .class_name = "TVRManageFile",
      .term = "manage file",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("eMng"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "a file, or a list of files (each a file reference, or an absolute "
                         "path or file URL as text); a single file is treated as a one-item "
                         "list",
                 .names_files = true},
      .args =
          {
              {.key = kArgRenamingAs, .term = "renaming as", .code = FourCCOf("eRnA"),
               .type = ArgType::kText,
               .help = "rename the item within its own folder; a single file only. The name "
                       "must not be empty, \".\" or \"..\" and must not contain \"/\" (error "
                       "1201)"},
              {.key = kArgMovingAs, .term = "moving as", .code = FourCCOf("eMvA"),
               .type = ArgType::kFile,
               .help = "move the item to exactly this location; a single file only"},
              {.key = kArgMovingInto, .term = "moving into", .code = FourCCOf("eMvI"),
               .type = ArgType::kFile,
               .help = "move each item into this folder under its own name. Across file "
                       "systems the item is copied and the source removed only once the copy "
                       "is complete"},
              {.key = kArgCopyingAs, .term = "copying as", .code = FourCCOf("eCpA"),
               .type = ArgType::kFile,
               .help = "duplicate the item to exactly this location; a single file only"},
              {.key = kArgCopyingInto, .term = "copying into", .code = FourCCOf("eCpI"),
               .type = ArgType::kFile,
               .help = "duplicate each item into this folder under its own name. Copies keep "
                       "permissions, times, extended attributes and symbolic links as links"},
              {.key = kArgDeletingFile, .term = "deleting file", .code = FourCCOf("eDel"),
               .type = ArgType::kBoolean,
               .help = "true: move the items to the Trash (freedesktop.org Trash; where the "
                       "file system has no trash, such as tmpfs, error 1191 and the item stays "
                       "— it is never deleted instead), or delete them with 'finally'"},
              {.key = kArgFinalityChoice, .term = "finally", .code = FourCCOf("eFnl"),
               .type = ArgType::kBoolean,
               .help = "with 'deleting file': delete permanently, folders with their contents", .default_text = "false"},
              {.key = kArgCreatingFolders, .term = "creating folders", .code = FourCCOf("eMkF"),
               .type = ArgType::kAnything,
               .help = "any value: create a folder at each item's path with any missing "
                       "parents; an existing folder counts as created (the value is not "
                       "examined, so false creates folders too)"},
              {.key = kArgCreatingAlias, .term = "creating alias", .code = FourCCOf("eAls"),
               .type = ArgType::kBoolean,
               .help = "true: make an alias file \"… alias\" (then \"… alias 2\" … \"… alias "
                       "99\") beside each item: a Desktop Entry link file to the item. An "
                       "existing file is never replaced"},
              {.key = kArgCreatingSlimAlias, .term = "creating slim alias", .code = FourCCOf("eAlS"),
               .type = ArgType::kBoolean,
               .help = "as 'creating alias', without an icon in the alias file"},
              {.key = kArgCreatingZipAt, .term = "creating zip at", .code = FourCCOf("eZip"),
               .type = ArgType::kAnything,
               .help = "true: a zip archive beside each item (report.txt → report.zip, "
                       "a.zip → a.zip.zip); a file: one archive there (\".zip\" added when "
                       "missing) holding the item, or, for several items on one volume, a "
                       "folder named after the archive holding them all",
               .names_files = true},
              {.key = kArgCreatingLinkIn, .term = "creating link in", .code = FourCCOf("eLnk"),
               .type = ArgType::kFile,
               .help = "make a hard link of each item in this folder (a folder item becomes a "
                       "folder of hard links)"},
              {.key = kArgCreatingSymlinkIn, .term = "creating symlink in", .code = FourCCOf("eSym"),
               .type = ArgType::kFile,
               .help = "make a symbolic link to each item's full path in this folder"},
              {.key = kArgOverwritingChoice, .term = "overwriting", .code = FourCCOf("eOvr"),
               .type = ArgType::kEnumeration, .enumeration = "overwriting choice",

               .help = "what to do when a destination exists: no (error), yes (replace in "
                       "place), make unique (numbered name), anything else skips the item. "
                       "Moving an item onto itself with yes leaves it where it is and answers "
                       "it. Locked items are never renamed, moved, replaced or deleted "
                       "(\"Operation not permitted\")", .default_text = "no"},
              {.key = kArgReturnPosix, .term = "returning posix paths", .code = FourCCOf("ePsx"),
               .type = ArgType::kBoolean,
               .help = "answer POSIX path texts instead of file references", .default_text = "false"},
          },
      .result = "list of the new items (file references, or POSIX paths); an empty list for "
                "the Trash and for deletion, and when an item was skipped",
      .help = "Applies exactly one file operation to a file or a list of files, in list order, "
              "stopping at the first error (earlier items stay done, nothing is undone): "
              "rename, move, duplicate, move to the Trash, delete, make folders, make aliases, "
              "zip archives, hard links or symbolic links. An existing destination is never "
              "replaced unless 'overwriting' says yes; a replacement goes through a temporary "
              "\"….tovrintemp\" item and an atomic exchange, and where the file system cannot "
              "exchange the error carries its errno (\"Unable to complete operation; error "
              "N\") and nothing is lost. An empty list answers an empty list at once; a list "
              "holding anything but files is refused (1191) before any item is touched. "
              "Locked items are refused with \"Operation not permitted\" by every operation "
              "that would rename, move, replace or delete them (a folder is deleted only when "
              "nothing inside it is locked). Alias files are Desktop Entry links "
              "(Type=Link, URL=file://…). Several items zipped into one archive are gathered "
              "by hard links in a private folder of the temporary folder "
              "(TovrinStuff-<uid>), or beside the archive when the items are on another "
              "volume; that folder is always removed.",
      .make = MakeCommand<ManageFile>,
      .family = "Files",
      .examples =
          {
              {"manage-file notes.txt --copying-as notes-backup.txt --returning-posix-paths",
               "{\"/home/me/notes-backup.txt\"}\n"},
              {"manage-file photos --creating-zip-at photos.zip --returning-posix-paths",
               "{\"/home/me/photos.zip\"}\n"},
          },
      .errors = {kErrNotFiles, kErrTrash, kErrSeveral, kErrDelete, kErrNone, kErrFolders,
                 kErrOneItemOnly, kErrAliasSource, kErrAliasGaveUp, kErrAlias, kErrBadName,
                 kErrMoveDestination, kErrMove, kErrMoveExchange, kErrMoveExists, kErrMoveGaveUp,
                 kErrMoveCandidate, kErrCopyDestination, kErrReplaceByCopy, kErrCopyExchange,
                 kErrCopyGaveUp, kErrCopyCandidate, kErrCopy, kErrZipFalse, kErrZipVolumes,
                 kErrZipTempExists, kErrZipTemp, kErrZipLinks, kErrZipWrite, kErrZipReplace,
                 kErrZipExchange, kErrZipExists, kErrZipGaveUp, kErrZipCandidate,
                 kErrHardLinkFolder, kErrHardLinkTemp, kErrHardLinkSelf, kErrHardLinkExchange, kErrHardLinkRefused,
                 kErrHardLinkNothing, kErrHardLinkGaveUp, kErrHardLinkCandidate, kErrSymlinkFolder,
                 kErrSymlinkTemp, kErrSymlinkSelf, kErrSymlinkRefused, kErrSymlinkNothing, kErrSymlinkGaveUp,
                 kErrSymlinkCandidate, kErrSymlinkExchange},
  });
});

}  // namespace
}  // namespace tovrin
