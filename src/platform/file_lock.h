#pragma once
// The locked (user-immutable) flag. Where the caller may set the inode's immutable flag
// (FS_IOC_SETFLAGS, needs CAP_LINUX_IMMUTABLE) that flag is used; otherwise Tovrin's own
// lock: the extended attribute user.tovrin.locked plus cleared write bits. Every Tovrin
// file command that would rename, move, replace or delete an item refuses a locked one
// with EPERM ("Operation not permitted").
#include <string>

namespace tovrin {

// Either kind of lock, on the item itself (a symbolic link is never followed and is never
// locked: Linux keeps neither the flag nor user attributes on a link).
bool IsLocked(const std::string& path);
// 0 on success, else an errno value (EOPNOTSUPP for anything but a file or a folder:
// symbolic links, FIFOs, sockets, device nodes; unlocking one of those succeeds, as it
// cannot be locked). Locking tries the
// immutable flag first and falls back to Tovrin's own lock, whose attribute remembers the
// write bits it cleared; unlocking removes either and gives those bits back.
int SetLocked(const std::string& path, bool locked);

}  // namespace tovrin
