// Hard and symbolic links.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/files/manage_file.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"

namespace tovrin::manage_file {
namespace {

// The errors of one link family: hard links, symbolic links.
struct LinkErrors {
  const ErrorSpec &not_a_folder, &temp_failed, &self_replace, &exchange_failed, &refused,
      &nothing_there, &gave_up, &candidate_failed;
};
constexpr LinkErrors kHard{kErrHardLinkFolder,  kErrHardLinkTemp,    kErrHardLinkSelf,
                           kErrHardLinkExchange, kErrHardLinkRefused, kErrHardLinkNothing,
                           kErrHardLinkGaveUp,   kErrHardLinkCandidate};
constexpr LinkErrors kSymbolic{kErrSymlinkFolder,  kErrSymlinkTemp,    kErrSymlinkSelf,
                               kErrSymlinkExchange, kErrSymlinkRefused, kErrSymlinkNothing,
                               kErrSymlinkGaveUp,   kErrSymlinkCandidate};

int MakeLink(const std::string& item, const std::string& at, bool symbolic) {
  if (!symbolic) return HardLinkItem(item, at);
  // The link's content is the item's full path.
  return ::symlink(item.c_str(), at.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Outcome CreateLinks(const Items& items, const std::string& folder, FourCC choice_code, bool symbolic) {
  const LinkErrors& e = symbolic ? kSymbolic : kHard;
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Outcome::Error(e.not_a_folder);

  Outcome out;
  const Overwrite choice = OverwriteFor(choice_code);
  for (const auto& item : items) {
    std::string at = JoinPath(folder, NameOf(item));
    int err = MakeLink(item, at, symbolic);
    if (err == 0) {
      out.made.push_back(at);
      continue;
    }
    switch (choice) {
      case Overwrite::kRefuse:
        return Outcome::Error(e.refused, ErrnoDescription(err));
      case Overwrite::kMakeUnique: {
        if (!PathExists(at)) return Outcome::Error(e.nothing_there, ErrnoDescription(err));
        bool placed = false;
        for (int n = 1; n <= kMaxUnique && !placed; ++n) {
          std::string candidate = UniqueCandidate(at, n);
          int c = MakeLink(item, candidate, symbolic);
          if (c == 0) {
            out.made.push_back(candidate);
            placed = true;
          } else if (!PathExists(candidate)) {
            return Outcome::Error(e.candidate_failed, ErrnoDescription(c));
          }
        }
        if (!placed)
          return Outcome::Error(e.gave_up);
        break;
      }
      case Overwrite::kReplace: {
        // A link made in the item's own folder would be the item's own name: replacing
        // it would put the link in the item's place and delete the item.
        if (SameItem(item, at))
          return Outcome::Error(e.self_replace);
        if (IsLocked(at)) return Outcome::Error(e.temp_failed, ErrnoDescription(EPERM));
        std::string temp = TemporaryNameIn(folder);
        if (int t = MakeLink(item, temp, symbolic)) return Outcome::Error(e.temp_failed, ErrnoDescription(t));
        int x = ExchangeItems(temp, at);
        RemoveItem(temp);  // the former item after an exchange, else the new link
        if (x != 0) return Outcome::Error(e.exchange_failed, x);
        out.made.push_back(at);
        break;
      }
      case Overwrite::kSkip:
        break;
    }
  }
  return out.CountedAgainst(items.size());
}

}  // namespace tovrin::manage_file
