#include "platform/content_types.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstring>

namespace tovrin {
namespace {


std::string TakeString(gchar* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

bool IsInodeType(const std::string& t) { return t.rfind("inode/", 0) == 0; }
bool HasPrefix(const std::string& t, const char* p) { return t.rfind(p, 0) == 0; }

bool IsA(const std::string& type, const char* super) {
  return g_content_type_is_a(type.c_str(), super);
}

// Well-known identifiers that name a single MIME type (and its sub-types).
struct Alias {
  const char* identifier;
  const char* mime;
};
constexpr Alias kAliases[] = {
    {"public.html", "text/html"},
    {"public.xml", "application/xml"},
    {"public.json", "application/json"},
    {"public.rtf", "application/rtf"},
    {"public.comma-separated-values-text", "text/csv"},
    {"public.tab-separated-values-text", "text/tab-separated-values"},
    {"public.jpeg", "image/jpeg"},
    {"public.png", "image/png"},
    {"public.tiff", "image/tiff"},
    {"com.compuserve.gif", "image/gif"},
    {"com.microsoft.bmp", "image/bmp"},
    {"public.svg-image", "image/svg+xml"},
    {"com.adobe.pdf", "application/pdf"},
    {"public.zip-archive", "application/zip"},
    {"com.pkware.zip-archive", "application/zip"},
    {"org.gnu.gnu-zip-archive", "application/gzip"},
    {"public.tar-archive", "application/x-tar"},
    {"public.mp3", "audio/mpeg"},
    {"public.mpeg-4", "video/mp4"},
    {"com.apple.quicktime-movie", "video/quicktime"},
    {"public.shell-script", "application/x-shellscript"},
    {"public.python-script", "text/x-python"},
    {"public.perl-script", "application/x-perl"},
    {"public.c-source", "text/x-csrc"},
    {"public.c-header", "text/x-chdr"},
    {"public.c-plus-plus-source", "text/x-c++src"},
    {"public.unix-executable", "application/x-executable"},
    {"public.executable", "application/x-executable"},
    {"com.apple.property-list", "application/x-plist"},
    {"public.symlink", "inode/symlink"},
};

}  // namespace

std::string ContentTypeOfPath(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  std::string type;
  if (info) {
    const char* t = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    if (t) type = t;
    g_object_unref(info);
  }
  g_object_unref(file);
  if (type.empty()) {
    const char* slash = std::strrchr(path.c_str(), '/');
    type = TakeString(g_content_type_guess(slash ? slash + 1 : path.c_str(), nullptr, 0, nullptr));
  }
  return type;
}

std::string ContentTypeDescription(const std::string& content_type) {
  return TakeString(g_content_type_get_description(content_type.c_str()));
}

bool ContentTypeConformsTo(const std::string& t, bool is_package, std::string_view identifier) {
  std::string id(identifier);
  bool directory = t == "inode/directory";
  if (id == "public.item") return true;
  if (id == "public.data" || id == "public.content") return !IsInodeType(t);
  if (id == "public.directory") return directory;
  if (id == "public.folder") return directory && !is_package;
  if (id == "com.apple.package" || id == "com.apple.bundle") return directory && is_package;
  if (id == "public.text") return IsA(t, "text/plain");
  if (id == "public.plain-text" || id == "public.utf8-plain-text") return t == "text/plain";
  if (id == "public.image") return HasPrefix(t, "image/");
  if (id == "public.movie" || id == "public.video") return HasPrefix(t, "video/");
  if (id == "public.audio") return HasPrefix(t, "audio/");
  if (id == "public.audiovisual-content")
    return HasPrefix(t, "audio/") || HasPrefix(t, "video/");
  if (id == "public.archive")
    return IsA(t, "application/zip") || IsA(t, "application/x-tar") ||
           IsA(t, "application/gzip") || IsA(t, "application/x-compressed-tar") ||
           IsA(t, "application/x-7z-compressed") || IsA(t, "application/x-bzip");
  if (id == "public.source-code")
    return IsA(t, "text/x-csrc") || IsA(t, "text/x-c++src") || IsA(t, "text/x-chdr") ||
           IsA(t, "text/x-python") || IsA(t, "application/x-shellscript") ||
           IsA(t, "text/x-java") || IsA(t, "text/javascript");
  for (const Alias& a : kAliases)
    if (id == a.identifier) return IsA(t, a.mime);
  if (id.find('/') == std::string::npos) return false;  // an identifier we do not know
  return IsA(t, id.c_str());
}

std::string DefaultApplicationDesktopFile(const std::string& content_type) {
  GAppInfo* app = g_app_info_get_default_for_type(content_type.c_str(), FALSE);
  if (!app) return {};
  std::string out;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    const char* f = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
    if (f) out = f;
  }
  g_object_unref(app);
  return out;
}

}  // namespace tovrin
