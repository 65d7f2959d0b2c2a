#pragma once
// File URLs as the system stores file references: "file://" + the absolute path with
// every byte outside the URL-safe set percent-encoded (UTF-8), a folder ending in "/"
// only when the caller's path did.
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

std::string FileUrlFromPath(std::string_view absolute_path);
// The POSIX path of a file URL ("file:///…" or "file://localhost/…"); nothing for
// another scheme, a remote host or a bad percent escape.
std::optional<std::string> PathFromFileUrl(std::string_view url);
std::string PercentEncodePath(std::string_view path);
std::optional<std::string> PercentDecode(std::string_view s);

}  // namespace tovrin
