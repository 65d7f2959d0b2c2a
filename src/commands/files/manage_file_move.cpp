// Move and rename.
#include "commands/files/manage_file.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace tovrin::manage_file {
namespace {

// Replaces the existing destination by the item ('yes '). Within one file system the
// item itself is renamed to the temporary name beside the destination and exchanged
// with it; across file systems a copy takes its place. Only after the exchange is the
// former destination (now under the temporary name) removed, and then the source.
Status ReplaceByMove(const std::string& item, const std::string& dest) {
  if (IsLocked(item) || IsLocked(dest)) return Error(kErrMove, ErrnoDescription(EPERM));
  std::string temp = TemporaryNameIn(ParentOf(dest));
  if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, temp.c_str(), RENAME_NOREPLACE) == 0) {
    if (int err = ExchangeItems(temp, dest)) {
      // Nothing was replaced: the item goes back where it was.
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, item.c_str(), RENAME_NOREPLACE);
      return Error(kErrMoveExchange, err);
    }
    RemoveItem(temp);
    return Status::Ok();
  } else if (errno != EXDEV) {
    return Error(kErrMove, ErrnoDescription(errno));
  }
  if (TreeHasLockedItem(item)) return Error(kErrMove, ErrnoDescription(EPERM));
  // The source must be removable afterwards, or it would be left twice.
  if (::access(ParentOf(item).c_str(), W_OK) != 0) return Error(kErrMove, ErrnoDescription(errno));
  if (int err = CopyItem(item, temp)) return Error(kErrMove, ErrnoDescription(err));
  if (int err = ExchangeItems(temp, dest)) {
    RemoveItem(temp);
    return Error(kErrMoveExchange, err);
  }
  RemoveItem(temp);
  RemoveItem(item);
  return Status::Ok();
}

// A name for renaming must name an entry of the item's own folder.
bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

Outcome DoMove(const Items& items, const MoveRequest& r) {
  Outcome out;
  const Overwrite choice = OverwriteFor(r.choice);
  for (const auto& item : items) {
    std::string dest;
    if (r.moving_into) {
      dest = JoinPath(*r.moving_into, NameOf(item));
    } else if (r.moving_as) {
      dest = *r.moving_as;
    } else {
      const std::string& name = r.renaming_as.value_or("");
      if (!ValidName(name))
        return Outcome::Error(kErrBadName, name);
      dest = JoinPath(ParentOf(item), name);
    }

    MoveResult m = MoveItem(item, dest);
    if (m.error == 0) {
      out.made.push_back(dest);
      continue;
    }
    if (m.source_left_behind || !PathExists(dest))
      return Outcome::Error(kErrMoveDestination, ErrnoDescription(m.error));

    switch (choice) {
      case Overwrite::kRefuse:
        return Outcome::Error(kErrCopyDestination, ErrnoDescription(m.error));
      case Overwrite::kMakeUnique: {
        if (!PathExists(dest)) return Outcome::Error(kErrMoveExists, ErrnoDescription(m.error));
        bool placed = false;
        for (int n = 1; n <= kMaxUnique && !placed; ++n) {
          std::string candidate = UniqueCandidate(dest, n);
          MoveResult c = MoveItem(item, candidate);
          if (c.error == 0) {
            out.made.push_back(candidate);
            placed = true;
          } else if (c.source_left_behind || !PathExists(candidate)) {
            return Outcome::Error(kErrMoveCandidate, ErrnoDescription(c.error));
          }
        }
        if (!placed)
          return Outcome::Error(kErrMoveGaveUp);
        break;
      }
      case Overwrite::kReplace:
        // Moving an item onto itself (its own name, or the folder it is already in)
        // leaves it where it is, and it counts as moved: the exchange and the removal
        // of the source that follow would otherwise delete it.
        if (SameItem(item, dest)) {
          out.made.push_back(dest);
          break;
        }
        if (Status s = ReplaceByMove(item, dest); !s.ok()) return Outcome{s, {}};
        out.made.push_back(dest);
        break;
      case Overwrite::kSkip:
        break;
    }
  }
  return out.CountedAgainst(items.size());
}

}  // namespace tovrin::manage_file
