#include "scripting/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovrin {
namespace {

mode_t CurrentUmask() {
  // umask() can only be read by setting it, which would race with other threads that
  // create files; the kernel reports it in /proc instead.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned mask;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return mode_t(mask);
      }
    }
    std::fclose(f);
  }
  return 022;
}

}  // namespace

namespace {

int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= size_t(n);
  }
  return 0;
}

// The bytes, the mode and a sync: a file that may be given the target's name.
int Fill(int fd, std::string_view bytes, mode_t mode) {
  if (int err = WriteAll(fd, bytes)) return err;
  if (::fchmod(fd, mode) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

std::string RandomSuffix() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char b[6] = {};
  if (FILE* f = std::fopen("/dev/urandom", "re")) {
    if (std::fread(b, 1, sizeof b, f) != sizeof b) std::memset(b, 0, sizeof b);
    std::fclose(f);
  }
  std::string out;
  for (unsigned char c : b) out += kDigits[c % 36];
  return out;
}

// The file written unnamed (O_TMPFILE) and only then given a name: a crash before that
// leaves nothing at all. A new file is linked in under its name directly; an existing one
// is replaced by a rename from a hidden name that lives only between two system calls.
// *unsupported when the file system has no unnamed files (nothing was done then).
int WriteUnnamed(const std::string& dir, const std::string& name, const std::string& target,
                 std::string_view bytes, mode_t mode, bool* unsupported) {
  *unsupported = false;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      *unsupported = true;
      return 0;
    }
    return errno;
  }
  if (int err = Fill(fd, bytes, mode)) {
    ::close(fd);
    return err;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  auto link_as = [&](const std::string& path) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  };
  struct stat st;
  int err = ::lstat(target.c_str(), &st) == 0 ? EEXIST : link_as(target);
  if (err == EEXIST) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string tmp = (dir == "/" ? "" : dir) + "/." + name + "." + RandomSuffix();
      err = link_as(tmp);
      if (err == EEXIST) continue;
      if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
      }
      break;
    }
  }
  if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    *unsupported = true;
    err = 0;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string name = target.substr(target.rfind('/') + 1);
  if (name.empty()) return EISDIR;
  struct stat st;
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());

  bool unsupported = false;
  int err = WriteUnnamed(dir, name, target, bytes, mode, &unsupported);
  if (!unsupported) return err;

  // No unnamed files here: a hidden temporary beside the target, renamed over it.
  std::string tmp = (dir == "/" ? "" : dir) + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  if (int e = Fill(fd, bytes, mode)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return e;
  }
  return 0;
}

std::string CouldNotSaveMessage(const std::string& path, int err) {
  return "The file “" + path.substr(path.rfind('/') + 1) + "” couldn’t be saved: " +
         std::strerror(err) + ".";
}

}  // namespace tovrin
