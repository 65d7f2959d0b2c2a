#include "platform/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/folder_walk.h"
#include "scripting/request_context.h"

namespace tovrin {
namespace {

constexpr size_t kReadBuffer = 1 << 20;

class ZipWriter {
 public:
  ZipWriter() : a_(archive_write_new()), buf_(new char[kReadBuffer]) {}
  ~ZipWriter() {
    if (a_) archive_write_free(a_);
  }

  bool Open(int fd, std::string* error) {
    if (archive_write_set_format_zip(a_) != ARCHIVE_OK) return Fail(error);
    // Options this libarchive does not know only warn; the defaults are the same.
    archive_write_set_format_option(a_, "zip", "compression", "deflate");
    archive_write_set_format_option(a_, "zip", "compression-level", "6");
    archive_write_set_format_option(a_, "zip", "hdrcharset", "UTF-8");
    archive_write_set_bytes_per_block(a_, 1 << 16);
    archive_write_set_bytes_in_last_block(a_, 1);
    if (archive_write_open_fd(a_, fd) != ARCHIVE_OK) return Fail(error);
    return true;
  }

  // Adds path (already lstat'ed) under the archive name name, folders recursively.
  bool Add(const std::string& path, const std::string& name, const struct stat& st, int depth,
           std::string* error) {
    if (depth > 400) {
      *error = path + ": " + ErrnoDescription(ELOOP);
      return false;
    }
    bool is_dir = S_ISDIR(st.st_mode), is_link = S_ISLNK(st.st_mode), is_reg = S_ISREG(st.st_mode);
    if (!is_dir && !is_link && !is_reg) return true;  // zip has no form for nodes
    if (st.st_dev == excluded_dev_ && st.st_ino == excluded_ino_) return true;

    std::string target;
    if (is_link) {
      std::vector<char> t(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
      ssize_t n;
      while ((n = ::readlink(path.c_str(), t.data(), t.size())) >= 0 && size_t(n) >= t.size())
        t.resize(t.size() * 2);
      if (n < 0) return Errno(path, errno, error);
      target.assign(t.data(), size_t(n));
    }
    int fd = -1;
    if (is_reg) {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return Errno(path, errno, error);
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    archive_entry_copy_stat(e.get(), &st);
    archive_entry_set_pathname_utf8(e.get(), is_dir ? (name + "/").c_str() : name.c_str());
    if (is_link) archive_entry_set_symlink_utf8(e.get(), target.c_str());
    if (archive_write_header(a_, e.get()) < ARCHIVE_WARN) {
      if (fd >= 0) ::close(fd);
      return Fail(error);
    }
    if (is_reg) {
      bool ok = CopyData(fd, path, error);
      ::close(fd);
      if (!ok) return false;
    }
    if (!is_dir) return true;

    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
      errno = 0;
      while (struct dirent* de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
      }
      int err = errno;
      ::closedir(d);
      if (err) return Errno(path, err, error);
    } else {
      return Errno(path, errno, error);
    }
    std::sort(names.begin(), names.end());  // the same tree always gives the same archive
    for (const auto& n : names) {
      if (!Going(0, error)) return false;
      std::string child = path + "/" + n;
      struct stat cst;
      if (::lstat(child.c_str(), &cst) != 0) return Errno(child, errno, error);
      if (!Add(child, name + "/" + n, cst, depth + 1, error)) return false;
    }
    return true;
  }

  // The archive being written, when it lies inside the source: never read into itself.
  void Exclude(dev_t dev, ino_t ino) {
    excluded_dev_ = dev;
    excluded_ino_ = ino;
  }

  bool Close(std::string* error) {
    if (archive_write_close(a_) != ARCHIVE_OK) return Fail(error);
    return true;
  }

 private:
  bool CopyData(int fd, const std::string& path, std::string* error) {
    for (;;) {
      ssize_t n = ::read(fd, buf_.get(), kReadBuffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno(path, errno, error);
      }
      if (n == 0) return true;
      for (ssize_t done = 0; done < n;) {
        la_ssize_t w = archive_write_data(a_, buf_.get() + done, size_t(n - done));
        if (w <= 0) return Fail(error);
        done += w;
      }
      if (!Going(n, error)) return false;
    }
  }

  // False (with the cancellation's text) when the requester went away; reports the
  // bytes read so far otherwise.
  bool Going(int64_t bytes, std::string* error) {
    done_ += bytes;
    if (WantsProgress()) ReportProgress({Progress::Unit::kBytes, done_, total_, {}});
    if (!CancelRequested()) return true;
    cancelled_ = true;
    *error = kCancelledMessage;
    return false;
  }

 public:
  int64_t total_ = -1;
  bool cancelled_ = false;

 private:
  int64_t done_ = 0;

  bool Fail(std::string* error) {
    const char* s = archive_error_string(a_);
    *error = s ? s : "The zip archive could not be written.";
    return false;
  }
  static bool Errno(const std::string& path, int err, std::string* error) {
    *error = path + ": " + ErrnoDescription(err);
    return false;
  }

  struct archive* a_;
  std::unique_ptr<char[]> buf_;
  dev_t excluded_dev_ = 0;
  ino_t excluded_ino_ = 0;
};

// zlib allocates and frees some 300 KB for every entry. With glibc's initial trim
// threshold (128 KB) each free gives the memory back to the kernel and the next entry
// faults it in again, which more than doubles the time for a folder of small files.
// Freeing one block above the mmap threshold raises both thresholds the way glibc's
// dynamic threshold does in any process that has once freed a large buffer.
void RaiseMallocTrimThreshold() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* p = std::malloc(8 << 20);
    if (p) static_cast<volatile char*>(p)[0] = 0;  // keeps the pair from being elided
    std::free(p);
  });
}

}  // namespace

bool WriteZipArchive(const std::string& source, const std::string& archive_path,
                     std::string* error) {
  RaiseMallocTrimThreshold();
  std::string src = WithoutTrailingSlash(source);
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) {
    *error = src + ": " + ErrnoDescription(errno);
    return false;
  }
  if (PathExists(archive_path)) {
    *error = archive_path + ": " + ErrnoDescription(EEXIST);
    return false;
  }
  std::string temp = JoinPath(ParentOf(archive_path), "." + UniqueText() + ".tovrintemp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = archive_path + ": " + ErrnoDescription(errno);
    return false;
  }
  bool ok;
  {
    ZipWriter w;
    if (WantsProgress()) {
      // The total of the progress: the bytes of the files to be read.
      int64_t total = 0;
      if (S_ISDIR(st.st_mode)) {
        WalkFolder(src, [&](const WalkEntry& e) {
          struct stat est;
          if (e.type == DT_REG && ::fstatat(e.dir_fd, e.name, &est, AT_SYMLINK_NOFOLLOW) == 0) total += est.st_size;
          return true;
        });
      } else if (S_ISREG(st.st_mode)) {
        total = st.st_size;
      }
      w.total_ = total;
    }
    struct stat out;
    if (::fstat(fd, &out) == 0) w.Exclude(out.st_dev, out.st_ino);
    ok = w.Open(fd, error) && w.Add(src, NameOf(src), st, 0, error) && w.Close(error);
  }
  if (::close(fd) != 0 && ok) {
    *error = archive_path + ": " + ErrnoDescription(errno);
    ok = false;
  }
  if (ok && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, archive_path.c_str(), RENAME_NOREPLACE) != 0) {
    *error = archive_path + ": " + ErrnoDescription(errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace tovrin
