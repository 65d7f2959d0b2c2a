/*
 * Decides whether a path is a bundle by two tests: its last component must carry an extension from
 * a fixed table, and the item must be a directory. IsPackageAtPath runs the name test first, so
 * ordinary names cost no system call.
 */
#include "platform/packages.h"

#include <strings.h>
#include <sys/stat.h>

namespace tovrin {
namespace {

// Directory extensions that the original platform shows as single items.
constexpr const char* kBundleExtensions[] = {
    "app",       "appex",      "bundle",     "component", "framework",   "kext",
    "mdimporter", "mpkg",      "pkg",        "plugin",    "prefPane",    "qlgenerator",
    "rtfd",      "saver",      "scptd",      "wdgt",      "xpc",         "xcodeproj",
    "xcworkspace", "playground", "photoslibrary", "docset", "lpdf",     "sparsebundle",
};

}  // namespace

bool HasBundleExtension(std::string_view name) {
  // "Foo.app" gives "app"; a name with no dot, or with nothing after its last one ("Foo."), has no
  // extension.
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() > 16) return false;
  for (const char* b : kBundleExtensions) {
    size_t n = std::char_traits<char>::length(b);
    // The lengths are compared first, so "apps" cannot match "app", and strncasecmp stays within
    // the view, which need not end in a NUL.
    if (n == ext.size() && ::strncasecmp(b, ext.data(), n) == 0) return true;
  }
  return false;
}

bool IsPackageAtPath(const std::string& path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (!HasBundleExtension(name)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tovrin
