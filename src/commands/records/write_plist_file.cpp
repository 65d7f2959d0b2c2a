/*
 * Saves a record or list as a property list in XML or binary form. The output format is settled
 * before the command suspends; the rest runs as queued work in a fixed order: check the value,
 * serialize it in memory, check the destination, write. Every step that fails reports its own
 * error and stops, so the destination is not touched until the complete bytes exist. Success
 * resumes the command without a value.
 */
#include "commands/records/record_support.h"
#include "formats/plist/plist.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgListOrRecord[] = "listOrRecord";
constexpr char kArgBinaryFormat[] = "binaryFormat";


constexpr ErrorSpec kErrNotRecordOrList{1101, "Only records and lists can be written to property list files.",
                                        "the value to write is neither a record nor a list"};
// The message is the reason plist::Serialize leaves in its error text, which is passed on to Fail.
constexpr ErrorSpec kErrSerialize{1102, "{reason}", "the value holds something a property list cannot"};
constexpr ErrorSpec kErrNotAFile{1103, "The location is not a file on this computer.",
                                 "the destination is not a file"};
// Has the same number, 1103, as the error for a destination that is not a file; only the message
// tells a script which of the two happened.
constexpr ErrorSpec kErrWrite{1103, "{reason}", "the file cannot be written"};

}  // namespace

namespace {

// Writes a record or a list to a property list file, XML or binary.
class WritePlistFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> WritePlistFile::PerformDefaultImplementation() {
  const Value* binary = argument(kArgBinaryFormat);
  // An absent argument and a false one both select XML. The result is an enum copied into the
  // queued work, so the argument need not be read again there.
  plist::Format format = binary && binary->truth() ? plist::Format::kBinary : plist::Format::kXml;
  SuspendExecution();
  QueueWork([this, format] {
    // The unpacked value may be absent, so that is tested before its kind. A missing argument
    // therefore gives the same error 1101 as a value of the wrong kind.
    auto value = UnpackArgument(argument(kArgListOrRecord));
    if (!value || !(value->is_record() || value->is_list())) {
      Fail(kErrNotRecordOrList);
      return;
    }
    std::string bytes;
    std::u16string error;
    // Serializing to memory first means that a value a property list can't hold, found deep inside
    // a large record, ends the command before any file is written.
    if (!plist::Serialize(*value, format, &bytes, &error)) {
      Fail(kErrSerialize, error);
      return;
    }
    const Value* file = direct_parameter();
    // Two things can leave the path empty: the parameter is not a file value, or it is one that
    // has no path. Both end in the same error. Since this check follows the value checks, a call
    // with a bad value and a bad destination reports the value.
    auto path = file && file->is_file() ? file->path() : std::nullopt;
    if (!path) {
      Fail(kErrNotAFile);
      return;
    }
    // The error string is reused from the serializing step, which is fine because a failure there
    // has already returned.
    if (!plist::WriteFileAtomically(*path, bytes, &error)) {
      Fail(kErrWrite, error);
      return;
    }
    ResumeWithNothing();
  });
  return std::nullopt;
}

namespace {

// The argument help names the error numbers of the specs above, and the errors list repeats those
// specs. A new failure in the method needs an entry in both places.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRWritePlistFile",
      .term = "write plist file",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dWPl"),
      .has_direct = true,
      .direct = {.type = ArgType::kFile, .optional = false,
                 .help = "the file to write; a symbolic link is followed and the file it "
                         "points to is replaced"},
      .args =
          {
              {.key = kArgListOrRecord, .term = "list or record", .code = FourCCOf("pVal"),
               .type = ArgType::kAnything, .optional = false,
               .help = "the record or list to write (error 1101 otherwise); it may hold "
                       "records, lists, texts, integers, reals, booleans, dates and data, but "
                       "no missing value, file or other object (error 1102)"},
              {.key = kArgBinaryFormat, .term = "binary format", .code = FourCCOf("pBin"),
               .type = ArgType::kBoolean,
               .help = "write the binary format (bplist00) instead of XML",
               .default_text = "false"},
          },
      .result = "nothing",
      .help = "Writes a record or a list to a property list file, replacing the file in one "
              "step (an unnamed file in the same folder, flushed to disk, then put under the "
              "name), so a failed write (error 1103) leaves the old file as it was, a "
              "reader never sees half a file and a crash leaves no temporary file. An existing file keeps its permissions. XML dates are whole seconds, "
              "as the format has them; the binary format keeps fractions. Texts holding "
              "control characters other than tab, line feed and carriage return cannot be "
              "written as XML (error 1102); the binary format holds them.",
      .make = MakeCommand<WritePlistFile>,
      .family = "Lists and records",
      .examples =
          {
              {"write-plist-file settings.plist --list-or-record '{volume:7, muted:false}'", ""},
          },
      .errors = {kErrNotRecordOrList, kErrSerialize, kErrNotAFile, kErrWrite},
  });
});

}  // namespace
}  // namespace tovrin
