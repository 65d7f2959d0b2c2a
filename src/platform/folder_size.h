#pragma once
// The total size of a folder: the logical sizes of every item below it at any depth,
// hidden items and package contents included, symbolic links counted as themselves
// (never followed); folders add nothing of their own. A folder that cannot be read
// counts 0, and the walk goes on.
#include <cstdint>
#include <string>

namespace tovrin {

uint64_t FolderSize(const std::string& path);

}  // namespace tovrin
