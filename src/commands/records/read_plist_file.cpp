#include "formats/plist/plist.h"
#include "commands/records/record_commands.h"

namespace tovrin {

std::optional<Descriptor> ReadPlistFile::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    const Value* file = direct_parameter();
    auto path = file && file->is_file() ? file->path() : std::nullopt;
    std::u16string error;
    std::optional<std::string> bytes;
    if (!path) {
      error = u"The location is not a file on this computer.";
    } else {
      bytes = plist::ReadWholeFile(*path, &error);
    }
    if (!bytes) {
      Fail(1111, u"Unable to read the file: " + error);
      return;
    }
    auto value = plist::Parse(*bytes, &error);
    bytes.reset();
    if (!value) {
      Fail(1112, error);
      return;
    }
    if (!value->is_record() && !value->is_list()) {
      Fail(1113, "Cannot recognize contents of property file.");
      return;
    }
    ResumeWithValue(*value);
  });
  return std::nullopt;
}

}  // namespace tovrin
