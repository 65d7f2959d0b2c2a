#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_copy.h"
#include "platform/file_lock.h"

namespace tovrin {
namespace {

bool IsDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Removes the entry name of the folder dir, recursively. depth guards the descriptor use.
int RemoveAt(int dir, const char* name, int depth) {
  if (::unlinkat(dir, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  // unlink says EISDIR (or, historically, EPERM) for folders; anything else is real.
  struct stat st;
  int unlink_err = errno;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unlink_err;
  if (depth > 400) return ELOOP;
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  std::vector<std::string> names;
  int err = ListFolderNames(fd, &names);
  for (size_t i = 0; err == 0 && i < names.size(); ++i) err = RemoveAt(fd, names[i].c_str(), depth + 1);
  ::close(fd);
  if (err != 0) return err;
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return errno;
  return 0;
}

bool LockedAt(const std::string& path, int depth) {
  if (IsLocked(path)) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || depth > 400) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::string> names;
  ListFolderNames(fd, &names);
  ::close(fd);
  for (const auto& n : names)
    if (LockedAt(path + "/" + n, depth + 1)) return true;
  return false;
}

}  // namespace

int ListFolderNames(int fd, std::vector<std::string>* names) {
  int dup = ::dup(fd);
  if (dup < 0) return errno;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int err = errno;
    ::close(dup);
    return err;
  }
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (!IsDotOrDotDot(e->d_name)) names->emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  return err;
}

std::string ErrnoDescription(int err) {
  if (const char* d = ::strerrordesc_np(err)) return d;
  return "Unknown error " + std::to_string(err);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string WithoutTrailingSlash(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string ParentOf(std::string_view path) {
  std::string p = WithoutTrailingSlash(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string NameOf(std::string_view path) {
  std::string p = WithoutTrailingSlash(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string f = WithoutTrailingSlash(folder);
  if (f != "/") f += '/';
  f += name;
  return f;
}

std::string UniqueText() {
  gchar* u = g_uuid_string_random();
  std::string s = u;
  g_free(u);
  return s;
}

bool TreeHasLockedItem(const std::string& path) { return LockedAt(path, 0); }

MoveResult MoveItem(const std::string& from, const std::string& to) {
  if (IsLocked(from)) return {EPERM};
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL && !PathExists(to)) {
    // A file system without RENAME_NOREPLACE (some network and FUSE ones); EINVAL is
    // also the answer for a folder moved into itself, which rename repeats.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return {errno};
  }
  if (err != EXDEV) return {err};
  // Another file system: copy, then remove the source only once the copy is whole.
  if (PathExists(to)) return {EEXIST};
  if (TreeHasLockedItem(from)) return {EPERM};
  // A source that could not be removed afterwards would be left twice; the common case
  // (a folder we may not write in) is caught before anything is copied.
  if (::access(ParentOf(from).c_str(), W_OK) != 0) return {errno};
  if (int copy_err = CopyItem(from, to)) return {copy_err};
  if (int rm_err = RemoveItem(from)) return {rm_err, true};
  return {};
}

int ExchangeItems(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

int RemoveItem(const std::string& path) {
  std::string p = WithoutTrailingSlash(path);
  return RemoveAt(AT_FDCWD, p.c_str(), 0);
}

int MakeFolders(const std::string& path) {
  std::string p = WithoutTrailingSlash(path);
  if (p.empty()) return ENOENT;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  // Create each missing component from the top; one that appears meanwhile is fine.
  for (size_t pos = p.find('/', 1);; pos = p.find('/', pos + 1)) {
    std::string part = pos == std::string::npos ? p : p.substr(0, pos);
    if (::mkdir(part.c_str(), 0777) != 0) {
      int err = errno;
      if (err != EEXIST) return err;
      if (::stat(part.c_str(), &st) != 0) return errno;
      // Something else in the way: the folder itself "exists", a parent "is not a folder".
      if (!S_ISDIR(st.st_mode)) return pos == std::string::npos ? EEXIST : ENOTDIR;
    }
    if (pos == std::string::npos) return 0;
  }
}

bool SameItem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
  if (sa.st_nlink <= 1 || S_ISDIR(sa.st_mode)) return true;
  // A file with several names: the same item only under the same name in one folder.
  struct stat pa, pb;
  if (::stat(ParentOf(a).c_str(), &pa) != 0 || ::stat(ParentOf(b).c_str(), &pb) != 0) return false;
  return pa.st_dev == pb.st_dev && pa.st_ino == pb.st_ino && NameOf(a) == NameOf(b);
}

}  // namespace tovrin
