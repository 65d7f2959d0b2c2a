#include "app/shell/volumes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "platform/volumes.h"

namespace tovrin::shell {
namespace {

std::optional<std::vector<VolumeElement>>& Cache() {
  static std::optional<std::vector<VolumeElement>> cache;
  return cache;
}

// The kernel marks the mount table readable-with-priority after each change: looking at
// it before answering from the cache keeps a read right after a mount from missing it
// while the mount monitor's notification is still on its way.
bool MountTableChanged() {
  static int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLPRI, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLPRI));
}

std::string Description(const Volume& v) {
  if (v.device.empty() || v.device == v.fs_type) return v.fs_type;
  return v.fs_type + " on " + v.device;
}

}  // namespace

void ResetStoredVolumeArray() {
  Cache().reset();
  InvalidateVolumeCache();
}

const std::vector<VolumeElement>& StoredVolumeArray() {
  if (MountTableChanged()) ResetStoredVolumeArray();
  auto& cache = Cache();
  if (!cache) {
    std::vector<VolumeElement> list;
    for (const Volume& v : AllMountedVolumes()) {
      if (v.mount_path == "/home" || v.mount_path == "/net") continue;
      list.push_back({
          .name = v.name,
          .path = v.mount_path,
          .startup = v.mount_path == "/",
          .visible = !v.system_internal || v.mount_path == "/",
          .ejectable = v.removable,
          .locked = v.read_only,
          .unmountable = v.unmountable,
          .description = Description(v),
          .format = v.fs_type,
      });
    }
    cache = std::move(list);
  }
  return *cache;
}

double ElapsedTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec - 978307200) + double(ts.tv_nsec) / 1e9;
}

}  // namespace tovrin::shell
