#include "platform/folder_size.h"

#include "platform/folder_walk.h"
#include "scripting/request_context.h"

namespace tovrin {

uint64_t FolderSize(const std::string& path) {
  uint64_t total = 0;
  int64_t items = 0;
  const bool report = WantsProgress();
  WalkFolder(path, [&](const WalkEntry& e) {
    // The items counted so far; the total is not known before the walk ends.
    if (report) ReportProgress({Progress::Unit::kItems, ++items, -1, {}});
    if (e.type == DT_DIR) return true;
    struct stat st;
    if (::fstatat(e.dir_fd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0) total += uint64_t(st.st_size);
    return false;
  });
  return total;
}

}  // namespace tovrin
