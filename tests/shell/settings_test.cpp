// The saved settings, the launch modes of a program name and the version comparison.
#include "app/shell/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/journal.h"
#include "app/shell/launch.h"
#include "app/shell/update_checker.h"
#include "support/harness.h"

namespace tovrin::shell {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(PlistSettings, RegisteredDefaultsWithoutAFile) {
  TempDir dir;
  PlistSettings s(dir / "tovrin/settings.plist");
  EXPECT_FALSE(s.GetBool(key::kStatusMenuShowing));
  EXPECT_FALSE(s.GetBool(key::kAppHasRun));
  EXPECT_TRUE(s.GetBool(key::kCheckForUpdates));
  EXPECT_EQ(s.GetDate(key::kLastUpdateCheck), kDistantPast);
  // Get tells an unset key apart from a stored false, a difference that GetBool would hide.
  EXPECT_FALSE(s.Get(key::kQuitWhenIdle).has_value());  // not registered
  EXPECT_FALSE(s.Get(key::kIdleDelay).has_value());
  EXPECT_EQ(::access((dir / "tovrin/settings.plist").c_str(), F_OK), -1) << "reading writes nothing";
}

TEST(PlistSettings, EachSettingIsSavedAndReadBackByAnotherStore) {
  TempDir dir;
  std::string path = dir / "tovrin/settings.plist";
  {
    // This store is gone before the next one is made, so the values below can only have come from
    // the file.
    PlistSettings s(path);
    s.Set(key::kStatusMenuShowing, Value::Boolean(true));
    s.Set(key::kCheckForUpdates, Value::Boolean(false));
    s.Set(key::kQuitWhenIdle, Value::Boolean(true));
    s.Set(key::kIdleDelay, Value::Int(10, IntWidth::kSigned64));
    s.Set(key::kLastUpdateCheck, Value::DateAt(700000000));
    s.Set(key::kUpdateFeedURL, Value::TextUtf8("https://example.org/feed.json"));
  }
  PlistSettings again(path);
  EXPECT_TRUE(again.GetBool(key::kStatusMenuShowing));
  EXPECT_FALSE(again.GetBool(key::kCheckForUpdates));
  EXPECT_TRUE(again.GetBool(key::kQuitWhenIdle));
  ASSERT_TRUE(again.Get(key::kIdleDelay).has_value());
  EXPECT_EQ(again.Get(key::kIdleDelay)->integer().value, 10);
  EXPECT_EQ(again.GetDate(key::kLastUpdateCheck), 700000000);
  EXPECT_EQ(again.GetText(key::kUpdateFeedURL), "https://example.org/feed.json");
  std::string xml = ReadFile(path);
  EXPECT_NE(xml.find("<key>statusMenuShowing</key>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<key>idleDelay</key>"), std::string::npos) << xml;
  struct stat st;
  ASSERT_EQ(::stat((dir / "tovrin").c_str(), &st), 0);
  // The mask removes the file type bits. The folder did not exist before, so its owner-only mode
  // comes from the store that created it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PlistSettings, TwoStoresOnOneFileKeepEachOthersChanges) {
  TempDir dir;
  std::string path = dir / "settings.plist";
  // Both stores are made before the file exists, so neither starts out knowing the other's values.
  PlistSettings a(path), b(path);
  a.Set(key::kAppHasRun, Value::Boolean(true));
  // Saving must merge with what is on disk. If b wrote only its own values, appHasRun would be
  // lost here.
  b.Set(key::kStatusMenuShowing, Value::Boolean(true));  // b never saw a's change
  PlistSettings c(path);
  EXPECT_TRUE(c.GetBool(key::kAppHasRun));
  EXPECT_TRUE(c.GetBool(key::kStatusMenuShowing));
  EXPECT_TRUE(a.GetBool(key::kStatusMenuShowing)) << "a reads what b saved";
}

TEST(PlistSettings, ADamagedFileIsSetAsideAndTheDefaultsUsed) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not a property list", "this is no plist \x01\x02"},
      {"truncated XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>statusMenuShowing</key>"},
      {"an array, not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    TempDir dir;
    std::string path = dir.Write("settings.plist", bytes);
    std::vector<std::string> journal;
    // The sink is in place before the store is built, because the damage is found and reported in
    // the constructor.
    SetJournalSinkForTests([&](std::string_view l) { journal.emplace_back(l); });
    PlistSettings s(path);
    // The sink refers to a vector local to this round, so it is removed before that goes away. It
    // also keeps the later save out of the line count.
    SetJournalSinkForTests({});
    EXPECT_TRUE(s.GetBool(key::kCheckForUpdates)) << name;
    // The damaged bytes are kept unchanged under the new name, and the next check shows that the
    // file was moved and not copied.
    EXPECT_EQ(ReadFile(path + ".damaged"), bytes) << name;
    EXPECT_EQ(::access(path.c_str(), F_OK), -1) << name;
    ASSERT_EQ(journal.size(), 1u) << name;
    EXPECT_NE(journal[0].find("settings.plist.damaged"), std::string::npos) << journal[0];
    // Saving afterwards writes a fresh file and leaves the damaged one alone.
    s.Set(key::kAppHasRun, Value::Boolean(true));
    // A second store reads the file from disk, so a value kept only in the first store's memory
    // would not pass.
    EXPECT_TRUE(PlistSettings(path).GetBool(key::kAppHasRun)) << name;
    EXPECT_EQ(ReadFile(path + ".damaged"), bytes) << name;
  }
}

TEST(PlistSettings, AValueOfTheWrongKindReadsAsTheDefault) {
  TempDir dir;
  std::string path = dir.Write("settings.plist",
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                               "<key>TVRCheckForUpdates</key><string>no</string>"
                               "<key>TVRLastUpdateCheck</key><integer>5</integer>"
                               "<key>somethingElse</key><string>kept</string>"
                               "</dict></plist>");
  PlistSettings s(path);
  // The text "no" is not converted to false, and the integer 5 below is not taken as a date; both
  // keys fall back to their registered defaults.
  EXPECT_TRUE(s.GetBool(key::kCheckForUpdates));
  EXPECT_EQ(s.GetDate(key::kLastUpdateCheck), kDistantPast);
  // Changing one key rewrites the whole file, so entries the program doesn't know have to be
  // carried over.
  s.Set(key::kAppHasRun, Value::Boolean(true));
  EXPECT_NE(ReadFile(path).find("<string>kept</string>"), std::string::npos) << "other keys survive a save";
}

TEST(PlistSettings, AnUnwritableFolderIsAJournalLineNotACrash) {
  // Permission bits don't stop root, so the save would succeed and there would be no failure to
  // observe.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir dir;
  ::mkdir((dir / "ro").c_str(), 0500);
  std::vector<std::string> journal;
  SetJournalSinkForTests([&](std::string_view l) { journal.emplace_back(l); });
  PlistSettings s(dir / "ro/settings.plist");
  s.Set(key::kAppHasRun, Value::Boolean(true));
  SetJournalSinkForTests({});
  // The one line comes from the failed save; a missing file is normal and adds no line of its own.
  EXPECT_EQ(journal.size(), 1u);
  EXPECT_TRUE(s.GetBool(key::kAppHasRun)) << "kept in memory";
}

TEST(LaunchMode, FromTheProgramsName) {
  // The last part of the path is split into components, and one of them must be exactly Y or N in
  // either case. "tovrind-n.bin" therefore counts as N, while "tovrind-Yes" has no match. The
  // position doesn't matter: "Y" alone is enough.
  struct Case {
    const char* name;
    LaunchMode mode;
  } cases[] = {
      {"/usr/bin/tovrind", LaunchMode::kNormal},
      {"tovrind-Y", LaunchMode::kIdleQuitWithMenu},
      {"tovrind-y", LaunchMode::kIdleQuitWithMenu},
      {"/opt/x/tovrind-N", LaunchMode::kIdleQuit},
      {"tovrind-n.bin", LaunchMode::kIdleQuit},
      {"tovrind-N-Y", LaunchMode::kIdleQuitWithMenu},  // Y wins
      {"tovrind-x-y", LaunchMode::kIdleQuitWithMenu},
      {"tovrind-Yes", LaunchMode::kNormal},  // exact components only
      {"tovrind-No-", LaunchMode::kNormal},
      {"/tmp/dir-Y/tovrind", LaunchMode::kNormal},  // only the file name counts
      {"Y", LaunchMode::kIdleQuitWithMenu},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeFromName(c.name), c.mode) << c.name;
  EXPECT_EQ(ModeFromOption("Y"), LaunchMode::kIdleQuitWithMenu);
  EXPECT_EQ(ModeFromOption("n"), LaunchMode::kIdleQuit);
  // An unknown option gives no value, unlike an unknown name, which gives the normal mode.
  EXPECT_FALSE(ModeFromOption("yes").has_value());
}

TEST(CompareVersions, NumericallyByComponent) {
  // Components compare as numbers, so 1.10 is above 1.9, and a missing one counts as zero, so 1.2
  // equals 1.2.0. Letters after the digits are ignored, which makes 1.2rc1 equal to 1.2.
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"0.1.0", "0.1.0", 0}, {"2", "10", -1},
      {"1.2.3", "1.2.4", -1}, {"1.2rc1", "1.2", 0}, {"99.0", "0.1.0", 1},
  };
  for (const Case& c : cases) {
    int r = CompareVersions(c.a, c.b);
    // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace tovrin::shell
