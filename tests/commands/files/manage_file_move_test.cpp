// Move and rename through the real frame, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/files/manage_file_test_support.h"
#include "platform/file_lock.h"

namespace tovrin::testing {
namespace {

// Runs the renaming and moving arguments of the TVRManageFile command on real files and checks
// both the reply and what is left on disk. Each test writes its items into a TempDir, sends the
// command through Manage, and then compares PathsOf(reply) or the error number and text with the
// files' contents, inode numbers and existence. Looking at source and destination after each
// command is what tells a move from a copy, and a refusal from a half-done job. The last two tests
// also need a tmpfs, since only a second file system makes the command copy instead of rename.
TEST(ManageFileMove, RenameMoveIntoAndMoveAs) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "A");
  // Taken before the rename, because a copy followed by a delete would give the same path and
  // contents but another inode.
  ino_t ino = InodeOf(a);
  Reply r = Manage(h, FileArg(a), {{"renamingAs", Text("b.txt")}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "b.txt"});
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(InodeOf(dir / "b.txt"), ino) << "a rename keeps the item";

  std::string into = dir / "Into";
  ::mkdir(into.c_str(), 0755);
  std::string c = dir.Write("c.txt", "C");
  r = Manage(h, Files({dir / "b.txt", c}), {{"movingInto", FileArg(into)}, {"returnPosix", Bool(true)}});
  EXPECT_EQ(PathsOf(r), (std::vector<std::string>{into + "/b.txt", into + "/c.txt"}));
  // PathsOf turns texts and file references into the same strings, so only this line shows that
  // returnPosix changed the kind of item in the answer.
  EXPECT_TRUE(ResultOf(r).list()[0].is_text());
  EXPECT_EQ(ReadFile(into + "/c.txt"), "C");

  // movingAs gives the whole destination path, so folder and name change in one command:
  // Into/c.txt becomes c2.txt one level up.
  r = Manage(h, FileArg(into + "/c.txt"), {{"movingAs", FileArg(dir / "c2.txt")}});
  EXPECT_FALSE(r.is_error()) << Describe(r);
  EXPECT_EQ(ReadFile(dir / "c2.txt"), "C");
}

TEST(ManageFileMove, BadNamesAndMissingItems) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "A");
  // A new name has to be one real path component: not empty, not one of the two special folder
  // entries, and without a slash. The same a.txt serves all rounds, so each refusal must leave it
  // in place for the next.
  for (const char* name : {"", ".", "..", "../escape.txt", "sub/b.txt"}) {
    Reply r = Manage(h, FileArg(a), {{"renamingAs", Text(name)}});
    EXPECT_EQ(r.error_number, 1201) << "'" << name << "': " << Describe(r);
    EXPECT_TRUE(Exists(a)) << name;
  }
  // This is where "../escape.txt" would land if the name were simply joined to the item's folder.
  EXPECT_FALSE(Exists(dir.path() + "/../escape.txt"));
  // Both the item and the target folder are missing, and either gives the same system text, so
  // this pins the error but not which of the two is noticed first.
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(dir / "missing"), {{"movingInto", FileArg(dir / "nowhere")}}),
                      1201, "No such file or directory");
}

// Every case gets the same fresh layout: a.txt collides in Into, a-1.txt is taken there too, and
// other.txt has a free way. As other.txt comes second in the request, its fate shows whether the
// command went on after the collision.
TEST(ManageFileMove, EachChoiceOnACollision) {
  Harness h;
  struct Case {
    const char* name;
    FourCC choice;
    // False leaves overwritingChoice out of the request altogether, which is a different input
    // from sending kNo, though both must end in 1291.
    bool give_choice;
    int error;              // 0: success
    const char* arrives_as;  // under Into, or nothing
    // For a skipped collision the whole list is expected empty, even though other.txt does move
    // and is checked below.
    bool empty_answer;
  } cases[] = {
      {"absent means refuse", 0, false, 1291, nullptr, false},
      {"no", kNo, true, 1291, nullptr, false},
      {"make unique skips a taken -1", kUnique, true, 0, "a-2.txt", false},
      {"yes replaces", kYes, true, 0, "a.txt", false},
      {"other code skips", kOtherCode, true, 0, nullptr, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string a = dir.Write("a.txt", "new");
    std::string other = dir.Write("other.txt", "other");
    std::string into = dir / "Into";
    dir.Write("Into/a.txt", "old");
    dir.Write("Into/a-1.txt", "taken");
    ino_t old_ino = InodeOf(into + "/a.txt");
    Args args{{"movingInto", FileArg(into)}};
    if (c.give_choice) args.push_back({"overwritingChoice", Enum(c.choice)});
    Reply r = Manage(h, Files({a, other}), args);
    if (c.error) {
      EXPECT_TOVRIN_ERROR(r, c.error, "File exists");
      EXPECT_EQ(ReadFile(a), "new") << c.name << ": the file stays where it was";
      EXPECT_EQ(ReadFile(into + "/a.txt"), "old") << c.name;
      EXPECT_TRUE(Exists(other)) << c.name << ": items after the error are untouched";
      continue;
    }
    ASSERT_FALSE(r.is_error()) << c.name << ": " << Describe(r);
    EXPECT_EQ(ReadFile(into + "/other.txt"), "other") << c.name;
    if (c.empty_answer) {
      EXPECT_TRUE(PathsOf(r).empty()) << c.name;
      EXPECT_EQ(ReadFile(a), "new") << c.name << ": the skipped item is untouched";
      EXPECT_EQ(ReadFile(into + "/a.txt"), "old") << c.name;
      continue;
    }
    // The answer follows the order of the request and holds the final names: with kUnique, a-1.txt
    // is taken, so a.txt is reported as a-2.txt.
    EXPECT_EQ(PathsOf(r), (std::vector<std::string>{into + "/" + c.arrives_as, into + "/other.txt"}))
        << c.name;
    EXPECT_EQ(ReadFile(into + "/" + c.arrives_as), "new") << c.name;
    EXPECT_FALSE(Exists(a)) << c.name << ": moved, not copied";
    EXPECT_EQ(ReadFile(into + "/a-1.txt"), "taken") << c.name;
    if (c.choice == kYes) {
      // The moved file and the one it replaces existed side by side, so their inodes differ. An
      // equal number here would mean that the new contents were written into the old file.
      EXPECT_NE(InodeOf(into + "/a.txt"), old_ino) << "the former contents are gone";
      int leftovers = 0;
      for (const auto& e : std::filesystem::directory_iterator(into))
        leftovers += e.path().string().find("tovrintemp") != std::string::npos;
      EXPECT_EQ(leftovers, 0) << "temporary item left behind";
    } else {
      EXPECT_EQ(ReadFile(into + "/a.txt"), "old") << c.name;
    }
  }
}

// rename(2) refuses to put a file over a folder, and this folder is not even empty, so replacing
// takes more than a plain rename: the old tree has to be out of the way first.
TEST(ManageFileMove, ReplacingAFolderWithAFile) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("Stuff", "file now");
  dir.Write("Into/Stuff/deep/x.txt", "old tree");
  Reply r = Manage(h, FileArg(a), {{"movingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kYes)}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "Into/Stuff"});
  EXPECT_EQ(ReadFile(dir / "Into/Stuff"), "file now");
}

// Names -1 to -98 are taken, so the first command gets the last candidate, -99. That fills the
// range, and the second command finds all 99 taken and must fail without trying -100.
TEST(ManageFileMove, UniqueNamesGiveUpAfter99) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "A");
  dir.Write("Into/a.txt", "0");
  for (int n = 1; n <= 98; ++n) dir.Write("Into/a-" + std::to_string(n) + ".txt", "n");
  Reply r = Manage(h, FileArg(a), {{"movingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kUnique)}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "Into/a-99.txt"}) << "99 is still tried";
  // The first command moved a.txt away, so its path is free again and b names the same path that a
  // did.
  std::string b = dir.Write("a.txt", "B");
  EXPECT_TOVRIN_ERROR(
      Manage(h, FileArg(b), {{"movingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kUnique)}}),
      1205, "Unable to move file; gave up after 99 attempts to build unique name.");
  EXPECT_EQ(ReadFile(b), "B");
  EXPECT_FALSE(Exists(dir / "Into/a-100.txt"));
}

// The number goes before the last extension only, so "a.tar.gz" gives "a.tar-1.gz". A name without
// a dot gets it at the end, and so does ".profile", whose leading dot does not start an extension.
TEST(ManageFileMove, UniqueNameCandidatesByExtension) {
  Harness h;
  TempDir dir;
  struct Case {
    const char* name;
    const char* first_candidate;
  } cases[] = {
      {"report.txt", "report-1.txt"}, {"Folder", "Folder-1"}, {"a.tar.gz", "a.tar-1.gz"},
      {".profile", ".profile-1"},
  };
  for (const auto& c : cases) {
    std::string item = dir.Write(std::string("src/") + c.name, "x");
    dir.Write(std::string("dst/") + c.name, "taken");
    Reply r = Manage(h, FileArg(item), {{"movingInto", FileArg(dir / "dst")}, {"overwritingChoice", Enum(kUnique)}});
    EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "dst/" + c.first_candidate}) << c.name;
  }
}

// Items are handled in the order given, and the first failure ends the command without undoing
// anything: f1 and f2 are in Into, f3 raises the error, f4 and f5 stay where they were.
TEST(ManageFileMove, FailureAtTheThirdOfFive) {
  Harness h;
  TempDir dir;
  std::vector<std::string> items;
  for (int i = 1; i <= 5; ++i) items.push_back(dir.Write("f" + std::to_string(i), "x"));
  ::unlink(items[2].c_str());  // the third is gone by the time the command runs
  std::string into = dir / "Into";
  ::mkdir(into.c_str(), 0755);
  EXPECT_TOVRIN_ERROR(Manage(h, Files(items), {{"movingInto", FileArg(into)}}), 1201,
                      "No such file or directory");
  EXPECT_TRUE(Exists(into + "/f1") && Exists(into + "/f2")) << "earlier items stay moved";
  EXPECT_TRUE(Exists(items[3]) && Exists(items[4])) << "later items are untouched";
  EXPECT_FALSE(Exists(into + "/f4") || Exists(into + "/f5"));
}

// Here source and destination are the same file, so a replace that cleared the destination first
// would destroy the only copy. The three cases reach the same path through the three different
// arguments.
TEST(ManageFileMove, OntoItselfWithReplaceKeepsTheItem) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "precious");
  struct Case {
    const char* name;
    Args args;
  } cases[] = {
      {"its own name", {{"renamingAs", Text("a.txt")}, {"overwritingChoice", Enum(kYes)}}},
      {"the folder it is in", {{"movingInto", FileArg(dir.path())}, {"overwritingChoice", Enum(kYes)}}},
      {"itself as target", {{"movingAs", FileArg(a)}, {"overwritingChoice", Enum(kYes)}}},
  };
  for (const auto& c : cases) {
    Reply r = Manage(h, FileArg(a), c.args);
    EXPECT_EQ(PathsOf(r), std::vector<std::string>{a}) << c.name;
    EXPECT_EQ(ReadFile(a), "precious") << c.name;
  }
  // Without replace it is the usual collision.
  EXPECT_EQ(Manage(h, FileArg(a), {{"renamingAs", Text("a.txt")}}).error_number, 1291);
  // A second name of the same file is another item: replacing it moves a over it.
  std::string b = dir / "b.txt";
  // The hard link gives b the inode of a, so comparing inodes alone would take b for the item
  // itself. Also, rename(2) between two names of one file succeeds and leaves both, which is why
  // the test checks below that a is gone.
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  Reply r = Manage(h, FileArg(a), {{"renamingAs", Text("b.txt")}, {"overwritingChoice", Enum(kYes)}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{b});
  EXPECT_EQ(ReadFile(b), "precious");
  EXPECT_FALSE(Exists(a));
}

// The system text is the same for all three refusals, but the number depends on the route: 1201
// for a rename, 1206 with a unique name, 1202 when the locked item is the one to be replaced.
TEST(ManageFileMove, LockedItemsAreNeverMovedOrReplaced) {
  for (LockKind kind : kLockKinds) {
    Harness h;
    TempDir dir;
    std::string a = dir.Write("a.txt", "A");
    std::string b = dir.Write("Into/a.txt", "locked destination");
    ASSERT_TRUE(LockAs(a, kind)) << LockName(kind);
    EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"renamingAs", Text("z.txt")}}), 1201,
                        "Operation not permitted");
    // Into/a-1.txt is free, so the collision could be solved; the refusal can come only from the
    // lock on the source.
    EXPECT_TOVRIN_ERROR(
        Manage(h, FileArg(a), {{"movingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kUnique)}}),
        1206, "Operation not permitted");
    EXPECT_FALSE(Exists(dir / "z.txt") || Exists(dir / "Into/a-1.txt")) << LockName(kind);
    // The source is unlocked before the destination is locked, so that the next refusal is due to
    // the destination alone.
    ASSERT_TRUE(Unlock(a));
    ASSERT_TRUE(LockAs(b, kind));
    EXPECT_TOVRIN_ERROR(
        Manage(h, FileArg(a), {{"movingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kYes)}}),
        1202, "Operation not permitted");
    EXPECT_EQ(ReadFile(b), "locked destination") << LockName(kind);
    EXPECT_EQ(ReadFile(a), "A") << LockName(kind);
    // The kernel refuses to delete an immutable file even for root, so the lock has to come off
    // before the folder goes.
    ASSERT_TRUE(Unlock(b));
  }
}

// rename(2) cannot cross file systems, so the command has to copy the tree and then remove it. The
// tree holds what a careless copy loses: a nested folder, a symbolic link and an unusual mode.
TEST(ManageFileMove, AcrossFileSystems) {
  TmpfsMount m;
  // The macro returns from the function it stands in, so it has to be in the test body itself,
  // before anything uses the mount.
  SKIP_WITHOUT_TMPFS(m);
  Harness h;
  TempDir dir;
  std::string tree = dir.Write("Tree/sub/x.txt", "deep");
  dir.Write("Tree/y.txt", "top");
  ::chmod((dir / "Tree/y.txt").c_str(), 0640);
  // The target is relative, and the text must arrive unchanged: a copy that followed the link
  // would leave a plain file, and one that resolved it would point back at the source.
  ASSERT_EQ(::symlink("sub/x.txt", (dir / "Tree/link").c_str()), 0);
  Reply r = Manage(h, FileArg(dir / "Tree"), {{"movingInto", FileArg(m.path())}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{m / "Tree"});
  EXPECT_FALSE(Exists(dir / "Tree")) << "the source is removed after the copy";
  EXPECT_EQ(ReadFile(m / "Tree/sub/x.txt"), "deep");
  EXPECT_EQ(std::filesystem::read_symlink(m / "Tree/link").string(), "sub/x.txt");
  struct stat st;
  ASSERT_EQ(::stat((m / "Tree/y.txt").c_str(), &st), 0);
  // The mask drops the file type bits. With the common umask of 022 a newly created file would get
  // 0644, so 0640 shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Back again, onto an existing item: refused, both stay.
  dir.Write("Tree", "in the way");
  EXPECT_EQ(Manage(h, FileArg(m / "Tree"), {{"movingInto", FileArg(dir.path())}}).error_number, 1291);
  EXPECT_TRUE(Exists(m / "Tree/y.txt"));
  // And replacing it across file systems.
  r = Manage(h, FileArg(m / "Tree"), {{"movingInto", FileArg(dir.path())}, {"overwritingChoice", Enum(kYes)}});
  // This time a folder takes the place of a plain file, with the copy coming from the other file
  // system.
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "Tree"});
  EXPECT_EQ(ReadFile(dir / "Tree/y.txt"), "top");
  EXPECT_FALSE(Exists(m / "Tree"));
}

// The tree is 3 MiB and the mount holds 1 MiB, so the copy must fail on the way. The source may be
// removed only after a complete copy, and whatever was already written has to be cleared away.
TEST(ManageFileMove, FailedCrossFilesystemCopyLeavesTheSourceAndNoPartialCopy) {
  TmpfsMount small("size=1m");
  SKIP_WITHOUT_TMPFS(small);
  Harness h;
  TempDir dir;
  dir.Write("Tree/a-small.txt", "small");
  dir.Write("Tree/b-big.bin", std::string(3 << 20, 'b'));  // does not fit
  Reply r = Manage(h, FileArg(dir / "Tree"), {{"movingInto", FileArg(small.path())}});
  EXPECT_TOVRIN_ERROR(r, 1201, "No space left on device");
  EXPECT_FALSE(Exists(small / "Tree")) << "partial destination left behind";
  EXPECT_EQ(ReadFile(dir / "Tree/a-small.txt"), "small");
  EXPECT_EQ(ReadFile(dir / "Tree/b-big.bin").size(), size_t(3 << 20));
}

}  // namespace
}  // namespace tovrin::testing
