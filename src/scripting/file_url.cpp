/*
 * Converts between absolute paths and file URLs, working byte by byte so that UTF-8 passes through
 * as separate escapes. Encoding and decoding mirror each other: whatever KeepsAsIs rejects is
 * escaped, and PercentDecode restores it.
 */
#include "scripting/file_url.h"

#include <cctype>

namespace tovrin {
namespace {

// '%', '?' and '#' must stay out of this set, or a path containing them would not survive the trip
// through PathFromFileUrl.
bool KeepsAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&':
    case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentEncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 8);
  for (unsigned char c : path) {
    if (KeepsAsIs(c)) {
      out.push_back(char(c));
    } else {
      // A space becomes %20, and "é", two bytes in UTF-8, becomes %C3%A9.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow the percent sign: "%4" is refused, "%41" gives "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string FileUrlFromPath(std::string_view absolute_path) {
  return "file://" + PercentEncodePath(absolute_path);
}

std::optional<std::string> PathFromFileUrl(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // Removes nine characters, not ten, to keep the slash that starts the path.
  if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  // A query or fragment is not part of a file's path.
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  // Decoding comes after the cut, so an escaped %3F remains part of the file name.
  return PercentDecode(rest);
}

}  // namespace tovrin
