// The volume elements and the clock, read through the dictionary as a script reads them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/harness.h"

namespace tovrin::shell {
namespace {

using testing::Describe;
using testing::Harness;
using testing::ResultOf;
using testing::TempDir;

// The volume records whose path is `path` (tovrinVolumes answers one record per element).
std::vector<Record> VolumesAt(Harness& h, const std::string& path) {
  std::vector<Record> out;
  Value all = ResultOf(h.Get("tovrinVolumes"));
  if (!all.is_list()) return out;
  for (const Value& v : all.list()) {
    if (!v.is_record()) continue;
    const Value* p = v.record().Find(u"tovrinVolumePath");
    // The record is copied, since p and v point into a list that ends with this function.
    if (p && p->is_text() && p->text_utf8() == path) out.push_back(v.record());
  }
  return out;
}

TEST(VolumeElements, TheRootIsFirstAndHomeAndNetAreNeverListed) {
  Harness h;
  Value all = ResultOf(h.Get("tovrinVolumes"));
  ASSERT_TRUE(all.is_list());
  ASSERT_FALSE(all.list().empty());
  const Record& root = all.list()[0].record();
  EXPECT_EQ(root.Find(u"tovrinVolumePath")->text_utf8(), "/");
  EXPECT_TRUE(root.Find(u"tovrinStartup")->boolean());
  EXPECT_TRUE(root.Find(u"tovrinVisible")->boolean());
  EXPECT_FALSE(root.Find(u"tovrinUnmountable")->boolean());
  EXPECT_GT(root.Find(u"tovrinCapacity")->number(), 0);
  // Script paths count elements from 1, so tovrinVolumes[1] is list()[0] above.
  EXPECT_EQ(Describe(h.Get("tovrinVolumes[1].tovrinVolumeReference")), "file \"/\"");
  // Pins the number of properties in a volume record; adding or removing one means changing this
  // 12.
  EXPECT_EQ(root.size(), 12u) << Describe(h.Get("tovrinVolumes"));
  for (const Value& v : all.list()) {
    std::string p = v.record().Find(u"tovrinVolumePath")->text_utf8();
    EXPECT_NE(p, "/home");
    EXPECT_NE(p, "/net");
    EXPECT_NE(p, "/proc") << "a pseudo filesystem is no volume";
  }
  // By name, as an element is identified.
  std::string name = root.Find(u"tovrinName")->text_utf8();
  // A quoted string in the brackets selects by name. Describe puts text results in quotes, hence
  // the quotes in the expected value.
  EXPECT_EQ(Describe(h.Get("tovrinVolumes[\"" + name + "\"].tovrinVolumePath")), "\"/\"");
}

// Undoes in TearDown whatever a test has left mounted, also when an assertion ended it early.
class MountingVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  }
  void TearDown() override {
    // Must come before dir_ is destroyed, because TempDir deletes recursively and would go into a
    // file system still mounted there. MNT_DETACH takes the mount out of the tree even if it is
    // busy.
    for (const std::string& m : mounted_) ::umount2(m.c_str(), MNT_DETACH);
  }
  // Mount points still to be undone. A test adds one as soon as its mount succeeds.
  std::vector<std::string> mounted_;
  TempDir dir_;
};

TEST_F(MountingVolumes, AMountedTmpfsIsInTheNextReadAndGoneAfterUnmount) {
  Harness h;
  std::string point = dir_ / "scratch";
  ASSERT_EQ(std::system(("mkdir -p '" + point + "'").c_str()), 0);
  // The folder exists by now, so this shows that only the mount makes it a volume.
  EXPECT_TRUE(VolumesAt(h, point).empty());
  ASSERT_EQ(::mount("tovrin-test", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m"), 0) << strerror(errno);
  mounted_.push_back(point);
  std::vector<Record> found = VolumesAt(h, point);
  ASSERT_EQ(found.size(), 1u) << Describe(h.Get("tovrinVolumes"));
  const Record& v = found[0];
  // No label was given, so the name is the last part of the mount point.
  EXPECT_EQ(v.Find(u"tovrinName")->text_utf8(), "scratch");
  // The mount point as a file, named as every other folder is (no "/" at the end).
  EXPECT_EQ(Describe(h.Get("tovrinVolumes[\"scratch\"].tovrinVolumeReference")), "file \"" + point + "\"");
  EXPECT_EQ(v.Find(u"tovrinFormat")->text_utf8(), "tmpfs");
  EXPECT_FALSE(v.Find(u"tovrinStartup")->boolean());
  EXPECT_FALSE(v.Find(u"tovrinLocked")->boolean());
  EXPECT_TRUE(v.Find(u"tovrinUnmountable")->boolean());
  // The size=4m of the mount is 4 << 20 = 4194304 bytes; 1 << 16 (65536) either way is accepted.
  EXPECT_NEAR(v.Find(u"tovrinCapacity")->number(), 4 << 20, 1 << 16);
  // Free space is read afresh: a file written shows at once.
  double before = v.Find(u"tovrinFreeSpace")->number();
  // 1048576 bytes is 1 << 20, the drop in free space expected below, again within 65536 bytes for
  // what the file system itself takes.
  ASSERT_EQ(std::system(("head -c 1048576 /dev/zero > '" + point + "/f'").c_str()), 0);
  double after = VolumesAt(h, point)[0].Find(u"tovrinFreeSpace")->number();
  EXPECT_NEAR(before - after, 1 << 20, 1 << 16);
  // A plain umount fails on a busy mount, so this also shows that reading the volumes left nothing
  // open there.
  ASSERT_EQ(::umount(point.c_str()), 0);
  // Already unmounted, so TearDown has nothing to detach.
  mounted_.clear();
  EXPECT_TRUE(VolumesAt(h, point).empty()) << "still listed after unmount";
}

TEST_F(MountingVolumes, ALabelledFilesystemIsNamedByItsLabel) {
  std::string image = dir_ / "disk.img", point = dir_ / "mnt";
  // Makes an 8 MiB image, labels it and mounts it read-only. The && chain stops at the first
  // failure, so a missing mkfs.ext4 ends in the skip below too.
  int rc = std::system(("head -c 8388608 /dev/zero > '" + image + "' && mkfs.ext4 -q -L TovrinDisk '" + image +
                        "' && mkdir -p '" + point + "' && mount -o loop,ro '" + image + "' '" + point + "' 2>/dev/null")
                           .c_str());
  if (rc != 0) GTEST_SKIP() << "no loop devices here";
  mounted_.push_back(point);
  Harness h;
  std::vector<Record> found = VolumesAt(h, point);
  ASSERT_EQ(found.size(), 1u) << Describe(h.Get("tovrinVolumes"));
  // The label wins over the folder name, which would have given "mnt".
  EXPECT_EQ(found[0].Find(u"tovrinName")->text_utf8(), "TovrinDisk");
  EXPECT_EQ(found[0].Find(u"tovrinFormat")->text_utf8(), "ext4");
  EXPECT_TRUE(found[0].Find(u"tovrinLocked")->boolean()) << "mounted read-only";
  EXPECT_EQ(Describe(h.Get("tovrinVolumes[\"TovrinDisk\"].tovrinVolumePath")), "\"" + point + "\"");
}

TEST(ElapsedTime, IsTheClockInSecondsSince2001AsAReal) {
  Harness h;
  Reply r = h.Get("elapsedTime");
  Value v = ResultOf(r);
  ASSERT_TRUE(v.is_real()) << Describe(r);
  // 978307200 is the number of seconds from 1970 to the start of 2001 in UTC: 11323 days of 86400
  // s.
  double expected = double(std::time(nullptr)) - 978307200.0;
  // std::time gives whole seconds and is read after the reply, so the two may differ by a little
  // over a second.
  EXPECT_NEAR(v.real(), expected, 2.0);
  Value later = ResultOf(h.Get("elapsedTime"));
  // Not strictly greater, as both reads may fall on the same clock tick.
  EXPECT_GE(later.real(), v.real());
}

}  // namespace
}  // namespace tovrin::shell
