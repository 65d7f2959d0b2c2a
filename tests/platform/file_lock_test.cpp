/*
 * Checks the two ways an item gets locked: the kernel's immutable flag where the process may set
 * it, and otherwise an extended attribute combined with cleared write bits. The fallback is forced
 * by locking in a forked child that has given up the capability, so the test process keeps its
 * own. SetLocked returns 0 or an errno value, and the helpers read mode and attribute without
 * following links. Locks are taken off again within each test, because an immutable file cannot be
 * deleted.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "support/harness.h"

namespace tovrin::testing {
namespace {

mode_t ModeOf(const std::string& p) {
  struct stat st;
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions. A failed lstat
  // gives 0, the same as an item with no permissions.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool HasAttr(const std::string& p) {
  // A size of 0 asks only for the value's length, so an attribute with an empty value still counts
  // as present.
  return ::lgetxattr(p.c_str(), "user.tovrin.locked", nullptr, 0) >= 0;
}

// Runs fn in a child process whose effective capabilities lack CAP_LINUX_IMMUTABLE, so
// that SetLocked must take its fallback. Returns the child's exit code (0 = all held).
int WithoutImmutableCapability(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Version 3 splits the capability sets over two 32-bit words, hence the array of two; pid 0
    // means the calling process.
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &hdr, data) != 0) ::_exit(90);
    // Capability 9 lies in word 9 / 32 = 0 at bit 9 % 32 = 9, so the mask clears 0x200 there and
    // leaves the others alone.
    data[CAP_LINUX_IMMUTABLE / 32].effective &= ~(1u << (CAP_LINUX_IMMUTABLE % 32));
    if (::syscall(SYS_capset, &hdr, data) != 0) ::_exit(91);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Codes 90, 91 and 99 stay apart from the step numbers that fn returns; 99 means the child did
  // not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(FileLock, ImmutableFlagWhenPermitted) {
  TempDir dir;
  std::string f = dir.Write("a.txt", "x");
  ::chmod(f.c_str(), 0644);
  EXPECT_FALSE(IsLocked(f));
  int err = SetLocked(f, true);
  ASSERT_EQ(err, 0) << strerror(err);
  EXPECT_TRUE(IsLocked(f));
  // Without the attribute, the lock must have come from the kernel's flag, so only then is unlink
  // expected to fail.
  if (!HasAttr(f)) {
    // The kernel's flag: even root cannot unlink or rename the item now.
    EXPECT_NE(::unlink(f.c_str()), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ModeOf(f), 0644u) << "the immutable flag leaves the mode alone";
  } else {
    std::printf("note: immutable flag not available here; own lock was used\n");
  }
  ASSERT_EQ(SetLocked(f, false), 0);
  EXPECT_FALSE(IsLocked(f));
  EXPECT_EQ(ModeOf(f), 0644u);
  EXPECT_EQ(::unlink(f.c_str()), 0);
}

TEST(FileLock, OwnLockWithoutTheCapabilityClearsAndRestoresWriteBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop CAP_LINUX_IMMUTABLE from";
  TempDir dir;
  std::string f = dir.Write("a.txt", "x");
  std::string d = dir / "folder";
  ::mkdir(d.c_str(), 0775);
  ::chmod(f.c_str(), 0664);
  ::chmod(d.c_str(), 0775);
  // Test assertions made in the child would not reach this process's results, so each step reports
  // through its own return code.
  int rc = WithoutImmutableCapability([&] {
    if (SetLocked(f, true) != 0) return 1;
    if (!IsLocked(f) || !HasAttr(f)) return 2;
    if (ModeOf(f) != 0444) return 3;
    // If the second lock recorded the bits afresh from 0444, the unlock could not bring back 0664
    // in step 8.
    if (SetLocked(f, true) != 0 || ModeOf(f) != 0444) return 4;  // twice is harmless
    if (SetLocked(d, true) != 0 || !IsLocked(d) || ModeOf(d) != 0555) return 5;
    if (SetLocked(f, false) != 0) return 6;
    if (IsLocked(f) || HasAttr(f)) return 7;
    if (ModeOf(f) != 0664) return 8;  // exactly the bits the lock took
    if (SetLocked(d, false) != 0 || ModeOf(d) != 0775) return 9;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "failing step " << rc;
}

TEST(FileLock, OwnLockIsReadByAnyProcessAndUnlockedWithTheFlagAvailable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop CAP_LINUX_IMMUTABLE from";
  TempDir dir;
  std::string f = dir.Write("a.txt", "x");
  ::chmod(f.c_str(), 0600);
  // The child has exited by the time the lock is read, so the lock must live entirely on the item.
  // This process still has its capabilities, yet unlocking must undo the fallback and restore 0600
  // from 0400.
  ASSERT_EQ(WithoutImmutableCapability([&] { return SetLocked(f, true); }), 0);
  EXPECT_TRUE(IsLocked(f));
  EXPECT_EQ(ModeOf(f), 0400u);
  ASSERT_EQ(SetLocked(f, false), 0);
  EXPECT_FALSE(IsLocked(f));
  EXPECT_EQ(ModeOf(f), 0600u);
}

TEST(FileLock, SymbolicLinksAndMissingItems) {
  TempDir dir;
  std::string f = dir.Write("target", "x");
  std::string l = dir / "link";
  ASSERT_EQ(::symlink(f.c_str(), l.c_str()), 0);
  // Locking a link is refused, but unlocking one succeeds because it is already unlocked.
  EXPECT_EQ(SetLocked(l, true), EOPNOTSUPP);
  EXPECT_EQ(SetLocked(l, false), 0);
  EXPECT_FALSE(IsLocked(l));
  EXPECT_FALSE(IsLocked(f)) << "the link's target must not be touched";
  EXPECT_EQ(SetLocked(dir / "missing", true), ENOENT);
  EXPECT_FALSE(IsLocked(dir / "missing"));
  // A lock on the target is not seen through the link.
  ASSERT_EQ(SetLocked(f, true), 0);
  EXPECT_FALSE(IsLocked(l));
  EXPECT_EQ(SetLocked(f, false), 0);
}

TEST(FileLock, FifosAreNeitherOpenedNorLocked) {
  TempDir dir;
  std::string p = dir / "fifo";
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
  EXPECT_FALSE(IsLocked(p));  // would block forever if the FIFO were opened for reading
  EXPECT_EQ(SetLocked(p, true), EOPNOTSUPP);
  EXPECT_FALSE(IsLocked(p));
  EXPECT_EQ(SetLocked(p, false), 0) << "nothing to unlock";
}

}  // namespace
}  // namespace tovrin::testing
