#pragma once
// The locked (user-immutable) flag. Where the caller may set the inode's immutable flag
// (FS_IOC_SETFLAGS, needs CAP_LINUX_IMMUTABLE) that flag is used; otherwise Tovrin's own
// lock: the extended attribute user.tovrin.locked plus cleared write bits. Every Tovrin
// file command that would rename, move, replace or delete an item refuses a locked one
// with EPERM ("Operation not permitted").
#include <string>

namespace tovrin {

// Either kind of lock.
bool IsLocked(const std::string& path);
// 0 on success, else an errno value.
int SetLocked(const std::string& path, bool locked);

}  // namespace tovrin
