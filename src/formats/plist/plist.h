#pragma once
// Property lists in Apple's XML (version 1.0) and binary (bplist00) formats, to and from
// script values.
//
//   record ↔ dict (labels are the keys, «xxxx» labels spelled as they are)
//   list ↔ array, text ↔ string, integer ↔ integer, real ↔ real, boolean ↔ boolean,
//   date ↔ date, raw data ↔ data
//
// Missing value, file references, pass-through descriptors and records with a
// non-text label cannot be written. Reading also maps the binary format's null to
// missing value, its sets to lists and its UIDs to {CF$UID: n}.
//
// XML dates are whole seconds (the format has no fractions; writing rounds down); the
// binary format keeps the exact instant. XML cannot hold the control characters other
// than tab, line feed and carriage return, nor unpaired surrogates: such a text is
// refused for XML (the binary format holds it). Carriage returns are written as &#13;
// so that they survive the XML line-end normalisation of readers.
//
// Reading is bounded by the input: every count and offset is checked against the bytes
// there are, containers nest at most kMaxPlistDepth deep, binary object references may
// not form cycles, and shared objects may not expand the result beyond a budget tied to
// the input's size. Any violation is an error with a description, never a crash.
#include <optional>
#include <string>
#include <string_view>

#include "scripting/value.h"

namespace tovrin::plist {

enum class Format { kXml, kBinary };

// Nesting limit of dicts and arrays, the same as the system's value nesting limit.
inline constexpr int kMaxPlistDepth = 100;

// Serialises v (any writable value; the commands pass a record or a list). False with a
// description in *error when something inside cannot be written.
bool Serialize(const Value& v, Format format, std::string* out, std::u16string* error);

// Parses a property list in either format, detected from the content; also the old text
// format ({ key = value; }, ( a, b ), strings and <hex> data, all scalars texts). Nothing
// with a description in *error when the bytes are not a well-formed property list.
std::optional<Value> Parse(std::string_view bytes, std::u16string* error);

// Whether the bytes begin as a binary property list does.
bool LooksBinary(std::string_view bytes);

// Files larger than this are refused rather than read into memory.
inline constexpr size_t kMaxPlistFileSize = size_t(256) << 20;

// The whole content of a file; nothing with the reading error's description ("The file
// “x” couldn’t be opened: No such file or directory.").
std::optional<std::string> ReadWholeFile(const std::string& path, std::u16string* error);

// Replaces the file in one step (tovrin::WriteFileAtomically): the bytes go to an
// unnamed file in the same folder, which is flushed to disk and put under the target's
// name. A symbolic link is followed, so
// the file it points to is replaced and the link stays. An existing file keeps its
// permission bits; a new one gets 0666 less the umask. On failure the temporary file is
// removed, the old file is as it was, and *error has the description.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::u16string* error);

}  // namespace tovrin::plist
