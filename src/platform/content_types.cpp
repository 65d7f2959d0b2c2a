/*
 * Finds an item's MIME type through GIO, tests it against a type a caller names, and looks up its
 * description and default application. Conformance tests go through one constant table that maps
 * well-known identifiers either to MIME types or to a kind of item; a name not in the table is
 * treated as a MIME type if it contains a slash. The same table supplies the identifier list for
 * help texts. Strings and objects received from GIO are copied into std::string and released
 * before each function returns.
 */
#include "platform/content_types.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstring>

namespace tovrin {
namespace {


// Takes over a string allocated by GLib: copies it, frees it with g_free and turns null into an
// empty string. It must not be given a string GLib still owns, such as a file info attribute.
std::string TakeString(gchar* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// True for what is not a plain file's content, such as "inode/directory" and "inode/symlink".
bool IsInodeType(const std::string& t) { return t.rfind("inode/", 0) == 0; }

bool IsA(const std::string& type, const char* super) {
  return g_content_type_is_a(type.c_str(), super);
}

// The well-known identifiers and the MIME types each one stands for. An item's content
// type conforms when it is one of them or descends from one in the shared MIME database's
// hierarchy (g_content_type_is_a; "image/*" takes every image type and its sub-types), so
// public.plain-text takes C sources, CSV and shell scripts, which are kinds of text/plain.
// Folders, packages, items and data are judged by kind, not by MIME type.
enum class Kind { kTypes, kItem, kData, kDirectory, kFolder, kPackage };
// One row of the mapping. The types are read only when kind is kTypes; the other kinds are decided
// from the item's type and the package flag.
struct WellKnown {
  const char* identifier;
  Kind kind;
  // Unused places are null and are skipped by the reader. The longest list now has seven entries;
  // more than eight would not compile.
  const char* types[8];
};
// Each identifier stands here once, because the lookup settles on the first row that matches. The
// order of rows is also the order of the help text.
constexpr WellKnown kWellKnown[] = {
    {"public.item", Kind::kItem, {}},
    {"public.data", Kind::kData, {}},
    {"public.content", Kind::kData, {}},
    {"public.directory", Kind::kDirectory, {}},
    {"public.folder", Kind::kFolder, {}},
    {"com.apple.package", Kind::kPackage, {}},
    {"com.apple.bundle", Kind::kPackage, {}},
    {"public.text", Kind::kTypes, {"text/*"}},
    {"public.plain-text", Kind::kTypes, {"text/plain"}},
    {"public.utf8-plain-text", Kind::kTypes, {"text/plain"}},
    {"public.image", Kind::kTypes, {"image/*"}},
    {"public.movie", Kind::kTypes, {"video/*"}},
    {"public.video", Kind::kTypes, {"video/*"}},
    {"public.audio", Kind::kTypes, {"audio/*"}},
    {"public.audiovisual-content", Kind::kTypes, {"audio/*", "video/*"}},
    {"public.archive", Kind::kTypes,
     {"application/zip", "application/x-tar", "application/gzip", "application/x-compressed-tar",
      "application/x-7z-compressed", "application/x-bzip"}},
    {"public.source-code", Kind::kTypes,
     {"text/x-csrc", "text/x-c++src", "text/x-chdr", "text/x-python", "application/x-shellscript",
      "text/x-java", "text/javascript"}},
    {"public.html", Kind::kTypes, {"text/html"}},
    {"public.xml", Kind::kTypes, {"application/xml"}},
    {"public.json", Kind::kTypes, {"application/json"}},
    {"public.rtf", Kind::kTypes, {"application/rtf"}},
    {"public.comma-separated-values-text", Kind::kTypes, {"text/csv"}},
    {"public.tab-separated-values-text", Kind::kTypes, {"text/tab-separated-values"}},
    {"public.jpeg", Kind::kTypes, {"image/jpeg"}},
    {"public.png", Kind::kTypes, {"image/png"}},
    {"public.tiff", Kind::kTypes, {"image/tiff"}},
    {"com.compuserve.gif", Kind::kTypes, {"image/gif"}},
    {"com.microsoft.bmp", Kind::kTypes, {"image/bmp"}},
    {"public.svg-image", Kind::kTypes, {"image/svg+xml"}},
    {"com.adobe.pdf", Kind::kTypes, {"application/pdf"}},
    {"public.zip-archive", Kind::kTypes, {"application/zip"}},
    {"com.pkware.zip-archive", Kind::kTypes, {"application/zip"}},
    {"org.gnu.gnu-zip-archive", Kind::kTypes, {"application/gzip"}},
    {"public.tar-archive", Kind::kTypes, {"application/x-tar"}},
    {"public.mp3", Kind::kTypes, {"audio/mpeg"}},
    {"public.mpeg-4", Kind::kTypes, {"video/mp4"}},
    {"com.apple.quicktime-movie", Kind::kTypes, {"video/quicktime"}},
    {"public.shell-script", Kind::kTypes, {"application/x-shellscript"}},
    {"public.python-script", Kind::kTypes, {"text/x-python"}},
    {"public.perl-script", Kind::kTypes, {"application/x-perl"}},
    {"public.c-source", Kind::kTypes, {"text/x-csrc"}},
    {"public.c-header", Kind::kTypes, {"text/x-chdr"}},
    {"public.c-plus-plus-source", Kind::kTypes, {"text/x-c++src"}},
    {"public.unix-executable", Kind::kTypes, {"application/x-executable"}},
    {"public.executable", Kind::kTypes, {"application/x-executable"}},
    {"com.apple.property-list", Kind::kTypes, {"application/x-plist"}},
    {"public.symlink", Kind::kTypes, {"inode/symlink"}},
};

}  // namespace

std::string ContentTypeOfPath(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  // No symbolic link is followed, so a link reports its own type and a dangling one still has an
  // answer. Errors are not collected: a null info simply leads to the guess by name.
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  std::string type;
  if (info) {
    // The string belongs to info, so it is copied before info is released.
    const char* t = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    if (t) type = t;
    g_object_unref(info);
  }
  g_object_unref(file);
  if (type.empty()) {
    // Falls back to the last path component alone, "/a/b.txt" giving "b.txt"; no data is passed,
    // so the file is not read.
    const char* slash = std::strrchr(path.c_str(), '/');
    type = TakeString(g_content_type_guess(slash ? slash + 1 : path.c_str(), nullptr, 0, nullptr));
  }
  return type;
}

std::string ContentTypeDescription(const std::string& content_type) {
  return TakeString(g_content_type_get_description(content_type.c_str()));
}

// Looks for an exact, case-sensitive identifier first; a matching row gives the final answer, with
// no later fallback. For "inode/directory" with is_package set, public.directory and
// com.apple.package hold while public.folder does not.
bool ContentTypeConformsTo(const std::string& t, bool is_package, std::string_view identifier) {
  bool directory = t == "inode/directory";
  for (const WellKnown& w : kWellKnown) {
    if (identifier != w.identifier) continue;
    switch (w.kind) {
      case Kind::kItem: return true;
      // Folders, packages and symbolic links all have inode types, so none of them counts as data,
      // though each is still an item.
      case Kind::kData: return !IsInodeType(t);
      case Kind::kDirectory: return directory;
      case Kind::kFolder: return directory && !is_package;
      case Kind::kPackage: return directory && is_package;
      case Kind::kTypes:
        for (const char* super : w.types)
          if (super && IsA(t, super)) return true;
        return false;
    }
  }
  if (identifier.find('/') == std::string_view::npos) return false;  // an identifier we do not know
  // The copy supplies the terminating zero that GIO needs and a string_view does not promise.
  return IsA(t, std::string(identifier).c_str());
}

// The list is built on the first call and kept in a static, so the pointer stays valid afterwards
// and the caller must not free it.
const char* WellKnownTypeIdentifiers() {
  static const std::string list = [] {
    std::string out;
    for (const WellKnown& w : kWellKnown) {
      if (!out.empty()) out += ", ";
      out += w.identifier;
    }
    return out;
  }();
  return list.c_str();
}

std::string DefaultApplicationDesktopFile(const std::string& content_type) {
  // FALSE means the application need not support URIs, so one that takes only file paths also
  // qualifies.
  GAppInfo* app = g_app_info_get_default_for_type(content_type.c_str(), FALSE);
  if (!app) return {};
  std::string out;
  // GAppInfo is only an interface, and just the desktop-file implementation has a file name to
  // give. That name may be null and belongs to app, so it is checked and copied before the unref;
  // otherwise the result stays empty.
  if (G_IS_DESKTOP_APP_INFO(app)) {
    const char* f = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
    if (f) out = f;
  }
  g_object_unref(app);
  return out;
}

}  // namespace tovrin
