/*
 * Gets the daemon a listening Unix socket, either one already open at descriptor 3 or one it binds
 * itself. Open chooses between Adopt and Bind from the environment. Bind works in a fixed order:
 * private folder, lock, check of what is at the path, then bind and listen, so the lock covers
 * each step that changes the socket file. Close removes that file only for a socket that Bind
 * made, while the lock stays with the object until its destructor runs.
 */
#include "daemon/listener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovrin::daemon {
namespace {

constexpr int kListenFdsStart = 3;  // the first descriptor a service manager passes

std::string Errno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string OctalMode(mode_t m) {
  // The mask leaves at most four octal digits, so with the terminator the text fits in eight
  // bytes.
  char b[8];
  std::snprintf(b, sizeof b, "%04o", unsigned(m & 07777));
  return b;
}

// "/a/b/sock" gives "/a/b", "/sock" gives "/" and a bare "sock" gives ".", so the result is never
// empty.
std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool FillAddress(const std::string& path, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // One byte is kept for the terminating zero, which the memset above has already written. With a
  // 108-byte sun_path, 107 bytes pass and 108 are refused.
  if (path.size() >= sizeof addr->sun_path) {
    *error = "the socket path " + path + " is longer than " +
             std::to_string(sizeof addr->sun_path - 1) + " bytes";
    return false;
  }
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// True when some process accepts connections on the socket at `path`. A busy listener
// (backlog full) counts as alive.
bool SomeoneListens(const sockaddr_un& addr) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  int r = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved at once, since close may change errno.
  int err = errno;
  ::close(s);
  return r == 0 || err == EAGAIN || err == EINPROGRESS;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& dir, std::string* error) {
  bool created = false;
  if (::mkdir(dir.c_str(), 0700) == 0) {
    created = true;
  } else if (errno != EEXIST) {
    *error = Errno("cannot create the folder " + dir, errno);
    return false;
  }
  struct stat st;
  // lstat rather than stat, so that a symbolic link is seen as a link and refused below instead of
  // being followed to its target.
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = Errno("cannot inspect the folder " + dir, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = dir + " is not a folder (a link or another kind of file); refusing to use it";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "the folder " + dir + " belongs to uid " + std::to_string(st.st_uid) +
             ", not to this user (uid " + std::to_string(::geteuid()) + "); refusing to use it";
    return false;
  }
  // With a umask of 0277, for example, mkdir leaves 0500. Only a folder made by this call is
  // corrected; an existing one is judged as it stands.
  if (created && (st.st_mode & 0777) != 0700) {
    // mkdir applied the umask; the folder must still be usable by its owner.
    if (::chmod(dir.c_str(), 0700) != 0) {
      *error = Errno("cannot set the permissions of " + dir, errno);
      return false;
    }
    // Keeps the copy in step with the chmod, because the check below reads st and not the disk.
    st.st_mode = (st.st_mode & ~07777) | 0700;
  }
  // Any group or other bit is enough to refuse: 0750 & 077 is 050.
  if ((st.st_mode & 077) != 0) {
    *error = "the folder " + dir + " has permissions " + OctalMode(st.st_mode) +
             "; it must be accessible to its owner only (0700); refusing to use it";
    return false;
  }
  return true;
}

Listener::~Listener() {
  // Close comes before the lock is released, so the socket file is compared and removed while no
  // other daemon can hold the lock and bind the path.
  Close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool Listener::Open(const std::string& path, std::string* error) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid && fds) {
    char* end = nullptr;
    long p = std::strtol(pid, &end, 10);
    // An empty LISTEN_PID parses as 0, which is not this process. Variables meant for another
    // process are left alone and Open goes on to Bind.
    bool ours = *end == '\0' && p == long(::getpid());
    long n = std::strtol(fds, &end, 10);
    bool counted = *end == '\0' && n >= 1;
    if (ours) {
      // The variables are meant for this process only: keep them from its children.
      ::unsetenv("LISTEN_PID");
      ::unsetenv("LISTEN_FDS");
      ::unsetenv("LISTEN_FDNAMES");
      // Once the variables name this process, a bad count is an error and not a reason to fall
      // back to Bind.
      if (!counted) {
        *error = "LISTEN_FDS is \"" + std::string(fds) + "\", not a count of sockets";
        return false;
      }
      // Only the first descriptor is used, even when LISTEN_FDS is greater than 1.
      return Adopt(kListenFdsStart, error);
    }
  }
  return Bind(path, error);
}

bool Listener::Adopt(int fd, std::string* error) {
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  sockaddr_storage addr;
  socklen_t alen = sizeof addr;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) {
    *error = Errno("the socket passed by the service manager (descriptor 3) is unusable", errno);
    return false;
  }
  // getsockopt overwrote len, so it is set again. If the next call fails, listening stays 0 and
  // the socket is refused.
  len = sizeof listening;
  ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
  if (type != SOCK_STREAM || addr.ss_family != AF_UNIX || !listening) {
    *error = "the socket passed by the service manager (descriptor 3) is not a listening Unix stream socket";
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // bound_ stays false here, so Close will not remove a socket file that this object did not
  // create.
  fd_ = fd;
  activated_ = true;
  auto* un = reinterpret_cast<sockaddr_un*>(&addr);
  // An unnamed socket has no bytes past the family, and an abstract name starts with a zero byte.
  // In both cases there is no file path to report and path_ is left as it was.
  if (alen > offsetof(sockaddr_un, sun_path) && un->sun_path[0] != '\0')
    path_ = un->sun_path;
  return true;
}

bool Listener::Bind(const std::string& path, std::string* error) {
  path_ = path;
  sockaddr_un addr;
  if (!FillAddress(path, &addr, error)) return false;
  if (!EnsurePrivateFolder(Dirname(path), error)) return false;

  // The lock is held for the daemon's whole life; it is never removed, since removing
  // a lock file lets a third daemon lock a fresh file while the second holds the old one.
  std::string lock_path = path + ".lock";
  // O_CLOEXEC matters for the lock too: a program started by the daemon would otherwise inherit
  // the descriptor and keep the lock after the daemon ends.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    *error = Errno("cannot open the lock file " + lock_path, errno);
    return false;
  }
  // The kernel drops the lock when the process dies, so a leftover lock file does not block the
  // next start. LOCK_NB makes a second daemon fail at once instead of waiting.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      *error = "another tovrind is already serving " + path;
    } else {
      *error = Errno("cannot lock " + lock_path, errno);
    }
    return false;
  }

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket; refusing to replace it";
      return false;
    }
    // The lock stops only programs that take it; the probe also finds a listener that did not.
    if (SomeoneListens(addr)) {
      *error = "another process is already listening on " + path;
      return false;
    }
    // Left behind by a daemon that died: nobody accepts on it any more.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = Errno("cannot remove the stale socket " + path, errno);
      return false;
    }
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = Errno("cannot create a socket", errno);
    return false;
  }
  // The socket file is the owner's alone, whatever the caller's umask.
  mode_t old = ::umask(0177);
  // bind creates the file with mode 0777 less the umask, and 0777 & ~0177 is 0600. Narrowing it
  // afterwards with chmod would leave a moment when others could connect.
  int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::umask(old);
  if (r != 0) {
    ::close(fd);
    *error = Errno("cannot bind " + path, err);
    return false;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    // bound_ is not set yet, so Close would not clean up; the descriptor and the file are removed
    // here, with errno saved first.
    err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    *error = Errno("cannot listen on " + path, err);
    return false;
  }
  // The device and inode identify this very file, so that Close can tell it from a later one at
  // the same path.
  if (::lstat(path.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  fd_ = fd;
  bound_ = true;
  return true;
}

void Listener::Close() {
  // Makes a second call do nothing, as when the destructor follows an explicit Close.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (bound_) {
    // Only our own socket file: never one a newer daemon has bound since.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      ::unlink(path_.c_str());
    bound_ = false;
  }
}

}  // namespace tovrin::daemon
