/*
 * Reads a whole file into memory, either into a string with one sequential pass or into an
 * uncleared buffer that several threads fill. Both readers reject folders and oversized files
 * before reading, then keep reading until the system reports the end of the file, so the size from
 * fstat is only a first guess. Failures come back as errno values, which CouldNotOpenMessage turns
 * into text.
 */
#include "scripting/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "scripting/parallel.h"

namespace tovrin {

int ReadFileBytes(const std::string& path, std::string* out, uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The errno argument is evaluated before the call, so close cannot overwrite it.
  auto fail = [&](int err) {
    ::close(fd);
    return err;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (uint64_t(st.st_size) > max_bytes) return fail(EFBIG);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The caller's string is the working buffer, so after a failed read it may hold partial data.
  std::string& bytes = *out;
  // One byte more than the size, so that a file that grew is noticed without a
  // second pass.
  bytes.resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > max_bytes) return fail(EFBIG);
      // Capping at max_bytes + 1 leaves room to see one byte too many; the UINT64_MAX case avoids
      // wrapping to 0. A file reporting size 0 starts with 1 byte and grows to 4098.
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

int ReadFileBytes(const std::string& path, FileBytes* out, uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  auto fail = [&](int err) {
    ::close(fd);
    return err;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (uint64_t(st.st_size) > max_bytes) return fail(EFBIG);
  const size_t size = size_t(st.st_size);
  // One byte more than the size, so that a file that grew is noticed at once.
  size_t cap = size + 1, len = 0;
  std::unique_ptr<char[]> buf(new char[cap]);
  const size_t n = PieceCount(size, size_t(8) << 20);
  std::vector<size_t> got(n, 0);
  std::vector<int> errs(n, 0);
  RunPieces(n, [&](size_t k) {
    // The last piece takes the remainder: 20,000,003 bytes in 2 pieces split at 10,000,001.
    const size_t from = size / n * k, to = k + 1 == n ? size : size / n * (k + 1);
    while (from + got[k] < to) {
      // pread leaves the shared file offset alone, so the pieces can use one descriptor at once.
      ssize_t r = ::pread(fd, buf.get() + from + got[k], to - from - got[k], off_t(from + got[k]));
      if (r < 0) {
        if (errno == EINTR) continue;
        errs[k] = errno;
        return;
      }
      if (r == 0) return;
      got[k] += size_t(r);
    }
  });
  for (int e : errs)
    if (e) return fail(e);
  bool whole = true;
  for (size_t k = 0; k < n; ++k)
    whole = whole && got[k] == (k + 1 == n ? size : size / n * (k + 1)) - size / n * k;
  // A file that shrank under the parts is read again from its start.
  len = whole ? size : 0;
  // Even after a complete parallel read, this asks for the spare byte: 0 confirms the end,
  // anything else means the file grew.
  for (;;) {
    if (len == cap) {
      if (cap > max_bytes) return fail(EFBIG);
      size_t grown = size_t(std::min<uint64_t>(uint64_t(cap) * 2 + 4096,
                                               max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1));
      std::unique_ptr<char[]> bigger(new char[grown]);
      std::memcpy(bigger.get(), buf.get(), len);
      buf = std::move(bigger);
      cap = grown;
    }
    ssize_t r = ::pread(fd, buf.get() + len, cap - len, off_t(len));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (r == 0) break;
    len += size_t(r);
  }
  ::close(fd);
  // Only success touches *out.
  out->data = std::move(buf);
  out->size = len;
  return 0;
}

std::string CouldNotOpenMessage(const std::string& path, int err) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  return "The file “" + path.substr(path.rfind('/') + 1) + "” couldn’t be opened: " +
         std::strerror(err) + ".";
}

}  // namespace tovrin
