#pragma once
#include "scripting/command.h"

namespace tovrin {

// Literal replacement in a text, each text of a list or the text of files: every
// occurrence, or only the first or the last; case-insensitive unless told otherwise.
class ReplaceString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
