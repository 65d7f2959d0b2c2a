/*
 * Reads a file into a string with one descriptor and a buffer sized from fstat, growing it if the
 * file turns out longer. On failure the output string may hold partial data.
 */
#include "scripting/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovrin {

int ReadFileBytes(const std::string& path, std::string* out, uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The errno value is passed in before close runs, so close cannot overwrite it.
  auto fail = [&](int err) {
    ::close(fd);
    return err;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (uint64_t(st.st_size) > max_bytes) return fail(EFBIG);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string& bytes = *out;
  // One byte more than the size, so that a file that grew is noticed without a
  // second pass.
  bytes.resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    // A full buffer means more bytes than expected. With a reported size of 100 it starts at 101
    // and grows to 4298.
    if (got == bytes.size()) {
      if (bytes.size() > max_bytes) return fail(EFBIG);
      // Capped one above the limit so an oversized file shows itself; UINT64_MAX must not wrap to
      // 0.
      uint64_t grown = std::min<uint64_t>(uint64_t(bytes.size()) * 2 + 4096,
                                          max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1);
      bytes.resize(size_t(grown));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  bytes.resize(got);
  return 0;
}

std::string CouldNotOpenMessage(const std::string& path, int err) {
  return "The file “" + path.substr(path.rfind('/') + 1) + "” couldn’t be opened: " +
         std::strerror(err) + ".";
}

}  // namespace tovrin
