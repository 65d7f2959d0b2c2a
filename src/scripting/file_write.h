#pragma once
// Replacing a file's contents in one step.
#include <string>
#include <string_view>

namespace tovrin {

// Writes bytes to a temporary file in the target's folder, flushes it to disk and
// renames it over the target, so a failed write leaves the old file as it was and a
// reader never sees half a file. An existing file keeps its permissions (a new one gets
// 0666 less the umask); a symbolic link is followed, so the link stays. 0 on success,
// else an errno value; no temporary file is left behind either way.
int WriteFileAtomically(const std::string& path, std::string_view bytes);

// "The file “name” couldn’t be saved: <strerror>." for an errno value.
std::string CouldNotSaveMessage(const std::string& path, int err);

}  // namespace tovrin
