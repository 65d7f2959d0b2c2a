// Alias files.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "commands/files/manage_file.h"
#include "platform/alias_file.h"
#include "platform/file_ops.h"

namespace tovrin::manage_file {

Outcome CreateAlias(const Items& items, bool strip_icons) {
  Outcome out;
  for (const auto& item : items) {
    // The alias needs an item to point at.
    struct stat st;
    if (::lstat(item.c_str(), &st) != 0) return Outcome::Error(kErrAliasSource, ErrnoDescription(errno));
    // "a.txt alias", then "a.txt alias 2" … "a.txt alias 99": the first free name. An
    // existing file is never replaced, whatever the overwriting choice; creation is
    // exclusive, so a name taken meanwhile just moves on to the next one.
    bool written = false;
    for (int n = 1; n <= kMaxUnique && !written; ++n) {
      std::string name = item + " alias" + (n == 1 ? "" : " " + std::to_string(n));
      int err = WriteAliasFile(name, item, {.with_icon = !strip_icons});
      if (err == 0) {
        out.made.push_back(name);
        written = true;
      } else if (err != EEXIST) {
        return Outcome::Error(kErrAlias, ErrnoDescription(err));
      }
    }
    if (!written)
      return Outcome::Error(kErrAliasGaveUp);
  }
  return out;
}

}  // namespace tovrin::manage_file
