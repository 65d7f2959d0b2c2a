// Duplicate.
#include "commands/files/manage_file.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"

#include <cerrno>

namespace tovrin::manage_file {
namespace {

// Replaces the existing destination by a copy of the item ('yes '): the copy is made
// under a temporary name beside the destination, exchanged with it, and the former
// destination (now under the temporary name) removed. The source stays.
Status ReplaceByCopy(const std::string& item, const std::string& dest) {
  // Only the destination's lock matters, since the item is merely read and stays where it is.
  // Checking before the copy means a refusal leaves no temporary item behind.
  if (IsLocked(dest)) return Error(kErrReplaceByCopy, ErrnoDescription(EPERM));
  std::string temp = TemporaryNameIn(ParentOf(dest));
  if (int err = CopyItem(item, temp)) return Error(kErrReplaceByCopy, ErrnoDescription(err));
  // On failure the temporary name still holds the new copy and the destination is untouched, so
  // removing temp undoes the work. After a successful exchange the same name holds the former
  // destination.
  if (int err = ExchangeItems(temp, dest)) {
    RemoveItem(temp);
    return Error(kErrCopyExchange, err);
  }
  RemoveItem(temp);
  return Status::Ok();
}

}  // namespace

Outcome DoDupe(const Items& items, const DupeRequest& r) {
  Outcome out;
  const Overwrite choice = OverwriteFor(r.choice);
  for (const auto& item : items) {
    std::string dest = r.copying_into ? JoinPath(*r.copying_into, NameOf(item)) : r.copying_as.value_or("");
    int err = CopyItem(item, dest);
    if (err == 0) {
      out.made.push_back(dest);
      continue;
    }
    // The copy is tried first, and the overwriting choice counts only once it has failed. If the
    // destination still does not exist, a taken name was not the obstacle, so the error is final
    // under every choice, kSkip included.
    if (!PathExists(dest)) return Outcome::Error(kErrCopyDestination, ErrnoDescription(err));

    switch (choice) {
      case Overwrite::kRefuse:
        return Outcome::Error(kErrCopy, ErrnoDescription(err));
      case Overwrite::kMakeUnique: {
        if (!PathExists(dest)) return Outcome::Error(kErrMove, ErrnoDescription(err));
        bool placed = false;
        // A failure with the candidate present is read as a taken name and the loop goes on; a
        // failure without it ends the command.
        for (int n = 1; n <= kMaxUnique && !placed; ++n) {
          std::string candidate = UniqueCandidate(dest, n);
          int c = CopyItem(item, candidate);
          if (c == 0) {
            out.made.push_back(candidate);
            placed = true;
          } else if (!PathExists(candidate)) {
            return Outcome::Error(kErrCopyCandidate, ErrnoDescription(c));
          }
        }
        if (!placed)
          return Outcome::Error(kErrCopyGaveUp);
        break;
      }
      case Overwrite::kReplace:
        if (Status s = ReplaceByCopy(item, dest); !s.ok()) return Outcome{s, {}};
        out.made.push_back(dest);
        break;
      case Overwrite::kSkip:
        break;
    }
  }
  return out.CountedAgainst(items.size());
}

}  // namespace tovrin::manage_file
