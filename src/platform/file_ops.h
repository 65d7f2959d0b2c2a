#pragma once
// Basic operations on items of the file system, as the file commands need them: moves
// that never replace, the atomic exchange of two items, removal of whole trees, folders
// with their missing parents. Every function answers 0 or an errno value; none follows
// a symbolic link it is asked to move, exchange or remove.
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The platform's description of an errno value ("File exists").
std::string ErrnoDescription(int err);

// The entries of the folder open at fd, without "." and ".." (fd stays open and is not
// moved); 0 or an errno value.
int ListFolderNames(int fd, std::vector<std::string>* names);

// Whether anything, a dangling symbolic link included, is at path.
bool PathExists(const std::string& path);
// The folder part of a path and its last component ("/x/a.txt" → "/x", "a.txt").
// Trailing slashes are ignored.
std::string ParentOf(std::string_view path);
std::string NameOf(std::string_view path);
// path without its trailing slashes ("/" stays "/").
std::string WithoutTrailingSlash(std::string_view path);
std::string JoinPath(std::string_view folder, std::string_view name);

// A random UUID text ("1b4e28ba-2fa1-11d2-883f-0016d3cca427"), unique for every call.
std::string UniqueText();

// Whether the item or anything inside a folder item is locked (file_lock.h). Symbolic
// links inside are not followed.
bool TreeHasLockedItem(const std::string& path);

// Moves from to to, refusing (EEXIST) when anything is at to, also across file systems:
// there the item is copied (file_copy.h) and the source removed only after the copy has
// fully succeeded; a failed copy removes what it wrote and leaves the source alone. A
// locked item, or a cross-filesystem move of a tree holding one, is refused with EPERM.
struct MoveResult {
  int error = 0;
  // The copy of a cross-filesystem move is complete at to, but removing the source
  // failed (error says why); nothing is lost and the item now exists twice, in part.
  bool source_left_behind = false;
};
MoveResult MoveItem(const std::string& from, const std::string& to);

// Exchanges the two items atomically (renameat2 RENAME_EXCHANGE): each path then names
// the other's item. Both must be on one file system; EINVAL where the file system cannot
// exchange.
int ExchangeItems(const std::string& a, const std::string& b);

// Removes the item, a folder with everything in it; a symbolic link itself, never its
// target. ENOENT when nothing is there.
int RemoveItem(const std::string& path);

// Creates a folder at path with any missing parents (mode 0777 less the umask); a folder
// already there counts as created, anything else there is EEXIST.
int MakeFolders(const std::string& path);

// The same item: one directory entry (one folder and one name), or one inode that has no
// other names (so a case-insensitive file system's two spellings count as one item).
bool SameItem(const std::string& a, const std::string& b);

}  // namespace tovrin
