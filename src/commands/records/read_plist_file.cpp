/*
 * Reads a property list from disk and answers with its top-level record or list. The work runs in
 * a queued lambda as a chain of location, bytes, parsed value and kind check, where each stage
 * starts only if the one before succeeded. One error string is shared by the reading and parsing
 * stages and becomes the text of error 1111 or 1112.
 */
#include "formats/plist/plist.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// Reads a property list file whose top level is a dict or an array.
class ReadPlistFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};


// The {reason} slot is filled by the error text passed to Fail, which may be the fixed sentence
// about the location or the one ReadWholeFile left behind.
constexpr ErrorSpec kErrRead{1111, "Unable to read the file: {reason}", "the file cannot be read"};
constexpr ErrorSpec kErrParse{1112, "{reason}", "the file is not a property list"};
constexpr ErrorSpec kErrContents{1113, "Cannot recognize contents of property file.",
                                 "the property list holds neither a record nor a list"};

}  // namespace

std::optional<Descriptor> ReadPlistFile::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    const Value* file = direct_parameter();
    // Stays empty both for a value that is not a file and for a file value that yields no path, so
    // the two cases share one message.
    auto path = file && file->is_file() ? file->path() : std::nullopt;
    std::u16string error;
    std::optional<std::string> bytes;
    if (!path) {
      error = u"The location is not a file on this computer.";
    } else {
      bytes = plist::ReadWholeFile(*path, &error);
    }
    // Catches a missing path as well as a failed read, since bytes is left unset in both cases.
    if (!bytes) {
      Fail(kErrRead, error);
      return;
    }
    auto value = plist::Parse(*bytes, &error);
    // Frees the raw file content before the value is checked and sent, so a large file is not held
    // in memory beside its parsed form. Nothing below may use bytes.
    bytes.reset();
    if (!value) {
      Fail(kErrParse, error);
      return;
    }
    // A well-formed file can still hold a lone scalar, such as one number, at its top level; that
    // parses but ends here with 1113.
    if (!value->is_record() && !value->is_list()) {
      Fail(kErrContents);
      return;
    }
    ResumeWithValue(*value);
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRReadPlistFile",
      .term = "read plist file",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dRPl"),
      .has_direct = true,
      .direct = {.type = ArgType::kFile, .optional = false, .help = "the file to read"},
      .result = "record or list",
      .help = "Reads a property list file, XML or binary (found from the content, not the "
              "name), or the old text format ({ key = value; }, ( a, b ), <hex data>, where "
              "every scalar is a text). Error 1111 when the file cannot be read (or is larger than 256 MB), "
              "1112 with a description when it is not a well-formed property list (also "
              "when it nests deeper than 100 levels), 1113 when its top level is neither a "
              "dict nor an array. A key of the form «xxxx» becomes a keyword entry; the "
              "binary format's UIDs come back as {CF$UID: n} and its nulls as missing value.",
      .make = MakeCommand<ReadPlistFile>,
      .family = "Lists and records",
      .examples =
          {
              {"read-plist-file prefs.plist", "{volume:7, muted:false}\n"},
          },
      .errors = {kErrRead, kErrParse, kErrContents},
  });
});

}  // namespace
}  // namespace tovrin
