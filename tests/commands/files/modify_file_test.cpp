/*
 * Runs TVRModifyFile through the test harness on items in temporary directories, then looks at the
 * disk itself instead of relying on the reply alone. The tests write their files, send calls
 * through the fixture's Modify, and check both the error reported and what did or did not change.
 * Together they pin the order of work: arguments are checked before anything is touched, the
 * rename comes before label and lock, and a failed rename ends the call. Checks that need user
 * extended attributes probe for them first, because not all filesystems store them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "scripting/pack.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone. A failure of
// another kind, such as an unreadable parent folder, also gives false.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A missing attribute and an empty one both read as "", which the tests take as "not set". A value
// longer than the 16-byte buffer makes lgetxattr fail and reads as "" too, so this suits only
// short flags and numbers.
std::string Attr(const std::string& p, const char* name) {
  char buf[16];
  ssize_t n = ::lgetxattr(p.c_str(), name, buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, size_t(n));
}

// Tries a real write, since support depends on the filesystem that holds the path. The probe
// attribute is removed again so that it does not stay on the file under test.
bool UserXattrsWork(const std::string& path) {
  if (::lsetxattr(path.c_str(), "user.tovrin.probe", "1", 1, 0) != 0) return false;
  ::lremovexattr(path.c_str(), "user.tovrin.probe");
  return true;
}

// GoogleTest builds a new fixture object for each test, so the harness and the directory are fresh
// and names used in one test cannot collide with those in another.
class ModifyFileTest : public ::testing::Test {
 protected:
  Reply Modify(const std::string& path, Args args) { return h.Run("TVRModifyFile", FileArg(path), args); }
  Harness h;
  TempDir dir;
};

// The extension is the part after the last dot: "a.tar.gz" splits into "a.tar" and "gz", so the
// suffix "-1" gives "a.tar-1.gz". A name without a dot gains one with its new extension, and an
// empty extension takes the dot away too. A slash cannot be part of a POSIX file name, so it is
// stored as a colon.
TEST_F(ModifyFileTest, Renames) {
  struct Case {
    const char* name;
    const char* start;
    std::pair<std::string, Descriptor> arg;
    const char* result;
  } cases[] = {
      {"whole name", "report.txt", {"settingName", Text("other.csv")}, "other.csv"},
      {"slash stored as colon", "report.txt", {"settingName", Text("a/b.txt")}, "a:b.txt"},
      {"extension", "report.txt", {"settingExtension", Text("md")}, "report.md"},
      {"extension added", "README", {"settingExtension", Text("md")}, "README.md"},
      {"extension removed", "report.txt", {"settingExtension", Text("")}, "report"},
      {"stub", "report.txt", {"settingNameStub", Text("summary")}, "summary.txt"},
      {"stub without extension", "README", {"settingNameStub", Text("LICENSE")}, "LICENSE"},
      {"suffix", "report.txt", {"settingNameSuffix", Text("-old")}, "report-old.txt"},
      {"suffix on two dots", "a.tar.gz", {"settingNameSuffix", Text("-1")}, "a.tar-1.gz"},
      {"suffix with slash", "report.txt", {"settingNameSuffix", Text("/x")}, "report:x.txt"},
  };
  // A directory per row keeps the result of one rename from standing in the way of a later one;
  // most rows start from the same "report.txt".
  for (auto& c : cases) {
    TempDir d;
    std::string start = d.Write(c.start, "contents");
    Reply r = Modify(start, {c.arg});
    EXPECT_FALSE(r.is_error()) << c.name << ": " << Describe(r);
    EXPECT_FALSE(r.result.has_value()) << c.name << ": a successful call answers no value";
    EXPECT_TRUE(Exists(d / c.result)) << c.name;
    // A row whose name does not change would still have its start path, so the old name must be
    // gone only when the two differ.
    if (std::string(c.start) != c.result) {
      EXPECT_FALSE(Exists(start)) << c.name;
    }
    // The contents show that the file was moved, not created anew under the new name.
    EXPECT_EQ(ReadFile(d / c.result), "contents") << c.name;
  }
  // A folder takes the same suffix argument. "Data" has no extension, so the suffix goes at the
  // end, and finding x under "Data-old" shows that the contents moved along.
  std::string folder = dir.Write("Data/x", "x");
  EXPECT_FALSE(Modify(dir / "Data", {{"settingNameSuffix", Text("-old")}}).is_error());
  EXPECT_TRUE(Exists(dir / "Data-old/x"));
}

// The two extra files occupy the names that the calls below would produce. The error number tells
// which argument asked for the rename: 1245 for the whole name, 1247 for the extension, 1248 for
// the stub.
TEST_F(ModifyFileTest, NameTakenFailsAndLaterStepsAreNotTried) {
  std::string f = dir.Write("report.txt", "mine");
  std::string other = dir.Write("taken.txt", "theirs");
  dir.Write("report.md", "also theirs");
  bool xattrs = UserXattrsWork(f);
  // The label and the lock are valid requests on their own. They are sent along to show that
  // neither is applied once the rename has failed.
  Reply r = Modify(f, {{"settingName", Text("taken.txt")}, {"settingLabelIndex", Int(3)},
                       {"settingLockedStatus", Bool(true)}});
  EXPECT_TOVRIN_ERROR(r, 1245, "File exists");
  // A plain POSIX rename silently replaces an existing target, so both files are read back to show
  // that neither was lost.
  EXPECT_EQ(ReadFile(other), "theirs");
  EXPECT_EQ(ReadFile(f), "mine");
  // Without attribute support Attr gives "" whatever the command did, and the check would prove
  // nothing.
  if (xattrs) {
    EXPECT_EQ(Attr(f, "user.tovrin.label"), "");
  }
  EXPECT_FALSE(IsLocked(f));
  EXPECT_TOVRIN_ERROR(Modify(f, {{"settingExtension", Text("md")}}), 1247, "File exists");
  // The stub replaces "report" and keeps "txt", which leads to the occupied "taken.txt" again.
  EXPECT_TOVRIN_ERROR(Modify(f, {{"settingNameStub", Text("taken")}}), 1248, "File exists");
  // An empty suffix renames to the same name, which is no change at all.
  Reply same = Modify(f, {{"settingNameSuffix", Text("")}});
  ASSERT_FALSE(same.is_error()) << Describe(same);
  EXPECT_FALSE(same.result.has_value()) << Describe(same);
  EXPECT_EQ(ReadFile(f), "mine") << "the file stays where it was, as it was";
  EXPECT_EQ(ReadFile(other), "theirs");
}

// The label is stored as decimal text, so index 6 reads back as "6". Index 0 means no label and
// reads back as "", not as "0".
TEST_F(ModifyFileTest, LabelsAndStationery) {
  std::string f = dir.Write("a.txt", "x");
  if (!UserXattrsWork(f)) GTEST_SKIP() << "user extended attributes are not supported on " << dir.path();
  EXPECT_FALSE(Modify(f, {{"settingLabelIndex", Int(6)}}).is_error());
  EXPECT_EQ(Attr(f, "user.tovrin.label"), "6");
  EXPECT_FALSE(Modify(f, {{"settingLabelIndex", Int(0)}}).is_error());
  EXPECT_EQ(Attr(f, "user.tovrin.label"), "");

  // An attribute the command does not own, set here to show that later calls leave it alone. The
  // length 4 leaves out the terminating null.
  ASSERT_EQ(::lsetxattr(f.c_str(), "user.other", "keep", 4, 0), 0);
  EXPECT_FALSE(Modify(f, {{"settingLabelIndex", Int(2)}, {"settingStationeryFlag", Bool(true)}}).is_error());
  EXPECT_EQ(Attr(f, "user.tovrin.stationery"), "1");
  // Only the stationery flag is named in this call, so the label 2 set just before must survive
  // it.
  EXPECT_FALSE(Modify(f, {{"settingStationeryFlag", Bool(false)}}).is_error());
  EXPECT_EQ(Attr(f, "user.tovrin.stationery"), "");
  // Other flags stay as they were.
  EXPECT_EQ(Attr(f, "user.tovrin.label"), "2");
  EXPECT_EQ(Attr(f, "user.other"), "keep");

  std::string folder = dir / "Folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_TOVRIN_ERROR(Modify(folder, {{"settingStationeryFlag", Bool(true)}}), 1250,
                      "Only regular files can have their stationery bit set.");
  // The label of a symbolic link itself cannot be stored: the platform's words.
  ASSERT_EQ(::symlink(f.c_str(), (dir / "link").c_str()), 0);
  // The link points to a regular file that accepts labels, so a command that followed the link
  // would succeed. The message comes from the system and may vary, hence only the number and a
  // non-empty text are checked.
  Reply r = Modify(dir / "link", {{"settingLabelIndex", Int(1)}});
  EXPECT_EQ(r.error_number, 1249) << Describe(r);
  EXPECT_FALSE(ErrorText(r).empty());
}

TEST_F(ModifyFileTest, LockingAndRenamingALockedItem) {
  std::string f = dir.Write("locked.txt", "x");
  ASSERT_FALSE(Modify(f, {{"settingLockedStatus", Bool(true)}}).is_error());
  EXPECT_TRUE(IsLocked(f));
  // Rename and unlock in one call: the rename comes first and fails.
  EXPECT_TOVRIN_ERROR(Modify(f, {{"settingName", Text("new.txt")}, {"settingLockedStatus", Bool(false)}}), 1245,
                      "Operation not permitted");
  EXPECT_TRUE(Exists(f));
  EXPECT_FALSE(Exists(dir / "new.txt"));
  // The unlock was asked for in the same call but comes after the rename, so the failed rename
  // leaves the lock in place.
  EXPECT_TRUE(IsLocked(f));
  // Unlocking in a call of its own is what lets the same rename succeed afterwards.
  EXPECT_FALSE(Modify(f, {{"settingLockedStatus", Bool(false)}}).is_error());
  EXPECT_FALSE(IsLocked(f));
  EXPECT_FALSE(Modify(f, {{"settingName", Text("new.txt")}}).is_error());
  EXPECT_TRUE(Exists(dir / "new.txt"));

  // Locking and setting stationery in one call sets both.
  std::string g = dir.Write("g.txt", "x");
  // The lock is listed first in the arguments, yet the stationery attribute must be stored as
  // well.
  if (UserXattrsWork(g)) {
    Reply r = Modify(g, {{"settingLockedStatus", Bool(true)}, {"settingStationeryFlag", Bool(true)}});
    EXPECT_FALSE(r.is_error()) << Describe(r);
    EXPECT_TRUE(IsLocked(g));
    EXPECT_EQ(Attr(g, "user.tovrin.stationery"), "1");
    // Takes the lock off directly, not through the command, so that no locked file is left when
    // the test ends.
    ASSERT_EQ(SetLocked(g, false), 0);
  }
}

// The rows are refused with the number of the check that caught them. The "label 8" row also asks
// for a valid rename to "b"; if the rename ran before the label check, a.txt would be gone.
TEST_F(ModifyFileTest, ChecksBeforeAnyChange) {
  std::string f = dir.Write("a.txt", "x");
  struct Case {
    const char* name;
    std::string path;
    Args args;
    int number;
    const char* message;
  } cases[] = {
      {"missing item", dir / "gone", {{"settingName", Text("b")}}, 1241, "File not found."},
      {"two name changes", f, {{"settingName", Text("b")}, {"settingNameSuffix", Text("c")}}, 1242,
       "You have specified conflicting parameters."},
      {"extension and stub", f, {{"settingExtension", Text("b")}, {"settingNameStub", Text("c")}}, 1242,
       "You have specified conflicting parameters."},
      {"nothing asked", f, {}, 1243, "You haven't specified any useful parameter."},
      {"label 8", f, {{"settingLabelIndex", Int(8)}, {"settingName", Text("b")}}, 1244,
       "Invalid label index. Must be between 0 and 7."},
      {"label -1", f, {{"settingLabelIndex", Int(-1)}}, 1244, "Invalid label index. Must be between 0 and 7."},
      {"dot in extension", f, {{"settingExtension", Text("tar.gz")}}, 1246,
       "Extensions cannot contain a '.' character."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(Modify(c.path, c.args), c.number, c.message);
    EXPECT_TRUE(Exists(f));
  }
  // A direct parameter that is not a file at all gets the same answer as a path that does not
  // exist.
  EXPECT_TOVRIN_ERROR(h.Run("TVRModifyFile", Int(1), {{"settingName", Text("b")}}), 1241, "File not found.");
  // Names a folder cannot hold.
  for (const char* bad : {"", ".", ".."}) {
    // These names get the number of a failed whole-name rename, 1245, not one of the argument
    // checks above. The wording is left open, and the file must keep its name.
    Reply r = Modify(f, {{"settingName", Text(bad)}});
    EXPECT_EQ(r.error_number, 1245) << bad << ": " << Describe(r);
    EXPECT_TRUE(Exists(f)) << bad;
  }
}

}  // namespace
}  // namespace tovrin::testing
