/*
 * Builds a list of mounted file systems from GIO's mount table, labels them from udev's link
 * folder or a blkid probe, and answers lookups by path and by name. ReadVolumes does the
 * collecting, and AllMountedVolumes keeps its result for about a second in a cache guarded by a
 * mutex. MountedVolumes filters a copy of that list, which VolumeForPath and VolumeNamed then
 * search. ReadVolumes puts the root volume first, and VolumeForPath relies on this for its
 * fallback. VolumeSpaceAt and NormalizeAbsolutePath work without the list.
 */
#include "platform/volumes.h"

#include <blkid.h>
#include <dirent.h>
#include <gio/gunixmounts.h>
#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace tovrin {
namespace {

// udev writes a label's unsafe bytes as \xHH in the link name.
std::string DecodeUdevName(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // All four characters must be present; a backslash that starts no full escape is copied as it
    // is. In "My\x20Disk" the digits 2 and 0 give 2 * 16 + 0 = 32, a space, so the result is "My
    // Disk".
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && g_ascii_isxdigit(s[i + 2]) &&
        g_ascii_isxdigit(s[i + 3])) {
      out.push_back(char(g_ascii_xdigit_value(s[i + 2]) * 16 + g_ascii_xdigit_value(s[i + 3])));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Falls back to the path as given when it cannot be resolved. Label links and mount devices both
// pass through here, so they meet under one key even when the mount names its device by an alias.
std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return p;
}

// Resolved device path → label.
std::map<std::string, std::string> ReadLabels() {
  std::map<std::string, std::string> labels;
  const char* dir = "/dev/disk/by-label";
  DIR* d = ::opendir(dir);
  if (!d) return labels;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    labels[RealPath(std::string(dir) + "/" + e->d_name)] = DecodeUdevName(e->d_name);
  }
  ::closedir(d);
  return labels;
}

// A block device's label read from its superblock, for systems without udev's label
// index (containers, early boot); empty when it has none or cannot be read.
std::string ProbeLabel(const std::string& device) {
  struct stat st;
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (!pr) return {};
  std::string label;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
  const char* value = nullptr;
  // The value belongs to the probe, so it is copied into label before blkid_free_probe releases
  // it.
  if (blkid_do_safeprobe(pr) == 0 && blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0 && value)
    label = value;
  blkid_free_probe(pr);
  return label;
}

// Kernel interfaces mounted as filesystems: never volumes.
bool IsPseudoFilesystem(std::string_view type) {
  static const char* const kPseudo[] = {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "mqueue", "debugfs",
                                        "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl",
                                        "hugetlbfs", "autofs", "binfmt_misc", "nsfs", "efivarfs",
                                        "selinuxfs", "rpc_pipefs"};
  for (const char* p : kPseudo)
    if (type == p) return true;
  return false;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<Volume> ReadVolumes() {
  std::map<std::string, std::string> labels = ReadLabels();
  std::vector<Volume> others;
  Volume root{.name = "Root", .mount_path = "/", .is_root = true, .user_visible = true};

  GList* mounts = g_unix_mounts_get(nullptr);
  for (GList* l = mounts; l; l = l->next) {
    auto* m = static_cast<GUnixMountEntry*>(l->data);
    std::string path = g_unix_mount_get_mount_path(m);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const char* dev = g_unix_mount_get_device_path(m);
    const char* type = g_unix_mount_get_fs_type(m);
    Volume v;
    v.mount_path = path;
    v.device = dev ? dev : "";
    v.fs_type = type ? type : "";
    v.read_only = g_unix_mount_is_readonly(m);
    if (!v.device.empty() && v.device[0] == '/') {
      auto it = labels.find(RealPath(v.device));
      if (it != labels.end()) {
        v.label = it->second;
      } else if (labels.empty()) {
        v.label = ProbeLabel(v.device);
      }
    }
    if (path == "/") {
      // A later mount on "/" covers the earlier ones.
      root.device = v.device;
      root.fs_type = v.fs_type;
      root.read_only = v.read_only;
      root.label = v.label;
      continue;
    }
    // Mounts over the same point: the last one is the one in use.
    for (auto it = others.begin(); it != others.end(); ++it) {
      if (it->mount_path == path) {
        others.erase(it);
        break;
      }
    }
    // This test comes after the erase, so a pseudo file system mounted over a volume still takes
    // that volume off the list.
    if (IsPseudoFilesystem(v.fs_type) || !IsDirectory(path.c_str())) continue;
    v.system_internal = g_unix_mount_is_system_internal(m);
    v.name = v.label.empty() ? LastComponent(path) : v.label;
    v.removable = g_unix_mount_guess_can_eject(m);
    v.unmountable = true;
    v.user_visible = !v.system_internal && g_unix_mount_guess_should_display(m);
    others.push_back(std::move(v));
  }
  g_list_free_full(mounts, reinterpret_cast<GDestroyNotify>(g_unix_mount_free));
  if (!root.label.empty()) root.name = root.label;

  std::vector<Volume> out;
  out.reserve(others.size() + 1);
  out.push_back(std::move(root));
  for (auto& v : others) out.push_back(std::move(v));
  return out;
}

struct Cache {
  std::mutex mu;
  std::vector<Volume> volumes;
  std::chrono::steady_clock::time_point read_at{};
  bool valid = false;
};

Cache& TheCache() {
  static Cache* c = new Cache;
  return *c;
}

// "/mnt/usb" covers itself and "/mnt/usb/x" but not "/mnt/usb2", since a longer path must have a
// slash right after the prefix. "/" is handled apart because it already ends in one.
bool HasPathPrefix(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return !path.empty() && path[0] == '/';
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace

std::vector<Volume> MountedVolumes() {
  std::vector<Volume> all = AllMountedVolumes();
  std::erase_if(all, [](const Volume& v) { return v.system_internal; });
  return all;
}

std::vector<Volume> AllMountedVolumes() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mu);
  auto now = std::chrono::steady_clock::now();
  // The steady clock keeps changes to the system time from stretching the entry's life. The mutex
  // stays held during ReadVolumes, so concurrent callers wait for one read rather than each
  // starting their own.
  if (!c.valid || now - c.read_at > std::chrono::seconds(1)) {
    c.volumes = ReadVolumes();
    c.read_at = now;
    c.valid = true;
  }
  return c.volumes;
}

void InvalidateVolumeCache() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mu);
  c.valid = false;
}

// The longest mount point that holds the path wins: with "/mnt" and "/mnt/usb" mounted,
// "/mnt/usb/a" belongs to "/mnt/usb". When none matches, the first entry is the answer.
Volume VolumeForPath(std::string_view absolute_path) {
  std::vector<Volume> vols = MountedVolumes();
  size_t best = 0;
  for (size_t i = 1; i < vols.size(); ++i) {
    if (HasPathPrefix(absolute_path, vols[i].mount_path) &&
        vols[i].mount_path.size() > vols[best].mount_path.size())
      best = i;
  }
  return vols[best];
}

// An exact match anywhere in the list beats one that differs only in case, so "data" finds "data"
// even when "Data" comes earlier. Within each pass the first match wins.
std::optional<Volume> VolumeNamed(std::string_view name) {
  std::vector<Volume> vols = MountedVolumes();
  for (const Volume& v : vols)
    if (v.name == name) return v;
  gchar* folded = g_utf8_casefold(name.data(), gssize(name.size()));
  std::optional<Volume> found;
  for (const Volume& v : vols) {
    gchar* f = g_utf8_casefold(v.name.data(), gssize(v.name.size()));
    bool same = std::strcmp(f, folded) == 0;
    g_free(f);
    if (same) {
      found = v;
      break;
    }
  }
  g_free(folded);
  return found;
}

std::optional<VolumeSpace> VolumeSpaceAt(const std::string& path) {
  struct statvfs s;
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  // The block counts are widened before the multiplication so that the product is computed in 64
  // bits. f_bavail leaves out the blocks reserved for privileged processes.
  return VolumeSpace{uint64_t(s.f_blocks) * s.f_frsize, uint64_t(s.f_bavail) * s.f_frsize};
}

// Works on the text alone: nothing has to exist, and symbolic links are not resolved, so ".."
// drops the component written before it. "/a/./b/../c/" becomes "/a/c", and ".." at the top is
// ignored. A relative path is first put behind the current folder.
std::string NormalizeAbsolutePath(std::string_view path) {
  std::string base;
  if (path.empty() || path[0] != '/') {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) base = buf;
    base += "/";
  }
  base.append(path);
  // These views point into base, which must stay unchanged until the result has been put together.
  std::vector<std::string_view> parts;
  std::string_view rest(base);
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view comp = rest.substr(i, j - i);
    if (comp.empty() || comp == ".") {
    } else if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(comp);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out.append(p);
  }
  return out.empty() ? "/" : out;
}

}  // namespace tovrin
