/*
 * Checks how MIME content types map to uniform type identifiers, where a type conforms to its own
 * identifier and also to those of its broader types. One test feeds a table of types through the
 * conformance check, and the other looks for known identifiers in the help text.
 */
#include "platform/content_types.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

// Conformance of content types (as GIO reports them) to identifiers, without files.
TEST(ContentTypes, ConformanceFollowsTheMimeHierarchy) {
  // The package flag matters for folders: "inode/directory" is a public.folder without it, but a
  // com.apple.package and no longer a public.folder with it.
  struct Case {
    const char* type;
    bool package;
    // Either a uniform type identifier or, as one row shows, a MIME type. An identifier with no
    // mapping gives false, not an error.
    const char* identifier;
    bool want;
  } cases[] = {
      {"text/plain", false, "public.plain-text", true},
      {"text/x-csrc", false, "public.plain-text", true},
      {"text/csv", false, "public.plain-text", true},
      {"application/x-shellscript", false, "public.plain-text", true},
      {"application/x-shellscript", false, "public.utf8-plain-text", true},
      {"text/x-csrc", false, "public.text", true},
      {"text/x-csrc", false, "public.source-code", true},
      {"text/x-csrc", false, "text/plain", true},  // a MIME type given directly
      {"image/svg+xml", false, "public.image", true},
      {"image/svg+xml", false, "public.xml", true},
      {"image/png", false, "public.image", true},
      {"image/png", false, "public.plain-text", false},
      {"application/pdf", false, "public.data", true},
      {"application/pdf", false, "public.text", false},
      {"inode/directory", false, "public.data", false},
      {"inode/directory", false, "public.folder", true},
      {"inode/directory", true, "public.folder", false},
      {"inode/directory", true, "com.apple.package", true},
      {"inode/directory", false, "public.item", true},
      {"audio/mpeg", false, "public.audiovisual-content", true},
      {"video/mp4", false, "public.movie", true},
      {"text/plain", false, "com.example.unknown", false},
  };
  // Comparing prefixes would not satisfy the table: application/x-shellscript must count as plain
  // text, and image/svg+xml must conform to both public.image and public.xml.
  for (const Case& c : cases)
    EXPECT_EQ(ContentTypeConformsTo(c.type, c.package, c.identifier), c.want)
        << c.type << " to " << c.identifier;
}

TEST(ContentTypes, HelpNamesTheMappedIdentifiers) {
  std::string list = WellKnownTypeIdentifiers();
  for (const char* id : {"public.item", "public.plain-text", "public.image", "com.adobe.pdf",
                         "public.comma-separated-values-text"})
    EXPECT_NE(list.find(id), std::string::npos) << id;
}

}  // namespace
}  // namespace tovrin
