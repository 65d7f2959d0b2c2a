#include "platform/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/folder_walk.h"
#include "scripting/request_context.h"

namespace tovrin {
namespace {

// Bytes moved by one kernel call: small enough that a cancelled copy stops within
// milliseconds and progress moves smoothly, large enough to cost nothing.
constexpr size_t kCopyChunk = 8u << 20;

// Progress of the copy running on this thread (one at a time per thread).
struct CopyProgress {
  int64_t done = 0, total = -1;
  void Add(int64_t n) {
    done += n;
    if (WantsProgress()) ReportProgress({Progress::Unit::kBytes, done, total, {}});
  }
};
thread_local CopyProgress* g_progress = nullptr;

// ECANCELED when the requester went away; the copy then unwinds and removes itself.
int Stopped(int64_t bytes = 0) {
  if (g_progress && bytes) g_progress->Add(bytes);
  return CancelRequested() ? ECANCELED : 0;
}

std::mutex g_hook_mu;
std::function<int(const std::string&)> g_copy_hook;
std::atomic<bool> g_hook_set{false};

int CallHook(const std::string& from) {
  if (!g_hook_set.load(std::memory_order_relaxed)) return 0;
  std::function<int(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    hook = g_copy_hook;
  }
  return hook ? hook(from) : 0;
}

// Closes a descriptor on every path out of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Attributes that cannot be carried to another file system (or need privileges we lack)
// do not fail the copy; cp -a treats them the same way.
bool IgnorableXattrError(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES;
}

int CopyXattrs(int sfd, int dfd) {
  ssize_t size = ::flistxattr(sfd, nullptr, 0);
  if (size < 0) return IgnorableXattrError(errno) ? 0 : errno;
  if (size == 0) return 0;
  std::vector<char> names(size_t(size) + 1);
  size = ::flistxattr(sfd, names.data(), names.size());
  if (size < 0) return IgnorableXattrError(errno) ? 0 : errno;
  std::vector<char> value;
  for (ssize_t i = 0; i < size;) {
    const char* name = names.data() + i;
    i += ssize_t(std::strlen(name)) + 1;
    ssize_t vlen = ::fgetxattr(sfd, name, nullptr, 0);
    if (vlen < 0) {
      if (IgnorableXattrError(errno) || errno == ENODATA) continue;
      return errno;
    }
    value.resize(size_t(vlen) + 1);
    vlen = ::fgetxattr(sfd, name, value.data(), value.size());
    if (vlen < 0) {
      if (IgnorableXattrError(errno) || errno == ENODATA) continue;
      return errno;
    }
    if (::fsetxattr(dfd, name, value.data(), size_t(vlen), 0) != 0 && !IgnorableXattrError(errno))
      return errno;
  }
  return 0;
}

// Owner (root only), mode and times, in that order: chown clears set-id bits, so the
// mode comes after it, and writing anything would touch the times, so they come last.
int FinishAttributes(int dfd, const struct stat& st) {
  if (::geteuid() == 0) (void)::fchown(dfd, st.st_uid, st.st_gid);
  if (::fchmod(dfd, st.st_mode & 07777) != 0) return errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(dfd, times) != 0) return errno;
  return 0;
}

int FinishAttributesAt(int dir, const char* name, const struct stat& st, bool is_link) {
  int flags = is_link ? AT_SYMLINK_NOFOLLOW : 0;
  if (::geteuid() == 0) (void)::fchownat(dir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  if (!is_link && ::fchmodat(dir, name, st.st_mode & 07777, 0) != 0) return errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(dir, name, times, flags) != 0) return errno;
  return 0;
}

int CopyBytesByReadWrite(int sfd, int dfd) {
  constexpr size_t kBuf = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBuf]);
  for (;;) {
    ssize_t n = ::read(sfd, buf.get(), kBuf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(dfd, buf.get() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
    if (int err = Stopped(n)) return err;
  }
}

// Copies [off, off + len) at the same offsets, by copy_file_range, else pread/pwrite.
int CopyRange(int sfd, int dfd, off_t off, off_t len) {
  off_t in = off, out = off, end = off + len;
  bool kernel = true;
  std::unique_ptr<char[]> buf;
  while (in < end) {
    if (kernel) {
      ssize_t n = ::copy_file_range(sfd, &in, dfd, &out, std::min(size_t(end - in), kCopyChunk), 0);
      if (n > 0) {
        if (int err = Stopped(n)) return err;
        continue;
      }
      if (n == 0) return 0;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return errno;
      kernel = false;
      buf.reset(new char[1 << 20]);
    }
    ssize_t n = ::pread(sfd, buf.get(), size_t(std::min<off_t>(end - in, 1 << 20)), in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(dfd, buf.get() + done, size_t(n - done), out + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
    in += n;
    out += n;
    if (int err = Stopped(n)) return err;
  }
  return 0;
}

// A sparse file: only its data segments are copied, so the holes stay holes (a disk
// image is not written out in full); the size is set at the end.
int CopySparse(int sfd, int dfd, off_t size) {
  for (off_t pos = 0; pos < size;) {
    off_t data = ::lseek(sfd, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      return errno;
    }
    off_t hole = ::lseek(sfd, data, SEEK_HOLE);
    if (hole < 0) return errno;
    if (int err = CopyRange(sfd, dfd, data, hole - data)) return err;
    pos = hole;
  }
  if (::ftruncate(dfd, size) != 0) return errno;
  return 0;
}

// *try_clone goes false once the file system has said it cannot share extents, so a
// tree of many small files does not ask again for each one.
int CopyBytes(int sfd, int dfd, const struct stat& st, bool* try_clone) {
  if (st.st_size > 0 && *try_clone) {
    if (::ioctl(dfd, FICLONE, sfd) == 0) return Stopped(st.st_size);
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == ENOSYS) *try_clone = false;
  }
  if (st.st_size > 0 && off_t(st.st_blocks) * 512 < st.st_size) return CopySparse(sfd, dfd, st.st_size);
  bool first = true;
  for (;;) {
    ssize_t n = ::copy_file_range(sfd, nullptr, dfd, nullptr, kCopyChunk, 0);
    if (n > 0) {
      first = false;
      if (int err = Stopped(n)) return err;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // File systems (and kernels) without the call, or pairs it cannot serve: the plain
    // loop; both descriptors are still at offset 0 when the first call failed.
    if (first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EBADF || errno == ETXTBSY))
      return CopyBytesByReadWrite(sfd, dfd);
    return errno;
  }
}

class Copier {
 public:
  Copier(bool hard_link, bool sync_files) : hard_link_(hard_link), sync_files_(sync_files) {}

  // Copies the entry sname of sdir (already lstat'ed into st) to dname in ddir.
  // *created tells the caller whether dname now exists because of us.
  int Copy(int sdir, const char* sname, int ddir, const char* dname, const struct stat& st,
           const std::string& spath, int depth, bool* created) {
    *created = false;
    if (S_ISDIR(st.st_mode)) return CopyFolder(sdir, sname, ddir, dname, st, spath, depth, created);
    if (hard_link_) {
      if (::linkat(sdir, sname, ddir, dname, 0) != 0) return errno;
      *created = true;
      return 0;
    }
    if (S_ISREG(st.st_mode)) return CopyFile(sdir, sname, ddir, dname, st, spath, created);
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
      for (;;) {
        ssize_t n = ::readlinkat(sdir, sname, target.data(), target.size());
        if (n < 0) return errno;
        if (size_t(n) < target.size()) {
          target[size_t(n)] = 0;
          break;
        }
        target.resize(target.size() * 2);  // the link grew since the lstat
      }
      if (::symlinkat(target.data(), ddir, dname) != 0) return errno;
      *created = true;
      return FinishAttributesAt(ddir, dname, st, true);
    }
    // FIFOs, sockets, device nodes: a new node of the same kind.
    if (::mknodat(ddir, dname, st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) return errno;
    *created = true;
    return FinishAttributesAt(ddir, dname, st, false);
  }

 private:
  int CopyFile(int sdir, const char* sname, int ddir, const char* dname, const struct stat& st,
               const std::string& spath, bool* created) {
    Fd sfd(::openat(sdir, sname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (sfd.fd < 0) return errno;
    Fd dfd(::openat(ddir, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (dfd.fd < 0) return errno;
    *created = true;
    if (int err = FillFile(sfd.fd, dfd.fd, st, spath)) return err;
    if (::close(dfd.fd) != 0) {
      dfd.fd = -1;
      return errno;
    }
    dfd.fd = -1;
    return 0;
  }

 public:
  // A regular file copied into an unnamed file of ddir (O_TMPFILE) and linked in as
  // dname only once it is whole (and synced, with sync_files), so that a crash leaves
  // nothing behind. *unsupported when the file system (or the kernel, or a missing /proc)
  // cannot do this; nothing was made then.
  int CopyFileUnnamed(int sdir, const char* sname, int ddir, const char* dname,
                      const struct stat& st, const std::string& spath, bool* unsupported) {
    *unsupported = false;
    Fd sfd(::openat(sdir, sname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (sfd.fd < 0) return errno;
    Fd dfd(::openat(ddir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (dfd.fd < 0) {
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
        *unsupported = true;
        return 0;
      }
      return errno;
    }
    if (int err = FillFile(sfd.fd, dfd.fd, st, spath)) return err;
    // linkat with AT_EMPTY_PATH needs a capability; the descriptor's /proc name does not.
    std::string self = "/proc/self/fd/" + std::to_string(dfd.fd);
    if (::linkat(AT_FDCWD, self.c_str(), ddir, dname, AT_SYMLINK_FOLLOW) != 0) {
      if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) *unsupported = true;
      return *unsupported ? 0 : errno;
    }
    if (::close(dfd.fd) != 0) {
      dfd.fd = -1;
      int err = errno;
      ::unlinkat(ddir, dname, 0);
      return err;
    }
    dfd.fd = -1;
    return 0;
  }

 private:
  // Contents, extended attributes and attributes of an open copy, synced with sync_files.
  int FillFile(int sfd, int dfd, const struct stat& st, const std::string& spath) {
    if (int err = CallHook(spath)) return err;
    if (int err = CopyBytes(sfd, dfd, st, &try_clone_)) return err;
    if (int err = CopyXattrs(sfd, dfd)) return err;
    if (int err = FinishAttributes(dfd, st)) return err;
    if (sync_files_ && ::fsync(dfd) != 0) return errno;
    return 0;
  }

  int CopyFolder(int sdir, const char* sname, int ddir, const char* dname, const struct stat& st,
                 const std::string& spath, int depth, bool* created) {
    // Each level holds two descriptors open; a tree deeper than this is refused rather
    // than allowed to exhaust them.
    if (depth > 400) return ELOOP;
    Fd sfd(::openat(sdir, sname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sfd.fd < 0) return errno;
    if (::mkdirat(ddir, dname, 0700) != 0) return errno;
    *created = true;
    Fd dfd(::openat(ddir, dname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dfd.fd < 0) return errno;

    std::vector<std::string> names;
    if (int err = ListFolderNames(sfd.fd, &names)) return err;
    for (const std::string& n : names) {
      if (int err = Stopped()) return err;
      struct stat cst;
      if (::fstatat(sfd.fd, n.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      bool child_created = false;
      if (int err = Copy(sfd.fd, n.c_str(), dfd.fd, n.c_str(), cst, spath + "/" + n, depth + 1,
                         &child_created))
        return err;
    }
    if (int err = CopyXattrs(sfd.fd, dfd.fd)) return err;
    return FinishAttributes(dfd.fd, st);
  }

  bool hard_link_;
  bool sync_files_;
  bool try_clone_ = true;
};

// A hidden name in the destination's folder for a copy being made: ".NAME.XXXXXXXX", the
// name shortened where needed so the whole stays a valid name.
std::string HiddenTemporaryName(const std::string& name) {
  std::string stem = name.substr(0, 200);
  return "." + stem + "." + UniqueText().substr(0, 8) + ".part";
}

// Renames within one folder without replacing anything; EEXIST when to is taken.
int RenameNoReplace(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without RENAME_NOREPLACE: the check and the rename are two steps.
  struct stat st;
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

// The bytes of the regular files below a folder (for the total of a copy's progress).
int64_t TreeBytes(const std::string& root) {
  int64_t total = 0;
  WalkFolder(root, [&](const WalkEntry& e) {
    if (e.type == DT_REG) {
      struct stat st;
      if (::fstatat(e.dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0) total += st.st_size;
    }
    return true;
  });
  return total;
}

int CopyTop(const std::string& from, const std::string& to, bool hard_link) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  // A folder copied into itself would grow while it is walked.
  if (S_ISDIR(st.st_mode)) {
    char* rf = ::realpath(from.c_str(), nullptr);
    char* rt = ::realpath(ParentOf(to).c_str(), nullptr);
    bool inside = false;
    if (rf && rt) {
      std::string f = rf, t = rt;
      inside = t == f || (t.size() > f.size() && t.compare(0, f.size(), f) == 0 &&
                          (f == "/" || t[f.size()] == '/'));
    }
    std::free(rf);
    std::free(rt);
    if (inside) return EINVAL;
  }
  std::string f = WithoutTrailingSlash(from), t = WithoutTrailingSlash(to);
  // Progress and cancellation of this copy, for every way out of it.
  CopyProgress progress;
  if (!hard_link && WantsProgress()) progress.total = S_ISDIR(st.st_mode) ? TreeBytes(f) : st.st_size;
  struct ProgressScope {
    explicit ProgressScope(CopyProgress* p) { g_progress = p; }
    ~ProgressScope() { g_progress = nullptr; }
  } scope(&progress);
  if (CancelRequested()) return ECANCELED;
  std::string name = NameOf(t);
  bool whole_at_once = hard_link ? !S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  if (whole_at_once) {
    // A hard link, a symbolic link or a node appears under its name in one step.
    Copier c(hard_link, false);
    bool created = false;
    int err = c.Copy(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), st, f, 0, &created);
    if (err != 0 && created) RemoveItem(t);
    return err;
  }
  // Files and folders are made where no one takes them for finished, and put under their
  // name only once whole: a crash part-way never leaves a truncated copy that looks done
  // (and that would block a retry as "exists"). Across file systems the copy is synced
  // before it gets its name, since a move removes the only other copy next.
  if (PathExists(t)) return EEXIST;
  Fd dir(::open(ParentOf(t).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  struct stat dst;
  if (::fstat(dir.fd, &dst) != 0) return errno;
  const bool sync = dst.st_dev != st.st_dev;
  if (S_ISREG(st.st_mode)) {
    Copier c(false, sync);
    bool unsupported = false;
    int err = c.CopyFileUnnamed(AT_FDCWD, f.c_str(), dir.fd, name.c_str(), st, f, &unsupported);
    if (!unsupported) {
      if (err == 0 && sync) ::fsync(dir.fd);
      return err;
    }
  }
  std::string temp = HiddenTemporaryName(name);
  Copier c(hard_link, sync && S_ISREG(st.st_mode));
  bool created = false;
  int err = c.Copy(AT_FDCWD, f.c_str(), dir.fd, temp.c_str(), st, f, 0, &created);
  // A tree of many files is synced at once rather than file by file.
  if (err == 0 && sync && S_ISDIR(st.st_mode) && ::syncfs(dir.fd) != 0) err = errno;
  if (err == 0) err = RenameNoReplace(dir.fd, temp.c_str(), name.c_str());
  if (err != 0) {
    if (created) RemoveItem(JoinPath(ParentOf(t), temp));
    return err;
  }
  if (sync) ::fsync(dir.fd);
  return 0;
}

}  // namespace

int CopyItem(const std::string& from, const std::string& to) { return CopyTop(from, to, false); }

int HardLinkItem(const std::string& from, const std::string& to) {
  return CopyTop(from, to, true);
}

void SetCopyFileHookForTests(std::function<int(const std::string& from)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mu);
  g_copy_hook = std::move(hook);
  g_hook_set = static_cast<bool>(g_copy_hook);
}

}  // namespace tovrin
