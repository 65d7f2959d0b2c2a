#pragma once
// Alias files: freedesktop Desktop Entry files of Type=Link whose URL= is a file URL of
// the original. The one place that reads and writes them.
#include <optional>
#include <string>

namespace tovrin {

struct AliasFileOptions {
  bool with_icon = true;  // the slim variant has no Icon key
};

// Writes an alias file at alias_path (exclusive creation: fails with EEXIST when the
// path exists). 0 on success, else an errno value.
int WriteAliasFile(const std::string& alias_path, const std::string& original_path,
                   const AliasFileOptions& options = {});
// Whether path is an alias file (a regular file holding a Type=Link desktop entry with
// a file URL).
bool IsAliasFile(const std::string& path);
// The original's POSIX path, resolved; nothing when path is not an alias file.
std::optional<std::string> ReadAliasFile(const std::string& path);

}  // namespace tovrin
