#include "platform/hfs_path.h"

#include <vector>

#include "platform/volumes.h"

namespace tovrin {
namespace {

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

std::string Swapped(std::string_view component, char from, char to) {
  std::string out(component);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

}  // namespace

std::optional<std::string> PosixPathFromHfsPath(std::string_view hfs_path) {
  if (hfs_path.empty()) return std::nullopt;
  std::vector<std::string_view> parts = Split(hfs_path, ':');
  // A leading ":" makes a path relative to a folder we do not know.
  if (parts[0].empty()) return std::nullopt;
  std::optional<Volume> vol = VolumeNamed(parts[0]);
  if (!vol) return std::nullopt;

  bool folder = parts.size() > 1 && parts.back().empty();
  if (folder) parts.pop_back();

  std::vector<std::string> comps;
  for (size_t i = 1; i < parts.size(); ++i) {
    // An empty component in the middle ("a::b") is the classic form of the parent
    // folder; it never climbs above the volume's root.
    if (parts[i].empty()) {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(Swapped(parts[i], '/', ':'));
  }

  std::string out = vol->mount_path;
  for (const auto& c : comps) {
    if (out.back() != '/') out += '/';
    out += c;
  }
  if (folder && out.back() != '/') out += '/';
  return out;
}

std::string HfsPathFromPosixPath(std::string_view posix_path, bool is_folder) {
  std::string path = NormalizeAbsolutePath(posix_path);
  Volume vol = VolumeForPath(path);
  std::string out = vol.name + ":";
  std::string_view rest(path);
  rest.remove_prefix(vol.mount_path == "/" ? 1 : vol.mount_path.size());
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  if (rest.empty()) return out;  // the volume's root is a folder: "Root:"
  // Components are joined with ":"; a ":" inside a name shows as "/".
  bool first = true;
  for (std::string_view c : Split(rest, '/')) {
    if (!first) out += ':';
    out += Swapped(c, ':', '/');
    first = false;
  }
  if (is_folder) out += ':';
  return out;
}

}  // namespace tovrin
