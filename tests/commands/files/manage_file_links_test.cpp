// Hard links, symbolic links and alias files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/files/manage_file_test_support.h"
#include "platform/alias_file.h"
#include "platform/file_lock.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;

// One row of data per kind of link, so the same test body can run for both. The numbers are the
// errors a kind reports for the same situation.
struct Family {
  const char* name;
  const char* key;
  bool symbolic;
  int not_a_folder, temp_failed, exchange_failed, refused, nothing_there, gave_up, candidate_failed;
};
// Initialised by position: the seven numbers must stay in the order in which the fields are
// declared.
const Family kFamilies[] = {
    {"hard", "creatingLinkIn", false, 1351, 1352, 1353, 1354, 1355, 1356, 1357},
    {"symbolic", "creatingSymlinkIn", true, 1361, 1362, 13653, 1364, 1365, 1366, 1367},
};

// The link at `at` is one for `item`: the same inode, or a symbolic link reading item.
bool LinksTo(const Family& f, const std::string& at, const std::string& item) {
  // Compares the stored text exactly, so a relative link to the same item would not count.
  if (f.symbolic) return fs::is_symlink(at) && fs::read_symlink(at).string() == item;
  // A symbolic link is ruled out first. The test against 0 keeps two zero results from counting as
  // the same inode.
  return !fs::is_symlink(at) && InodeOf(at) == InodeOf(item) && InodeOf(item) != 0;
}

TEST(ManageFileLinks, MainPathAndFolderRule) {
  for (const auto& f : kFamilies) {
    Harness h;
    TempDir dir;
    std::string a = dir.Write("x/a.txt", "A");
    std::string b = dir.Write("x/b.txt", "B");
    std::string z = dir / "z";
    ::mkdir(z.c_str(), 0755);
    Reply r = Manage(h, Files({a, b}), {{f.key, FileArg(z)}, {"returnPosix", Bool(true)}});
    EXPECT_EQ(PathsOf(r), (std::vector<std::string>{z + "/a.txt", z + "/b.txt"})) << f.name;
    EXPECT_TRUE(LinksTo(f, z + "/a.txt", a)) << f.name;
    EXPECT_TRUE(LinksTo(f, z + "/b.txt", b)) << f.name;
    // A plain file and a path where nothing exists are refused alike; the folder is not created on
    // demand.
    EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{f.key, FileArg(b)}}), f.not_a_folder,
                        "The link destination must be a directory.");
    EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{f.key, FileArg(dir / "none")}}), f.not_a_folder,
                        "The link destination must be a directory.");
  }
}

TEST(ManageFileLinks, HardLinkOfAFolderIsAFolderOfLinks) {
  Harness h;
  TempDir dir;
  dir.Write("F/one.txt", "1");
  dir.Write("F/sub/two.txt", "2");
  std::string z = dir / "z";
  ::mkdir(z.c_str(), 0755);
  Reply r = Manage(h, FileArg(dir / "F"), {{"creatingLinkIn", FileArg(z)}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{z + "/F"});
  // A folder can't be hard-linked, so the command makes new folders and links the files within
  // them: sub is a real folder, two.txt shares its inode with the original, and the top folder has
  // an inode of its own.
  EXPECT_TRUE(fs::is_directory(z + "/F/sub"));
  EXPECT_EQ(InodeOf(z + "/F/sub/two.txt"), InodeOf(dir / "F/sub/two.txt"));
  EXPECT_NE(InodeOf(z + "/F"), InodeOf(dir / "F"));
}

TEST(ManageFileLinks, EachChoiceOnACollision) {
  struct Case {
    const char* name;
    FourCC choice;
    const char* made;  // nothing: an error (refuse) or a skip (empty answer)
  } cases[] = {
      {"no", kNo, nullptr},
      {"make unique", kUnique, "a-2.txt"},
      {"yes", kYes, "a.txt"},
      {"other code", kOtherCode, nullptr},
  };
  for (const auto& f : kFamilies) {
    for (const auto& c : cases) {
      Harness h;
      TempDir dir;
      std::string a = dir.Write("x/a.txt", "A");
      // The second item has no collision, so it shows whether the command goes on after the first
      // one: it stops on a refusal and continues after a skip.
      std::string other = dir.Write("x/other", "O");
      std::string taken = dir.Write("z/a.txt", "taken");
      // "a.txt"'s candidates are a-1.txt …; take -1 to see the next one used.
      dir.Write("z/a-1.txt", "taken too");
      Reply r = Manage(h, Files({a, other}), {{f.key, FileArg(dir / "z")}, {"overwritingChoice", Enum(c.choice)}});
      std::string label = std::string(f.name) + " / " + c.name;
      if (c.choice == kNo) {
        EXPECT_TOVRIN_ERROR(r, f.refused, "File exists");
        EXPECT_FALSE(Exists(dir / "z/other")) << label << ": later items untouched";
      } else if (!c.made) {
        EXPECT_TRUE(PathsOf(r).empty()) << label;
        EXPECT_TRUE(LinksTo(f, dir / "z/other", other)) << label << ": the others are made";
      } else {
        // With "a.txt" and "a-1.txt" taken, the number goes before the extension and the next free
        // name is "a-2.txt".
        std::string want = c.choice == kUnique ? dir / "z/a-2.txt" : dir / "z/a.txt";
        EXPECT_EQ(PathsOf(r), (std::vector<std::string>{want, dir / "z/other"})) << label;
        EXPECT_TRUE(LinksTo(f, want, a)) << label;
      }
      // Replacing is the only choice that may change the item already there.
      if (c.choice != kYes) EXPECT_EQ(ReadFile(taken), "taken") << label;
      // Replacing goes through a temporary name in the same folder; none may remain, whatever the
      // outcome.
      int temps = 0;
      for (const auto& e : fs::directory_iterator(dir / "z"))
        temps += e.path().string().find("tovrintemp") != std::string::npos;
      EXPECT_EQ(temps, 0) << label;
    }
  }
}

TEST(ManageFileLinks, UniqueGiveUpAndOtherFailures) {
  for (const auto& f : kFamilies) {
    Harness h;
    TempDir dir;
    std::string a = dir.Write("x/a", "A");
    dir.Write("z/a", "0");
    // Fills the plain name and all 99 numbered ones, leaving no candidate to try.
    for (int n = 1; n <= 99; ++n) dir.Write("z/a-" + std::to_string(n), "n");
    EXPECT_TOVRIN_ERROR(
        Manage(h, FileArg(a), {{f.key, FileArg(dir / "z")}, {"overwritingChoice", Enum(kUnique)}}), f.gave_up,
        "Unable to make link; gave up after 99 attempts to build unique name.");
    // Replacing a locked item is refused.
    for (LockKind kind : kLockKinds) {
      // The names are still all taken here, so the link collides with the locked "a" and the
      // overwriting choice leads to the replacement that the lock must stop.
      ASSERT_TRUE(LockAs(dir / "z/a", kind)) << LockName(kind);
      EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{f.key, FileArg(dir / "z")}, {"overwritingChoice", Enum(kYes)}}),
                          f.temp_failed, "Operation not permitted");
      ASSERT_TRUE(Unlock(dir / "z/a"));
      EXPECT_EQ(ReadFile(dir / "z/a"), "0") << LockName(kind);
    }
  }
  // A hard link of a missing item fails with nothing at the link name.
  Harness h;
  TempDir dir;
  ::mkdir((dir / "z").c_str(), 0755);
  // Only the hard kind is tried, since a symbolic link may name a target that doesn't exist.
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(dir / "missing"), {{"creatingLinkIn", FileArg(dir / "z")},
                                                           {"overwritingChoice", Enum(kUnique)}}),
                      1355, "No such file or directory");
}

TEST(ManageFileLinks, ALinkNeverReplacesItsOwnItem) {
  for (const auto& f : kFamilies) {
    Harness h;
    TempDir dir;
    std::string item = dir.Write("z/F/inside.txt", "precious");
    // The link would be made in the folder that already holds the item, under the same name, so
    // the thing to replace is the item itself. Going ahead would destroy "precious" and, for the
    // symbolic kind, leave a link that points to itself.
    EXPECT_TOVRIN_ERROR(
        Manage(h, FileArg(dir / "z/F"), {{f.key, FileArg(dir / "z")}, {"overwritingChoice", Enum(kYes)}}),
        f.temp_failed, "A link can't replace the item it links to.");
    EXPECT_EQ(ReadFile(item), "precious") << f.name;
    EXPECT_FALSE(fs::is_symlink(dir / "z/F")) << f.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "z"), {}), 1) << f.name << ": temporary left";
  }
}

TEST(ManageFileLinks, HardLinksAcrossFileSystemsAreRefused) {
  TmpfsMount m;
  SKIP_WITHOUT_TMPFS(m);
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a", "A");
  // An inode belongs to one file system, so the kernel refuses the link. The command reports that
  // and does not fall back to copying.
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"creatingLinkIn", FileArg(m.path())}}), 1354,
                      "Invalid cross-device link");
  EXPECT_FALSE(Exists(m / "a"));
}

TEST(ManageFileAlias, NumberedNamesAndNoReplacing) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("x/a.txt", "A");
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    // Asks for overwriting on purpose: aliases ignore that choice and take the next free name.
    Reply r = Manage(h, FileArg(a), {{"creatingAlias", Bool(true)}, {"overwritingChoice", Enum(kYes)}});
    for (const auto& p : PathsOf(r)) made.push_back(p);
  }
  // The first alias has no number and the second is numbered 2, so there is no "alias 1".
  EXPECT_EQ(made, (std::vector<std::string>{a + " alias", a + " alias 2", a + " alias 3"}));
  // An alias that can't be read becomes an empty string and fails the comparison with its path in
  // the message.
  for (const auto& p : made) EXPECT_EQ(ReadAliasFile(p).value_or(""), a) << p;
  EXPECT_EQ(ReadFile(a), "A");

  // The slim variant has no icon.
  Reply slim = Manage(h, FileArg(a), {{"creatingSlimAlias", Bool(true)}});
  // ASSERT, because the next line takes the first path.
  ASSERT_EQ(PathsOf(slim).size(), 1u);
  EXPECT_EQ(PathsOf(slim)[0], a + " alias 4");
  EXPECT_EQ(ReadFile(a + " alias 4").find("Icon="), std::string::npos);
  EXPECT_NE(ReadFile(a + " alias").find("Icon="), std::string::npos);
}

TEST(ManageFileAlias, Failures) {
  Harness h;
  TempDir dir;
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(dir / "missing"), {{"creatingAlias", Bool(true)}}), 1194,
                      "No such file or directory");
  std::string a = dir.Write("a", "A");
  dir.Write("a alias", "");
  // Numbers 2 to 99 make 98 candidates, the count given in the message; the plain " alias" name is
  // not included in it.
  for (int n = 2; n <= 99; ++n) dir.Write("a alias " + std::to_string(n), "");
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"creatingAlias", Bool(true)}}), 1195,
                      "Unable to move file; gave up after 98 attempts to build unique name.");
  EXPECT_EQ(ReadFile(dir / "a alias"), "") << "existing files are never replaced";
}

}  // namespace
}  // namespace tovrin::testing
