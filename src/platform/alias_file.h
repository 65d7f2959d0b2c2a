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
// path exists; a failed write leaves no file). Name= is the original's last component;
// Icon= (full variant only) is "folder" or the content type's generic icon name.
// 0 on success, else an errno value.
int WriteAliasFile(const std::string& alias_path, const std::string& original_path,
                   const AliasFileOptions& options = {});
// Whether path is an alias file (a regular file of at most 64 KB holding a Type=Link
// desktop entry with a file URL). A symbolic link is followed; nothing but regular files
// is ever opened.
bool IsAliasFile(const std::string& path);
// The original's POSIX path (from the entry's file URL, percent-decoded; whether the
// original still exists is the caller's test); nothing when path is not an alias file.
std::optional<std::string> ReadAliasFile(const std::string& path);

}  // namespace tovrin
