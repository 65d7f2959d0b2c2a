#pragma once
// HFS-style (colon-separated) paths. The first component names a volume as the volume
// list reports it: the root filesystem by its label, or "Root" when it has none; another
// mount by its label, or the last component of its mount point. "Root:home:me:a.txt" is
// "/home/me/a.txt"; a "/" inside a colon component is a ":" in the POSIX path.
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Nothing when the first component names no mounted volume.
std::optional<std::string> PosixPathFromHfsPath(std::string_view hfs_path);
// The colon form of an absolute POSIX path; a folder's form ends in ":" when is_folder.
std::string HfsPathFromPosixPath(std::string_view posix_path, bool is_folder);

}  // namespace tovrin
