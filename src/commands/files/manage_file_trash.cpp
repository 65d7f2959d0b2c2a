// Trash, permanent deletion and making folders.
#include "commands/files/manage_file.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/trash.h"

namespace tovrin::manage_file {

Outcome TrashItems(const Items& items) {
  for (const auto& item : items) {
    // A locked item is refused before GIO is asked; the items inside a folder move with
    // it unchanged, so only the item itself counts.
    if (IsLocked(item)) return Outcome::Error(kErrTrash, ErrnoDescription(EPERM));
    std::string error;
    if (!TrashItem(item, &error)) return Outcome::Error(kErrTrash, error);
  }
  return {};
}

Outcome DeleteItems(const Items& items) {
  for (const auto& item : items) {
    // Checked for the whole tree first, so that a locked file deep inside a folder stops
    // the deletion before anything of that folder is gone.
    if (TreeHasLockedItem(item)) return Outcome::Error(kErrDelete, ErrnoDescription(EPERM));
    if (int err = RemoveItem(item)) return Outcome::Error(kErrDelete, ErrnoDescription(err));
  }
  return {};
}

Outcome MakeFoldersFor(const Items& items) {
  Outcome out;
  for (const auto& item : items) {
    if (int err = MakeFolders(item)) return Outcome::Error(kErrFolders, ErrnoDescription(err));
    out.made.push_back(item);
  }
  return out;
}

}  // namespace tovrin::manage_file
