#include "formats/plist/plist.h"
#include "commands/records/record_commands.h"
#include "commands/records/record_support.h"

namespace tovrin {

std::optional<Descriptor> WritePlistFile::PerformDefaultImplementation() {
  const Value* binary = argument("binaryFormat");
  plist::Format format = binary && binary->truth() ? plist::Format::kBinary : plist::Format::kXml;
  SuspendExecution();
  QueueWork([this, format] {
    auto value = UnpackArgument(argument("listOrRecord"));
    if (!value || !(value->is_record() || value->is_list())) {
      Fail(1101, "Only records and lists can be written to property list files.");
      return;
    }
    std::string bytes;
    std::u16string error;
    if (!plist::Serialize(*value, format, &bytes, &error)) {
      Fail(1102, error);
      return;
    }
    const Value* file = direct_parameter();
    auto path = file && file->is_file() ? file->path() : std::nullopt;
    if (!path) {
      Fail(1103, "The location is not a file on this computer.");
      return;
    }
    if (!plist::WriteFileAtomically(*path, bytes, &error)) {
      Fail(1103, error);
      return;
    }
    ResumeWithNothing();
  });
  return std::nullopt;
}

}  // namespace tovrin
