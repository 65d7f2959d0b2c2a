// Trash, permanent deletion and making folders.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "commands/files/manage_file_test_support.h"
#include "platform/file_lock.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;

// GIO reads (and keeps) the user data folder on first use, so the test trash is set up
// before main: $XDG_DATA_HOME/Trash in a folder of ours on the temporary folder's file
// system, removed at exit.
std::string MakeTestDataHome() {
  // mkdtemp writes the real name over the six X's in place, so this has to be a writable string,
  // and it holds the final path afterwards.
  std::string tmpl = (fs::temp_directory_path() / "tovrin-trash-XXXXXX").string();
  // An empty result makes HomeTrashServes answer false, so the home trash test is skipped instead
  // of using some other trash.
  if (!::mkdtemp(tmpl.data())) return "";
  ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
  // atexit takes a plain function, so the lambda cannot capture and needs a static. As the string
  // is constructed before the handler is registered, it is destroyed after the handler has run.
  static std::string removed_at_exit = tmpl;
  std::atexit([] {
    // With the error code, remove_all reports failure without throwing; an exception leaving an
    // exit handler would end the process.
    std::error_code ec;
    fs::remove_all(removed_at_exit, ec);
  });
  return tmpl;
}
const std::string kDataHome = MakeTestDataHome();

// GIO uses the home trash only for items on the home folder's file system.
bool HomeTrashServes(const std::string& dir) {
  struct stat home, here;
  // Comparing GLib's answer with kDataHome proves that the variable was set before GLib first read
  // it. Otherwise the items would go to the user's own trash.
  return !kDataHome.empty() && g_get_user_data_dir() == kDataHome &&
         ::stat(g_get_home_dir(), &home) == 0 && ::stat(dir.c_str(), &here) == 0 &&
         home.st_dev == here.st_dev;
}

TEST(ManageFileTrash, ItemsGoToTheHomeTrash) {
  TempDir dir;
  if (!HomeTrashServes(dir.path()))
    GTEST_SKIP() << "the home folder is on another file system than " << dir.path();
  Harness h;
  std::string a = dir.Write("trash-me.txt", "a");
  dir.Write("Trash Folder/inner.txt", "b");
  Reply r = Manage(h, Files({a, dir / "Trash Folder"}), {{"deletingFile", Bool(true)}});
  ASSERT_FALSE(r.is_error()) << Describe(r);
  // A deletion has no new paths to report: success is an empty list.
  EXPECT_TRUE(PathsOf(r).empty());
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(dir / "Trash Folder"));
  std::string trash = kDataHome + "/Trash";
  bool found_file = false, found_folder = false;
  for (const auto& e : fs::directory_iterator(trash + "/files")) {
    std::string n = e.path().filename().string();
    // rfind with position 0 is a starts-with test, so the entry is also found if the trash had to
    // add something to its name.
    if (n.rfind("trash-me", 0) == 0) found_file = ReadFile(e.path().string()) == "a";
    if (n.rfind("Trash Folder", 0) == 0) found_folder = ReadFile(e.path().string() + "/inner.txt") == "b";
  }
  EXPECT_TRUE(found_file && found_folder) << "not in " << trash;
  EXPECT_FALSE(fs::is_empty(trash + "/info")) << "no .trashinfo written";
}

// The same lock gives 1191 on the way to the trash and 1192 for permanent deletion. The file is
// unlocked at the end of each round so that the next kind of lock starts from a plain file.
TEST(ManageFileTrash, RefusalsKeepTheItem) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("locked.txt", "a");
  for (LockKind kind : kLockKinds) {
    ASSERT_TRUE(LockAs(a, kind)) << LockName(kind);
    EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"deletingFile", Bool(true)}}), 1191, "Operation not permitted");
    EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"deletingFile", Bool(true)}, {"finalityChoice", Bool(true)}}),
                        1192, "Operation not permitted");
    ASSERT_TRUE(Unlock(a));
    EXPECT_EQ(ReadFile(a), "a") << LockName(kind);
  }

  Reply missing = Manage(h, FileArg(dir / "missing"), {{"deletingFile", Bool(true)}});
  EXPECT_EQ(missing.error_number, 1191) << Describe(missing);
  EXPECT_FALSE(ErrorText(missing).empty());
}

// When the file system offers no trash, the command must fail with the item intact and not fall
// back on deleting it. The text is only printed, as it is GIO's own; the number is what counts.
TEST(ManageFileTrash, NoTrashOnTmpfsIsAnErrorNeverADeletion) {
  TmpfsMount m;
  SKIP_WITHOUT_TMPFS(m);
  Harness h;
  std::string a = m / "keep.txt";
  { std::FILE* f = std::fopen(a.c_str(), "w"); std::fputs("kept", f); std::fclose(f); }
  Reply r = Manage(h, FileArg(a), {{"deletingFile", Bool(true)}});
  EXPECT_EQ(r.error_number, 1191) << Describe(r);
  std::printf("GIO on tmpfs says: %s\n", ErrorText(r).c_str());
  EXPECT_EQ(ReadFile(a), "kept");
}

TEST(ManageFileDelete, RemovesFilesAndTrees) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "a");
  dir.Write("Tree/sub/b.txt", "b");
  ::symlink(a.c_str(), (dir / "Tree/link-out").c_str());
  // Tree/folder-link points to this file's folder. A removal that followed links to folders would
  // reach kept.txt through it, so the links must be removed as entries of their own.
  std::string outside = dir.Write("Outside/kept.txt", "kept");
  ::symlink((dir / "Outside").c_str(), (dir / "Tree/folder-link").c_str());
  Reply r = Manage(h, Files({dir / "Tree", a}), {{"deletingFile", Bool(true)}, {"finalityChoice", Bool(true)}});
  ASSERT_FALSE(r.is_error()) << Describe(r);
  EXPECT_TRUE(PathsOf(r).empty());
  EXPECT_FALSE(Exists(dir / "Tree"));
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(ReadFile(outside), "kept") << "a link's target is never removed";
  // The item went in the command before, so this shows that deleting something missing is an error
  // and not a silent success.
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"deletingFile", Bool(true)}, {"finalityChoice", Bool(true)}}),
                      1192, "No such file or directory");
}

// The lock sits one level down, with unlocked files beside its folder. Deleting while walking
// could remove those before meeting the lock, so the whole tree has to be checked before the first
// removal.
TEST(ManageFileDelete, ALockedItemInsideAFolderStopsItBeforeAnythingGoes) {
  for (LockKind kind : kLockKinds) {
    Harness h;
    TempDir dir;
    dir.Write("Tree/a.txt", "a");
    std::string locked = dir.Write("Tree/sub/locked.txt", "l");
    dir.Write("Tree/z.txt", "z");
    ASSERT_TRUE(LockAs(locked, kind)) << LockName(kind);
    EXPECT_TOVRIN_ERROR(
        Manage(h, FileArg(dir / "Tree"), {{"deletingFile", Bool(true)}, {"finalityChoice", Bool(true)}}), 1192,
        "Operation not permitted");
    EXPECT_TRUE(Exists(dir / "Tree/a.txt") && Exists(dir / "Tree/z.txt") && Exists(locked)) << LockName(kind);
    ASSERT_TRUE(Unlock(locked));
  }
}

// A move across file systems ends by removing the source, which the lock forbids, so the refusal
// has to come before the first item is copied.
TEST(ManageFileMove, ATreeHoldingALockedItemIsNotMovedAcrossFileSystems) {
  TmpfsMount m;
  SKIP_WITHOUT_TMPFS(m);
  Harness h;
  TempDir dir;
  std::string locked = dir.Write("Tree/sub/locked.txt", "l");
  ASSERT_TRUE(LockAs(locked, LockKind::kTovrinLock));
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(dir / "Tree"), {{"movingInto", FileArg(m.path())}}), 1201,
                      "Operation not permitted");
  EXPECT_FALSE(Exists(m / "Tree")) << "nothing copied";
  EXPECT_TRUE(Exists(locked));
  ASSERT_TRUE(Unlock(locked));
}

TEST(ManageFileFolders, MakesMissingParentsAndAcceptsExistingFolders) {
  Harness h;
  TempDir dir;
  std::string existing = dir / "Existing";
  ::mkdir(existing.c_str(), 0755);
  std::string file = dir.Write("file", "x");
  Reply r = Manage(h, Files({dir / "a/b/c", existing}), {{"creatingFolders", Bool(true)}});
  EXPECT_EQ(PathsOf(r), (std::vector<std::string>{dir / "a/b/c", existing}));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(ResultOf(r).list()[0].is_file());
  // The argument may also be the text "yes". Folders are made in order: d exists afterwards, the
  // plain file in second place stops the command, and e is never reached.
  EXPECT_TOVRIN_ERROR(Manage(h, Files({dir / "d", file, dir / "e"}), {{"creatingFolders", Text("yes")}}),
                      1193, "File exists");
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_FALSE(Exists(dir / "e"));
  // A missing parent can be made, but a parent that is a plain file cannot serve as a folder, so
  // this fails with another text under the same number.
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(file + "/under-a-file"), {{"creatingFolders", Bool(true)}}), 1193,
                      "Not a directory");
}

}  // namespace
}  // namespace tovrin::testing
