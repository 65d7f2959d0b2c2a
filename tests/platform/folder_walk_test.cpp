/*
 * Checks that the folder walk reports the items below a root, hidden ones and symbolic links
 * included, without entering links or failing on unreadable folders. A helper gathers the walk
 * into a set of relative paths, so the order of visits does not matter, and the folder size is
 * checked on the same trees.
 */
#include "platform/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/folder_size.h"
#include "support/harness.h"

namespace tovrin {
namespace {

using tovrin::testing::TempDir;

std::set<std::string> Walk(const std::string& root, bool descend = true) {
  std::set<std::string> out;
  WalkFolder(root, [&](const WalkEntry& e) {
    // Drops the root and the slash after it, so "/t/d/a/b" under "/t/d" becomes "a/b"; the root
    // must therefore come without a trailing slash.
    out.insert(std::string(e.path.substr(root.size() + 1)));
    // The returned value tells the walk whether to enter the folder just reported.
    return descend;
  });
  return out;
}

TEST(FolderWalk, VisitsEverythingOnceWithoutFollowingLinks) {
  TempDir d;
  d.Write("a/b/c.txt", "123");
  d.Write(".h/x", "12345");
  // The link points back at the root, so a walk that followed it would go round in circles.
  ASSERT_EQ(::symlink(d.path().c_str(), (d / "a/loop").c_str()), 0);
  EXPECT_EQ(Walk(d.path()), (std::set<std::string>{"a", "a/b", "a/b/c.txt", "a/loop", ".h", ".h/x"}));
  EXPECT_EQ(Walk(d.path(), false), (std::set<std::string>{"a", ".h"}));
  // Links count as themselves: the link's own size is the length of its target.
  EXPECT_EQ(FolderSize(d.path()), 3u + 5u + d.path().size());
  EXPECT_FALSE(WalkFolder(d / "a/b/c.txt", [](const WalkEntry&) { return true; }));
}

// Root reads every folder, so unreadable folders are walked by a child without privileges.
TEST(FolderWalk, UnreadableFoldersAreSkipped) {
  TempDir d;
  // The child may run as another user, who must be able to enter and list the root.
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  d.Write("open/f", "12");
  d.Write("closed/g", "1234");
  ASSERT_EQ(::chmod((d / "open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((d / "open/f").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((d / "closed").c_str(), 0), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
    std::set<std::string> seen = Walk(d.path());
    // The closed folder is itself listed by its parent, but its content is not, so only the 2
    // bytes of open/f count towards the size.
    bool ok = seen == std::set<std::string>{"open", "open/f", "closed"};
    ::_exit(!ok ? 11 : FolderSize(d.path()) == 2 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod((d / "closed").c_str(), 0755);
  // The folder's mode is restored before this point because a failed assertion or the skip below
  // leaves the test at once.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: wrong items, 12: wrong size";
}

}  // namespace
}  // namespace tovrin
