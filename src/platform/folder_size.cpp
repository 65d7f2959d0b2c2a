#include "platform/folder_size.h"

#include "platform/folder_walk.h"

namespace tovrin {

uint64_t FolderSize(const std::string& path) {
  uint64_t total = 0;
  WalkFolder(path, [&](const WalkEntry& e) {
    if (e.type == DT_DIR) return true;
    struct stat st;
    if (::fstatat(e.dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0) total += uint64_t(st.st_size);
    return false;
  });
  return total;
}

}  // namespace tovrin
