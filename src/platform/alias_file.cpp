#include "platform/alias_file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "scripting/file_url.h"

namespace tovrin {
namespace {

// A link entry is a few hundred bytes; anything much larger is not one of ours, and
// reading no more keeps IsAliasFile cheap on arbitrary files.
constexpr off_t kMaxAliasFileSize = 64 * 1024;

// Desktop Entry string escapes (\s \n \t \r \\) for the value of Name=.
std::string EscapeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Only a leading space would be lost to the parser's trimming.
        out += i == 0 ? "\\s" : " ";
        break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += v[i];
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string IconNameFor(const std::string& original_path) {
  struct stat st;
  if (::stat(original_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "folder";
  gboolean uncertain = FALSE;
  // By name only: the original's contents are not read to make its alias.
  gchar* type = g_content_type_guess(original_path.c_str(), nullptr, 0, &uncertain);
  std::string icon = "text-x-generic";
  if (type) {
    if (gchar* generic = g_content_type_get_generic_icon_name(type)) {
      icon = generic;
      g_free(generic);
    }
    g_free(type);
  }
  return icon;
}

std::string LastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += size_t(n);
  }
  return 0;
}

// The URL= of a file's [Desktop Entry] group when its Type is Link; nothing otherwise.
// Whether text can still be a desktop entry: its first line that is neither blank nor a
// comment is the group header. Undecided (true) when that line is not in text yet.
bool MayBeDesktopEntry(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = Trim(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (!line.empty() && line.front() != '#') {
      constexpr std::string_view kHeader = "[Desktop Entry]";
      return line.substr(0, kHeader.size()) == kHeader.substr(0, std::min(kHeader.size(), line.size()));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return true;
}

std::optional<std::string> LinkUrl(const std::string& path) {
  // Only regular files are opened: opening a FIFO or a device node is not harmless.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAliasFileSize)
    return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAliasFileSize) {
    ::close(fd);
    return std::nullopt;
  }
  // The first block decides for almost every file that is not an entry, so a folder of
  // ordinary files costs one small read each.
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  bool checked = false;
  while (got < text.size()) {
    size_t want = checked ? text.size() - got : std::min<size_t>(text.size() - got, 4096);
    ssize_t n = ::read(fd, text.data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
    if (!checked) {
      if (!MayBeDesktopEntry(std::string_view(text.data(), got))) {
        ::close(fd);
        return std::nullopt;
      }
      checked = true;
    }
  }
  ::close(fd);
  text.resize(got);

  bool in_entry = false, seen_group = false, is_link = false;
  std::optional<std::string> url;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // The Desktop Entry group must come first; a later one does not count.
      if (seen_group && !in_entry) break;
      in_entry = !seen_group && line == "[Desktop Entry]";
      seen_group = true;
      if (!in_entry) break;
      continue;
    }
    if (!in_entry) return std::nullopt;  // keys before any group: not a desktop entry
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string value = UnescapeValue(Trim(line.substr(eq + 1)));
    if (key == "Type") is_link = value == "Link";
    if (key == "URL") url = value;
  }
  if (!in_entry || !is_link || !url) return std::nullopt;
  return url;
}

}  // namespace

int WriteAliasFile(const std::string& alias_path, const std::string& original_path,
                   const AliasFileOptions& options) {
  std::string entry = "[Desktop Entry]\nVersion=1.0\nType=Link\n";
  entry += "Name=" + EscapeValue(LastComponent(original_path)) + "\n";
  entry += "URL=" + FileUrlFromPath(original_path) + "\n";
  if (options.with_icon) entry += "Icon=" + EscapeValue(IconNameFor(original_path)) + "\n";

  int fd = ::open(alias_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = WriteAll(fd, entry);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(alias_path.c_str());  // never leave half an alias behind
  return err;
}

bool IsAliasFile(const std::string& path) {
  auto url = LinkUrl(path);
  return url && PathFromFileUrl(*url).has_value();
}

std::optional<std::string> ReadAliasFile(const std::string& path) {
  auto url = LinkUrl(path);
  if (!url) return std::nullopt;
  return PathFromFileUrl(*url);
}

}  // namespace tovrin
