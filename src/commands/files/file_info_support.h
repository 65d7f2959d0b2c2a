#pragma once
// Helpers the file commands share: reading a file argument as a path, packing a record by
// its declared record type, and the returnPosix row of the commands that answer files.
#include <optional>
#include <string>

#include "scripting/dictionary.h"
#include "scripting/value.h"

namespace tovrin {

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

// The key of the returnPosix argument of enumerate folder, file path from and sort list of
// files, and its row («fPsx», default false) with the command's own help.
inline constexpr char kArgReturnPosix[] = "returnPosix";
ArgSpec ReturnPosixArg(const char* help);

}  // namespace tovrin
