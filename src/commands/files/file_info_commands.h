#pragma once
// The commands that list, describe, change, derive and sort files: enumerate folder,
// get file info, modify file, file path from, parsed path, sort list of files.
#include <optional>
#include <string>

#include "scripting/command.h"
#include "scripting/dictionary.h"

namespace tovrin {

class EnumerateFolder : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

class GetFileInfo : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

class ModifyFile : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

class FilePathFrom : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

class ParsedPath : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

class SortListOfFiles : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

// The record types of file info and parsed path, as the dictionary declares them.
inline constexpr const char* kFileInfoRecordType = "file information";
inline constexpr const char* kParsedPathRecordType = "parsed path";

// A record keyed by the fields' keywords («pnam», …): how the scripting layer packs a
// plain record by its declared record type, so scripts read the entries as properties.
// Labels that name no field of the type stay as they are.
Record KeywordRecord(const Record& by_field_key, const char* record_type);

// The POSIX path of a file argument: a file reference (or alias), a file URL text or an
// absolute path text; trailing slashes removed ("/" stays). Nothing for anything else.
std::optional<std::string> FilePathOfArgument(const Value& v);

}  // namespace tovrin
