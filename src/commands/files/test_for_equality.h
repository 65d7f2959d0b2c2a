#pragma once
#include <string>

#include "scripting/command.h"

namespace tovrin {

// Whether two paths have identical contents. Files compare by size, then contents in
// fixed-size blocks (bounded memory whatever their size); the same inode is equal at
// once. Symbolic links are not followed: two links are equal when their targets' texts
// are. Folders are equal when they hold the same names and every pair of entries is
// equal by these rules. Anything missing, unreadable or of different kinds is unequal.
bool ContentsEqualAtPaths(const std::string& a, const std::string& b);

// Tests whether files have identical contents: direct parameter, a list of files.
class TestForEquality : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
