#pragma once
// Packages (bundles): directories shown as one file. On Linux a package is a directory
// whose name extension is one of a fixed list of bundle extensions (app, bundle,
// framework, plugin, …), compared without regard to ASCII case.
#include <string>
#include <string_view>

namespace tovrin {

// Whether a name's extension (the text after its last ".") is a bundle extension. Says
// nothing about whether the item is a directory.
bool HasBundleExtension(std::string_view name);
// A directory (a final symbolic link not followed) with a bundle extension.
bool IsPackageAtPath(const std::string& path);

}  // namespace tovrin
