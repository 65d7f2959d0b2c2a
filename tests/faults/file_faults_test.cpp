// Faults in the middle of file operations: the daemon killed while it moves an item to
// another file system, a destination file system that fills up, and property-list
// writers killed while they write. Each must leave every item either whole under its name
// or not there at all, and the source as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/daemon_fixture.h"
#include "faults/fault_support.h"
#include "scripting/file_write.h"

namespace tovrin::faults {
namespace {

using e2e::DaemonProcess;

// Bytes that a truncated or shifted copy cannot pass for.
std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7 + i / 4093) % 61);
  return s;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(FileFaults, DaemonKilledDuringACrossFilesystemMoveLeavesNoPartialItem) {
  ScratchDir src;
  ScratchDir dst("/dev/shm");
  if (dst.path().empty() || SameFileSystem(src.path(), dst.path()))
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  const std::string big = Pattern(4 << 20, 'a');
  struct Case {
    const char* name;
    const char* item;
    bool folder;
  } cases[] = {{"a file", "big.bin", false}, {"a folder", "Tree", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string item = src / tc.item;
    if (tc.folder) {
      ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
      ASSERT_TRUE(WriteFile(item + "/a.txt", "a"));
      ASSERT_TRUE(WriteFile(item + "/b.bin", big));
    } else {
      ASSERT_TRUE(WriteFile(item, big));
    }
    std::string moved = dst / tc.item;
    {
      DaemonProcess d;
      ASSERT_TRUE(d.ready()) << d.Log();
      ClientRun hold = RunClient({"hold-file-copies-for-tests", "20000"}, d.ClientEnv());
      ASSERT_EQ(hold.status, 0) << hold.err;
      pid_t client = StartClient({"manage-file", item, "--moving-into", dst.path()}, d.ClientEnv());
      ASSERT_TRUE(WaitForOpenFileUnder(d.pid(), dst.path(), 10000)) << "the copy never started";
      d.Signal(SIGKILL);
      ASSERT_TRUE(d.WaitForExit(5000));
      EXPECT_NE(WaitForClient(client), 0) << "the client reported success";
    }
    struct stat st;
    EXPECT_NE(::lstat(moved.c_str(), &st), 0) << "a partial copy is there under the final name";
    if (!tc.folder) {
      EXPECT_EQ(Entries(dst.path()), std::vector<std::string>{}) << "a temporary was left";
    }
    EXPECT_EQ(ReadFile(tc.folder ? item + "/b.bin" : item), big) << "the source was touched";

    // The move can simply be tried again.
    DaemonProcess d;
    ASSERT_TRUE(d.ready()) << d.Log();
    ClientRun again = RunClient({"manage-file", item, "--moving-into", dst.path()}, d.ClientEnv());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(tc.folder ? moved + "/b.bin" : moved), big);
    EXPECT_NE(::lstat(item.c_str(), &st), 0) << "the source is still there after the move";
  }
}

TEST(FileFaults, AFullFileSystemRefusesTheCopyAndLeavesNothingBehind) {
  ScratchDir base;
  std::string small = base / "small";
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  DaemonProcess::Options o;
  o.tmpfs_path = small;
  o.tmpfs_kib = 64;
  DaemonProcess d(o);
  if (!d.ready() && d.Log().find("cannot mount") != std::string::npos)
    GTEST_SKIP() << "no mount namespace for a small file system here: " << d.Log();
  ASSERT_TRUE(d.ready()) << d.Log();
  const std::string seen = d.MountedPath(small);  // the daemon's tmpfs, seen from here

  const std::string big = Pattern(256 << 10, 'k');
  ASSERT_TRUE(WriteFile(base / "big.bin", big));
  ASSERT_EQ(::mkdir((base / "Tree").c_str(), 0755), 0);
  for (const char* n : {"1.bin", "2.bin", "3.bin"}) ASSERT_TRUE(WriteFile(base / "Tree/" + n, Pattern(40 << 10, *n)));
  const std::string list = "{\"" + std::string(100 << 10, 'p') + "\"}";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"moving a file", {"manage-file", base / "big.bin", "--moving-into", small}, "No space left on device"},
      {"copying a file", {"manage-file", base / "big.bin", "--copying-into", small}, "No space left on device"},
      {"moving a folder", {"manage-file", base / "Tree", "--moving-into", small}, "No space left on device"},
      {"writing a property list", {"write-plist-file", small + "/big.plist", "--list-or-record", list},
       "couldn’t be saved: No space left on device."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientRun r = RunClient(tc.args, d.ClientEnv());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
    EXPECT_EQ(Entries(seen), std::vector<std::string>{}) << "something was left on the full file system";
  }
  EXPECT_EQ(ReadFile(base / "big.bin"), big);
  EXPECT_EQ(Entries(base / "Tree"), (std::vector<std::string>{"1.bin", "2.bin", "3.bin"}));
  // Room is all it lacked: a small file goes through.
  ClientRun fits = RunClient({"write-plist-file", small + "/small.plist", "--list-or-record", "{1, 2}"}, d.ClientEnv());
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(Entries(seen), std::vector<std::string>{"small.plist"});
}

// Settings and saved property lists are replaced while the program may die at any moment:
// what is left is the old file or the new one, whole, and no temporary file.
TEST(FileFaults, WritersKilledMidWriteLeaveAWholeFileAndNoTornTemporary) {
  ScratchDir dir;
  const std::string target = dir / "settings.plist";
  const std::string old_bytes = Pattern(1 << 20, 'o');
  const std::string new_bytes = Pattern(6 << 20, 'n');
  ASSERT_TRUE(WriteFile(target, old_bytes));
  for (int round = 0; round < 24; ++round) {
    pid_t child = ::fork();
    if (child == 0) {
      for (;;) WriteFileAtomically(target, new_bytes);
    }
    ::usleep(useconds_t(1000 + (round % 8) * 1500));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Replacing a file that exists takes a link under a hidden name and a rename over the
    // target; a kill between those two calls leaves that hidden name behind, always as a
    // whole copy of the new file. Anything else left over is a fault.
    for (const std::string& entry : Entries(dir.path())) {
      if (entry == "settings.plist") continue;
      ASSERT_EQ(entry.rfind(".settings.plist.", 0), 0u) << "after kill " << round << ": " << entry;
      ASSERT_TRUE(ReadFile(dir / entry) == new_bytes) << "a torn temporary after kill " << round;
      ::unlink((dir / entry).c_str());
    }
    std::string now = ReadFile(target);
    ASSERT_TRUE(now == old_bytes || now == new_bytes) << "a torn file of " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace tovrin::faults
