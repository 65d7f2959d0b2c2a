/*
 * Answers questions about one item by asking the kernel or the account database afresh on each
 * call; nothing is cached, so two calls can see different states of the same item. Status and
 * attribute calls act on the item itself, not on a link's target. Functions returning int pass
 * errno back, while the yes/no readers turn a failure into false and the account lookups fall back
 * to the number. The path helpers at the end work on text alone, and IsHiddenPath builds on
 * LastPathComponent.
 */
#include "platform/file_metadata.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>


namespace tovrin {
namespace {

constexpr const char* kLabelAttr = "user.tovrin.label";
constexpr const char* kStationeryAttr = "user.tovrin.stationery";

// Unix epoch seconds of 2001-01-01 00:00:00 UTC.
constexpr int64_t kUnixTo2001 = 978307200;

}  // namespace

double Seconds2001FromUnix(int64_t sec, uint32_t nsec) {
  // The subtraction is done in integers before the conversion, so whole seconds stay exact.
  // 978307201 s and 500000000 ns give 1.5; times before 2001 come out negative.
  return double(sec - kUnixTo2001) + double(nsec) / 1e9;
}

int StatItem(const std::string& path, ItemStat* out, int dir_fd) {
  struct statx sx {};
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(dir_fd, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0)
    return errno;
  out->mode = sx.stx_mode;
  out->size = sx.stx_size;
  // statx counts blocks in units of 512 bytes whatever the filesystem's block size, so a sparse
  // file can show less here than its size.
  out->allocated = sx.stx_blocks * 512;
  out->link_count = sx.stx_nlink;
  out->uid = sx.stx_uid;
  out->gid = sx.stx_gid;
  // Cleared first, so a reused ItemStat keeps no time from an earlier item when this one lacks it.
  out->birth.reset();
  out->modification.reset();
  out->access.reset();
  // Some filesystems claim a birth time and report zero: that is no birth time.
  if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    out->birth = Seconds2001FromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  if (sx.stx_mask & STATX_MTIME)
    out->modification = Seconds2001FromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  if (sx.stx_mask & STATX_ATIME)
    out->access = Seconds2001FromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  return 0;
}

int ReadLabel(const std::string& path, int* label) {
  char buf[8];
  *label = 0;
  ssize_t n = ::lgetxattr(path.c_str(), kLabelAttr, buf, sizeof buf);
  if (n < 0) return errno == ENODATA ? 0 : errno;
  // Only the first byte counts, and it needs no terminator; anything outside 0 to 7 reads as no
  // label.
  if (n >= 1 && buf[0] >= '0' && buf[0] <= '7') *label = buf[0] - '0';
  return 0;
}

int WriteLabel(const std::string& path, int label) {
  if (label < 0 || label > 7) return EINVAL;
  if (label == 0) {
    // Removing a label that was never there counts as success, so clearing can be repeated.
    if (::lremovexattr(path.c_str(), kLabelAttr) == 0 || errno == ENODATA) return 0;
    return errno;
  }
  char c = char('0' + label);
  return ::lsetxattr(path.c_str(), kLabelAttr, &c, 1, 0) == 0 ? 0 : errno;
}

bool ReadStationery(const std::string& path) {
  char buf[8];
  ssize_t n = ::lgetxattr(path.c_str(), kStationeryAttr, buf, sizeof buf);
  // A failed read gives -1, so the length test also keeps the unfilled buffer from being looked
  // at.
  return n >= 1 && buf[0] == '1';
}

int WriteStationery(const std::string& path, bool on) {
  if (!on) {
    if (::lremovexattr(path.c_str(), kStationeryAttr) == 0 || errno == ENODATA) return 0;
    return errno;
  }
  return ::lsetxattr(path.c_str(), kStationeryAttr, "1", 1, 0) == 0 ? 0 : errno;
}

bool IsHiddenPath(const std::string& path) {
  std::string_view name = LastPathComponent(path);
  if (!name.empty() && name[0] == '.') return true;
  if (name.empty()) return false;
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.find_last_of('/');
  // "/home/u/notes" gives "/home/u/.hidden", a bare "notes" gives "./.hidden", and an item
  // directly under the root keeps its "/" as the folder.
  std::string list = (slash == std::string_view::npos ? std::string(".") : std::string(p.substr(0, slash == 0 ? 1 : slash))) + "/.hidden";
  // O_NONBLOCK keeps a FIFO of this name from stalling the open before its type can be checked.
  int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool hidden = false;
  // A hidden list is a short text file; anything else is not read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 1 << 20) {
    std::string text(size_t(st.st_size), '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    if (n > 0) {
      text.resize(size_t(n));
      size_t i = 0;
      while (i < text.size() && !hidden) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        // The whole line must equal the name, byte for byte; there are no patterns and no
        // trimming.
        hidden = std::string_view(text).substr(i, j - i) == name;
        i = j + 1;
      }
    }
  }
  ::close(fd);
  return hidden;
}

std::string OwnerName(uid_t uid) {
  struct passwd pw, *res = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group gr, *res = nullptr;
  std::vector<char> buf(16384);
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) == 0 && res) return res->gr_name;
  return std::to_string(gid);
}

std::string PermissionText(mode_t mode, int shift) {
  // For mode 0754, shift 0 moves right by 6 bits and leaves 7 ("rwx"); shift 1 moves by 3 and
  // leaves 5 ("r-x").
  unsigned bits = (unsigned(mode) >> (3 * (2 - shift))) & 7;
  std::string out = "---";
  if (bits & 4) out[0] = 'r';
  if (bits & 2) out[1] = 'w';
  if (bits & 1) out[2] = 'x';
  return out;
}

std::string_view LastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The root has no component after its slash, so it stands for itself. The result is a view into
  // the caller's text and must not outlive it.
  if (path == "/") return path;
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view PathExtension(std::string_view name) {
  // The last dot decides: "a.tar.gz" gives "gz", and ".profile" gives "profile" with an empty
  // stub.
  size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string_view PathStub(std::string_view name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace tovrin
