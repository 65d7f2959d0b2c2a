#pragma once
// Copies of items, folders recursively. A copy keeps permission bits, access and
// modification times, extended attributes, and (for root) the owner; symbolic links are
// copied as links, FIFOs and device nodes as nodes. Regular files go through the
// kernel's fast paths: a reflink (FICLONE) where the file system shares extents, else
// copy_file_range, else read and write.
//
// Copies never replace: the destination is created exclusively (EEXIST when anything is
// there), and a copy that fails part-way removes everything it wrote. A file or folder
// gets its name only once it is whole: a file is written unnamed (O_TMPFILE) and linked
// in, a folder (or a file where the file system has no unnamed files) is built under a
// hidden name in the destination's folder and renamed; so a process killed part-way
// leaves no truncated item under the name. A copy to another file system is synced to
// disk before it gets its name.
#include <functional>
#include <string>

namespace tovrin {

// 0, or the errno of the first failure.
int CopyItem(const std::string& from, const std::string& to);

// Hard links: a file (or symbolic link, or node) gets a second name; a folder becomes a
// new folder whose entries are, recursively, hard links to the originals. Exclusive and
// undone on failure as CopyItem.
int HardLinkItem(const std::string& from, const std::string& to);

// Test hook: called for each regular file once its copy is open, before any byte is
// copied, with its source path; a non-zero answer fails that file's copy with that errno.
// Empty by default; not for production.
void SetCopyFileHookForTests(std::function<int(const std::string& from)> hook);

}  // namespace tovrin
