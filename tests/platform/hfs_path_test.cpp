/*
 * Checks the list of mounted volumes and the conversion between POSIX paths and colon paths, which
 * begin with a volume's name. The tests run against the machine's real mounts, so expected colon
 * paths are built from the volume names found at run time. The conversions depend on the volume
 * lookups, which the first tests cover.
 */
#include "platform/hfs_path.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/volumes.h"

namespace tovrin {
namespace {

// Relies on the list not being empty and on the root coming first, which the next test checks.
std::string RootName() { return MountedVolumes().front().name; }

TEST(Volumes, RootComesFirstAndIsNamedByLabelOrRoot) {
  std::vector<Volume> vols = MountedVolumes();
  ASSERT_FALSE(vols.empty());
  const Volume& root = vols.front();
  EXPECT_TRUE(root.is_root);
  EXPECT_EQ(root.mount_path, "/");
  EXPECT_EQ(root.name, root.label.empty() ? "Root" : root.label);
  for (size_t i = 1; i < vols.size(); ++i) {
    EXPECT_FALSE(vols[i].is_root) << vols[i].mount_path;
    EXPECT_NE(vols[i].mount_path, "/");
    EXPECT_FALSE(vols[i].name.empty()) << vols[i].mount_path;
    // System mounts are not volumes.
    EXPECT_NE(vols[i].mount_path.rfind("/proc", 0), 0u) << vols[i].mount_path;
    EXPECT_NE(vols[i].mount_path.rfind("/sys", 0), 0u) << vols[i].mount_path;
  }
}

TEST(Volumes, PathsBelongToTheDeepestVolume) {
  EXPECT_TRUE(VolumeForPath("/").is_root);
  EXPECT_TRUE(VolumeForPath("/etc/passwd").is_root);
  for (const Volume& v : MountedVolumes()) {
    if (v.is_root) continue;
    // Every absolute path also lies below "/", so the root would match as well; the longer mount
    // point has to win.
    EXPECT_EQ(VolumeForPath(v.mount_path).mount_path, v.mount_path);
    EXPECT_EQ(VolumeForPath(v.mount_path + "/x/y").mount_path, v.mount_path);
    // A sibling whose name merely starts with the mount point's is not inside it.
    EXPECT_NE(VolumeForPath(v.mount_path + "x").mount_path, v.mount_path);
  }
}

TEST(Volumes, NamesMatchExactlyThenIgnoringCase) {
  std::string root = RootName();
  ASSERT_TRUE(VolumeNamed(root));
  EXPECT_TRUE(VolumeNamed(root)->is_root);
  std::string upper = root;
  // Changes ASCII letters only and ignores the locale, so other characters in a label stay as they
  // are.
  for (char& c : upper) c = char(g_ascii_toupper(c));
  ASSERT_TRUE(VolumeNamed(upper));
  EXPECT_TRUE(VolumeNamed(upper)->is_root);
  EXPECT_FALSE(VolumeNamed("no such volume 8e2f"));
}

TEST(Volumes, SpaceIsReadFromTheFilesystem) {
  auto s = VolumeSpaceAt("/");
  ASSERT_TRUE(s);
  EXPECT_GT(s->capacity, 0u);
  EXPECT_LE(s->free, s->capacity);
  EXPECT_FALSE(VolumeSpaceAt("/no/such/place/8e2f"));
}

TEST(Volumes, NormalizeAbsolutePath) {
  // ".." at the root stays at the root, so "/a/b/../../.." ends at "/". A name such as "..b" is
  // ordinary, and a colon passes through unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},          {"/a/b", "/a/b"},    {"/a/b/", "/a/b"},  {"//a///b", "/a/b"},
      {"/a/./b", "/a/b"},  {"/a/../b", "/b"},   {"/../..", "/"},    {"/a/b/../../..", "/"},
      {"/a/..b", "/a/..b"}, {"/a:b/c", "/a:b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeAbsolutePath(c.in), c.out) << c.in;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // A relative path is taken from the current folder.
  EXPECT_EQ(NormalizeAbsolutePath("x"), NormalizeAbsolutePath(std::string(cwd) + "/x"));
}

TEST(HfsPath, ColonToPosix) {
  std::string r = RootName();
  struct Case {
    std::string in;
    // Holds nothing where no volume can be found: a leading colon, an empty text or an unknown
    // volume name.
    std::optional<std::string> out;
  } cases[] = {
      {r + ":home:me:a.txt", "/home/me/a.txt"},
      {r, "/"},
      {r + ":", "/"},
      {r + ":tmp:", "/tmp/"},
      {r + ":tmp:a/b.txt", "/tmp/a:b.txt"},  // "/" in a name is ":" on disk
      {r + ":a::b", "/b"},                   // "::" climbs one folder
      {r + ":::::x", "/x"},                  // never above the volume's root
      {":relative:path", std::nullopt},
      {"", std::nullopt},
      {"NoSuchVolume8e2f:x", std::nullopt},
  };
  // After the volume's own colon, each empty part climbs one folder. In ":a::b" the part "a" is
  // entered and left again, giving "/b"; in ":::::x" four climbs stay at the root, giving "/x".
  for (const auto& c : cases) EXPECT_EQ(PosixPathFromHfsPath(c.in), c.out) << c.in;
}

TEST(HfsPath, PosixToColon) {
  std::string r = RootName();
  struct Case {
    const char* in;
    // Adds the closing colon that marks a folder; the root has that colon with either value.
    bool folder;
    std::string out;
  } cases[] = {
      {"/home/me/a.txt", false, r + ":home:me:a.txt"},
      {"/home/me", true, r + ":home:me:"},
      {"/", true, r + ":"},
      {"/", false, r + ":"},
      {"/tmp/a:b.txt", false, r + ":tmp:a/b.txt"},
      {"/tmp//x/./y/../z", false, r + ":tmp:x:z"},
  };
  // Doubled slashes, "." and ".." are resolved on the way, so "/tmp//x/./y/../z" comes out as
  // ":tmp:x:z" after the volume name.
  for (const auto& c : cases) EXPECT_EQ(HfsPathFromPosixPath(c.in, c.folder), c.out) << c.in;
}

TEST(HfsPath, EveryVolumeRoundTrips) {
  for (const Volume& v : MountedVolumes()) {
    // The root's mount path already ends in a slash, so appending "/sub" to it would double the
    // slash and the text could not match on the way back.
    std::string posix = v.mount_path == "/" ? "/sub/f:x" : v.mount_path + "/sub/f:x";
    std::string hfs = HfsPathFromPosixPath(posix, false);
    EXPECT_EQ(hfs, v.name + ":sub:f/x") << v.mount_path;
    // Volume names may repeat; the first of a name wins, so only check unique ones.
    if (VolumeNamed(v.name)->mount_path == v.mount_path) {
      EXPECT_EQ(PosixPathFromHfsPath(hfs), posix) << v.mount_path;
    }
  }
}

}  // namespace
}  // namespace tovrin
