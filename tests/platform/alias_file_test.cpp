/*
 * Checks that an alias written for a file or folder is a text entry that reads back to the exact
 * original path, and that the reader accepts nothing but link entries with a file URL. Each test
 * works in its own temporary folder and looks at the result through the reader, the raw text on
 * disk, or both. The writer returns 0 or an errno value, the reader an optional path, and
 * IsAliasFile must agree with whether that optional holds one.
 */
#include "platform/alias_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

namespace tovrin::testing {
namespace {

TEST(AliasFile, WritesALinkEntryThatReadsBack) {
  TempDir dir;
  // A "#" left unescaped would start a URL fragment and cut the path short, so this name tests the
  // escaping in both directions.
  std::string original = dir.Write("my report #1.txt", "x");
  std::string alias = dir / "my report #1.txt alias";
  ASSERT_EQ(WriteAliasFile(alias, original), 0);
  std::string text = ReadFile(alias);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The key searches below begin with a newline so that a key counts only at the start of a
  // line.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Link\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=my report #1.txt\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nURL=file://"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon="), std::string::npos) << text;
  EXPECT_TRUE(IsAliasFile(alias));
  ASSERT_TRUE(ReadAliasFile(alias).has_value());
  EXPECT_EQ(*ReadAliasFile(alias), original);
  EXPECT_FALSE(IsAliasFile(original));
  EXPECT_FALSE(ReadAliasFile(original).has_value());
}

TEST(AliasFile, SlimVariantHasNoIcon) {
  TempDir dir;
  std::string folder = dir / "Stuff";
  ::mkdir(folder.c_str(), 0755);
  ASSERT_EQ(WriteAliasFile(dir / "full", folder), 0);
  ASSERT_EQ(WriteAliasFile(dir / "slim", folder, {.with_icon = false}), 0);
  EXPECT_NE(ReadFile(dir / "full").find("\nIcon=folder\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "slim").find("Icon"), std::string::npos);
  EXPECT_EQ(ReadAliasFile(dir / "slim").value_or(""), folder);
}

TEST(AliasFile, NeverReplacesAnExistingFile) {
  TempDir dir;
  std::string original = dir.Write("a", "x");
  std::string taken = dir.Write("a alias", "keep me");
  // EEXIST together with the unchanged text shows that the refusal comes before anything is
  // truncated or written.
  EXPECT_EQ(WriteAliasFile(taken, original), EEXIST);
  EXPECT_EQ(ReadFile(taken), "keep me");
  // A dangling symbolic link at the name is not followed either.
  std::string link = dir / "link";
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(WriteAliasFile(link, original), EEXIST);
  // access() follows links, so a failure here means nothing was created at the link's target.
  EXPECT_NE(::access((dir / "elsewhere").c_str(), F_OK), 0);
  // A missing folder gives the platform's error.
  EXPECT_EQ(WriteAliasFile(dir / "no/such/alias", original), ENOENT);
}

TEST(AliasFile, OddNamesRoundTrip) {
  TempDir dir;
  // Each name breaks a naive writer or reader: a trimmed value loses the leading space, a raw
  // newline ends the line early, and "\" and "%" begin escapes themselves.
  for (std::string name : {" leading space", "tab\there", "new\nline", "back\\slash", "é ü %"}) {
    std::string original = dir.Write(name, "x");
    std::string alias = dir / (name + " alias");
    ASSERT_EQ(WriteAliasFile(alias, original), 0) << name;
    EXPECT_EQ(ReadAliasFile(alias).value_or("<none>"), original) << name;
    EXPECT_EQ(ReadFile(alias).find("\n\n"), std::string::npos) << name << ": raw newline in entry";
  }
}

TEST(AliasFile, RecognisesOnlyLinkEntries) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    bool alias;
  } cases[] = {
      {"plain link", "[Desktop Entry]\nType=Link\nURL=file:///etc/hosts\n", true},
      {"comments and spaces", "# made by hand\n\n[Desktop Entry]\nType = Link\nURL = file:///etc\n", true},
      {"crlf", "[Desktop Entry]\r\nType=Link\r\nURL=file:///etc\r\n", true},
      {"application", "[Desktop Entry]\nType=Application\nExec=true\nURL=file:///etc\n", false},
      {"web link", "[Desktop Entry]\nType=Link\nURL=https://example.org/\n", false},
      {"no url", "[Desktop Entry]\nType=Link\n", false},
      {"other group first", "[Other]\nType=Link\nURL=file:///etc\n", false},
      {"keys in a later group", "[Desktop Entry]\nName=x\n[X]\nType=Link\nURL=file:///etc\n", false},
      {"keys before the group", "Type=Link\n[Desktop Entry]\nURL=file:///etc\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // The name becomes part of the file name, and "case plain link" is the file that the symbolic
    // link further down points at, so renaming that row breaks the later check.
    std::string p = dir.Write(std::string("case ") + c.name, c.text);
    EXPECT_EQ(IsAliasFile(p), c.alias) << c.name;
    EXPECT_EQ(ReadAliasFile(p).has_value(), c.alias) << c.name;
  }
  EXPECT_FALSE(IsAliasFile(dir.path())) << "a folder";
  // A plain open of a FIFO for reading waits for a writer, so the type has to be settled before
  // any such open or the test hangs.
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(IsAliasFile(fifo));
  // A long comment before the group still counts; a file whose first line is text is
  // refused after its first block.
  std::string comment = "# " + std::string(5000, 'c') + "\n";
  EXPECT_TRUE(IsAliasFile(dir.Write("long comment", comment + "[Desktop Entry]\nType=Link\nURL=file:///etc\n")));
  EXPECT_FALSE(IsAliasFile(dir.Write("text", "hello\n[Desktop Entry]\nType=Link\nURL=file:///etc\n")));
  // Through a symbolic link, the alias file it points at.
  std::string link = dir / "link to alias";
  ASSERT_EQ(::symlink((dir / "case plain link").c_str(), link.c_str()), 0);
  EXPECT_TRUE(IsAliasFile(link));
  EXPECT_FALSE(IsAliasFile(dir / "missing"));
  // A large file is not read.
  std::string big(200 * 1024, 'x');
  // The entry at the front would be accepted on its own, as above; the 204800 bytes after it are
  // the reason for the refusal.
  EXPECT_FALSE(IsAliasFile(dir.Write("big", "[Desktop Entry]\nType=Link\nURL=file:///etc\n" + big)));
}

}  // namespace
}  // namespace tovrin::testing
