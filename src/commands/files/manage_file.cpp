/*
 * Checks a request to change files, turns it into one Job and runs that job as queued work. The
 * entry method validates the direct parameter, counts the requested operations and fills in the
 * Job, so that a bad request is refused before anything on disk is touched. RunJob then hands the
 * items to the function for the chosen operation, and its Outcome becomes either an error or a
 * list of paths or file references. The quit timer is stopped on entry and has to be restarted on
 * each path out, including the early refusals. The naming helpers at the top are shared with the
 * operations themselves.
 */
#include "commands/files/manage_file.h"

#include <cstdio>

#include "platform/file_ops.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace manage_file {

// An unknown code skips, but an absent choice does not reach the default case: Job and the request
// structs start with kRefuseCode.
Overwrite OverwriteFor(FourCC code) {
  switch (code) {
    case kRefuseCode: return Overwrite::kRefuse;
    case kReplaceCode: return Overwrite::kReplace;
    case kMakeUniqueCode: return Overwrite::kMakeUnique;
    default: return Overwrite::kSkip;
  }
}

std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  // A trailing dot also gives an empty extension, because the text after it is empty.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string UniqueCandidate(const std::string& path, int n) {
  std::string p = WithoutTrailingSlash(path);
  // Only the last component is searched, so a dot in a parent folder is not taken for an
  // extension: "/x.y/Folder" gives "/x.y/Folder-1".
  std::string ext = ExtensionOf(NameOf(p));
  // The extra 1 removes the dot. "/x/report.txt" has 13 characters, less 3 and 1 leaves 9, which
  // is "/x/report". Only the last extension is split off, so "a.tar.gz" becomes "a.tar-1.gz".
  std::string stem = ext.empty() ? p : p.substr(0, p.size() - ext.size() - 1);
  char number[16];
  std::snprintf(number, sizeof number, "-%d", n);
  std::string out = stem + number;
  if (!ext.empty()) out += "." + ext;
  return out;
}

std::string TemporaryNameIn(const std::string& folder) {
  return JoinPath(folder, UniqueText() + ".tovrintemp");
}

std::string ExchangeFailedMessage(int err) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Unable to complete operation; error %d", err);
  return buf;
}

namespace {

const ArgSpec kFileSpec{.type = ArgType::kFile};

// A file reference as the declared file type takes it (a file URL, alias or file
// reference descriptor, or an absolute path or file URL written as text); its POSIX path.
std::optional<std::string> PathOfFileDescriptor(const Descriptor& d) {
  // The conversion's own error is dropped because the callers report a failure in their own words.
  Status ignored;
  auto v = ConvertArgument(d, kFileSpec, &ignored);
  if (!v) return std::nullopt;
  auto p = v->path();
  // Relative paths are refused, as there is no folder here to resolve them against.
  if (!p || p->empty() || (*p)[0] != '/') return std::nullopt;
  return WithoutTrailingSlash(*p);
}

std::optional<std::string> PathArgument(const Command& c, const char* key) {
  const Value* v = c.argument(key);
  if (!v) return std::nullopt;
  if (auto p = v->path()) return WithoutTrailingSlash(*p);
  return std::nullopt;
}

// An argument that is absent, not a number or false all count as not requested. This lets a script
// pass a flag as false without asking for the operation.
bool TrueArgument(const Command& c, const char* key) {
  const Value* v = c.argument(key);
  return v && v->is_number() && v->truth();
}

Value ResultList(const std::vector<std::string>& made, bool posix) {
  List out;
  out.reserve(made.size());
  for (const auto& p : made) out.push_back(posix ? Value::TextUtf8(p) : Value::FileAtPath(p));
  return Value::ListOf(std::move(out));
}

enum class Operation { kTrash, kDelete, kFolders, kAlias, kSlimAlias, kMove, kDupe, kZip, kLink, kSymlink };

// Everything the queued work needs, gathered beforehand. op has no default, so each branch that
// builds a Job must set it.
struct Job {
  Operation op;
  Items items;
  FourCC choice = kRefuseCode;
  bool posix = false;
  MoveRequest move;
  DupeRequest dupe;
  ZipTarget zip;
  std::string link_folder;
};

Outcome RunJob(const Job& j) {
  switch (j.op) {
    case Operation::kTrash: return TrashItems(j.items);
    case Operation::kDelete: return DeleteItems(j.items);
    case Operation::kFolders: return MakeFoldersFor(j.items);
    case Operation::kAlias: return CreateAlias(j.items, false);
    case Operation::kSlimAlias: return CreateAlias(j.items, true);
    case Operation::kMove: return DoMove(j.items, j.move);
    case Operation::kDupe: return DoDupe(j.items, j.dupe);
    case Operation::kZip: return CreateZip(j.items, j.zip, j.choice);
    case Operation::kLink: return CreateLinks(j.items, j.link_folder, j.choice, false);
    case Operation::kSymlink: return CreateLinks(j.items, j.link_folder, j.choice, true);
  }
  // Reached only by a value outside the enumeration, since each operation returns from its own
  // case.
  return Outcome::Error(1193, "You haven't specified any useful parameter.");
}

}  // namespace
}  // namespace manage_file

using namespace manage_file;

std::optional<Descriptor> ManageFile::PerformDefaultImplementation() {
  // A long copy or move must not let the application quit on idle: the timer is held
  // off while the command runs and restarted, a full period, on every way out.
  InvalidateQuitTimer();
  // For errors found before the work is queued: it fails the command and restarts the timer
  // together, so that a refusal cannot leave the timer stopped.
  auto refuse = [this](int number, const char* message) -> std::optional<Descriptor> {
    Fail(number, message);
    StartQuitTimer();
    return std::nullopt;
  };

  Job job;
  const Value* direct = direct_parameter();
  const Descriptor* d = direct && direct->is_descriptor() ? &direct->descriptor() : nullptr;
  bool is_list = d && d->is_list();
  constexpr const char* kNotFiles = "Direct parameter is neither a file nor a list of files.";
  if (is_list) {
    // Every item must be a file reference: an item that is not would otherwise be met
    // half-way through the work, after earlier items were already changed.
    for (const Descriptor& item : d->items()) {
      auto p = PathOfFileDescriptor(item);
      if (!p) return refuse(1191, kNotFiles);
      job.items.push_back(*p);
    }
  } else if (auto p = d ? PathOfFileDescriptor(*d) : std::nullopt) {
    job.items.push_back(*p);
  } else {
    return refuse(1191, kNotFiles);
  }
  // An empty list succeeds at once with an empty list. This comes before the operations are
  // counted, so it holds even when none or several were given.
  if (job.items.empty()) {
    StartQuitTimer();
    return MakeDescriptor(Value::ListOf({}));
  }

  // The first group counts by presence, the second only when true. Thus movingInto with
  // deletingFile set to false is one operation, while creatingZipAt counts even when its value is
  // false.
  int requested = 0;
  for (const char* key : {"renamingAs", "movingAs", "movingInto", "copyingAs", "copyingInto",
                          "creatingFolders", "creatingZipAt", "creatingLinkIn", "creatingSymlinkIn"})
    requested += has_argument(key);
  for (const char* key : {"deletingFile", "creatingAlias", "creatingSlimAlias"})
    requested += TrueArgument(*this, key);
  if (requested >= 2)
    return refuse(1192, "You can't perform more than one operation at a time with this command.");
  if (requested == 0) return refuse(1193, "You haven't specified any useful parameter.");
  // One exact destination cannot serve several items. The test is on the shape of the parameter,
  // so a list of one is refused too.
  if (is_list) {
    if (has_argument("copyingAs"))
      return refuse(1194, "You can't use 'copying as' when the direct parameter is a list.");
    if (has_argument("movingAs"))
      return refuse(1194, "You can't use 'moving as' when the direct parameter is a list.");
    if (has_argument("renamingAs"))
      return refuse(1194, "You can't use 'renaming as' when the direct parameter is a list.");
  }

  // A choice that is not an integer is ignored and leaves the default, which refuses to overwrite.
  if (const Value* c = argument("overwritingChoice"); c && c->is_integer())
    job.choice = FourCC(uint32_t(c->integer().value));
  job.posix = TrueArgument(*this, "returnPosix");
  bool finally = TrueArgument(*this, "finalityChoice");

  // Exactly one operation is left at this point, so the order of the branches does not matter. The
  // flags must be tested with TrueArgument, as in the count; testing for presence would let a
  // false deletingFile win over the real request.
  if (TrueArgument(*this, "deletingFile")) {
    job.op = finally ? Operation::kDelete : Operation::kTrash;
  } else if (has_argument("creatingFolders")) {
    job.op = Operation::kFolders;
  } else if (TrueArgument(*this, "creatingAlias")) {
    job.op = Operation::kAlias;
  } else if (TrueArgument(*this, "creatingSlimAlias")) {
    job.op = Operation::kSlimAlias;
  } else if (has_argument("renamingAs") || has_argument("movingAs") || has_argument("movingInto")) {
    job.op = Operation::kMove;
    job.move.moving_into = PathArgument(*this, "movingInto");
    job.move.moving_as = PathArgument(*this, "movingAs");
    if (const Value* r = argument("renamingAs"); r && r->is_text()) job.move.renaming_as = r->text_utf8();
    job.move.choice = job.choice;
  } else if (has_argument("copyingInto") || has_argument("copyingAs")) {
    job.op = Operation::kDupe;
    job.dupe.copying_into = PathArgument(*this, "copyingInto");
    job.dupe.copying_as = PathArgument(*this, "copyingAs");
    job.dupe.choice = job.choice;
  } else if (const Value* z = argument("creatingZipAt")) {
    job.op = Operation::kZip;
    const Descriptor& zd = z->descriptor();
    // The value is tried as a boolean, then as the text "true" or "false", then as an archive path
    // such as "/x/a.zip". The flag is set in the first two cases only, which is how CreateZip
    // tells them from a path.
    if (zd.type() == code::kTrue || zd.type() == code::kFals || zd.type() == code::kBool) {
      auto b = Unpack(zd);
      job.zip.flag = b && b->is_boolean() && b->boolean();
    } else if (IsTextType(zd.type()) &&
               (DescriptorTextValue(zd) == u"true" || DescriptorTextValue(zd) == u"false")) {
      job.zip.flag = DescriptorTextValue(zd) == u"true";
    } else if (auto p = PathOfFileDescriptor(zd)) {
      job.zip.archive = *p;
    } else {
      // This error arrives as a ready Status, which refuse does not take, so the timer is
      // restarted by hand.
      Fail(CantMakeError(zd, "file"));
      StartQuitTimer();
      return std::nullopt;
    }
  } else if (has_argument("creatingLinkIn")) {
    job.op = Operation::kLink;
    job.link_folder = PathArgument(*this, "creatingLinkIn").value_or("");
  } else {
    job.op = Operation::kSymlink;
    job.link_folder = PathArgument(*this, "creatingSymlinkIn").value_or("");
  }

  SuspendExecution();
  // The job is moved into the closure because the local one is gone once this method returns.
  QueueWork([this, job = std::move(job)] {
    Outcome out = RunJob(job);
    StartQuitTimer();
    // Cancellation is looked at only after the operation has ended. It changes the reply and
    // undoes nothing: items already moved or deleted stay so.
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

}  // namespace tovrin
