// Zip archives.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "commands/files/manage_file.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/zip_archive.h"

namespace tovrin::manage_file {
namespace {

struct SingleZip {
  Status status;
  std::optional<std::string> archive;  // nothing when the item was skipped
};

// One source to one archive name, by the overwriting choice when the name is taken.
SingleZip CreateSingleZip(const std::string& source, const std::string& archive, FourCC choice) {
  std::string error;
  if (!PathExists(archive)) {
    if (!WriteZipArchive(source, archive, &error)) return {Error(kErrZipWrite, error)};
    return {Status::Ok(), archive};
  }
  switch (OverwriteFor(choice)) {
    case Overwrite::kRefuse:
      return {Error(kErrZipExists)};
    case Overwrite::kMakeUnique:
      for (int n = 1; n <= kMaxUnique; ++n) {
        std::string candidate = UniqueCandidate(archive, n);
        if (PathExists(candidate)) continue;
        if (!WriteZipArchive(source, candidate, &error)) return {Error(kErrZipCandidate, error)};
        return {Status::Ok(), candidate};
      }
      return {Error(kErrZipGaveUp)};
    case Overwrite::kReplace: {
      if (IsLocked(archive)) return {Error(kErrZipReplace, ErrnoDescription(EPERM))};
      std::string temp = JoinPath(ParentOf(archive), UniqueText() + ".tovrintemp.zip");
      if (!WriteZipArchive(source, temp, &error)) return {Error(kErrZipReplace, error)};
      int x = ExchangeItems(temp, archive);
      RemoveItem(temp);
      if (x != 0) return {Error(kErrZipExchange, x)};
      return {Status::Ok(), archive};
    }
    case Overwrite::kSkip:
      break;
  }
  return {Status::Ok(), std::nullopt};
}

std::string WithZipExtension(const std::string& path) {
  return ExtensionOf(NameOf(path)) == "zip" ? path : path + ".zip";
}

// The folder of hard links that gathers several items under the archive's base name.
// Preferred: a private folder under the system temporary folder, when that is on the
// items' file system. Each archive gets a fresh folder of its own there
// (…/TovrinStuff-<uid>/<uuid>/<base name>), so two commands zipping at once, or another
// user, cannot meet in it. Otherwise: <archive without extension>/<base name> beside the archive.
struct LinkFolder {
  std::string path;          // the folder named after the archive
  std::string remove_after;  // what to remove when done (the folder, or a parent we made)
};

// The system temporary folder is shared by every user here, so the folder is one per
// user: TovrinStuff-<uid>.
std::optional<std::string> PrivateTempRoot(dev_t items_dev) {
  std::string root = JoinPath(g_get_tmp_dir(), "TovrinStuff-" + std::to_string(::geteuid()));
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0)
    return std::nullopt;  // not ours alone: never put links where others can reach them
  if (st.st_dev != items_dev) return std::nullopt;
  return root;
}

}  // namespace

Outcome CreateZip(const Items& items, const ZipTarget& target, FourCC choice) {
  Outcome out;
  if (target.flag) {
    if (!*target.flag) return Outcome::Error(kErrZipFalse);
    for (const auto& item : items) {
      std::string name = NameOf(item);
      std::string ext = ExtensionOf(name);
      std::string stem = ext == "zip" || ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
      SingleZip z = CreateSingleZip(item, JoinPath(ParentOf(item), stem + ".zip"), choice);
      if (!z.status.ok()) return Outcome{z.status, {}};
      if (z.archive) out.made.push_back(*z.archive);
    }
    return out;
  }

  std::string archive = WithZipExtension(target.archive);
  if (items.size() == 1) {
    SingleZip z = CreateSingleZip(items[0], archive, choice);
    if (!z.status.ok()) return Outcome{z.status, {}};
    if (z.archive) out.made.push_back(*z.archive);
    return out;
  }

  // Several items: all on the first one's volume, since they are gathered by hard links.
  struct stat first;
  dev_t dev = ::lstat(items[0].c_str(), &first) == 0 ? first.st_dev : 0;
  for (const auto& item : items) {
    struct stat st;
    if (::lstat(item.c_str(), &st) == 0 && st.st_dev != dev)
      return Outcome::Error(kErrZipVolumes);
  }
  std::string base = NameOf(archive).substr(0, NameOf(archive).size() - 4);
  LinkFolder links;
  if (auto root = PrivateTempRoot(dev)) {
    std::string own = JoinPath(*root, UniqueText());
    if (::mkdir(own.c_str(), 0700) != 0)
      return Outcome::Error(kErrZipTemp, ErrnoDescription(errno));
    links = {JoinPath(own, base), own};
  } else {
    std::string holder = archive.substr(0, archive.size() - 4);
    links.path = JoinPath(holder, base);
    if (PathExists(links.path))
      return Outcome::Error(kErrZipTempExists, links.path);
    links.remove_after = PathExists(holder) ? links.path : holder;
  }
  if (int err = MakeFolders(links.path)) {
    RemoveItem(links.remove_after);
    return Outcome::Error(kErrZipTemp, ErrnoDescription(err));
  }
  for (const auto& item : items) {
    if (int err = HardLinkItem(item, JoinPath(links.path, NameOf(item)))) {
      RemoveItem(links.remove_after);
      return Outcome::Error(kErrZipLinks, ErrnoDescription(err));
    }
  }
  SingleZip z = CreateSingleZip(links.path, archive, choice);
  RemoveItem(links.remove_after);
  if (!z.status.ok()) return Outcome{z.status, {}};
  if (z.archive) out.made.push_back(*z.archive);
  return out;
}

}  // namespace tovrin::manage_file
