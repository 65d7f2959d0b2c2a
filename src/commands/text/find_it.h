#pragma once
#include "scripting/command.h"

namespace tovrin {

// Regular-expression search and replace (ICU syntax) in a text, a list of texts or the
// text of files: answers matches, one capture group, all groups, the pieces between
// matches, or (given a replacement template) the text with every match replaced.
class FindIt : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
