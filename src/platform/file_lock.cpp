#include "platform/file_lock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tovrin {
namespace {

constexpr const char* kLockAttr = "user.tovrin.locked";
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Opens the item itself (never a link's target) for the flag ioctls. O_NONBLOCK keeps a
// FIFO from blocking the open; O_NOCTTY keeps a terminal from becoming ours.
int OpenForFlags(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// The inode's immutable flag. statx reports it without opening the item (so it works for
// items we may not read); where the filesystem does not report attributes through statx,
// the GETFLAGS ioctl answers.
bool HasImmutableFlag(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return false;
  if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
    return (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  // Only files and folders are opened to ask: opening a device node can have effects of
  // its own (a tape rewinds), and links, FIFOs and sockets carry no such flag.
  if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode)) return false;
  int fd = OpenForFlags(path);
  if (fd < 0) return false;
  int flags = 0;
  bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
  ::close(fd);
  return immutable;
}

// Tovrin's own lock: the attribute's value is the octal write bits the lock cleared, so
// unlocking gives back exactly those.
bool ReadOwnLock(const std::string& path, mode_t* cleared_bits) {
  char buf[16];
  ssize_t n = ::lgetxattr(path.c_str(), kLockAttr, buf, sizeof buf - 1);
  if (n < 0) return false;
  buf[n] = 0;
  char* end = nullptr;
  unsigned long bits = std::strtoul(buf, &end, 8);
  if (cleared_bits) *cleared_bits = mode_t(bits) & kWriteBits;
  return true;
}

// 0, or the errno of the ioctl that could not change the flag.
int ChangeImmutableFlag(const std::string& path, bool set) {
  int fd = OpenForFlags(path);
  if (fd < 0) return errno;
  int flags = 0;
  int err = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    err = errno;
  } else if (bool(flags & FS_IMMUTABLE_FL) != set) {
    flags = set ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
  }
  ::close(fd);
  return err;
}

int SetOwnLock(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  mode_t cleared = st.st_mode & kWriteBits;
  mode_t earlier = 0;
  if (ReadOwnLock(path, &earlier)) cleared |= earlier;  // locking twice keeps the first bits
  char value[16];
  int len = snprintf(value, sizeof value, "%o", unsigned(cleared));
  if (::lsetxattr(path.c_str(), kLockAttr, value, size_t(len), 0) != 0) return errno;
  if (::chmod(path.c_str(), st.st_mode & 07777 & ~kWriteBits) != 0) {
    int err = errno;
    ::lremovexattr(path.c_str(), kLockAttr);
    return err;
  }
  return 0;
}

int ClearOwnLock(const std::string& path) {
  mode_t cleared = 0;
  if (!ReadOwnLock(path, &cleared)) return 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (::chmod(path.c_str(), (st.st_mode & 07777) | cleared) != 0) return errno;
  if (::lremovexattr(path.c_str(), kLockAttr) != 0 && errno != ENODATA) return errno;
  return 0;
}

}  // namespace

bool IsLocked(const std::string& path) {
  return ReadOwnLock(path, nullptr) || HasImmutableFlag(path);
}

int SetLocked(const std::string& path, bool locked) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  // Linux keeps neither inode flags nor user attributes on a symbolic link, FIFO, socket
  // or device node that could be reached without opening it (and opening a device is
  // not harmless).
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return locked ? EOPNOTSUPP : 0;
  if (locked) {
    if (IsLocked(path)) return 0;
    if (ChangeImmutableFlag(path, true) == 0) return 0;
    // No CAP_LINUX_IMMUTABLE, or a filesystem without the flag: our own lock.
    return SetOwnLock(path);
  }
  // Unlocking removes whichever locks are there; the immutable flag first, since while
  // it is set the attribute and the mode cannot change.
  if (HasImmutableFlag(path)) {
    if (int err = ChangeImmutableFlag(path, false)) return err;
  }
  return ClearOwnLock(path);
}

}  // namespace tovrin
