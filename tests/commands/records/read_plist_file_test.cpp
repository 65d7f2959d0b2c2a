/*
 * Writes small property list files into a temporary folder and checks what TVRReadPlistFile makes
 * of them. The error numbers mark three stages: 1111 when the file cannot be opened or is too
 * large, 1112 when its contents do not parse, and 1113 when they parse but the top level is
 * neither a list nor a record. A second test reads a dictionary of mixed values and compares the
 * packed answer.
 */
#include <unistd.h>

#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(ReadPlistFile, Errors) {
  Harness h;
  TempDir dir;
  std::string text = dir.Write("notes.txt", "just some text\n");
  std::string top_string = dir.Write(
      "s.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>");
  // The zero bytes are added as counted strings because a plain C string would end at the first
  // one. The explicit length 11 fixes how much of the first literal is taken.
  std::string top_int = dir.Write("i.bplist", std::string("bplist00\x10\x05\x08", 11) +
                                                  std::string(6, '\0') + "\x01\x01" +
                                                  std::string(7, '\0') + "\x01" +
                                                  std::string(8, '\0') + std::string(7, '\0') +
                                                  "\x0a");
  // It begins with the binary signature, so it is read as a binary list and fails on its length,
  // not as faulty text.
  std::string truncated = dir.Write("t.bplist", "bplist00\xA1\x01");
  // A sparse file past the size limit is refused without being read.
  std::string huge = dir.Write("huge.plist", "");
  // 257 shifted by 20 is 269,484,032 bytes, 1 MB over the limit. truncate extends the file without
  // writing that much data.
  ASSERT_EQ(truncate(huge.c_str(), off_t(257) << 20), 0);
  struct Case {
    const char* name;
    std::string path;
    int number;
    const char* message;
  } cases[] = {
      {"missing file", dir / "nope.plist", 1111,
       "Unable to read the file: The file “nope.plist” couldn’t be opened: No such file or "
       "directory."},
      {"a folder", dir.path(), 1111, nullptr},
      {"larger than 256 MB", huge, 1111,
       "Unable to read the file: The file “huge.plist” couldn’t be opened: it is larger than "
       "256 MB."},
      {"a text file", text, 1112,
       "The property list couldn’t be read: there is more after the top-level value (line 1)."},
      {"a truncated binary file", truncated, 1112,
       "The binary property list couldn’t be read: the file is too short."},
      {"top level a string", top_string, 1113, "Cannot recognize contents of property file."},
      {"top level an integer", top_int, 1113, "Cannot recognize contents of property file."},
  };
  for (const auto& tc : cases) {
    Reply r = h.Run("TVRReadPlistFile", FileArg(tc.path));
    EXPECT_EQ(r.error_number, tc.number) << tc.name << ": " << Describe(r);
    // The folder row has a null message; its text is checked separately after the loop.
    if (tc.message) EXPECT_EQ(ErrorText(r), tc.message) << tc.name;
    EXPECT_FALSE(r.result) << tc.name;
  }
  Reply folder = h.Run("TVRReadPlistFile", FileArg(dir.path()));
  // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(ErrorText(folder).rfind("Unable to read the file: ", 0), 0u) << ErrorText(folder);
}

TEST(ReadPlistFile, AnswersTheValuePacked) {
  Harness h;
  TempDir dir;
  std::string f = dir.Write("v.plist",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<plist version=\"1.0\"><dict>"
                            "<key>n</key><integer>-7</integer>"
                            "<key>wide</key><integer>5000000000</integer>"
                            "<key>when</key><date>2024-03-05T14:07:09Z</date>"
                            "<key>raw</key><data>AAE=</data>"
                            "<key>list</key><array><real>0.5</real><false/></array>"
                            "</dict></plist>");
  // The file gives the time in UTC, while the expected date is written without a zone. Setting the
  // process zone to UTC makes the two agree; elsewhere the hour could shift with the machine's
  // local time. tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  // 5,000,000,000 does not fit a 32-bit integer and packs as a real.
  EXPECT_TRUE(RepliesWith(h.Run("TVRReadPlistFile", FileArg(f)),
                          "{n:-7, wide:5.0e9, when:date \"2024-03-05 14:07:09\", "
                          "raw:«data rdat0001», list:{0.5, false}}"));
}

}  // namespace
}  // namespace tovrin::testing
