// Copies, hard-link trees, moves and removals of the platform layer.
#include "platform/file_copy.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_ops.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;

// Copy, hard link and move share one rule: a name already taken by anything gives EEXIST. The
// dangling link matters because a check that follows links would report that name as free.
TEST(FileCopy, NeverReplacesAndNeverFollowsALinkAtTheDestination) {
  TempDir dir;
  std::string a = dir.Write("a", "new");
  std::string b = dir.Write("b", "old");
  std::string dangling = dir / "dangling";
  ASSERT_EQ(::symlink((dir / "target").c_str(), dangling.c_str()), 0);
  struct Case {
    const char* name;
    std::string to;
  } cases[] = {{"file", b}, {"dangling link", dangling}, {"folder", dir.path()}};
  for (const auto& c : cases) {
    EXPECT_EQ(CopyItem(a, c.to), EEXIST) << c.name;
    EXPECT_EQ(HardLinkItem(a, c.to), EEXIST) << c.name;
    EXPECT_EQ(MoveItem(a, c.to).error, EEXIST) << c.name;
  }
  EXPECT_EQ(ReadFile(b), "old");
  EXPECT_FALSE(fs::exists(dir / "target")) << "a link at the destination was followed";
  // The refused moves must leave the source in place; the later rounds of the loop depend on it
  // too.
  EXPECT_EQ(ReadFile(a), "new");
}

TEST(FileCopy, SpecialFilesAndEmptyFiles) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0640), 0);
  ASSERT_EQ(CopyItem(fifo, dir / "fifo2"), 0);  // must not open (and block on) the FIFO
  struct stat st;
  ASSERT_EQ(::lstat((dir / "fifo2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // A umask of 022 takes nothing from 0640, so the source and its copy can both be held to the
  // literal mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string empty = dir.Write("empty", "");
  ASSERT_EQ(CopyItem(empty, dir / "empty2"), 0);
  EXPECT_EQ(ReadFile(dir / "empty2"), "");
}

TEST(FileCopy, SparseFilesStaySparse) {
  TempDir dir;
  std::string src = dir / "sparse.img";
  int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The file is 64 MiB long but holds only 4 bytes at offset 0 and 6 bytes at 32 MiB; the rest is
  // never written.
  const off_t kSize = off_t(64) << 20;
  ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);  // ends in a hole
  ::close(fd);
  struct stat s1, s2;
  ASSERT_EQ(::stat(src.c_str(), &s1), 0);
  // st_blocks counts units of 512 bytes whatever the file system's own block size. If the source
  // already occupies its full 64 MiB, the copy's usage would prove nothing.
  if (off_t(s1.st_blocks) * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";
  ASSERT_EQ(CopyItem(src, dir / "copy.img"), 0);
  ASSERT_EQ(::stat((dir / "copy.img").c_str(), &s2), 0);
  EXPECT_EQ(s2.st_size, kSize);
  // The limit is 4 MiB, which leaves room for the whole blocks around the two small pieces but not
  // for a filled hole.
  EXPECT_LT(off_t(s2.st_blocks) * 512, kSize / 16) << "the holes were written out";
  std::string copy = ReadFile(dir / "copy.img");
  ASSERT_EQ(copy.size(), size_t(kSize));
  EXPECT_EQ(copy.substr(0, 4), "head");
  EXPECT_EQ(copy.substr(size_t(kSize / 2), 6), "middle");
  // From offset 4 on, the first byte that is not zero must be the "m" at 33554432, so the hole
  // between the pieces reads back as zeros.
  EXPECT_EQ(copy.find_first_not_of('\0', 4), size_t(kSize / 2));
}

// Folders cannot be hard linked themselves, so the tree is made of new folders whose files are
// links to the originals.
TEST(FileCopy, HardLinkTreeSharesTheFiles) {
  TempDir dir;
  dir.Write("F/a", "A");
  dir.Write("F/sub/b", "B");
  ASSERT_EQ(::symlink("a", (dir / "F/link").c_str()), 0);
  ASSERT_EQ(HardLinkItem(dir / "F", dir / "G"), 0);
  struct stat s1, s2;
  ::lstat((dir / "F/sub/b").c_str(), &s1);
  ::lstat((dir / "G/sub/b").c_str(), &s2);
  // Equal inode numbers within one file system mean one file with two names; a copy would have its
  // own.
  EXPECT_EQ(s1.st_ino, s2.st_ino);
  EXPECT_TRUE(fs::is_symlink(dir / "G/link"));
  // The link text is kept as it stands, so the relative "a" now leads to G/a and not back to F/a.
  EXPECT_EQ(fs::read_symlink(dir / "G/link"), "a");
  // Into itself is refused before anything is made.
  EXPECT_EQ(HardLinkItem(dir / "F", dir / "F/sub/F"), EINVAL);
  EXPECT_EQ(CopyItem(dir / "F", dir / "F/F"), EINVAL);
  EXPECT_FALSE(fs::exists(dir / "F/F"));
}

TEST(FileOps, RemoveItemRemovesLinksNotTargets) {
  TempDir dir;
  std::string kept = dir.Write("Kept/file", "k");
  dir.Write("Gone/deep/er/x", "x");
  // The folder can be reached in two ways, through a link inside the removed tree and through a
  // link passed directly. Neither removal may go through to Kept/file.
  ASSERT_EQ(::symlink((dir / "Kept").c_str(), (dir / "Gone/to-kept").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "Kept").c_str(), (dir / "link-to-kept").c_str()), 0);
  EXPECT_EQ(RemoveItem(dir / "Gone"), 0);
  EXPECT_EQ(RemoveItem(dir / "link-to-kept"), 0);
  EXPECT_FALSE(fs::exists(dir / "Gone"));
  EXPECT_EQ(ReadFile(kept), "k");
  EXPECT_EQ(RemoveItem(dir / "Gone"), ENOENT);
}

TEST(FileOps, PathsAndSameItem) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"/x/a.txt", "/x", "a.txt"}, {"/x/Folder/", "/x", "Folder"}, {"/a", "/", "a"}, {"/", "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(NameOf(c.path), c.name) << c.path;
  }
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("/x/", "a"), "/x/a");
  EXPECT_NE(UniqueText(), UniqueText());

  TempDir dir;
  std::string a = dir.Write("a", "A");
  std::string sub = dir / "sub";
  ::mkdir(sub.c_str(), 0755);
  // An item is a name in its folder: the detour through ".." ends at the same one, while the hard
  // link below shares the inode and still counts as another.
  EXPECT_TRUE(SameItem(a, sub + "/../a"));
  ASSERT_EQ(::link(a.c_str(), (dir / "b").c_str()), 0);
  EXPECT_FALSE(SameItem(a, dir / "b")) << "two names of one file are two items";
  EXPECT_TRUE(SameItem(dir / "b", dir / "b"));
}

TEST(FileOps, ExchangeSwapsTwoItems) {
  TempDir dir;
  std::string a = dir.Write("a", "A");
  dir.Write("F/inside", "I");
  // A file and a folder trade names, so afterwards "a" is the folder and "F" the file. Both must
  // exist, as the last check shows.
  ASSERT_EQ(ExchangeItems(a, dir / "F"), 0);
  EXPECT_EQ(ReadFile(dir / "F"), "A");
  EXPECT_EQ(ReadFile(dir / "a/inside"), "I");
  EXPECT_EQ(ExchangeItems(dir / "a", dir / "missing"), ENOENT);
}

}  // namespace
}  // namespace tovrin::testing
