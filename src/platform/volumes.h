#pragma once
// The mounted volumes, as colon paths, file-info records and the application's volume
// elements know them. A volume is a mounted filesystem whose mount point is a directory
// and that is not one of the system's internal mounts (proc, sysfs, cgroups, /dev, …);
// the root filesystem is always one.
//
// Names: the root filesystem is named by its label, or "Root" when it has none; any other
// volume by its label, or the last component of its mount point. Labels come from the
// system's label index (/dev/disk/by-label); where there is none, no volume has a label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct Volume {
  std::string name;        // "Root", "USB STICK", "backup"
  std::string mount_path;  // "/", "/media/me/USB STICK"; never ends in "/" except the root
  std::string device;      // "/dev/sda1", "tmpfs", …, as the mount table gives it
  std::string fs_type;     // "ext4", "vfat", "tmpfs", …
  std::string label;       // the filesystem's label; empty when it has none
  bool is_root = false;
  bool read_only = false;
  bool removable = false;     // GIO's guess that it can be ejected
  bool unmountable = false;   // anything but the root
  bool user_visible = false;  // the root, and what GIO would show a user
  bool system_internal = false;  // GIO calls it one of the system's own mounts (tmpfs, /boot, …)
};

// Root first, then the others in the mount table's order; a mount point mounted over
// several times appears once, for the topmost mount. The list is read afresh when it is
// more than a second old or after InvalidateVolumeCache(). Safe from any thread.
std::vector<Volume> MountedVolumes();
// The same with the system's internal mounts too (tmpfs, /run, …; never the kernel's
// pseudo filesystems such as proc or sysfs): the application's volume elements.
std::vector<Volume> AllMountedVolumes();
void InvalidateVolumeCache();

// The volume holding an absolute, normalised path: the one whose mount path is the
// longest component-wise prefix of it (the root when no other matches).
Volume VolumeForPath(std::string_view absolute_path);
// The volume of that name: exact match first, then ignoring case; nothing when none.
std::optional<Volume> VolumeNamed(std::string_view name);

struct VolumeSpace {
  uint64_t capacity = 0;  // bytes
  uint64_t free = 0;      // bytes available to an unprivileged user
};
// Read afresh (statvfs) at each call; nothing when the path cannot be examined.
std::optional<VolumeSpace> VolumeSpaceAt(const std::string& path);

// "/a/./b//c/../d" → "/a/b/d"; a relative path is taken from the working directory.
// Purely lexical: links are not followed.
std::string NormalizeAbsolutePath(std::string_view path);

}  // namespace tovrin
