#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"
#include "values/key_path.h"

namespace tovrin {

std::optional<Descriptor> ValueForKeyPathCommand::PerformDefaultImplementation() {
  const Value* d = direct_parameter();
  std::u16string path = d && d->is_text() ? d->text() : std::u16string();
  // Only the blank is refused here; other white space is an ordinary key character.
  if (path.find(u' ') != std::u16string::npos) {
    Fail(1281, "A keyPath cannot contain a space character.");
    return std::nullopt;
  }
  SuspendExecution();
  QueueWork([this, path = std::move(path)] {
    auto item = UnpackArgument(argument("ofItem"));
    if (!item) {
      ResumeWithNothing();
      return;
    }
    KeyPathResult r = ValueForKeyPath(*item, path);
    if (!r.ok) {
      Fail(1282, r.reason);
      return;
    }
    if (!r.has_value) {
      ResumeWithNothing();
      return;
    }
    ResumeWithValue(r.value);
  });
  return std::nullopt;
}

}  // namespace tovrin
