#pragma once
// What file info, enumeration, sorting and modify file read and write about one item on
// Linux: statx (birth time where the filesystem keeps one), the colour label and the
// stationery flag in extended attributes (user.tovrin.label, user.tovrin.stationery),
// hidden names, owner and group names and permission texts.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

struct ItemStat {
  mode_t mode = 0;            // type and permission bits
  uint64_t size = 0;          // logical size in bytes
  uint64_t allocated = 0;     // bytes allocated on disk
  uint64_t link_count = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // Seconds since 2001-01-01 00:00:00 UTC; nothing when the filesystem gives none.
  std::optional<double> birth, modification, access;

  bool is_directory() const { return S_ISDIR(mode); }
  bool is_symlink() const { return S_ISLNK(mode); }
  bool is_regular() const { return S_ISREG(mode); }
};

// The item itself (a final symbolic link is not followed); relative to dir_fd when it is
// not AT_FDCWD. 0 or an errno value.
int StatItem(const std::string& path, ItemStat* out, int dir_fd = -100 /* AT_FDCWD */);

// Unix time → the value model's seconds since 2001.
double Seconds2001FromUnix(int64_t sec, uint32_t nsec);

// Label 0–7 (0 when none is stored). 0 or an errno value.
int ReadLabel(const std::string& path, int* label);
// 0 removes the label. 0 or an errno value (ENOTSUP where the filesystem keeps no user
// attributes, EPERM on a symbolic link or an immutable item).
int WriteLabel(const std::string& path, int label);
// false when none is stored or it cannot be read.
bool ReadStationery(const std::string& path);
int WriteStationery(const std::string& path, bool on);

// A name beginning with "." is hidden; so is one listed in its folder's ".hidden" file
// (one name a line, as GIO and file managers read it).
bool IsHiddenPath(const std::string& path);

// Account names; the number as text when the system knows no name.
std::string OwnerName(uid_t uid);
std::string GroupName(gid_t gid);
// "rwx", "r-x", …: the three permission bits at 0400 >> shift*3 (shift 0 owner, 1 group,
// 2 everyone).
std::string PermissionText(mode_t mode, int shift);

// Last component, extension and stub of a path by the system's text rules: the
// extension is the text after the last "." of the last component (a trailing "/" is
// ignored); the stub is the component without "." and extension.
std::string_view LastPathComponent(std::string_view path);
std::string_view PathExtension(std::string_view name);
std::string_view PathStub(std::string_view name);

}  // namespace tovrin
