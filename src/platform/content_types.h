#pragma once
// Content types of items (the type identifiers of file info, enumeration filters and
// sorting), from GIO's shared-MIME-info database. Type identifiers are MIME types
// ("text/plain", "inode/directory"); the well-known identifiers of the original platform
// (public.item, public.text, public.image, public.folder, com.adobe.pdf, …) are accepted
// wherever a caller names a type and mapped onto them.
#include <string>
#include <string_view>

namespace tovrin {

// The content type of the item itself (a symbolic link is "inode/symlink"), guessed from
// its name, and from its first bytes when the name leaves it uncertain, as GIO does.
// Directories are "inode/directory" (packages too); unreadable or vanished items get the
// name's guess.
std::string ContentTypeOfPath(const std::string& path);

// The localized description of a content type ("Plain text document", "Folder").
std::string ContentTypeDescription(const std::string& content_type);

// Whether an item of this content type conforms to the identifier a caller gave: a MIME
// type (through its parents, as g_content_type_is_a says) or a well-known identifier.
// is_package tells public.folder (plain directories) from com.apple.package.
// Every well-known identifier follows the hierarchy too: public.plain-text takes
// text/x-csrc, whose parent is text/plain.
bool ContentTypeConformsTo(const std::string& content_type, bool is_package,
                           std::string_view identifier);

// The well-known identifiers that are mapped, comma-separated, for help texts.
const char* WellKnownTypeIdentifiers();

// The desktop file of the application that opens this content type by default; empty
// when the system names none.
std::string DefaultApplicationDesktopFile(const std::string& content_type);

}  // namespace tovrin
