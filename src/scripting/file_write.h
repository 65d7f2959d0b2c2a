#pragma once
// Replacing a file's contents in one step.
#include <string>
#include <string_view>

namespace tovrin {

// Writes bytes to an unnamed file in the target's folder (O_TMPFILE; a hidden temporary
// file where the file system has none), flushes it to disk and only then puts it under
// the target's name, so a failed write leaves the old file as it was, a reader never sees
// half a file, and a process killed while writing leaves no temporary file behind. An existing file keeps its permissions (a new one gets
// 0666 less the umask); a symbolic link is followed, so the link stays. 0 on success,
// else an errno value; no temporary file is left behind either way.
int WriteFileAtomically(const std::string& path, std::string_view bytes);

// "The file “name” couldn’t be saved: <strerror>." for an errno value.
std::string CouldNotSaveMessage(const std::string& path, int err);

}  // namespace tovrin
