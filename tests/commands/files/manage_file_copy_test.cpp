// Duplicate through the real frame, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "commands/files/manage_file_test_support.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;

// Everything a copy must keep, per relative path: kind, mode, contents or link target,
// modification time and the user attributes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keys are paths relative to the root, with the root itself under the empty string, so trees at
  // different places can be compared entry by entry.
  std::map<std::string, std::string> out;
  // The iterator doesn't yield the folder it starts from, so the root is added by hand.
  std::vector<std::string> paths{root};
  for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path().string());
  for (const auto& p : paths) {
    struct stat st;
    // lstat describes a link itself, which also lets dangling links be recorded.
    if (::lstat(p.c_str(), &st) != 0) continue;
    // st_mode holds the file type as well as the permission bits, so a link turned into a file
    // shows up here too. Nanoseconds are included to catch a copy that rounds times to seconds.
    std::string d = std::to_string(st.st_mode) + " mtime " + std::to_string(st.st_mtim.tv_sec) +
                    "." + std::to_string(st.st_mtim.tv_nsec);
    // Only regular files are read; opening a pipe that has no writer would block the test.
    if (S_ISREG(st.st_mode)) d += " data " + ReadFile(p);
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(p).string();
    char v[256];
    ssize_t n = ::lgetxattr(p.c_str(), "user.note", v, sizeof v);
    // A negative length means there is no such attribute or no support for it. Nothing is recorded
    // then, so the comparison still works on file systems without user attributes.
    if (n >= 0) d += " xattr " + std::string(v, size_t(n));
    out[p.substr(root.size())] = d;
  }
  return out;
}

// Sets access and modification time alike, and on a link changes the link rather than its target.
void SetMtime(const std::string& p, time_t sec, long nsec) {
  struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

TEST(ManageFileCopy, FolderTreeCopyEqualsItsSource) {
  Harness h;
  TempDir dir;
  std::string src = dir / "Tree";
  dir.Write("Tree/plain.txt", "plain");
  dir.Write("Tree/sub/deeper/data.bin", std::string(300000, '\x01') + "tail");
  dir.Write("Tree/exec.sh", "#!/bin/sh\n");
  dir.Write("Tree/empty", "");
  ::chmod((src + "/exec.sh").c_str(), 0751);
  ::chmod((src + "/plain.txt").c_str(), 0604);
  ::mkdir((src + "/private").c_str(), 0700);
  ::symlink("sub/deeper/data.bin", (src + "/relative-link").c_str());
  ::symlink("/nowhere/at/all", (src + "/dangling-link").c_str());
  ::mkfifo((src + "/pipe").c_str(), 0620);
  ::setxattr((src + "/plain.txt").c_str(), "user.note", "kept", 4, 0);
  ::setxattr((src + "/sub").c_str(), "user.note", "folder", 6, 0);
  // Times are set after everything has been created, because adding an entry to a folder updates
  // that folder's modification time.
  SetMtime(src + "/plain.txt", 1000000000, 123456789);
  SetMtime(src + "/relative-link", 1100000000, 5);
  // A folder's time survives copying only if it is applied after the folder has been filled, which
  // this one and the root check.
  SetMtime(src + "/sub/deeper", 1200000000, 0);
  SetMtime(src, 1300000000, 0);

  std::string into = dir / "Into";
  ::mkdir(into.c_str(), 0755);
  Reply r = Manage(h, FileArg(src), {{"copyingInto", FileArg(into)}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{into + "/Tree"});
  auto want = Snapshot(src), got = Snapshot(into + "/Tree");
  // The sizes must be compared before the loop: got[rel] inserts an empty entry for a path that is
  // absent, and the loop alone would not notice extra items in the copy.
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [rel, desc] : want) EXPECT_EQ(got[rel], desc) << "at " << (rel.empty() ? "top" : rel);
  EXPECT_TRUE(fs::is_symlink(into + "/Tree/relative-link")) << "links are copied as links";
}

TEST(ManageFileCopy, EachChoiceOnACollision) {
  Harness h;
  // An error of 0 with no arrives_as stands for a skip: the call succeeds but copies nothing.
  struct Case {
    const char* name;
    FourCC choice;
    int error;
    const char* arrives_as;
  } cases[] = {
      {"no", kNo, 12941, nullptr},
      {"make unique", kUnique, 0, "Stuff-1"},
      {"yes", kYes, 0, "Stuff"},
      {"other code", kOtherCode, 0, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, as the choices change the destination in different ways.
    TempDir dir;
    dir.Write("Stuff/new.txt", "new");
    dir.Write("Into/Stuff/old.txt", "old");
    Reply r = Manage(h, FileArg(dir / "Stuff"),
                     {{"copyingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(c.choice)}});
    EXPECT_EQ(ReadFile(dir / "Stuff/new.txt"), "new") << c.name << ": the source stays";
    if (c.error) {
      EXPECT_TOVRIN_ERROR(r, c.error, "File exists");
      EXPECT_EQ(ReadFile(dir / "Into/Stuff/old.txt"), "old") << c.name;
      continue;
    }
    if (!c.arrives_as) {
      EXPECT_TRUE(PathsOf(r).empty()) << c.name;
      EXPECT_EQ(ReadFile(dir / "Into/Stuff/old.txt"), "old") << c.name;
      // The destination still has its single entry, so nothing was placed beside it under another
      // name either.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Into"), {}), 1) << c.name;
      continue;
    }
    EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "Into/" + c.arrives_as}) << c.name;
    EXPECT_EQ(ReadFile(dir / "Into/" + c.arrives_as + "/new.txt"), "new") << c.name;
    if (c.choice == kYes) {
      // Replacing a folder swaps the whole folder; the two sets of contents are not merged.
      EXPECT_FALSE(Exists(dir / "Into/Stuff/old.txt")) << "former contents are gone";
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Into"), {}), 1) << "temporary item left";
    } else {
      EXPECT_EQ(ReadFile(dir / "Into/Stuff/old.txt"), "old");
    }
  }
}

TEST(ManageFileCopy, ReplacedDestinationHoldsNewContentsAtItsPath) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("report.txt", "version 2");
  std::string b = dir.Write("Into/report.txt", "version 1");
  ::chmod(a.c_str(), 0640);
  Reply r = Manage(h, FileArg(a), {{"copyingAs", FileArg(b)}, {"overwritingChoice", Enum(kYes)}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{b});
  EXPECT_EQ(ReadFile(b), "version 2");
  EXPECT_EQ(ReadFile(a), "version 2");
  struct stat st;
  ASSERT_EQ(::stat(b.c_str(), &st), 0);
  // The replacement takes the mode of the source, not that of the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ManageFileCopy, UniqueNamesGiveUpAfter99) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a", "A");
  dir.Write("Into/a", "0");
  // Together with the plain name this occupies all 100 names the command may use: "a" and "a-1" to
  // "a-99". With one of them free the copy would succeed.
  for (int n = 1; n <= 99; ++n) dir.Write("Into/a-" + std::to_string(n), "n");
  EXPECT_TOVRIN_ERROR(
      Manage(h, FileArg(a), {{"copyingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kUnique)}}),
      1295, "Unable to copy file; gave up after 99 attempts to build unique name.");
}

TEST(ManageFileCopy, FailuresLeaveNoPartialCopy) {
  Harness h;
  TempDir dir;
  dir.Write("Tree/a.txt", "a");
  dir.Write("Tree/b.txt", "b");
  dir.Write("Tree/c.txt", "c");
  // The hook is asked before a file is copied: a nonzero errno makes that copy fail and 0 lets it
  // go on. Folder order is not fixed, so a.txt and c.txt may or may not have been copied by then.
  SetCopyFileHookForTests([](const std::string& from) { return from.ends_with("/b.txt") ? EIO : 0; });
  Reply r = Manage(h, FileArg(dir / "Tree"), {{"copyingAs", FileArg(dir / "Copy")}});
  // The hook outlives the call, so it is taken out before the later copies run.
  SetCopyFileHookForTests(nullptr);
  EXPECT_TOVRIN_ERROR(r, 1291, "Input/output error");
  // The top folder of the copy must be gone too, not just the file that failed.
  EXPECT_FALSE(Exists(dir / "Copy"));

  // A folder into itself, and a missing source.
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(dir / "Tree"), {{"copyingInto", FileArg(dir / "Tree")}}), 1291,
                      "Invalid argument");
  // The copy into itself must be refused before the inner folder is created.
  EXPECT_FALSE(Exists(dir / "Tree/Tree"));
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(dir / "gone"), {{"copyingInto", FileArg(dir / "Tree")}}), 1291,
                      "No such file or directory");
}

TEST(ManageFileCopy, LockedDestinationIsNotReplaced) {
  for (LockKind kind : kLockKinds) {
    Harness h;
    TempDir dir;
    std::string a = dir.Write("a", "new");
    std::string b = dir.Write("Into/a", "old");
    ASSERT_TRUE(LockAs(b, kind)) << LockName(kind);
    EXPECT_TOVRIN_ERROR(
        Manage(h, FileArg(a), {{"copyingInto", FileArg(dir / "Into")}, {"overwritingChoice", Enum(kYes)}}),
        1292, "Operation not permitted");
    // Unlocked before the temporary folder is cleaned up, and before the next kind of lock is
    // tried.
    ASSERT_TRUE(Unlock(b));
    EXPECT_EQ(ReadFile(b), "old") << LockName(kind);
  }
}

// An exchange the kernel refuses (the destination is a mount point) leaves the
// destination as it was and no temporary copy behind.
TEST(ManageFileCopy, FailedExchangeLosesNothing) {
  TempDir dir;
  std::string into = dir / "Into";
  ::mkdir(into.c_str(), 0755);
  std::string stuff = into + "/Stuff";
  ::mkdir(stuff.c_str(), 0755);
  // The mount is attempted only as root, and this test skips before a harness is started if it
  // can't be made.
  if (::geteuid() != 0 || ::mount("tmpfs", stuff.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "needs root to mount a tmpfs for the test";
  Harness h;
  { std::ofstream(stuff + "/old.txt") << "old"; }
  dir.Write("Stuff/new.txt", "new");
  Reply copy = Manage(h, FileArg(dir / "Stuff"), {{"copyingInto", FileArg(into)}, {"overwritingChoice", Enum(kYes)}});
  // The move reuses the source and destination of the copy, which works because the copy is
  // expected to fail and leave both as they were.
  Reply move = Manage(h, FileArg(dir / "Stuff"), {{"movingInto", FileArg(into)}, {"overwritingChoice", Enum(kYes)}});
  // Contents and entry count are collected while the tmpfs is still mounted; after the unmount
  // old.txt is no longer reachable. The expectations wait until the mount is gone.
  std::string old = ReadFile(stuff + "/old.txt");
  long entries = std::distance(fs::directory_iterator(into), {});
  ::umount2(stuff.c_str(), MNT_DETACH);
  // 16 is EBUSY on Linux, the kernel's answer to renaming a mount point. Copy and move report it
  // under different error numbers.
  EXPECT_TOVRIN_ERROR(copy, 1293, "Unable to complete operation; error 16");
  EXPECT_TOVRIN_ERROR(move, 1203, "Unable to complete operation; error 16");
  EXPECT_EQ(old, "old");
  EXPECT_EQ(entries, 1) << "temporary item left beside the destination";
  EXPECT_EQ(ReadFile(dir / "Stuff/new.txt"), "new") << "a failed move never removes the source";
}

}  // namespace
}  // namespace tovrin::testing
