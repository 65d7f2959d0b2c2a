/*
 * Tests TVRWritePlistFile by looking at the folder and files it leaves, and by reading files back
 * with TVRReadPlistFile. The main rule checked is that a write takes effect completely or not at
 * all: after a refused value, a failed write or competing writers, the folder must hold no stray
 * file and no half-written one. The tests also cover permissions and symbolic links, which
 * replacing a file could easily lose.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

// Lists a folder without its "." and ".." entries. The names are sorted because readdir promises
// no order. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WritePlistFile, WritesXmlAndBinaryThatReadBack) {
  Harness h;
  TempDir dir;
  std::string xml = dir / "a.plist", bin = dir / "a.bplist";
  Reply w = h.Run("TVRWritePlistFile", FileArg(xml),
                  {{"listOrRecord", DV("{name:\"x\", n:3, ok:true}")}});
  EXPECT_FALSE(w.is_error()) << Describe(w);
  // A successful write answers with no value.
  EXPECT_FALSE(w.result) << "no result";
  std::string text = ReadFile(xml);
  // Each part is looked for on its own, so the test does not depend on the order of keys or the
  // layout of the XML.
  for (const char* part : {"<key>name</key>", "<string>x</string>", "<key>n</key>",
                           "<integer>3</integer>", "<key>ok</key>", "<true/>"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  EXPECT_TRUE(RepliesWith(h.Run("TVRReadPlistFile", FileArg(xml)), "{name:\"x\", n:3, ok:true}"));

  w = h.Run("TVRWritePlistFile", FileArg(bin),
            {{"listOrRecord", DV("{1, 2.5, {a:1}}")}, {"binaryFormat", Bool(true)}});
  EXPECT_FALSE(w.is_error()) << Describe(w);
  // The first eight bytes tell the formats apart; reading back alone would also succeed if XML had
  // been written.
  EXPECT_EQ(ReadFile(bin).substr(0, 8), "bplist00");
  EXPECT_TRUE(RepliesWith(h.Run("TVRReadPlistFile", FileArg(bin)), "{1, 2.5, {a:1}}"));
  // Only the two files: no temporary file is left behind.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.bplist", "a.plist"}));
}

// The record has both «pnam» and name, to show that the keyword and the plain label remain two
// separate entries.
TEST(WritePlistFile, KeywordLabelsGoOutAsTextAndComeBackAsKeywords) {
  Harness h;
  TempDir dir;
  std::string f = dir / "k.plist";
  ASSERT_FALSE(h.Run("TVRWritePlistFile", FileArg(f),
                     {{"listOrRecord", DV("{«pnam»:\"n\", name:\"m\"}")}})
                   .is_error());
  EXPECT_NE(ReadFile(f).find("<key>«pnam»</key>"), std::string::npos) << ReadFile(f);
  Reply r = h.Run("TVRReadPlistFile", FileArg(f));
  ASSERT_TRUE(r.result) << Describe(r);
  // Find by code succeeds only if the label came back as a keyword; a text label spelled «pnam»
  // would not be found this way.
  const Descriptor* pnam = r.result->Find(FourCCOf("pnam"));
  ASSERT_NE(pnam, nullptr) << "a keyword entry 'pnam'";
  EXPECT_EQ(*pnam, Descriptor::Text(u"n"));
}

TEST(WritePlistFile, Errors) {
  Harness h;
  TempDir dir;
  struct Case {
    const char* name;
    Descriptor value;
    int number;
    const char* message;
  } cases[] = {
      {"a text", Text("x"), 1101, "Only records and lists can be written to property list files."},
      {"a number", Int(4), 1101, "Only records and lists can be written to property list files."},
      {"missing value inside", DV("{missing value}"), 1102,
       "Property list invalid for format: property lists cannot contain missing value (at item "
       "1)."},
      {"a file inside a record", DV("{a:{b:file \"/etc\"}}"), 1102,
       "Property list invalid for format: property lists cannot contain file \"/etc\" (at “b” "
       "of “a”)."},
  };
  // The two numbers separate the top-level value from what lies inside it: 1101 for a value that
  // is no list or record, 1102 for an unsuitable value deeper down, with its place in the message.
  for (const auto& tc : cases) {
    Reply r = h.Run("TVRWritePlistFile", FileArg(dir / "e.plist"), {{"listOrRecord", tc.value}});
    EXPECT_TOVRIN_ERROR(r, tc.number, tc.message);
  }
  // All the cases above name e.plist, so an empty folder shows that the values were refused before
  // any file was left there.
  EXPECT_TRUE(Names(dir.path()).empty()) << "nothing written";
  // The value is valid here and the folder is missing, so the failure comes from saving. The
  // message gives only the file name, not the path.
  EXPECT_TOVRIN_ERROR(h.Run("TVRWritePlistFile", FileArg(dir / "no/such/dir/e.plist"),
                            {{"listOrRecord", DV("{1}")}}),
                      1103, "The file “e.plist” couldn’t be saved: No such file or directory.");
  EXPECT_EQ(h.Run("TVRWritePlistFile", FileArg(dir / "e.plist")).error_number, -1715);
  // A list as the direct value cannot stand for a file, and this fails even though listOrRecord is
  // valid.
  EXPECT_EQ(h.Run("TVRWritePlistFile", DV("{1}"), {{"listOrRecord", DV("{1}")}}).error_number,
            -1700);
}

TEST(WritePlistFile, AFailedWriteLeavesTheOldFileAsItWas) {
  Harness h;
  TempDir dir;
  std::string f = dir.Write("keep.plist", "old contents");
  // 0640 differs from the 0644 a new file gets under the common 022 mask and from the 0600 of
  // mkstemp, so the later check can tell kept permissions from fresh ones.
  chmod(f.c_str(), 0640);
  // A file size limit makes the write fail half way, whoever runs the test (root too).
  List big;
  // 20,000 texts of 32 characters make 640,000 characters, far more than the limit of 4096 bytes
  // set below.
  for (int i = 0; i < 20000; ++i) big.push_back(Value::Text(u"some text to make the file large"));
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 4096;
  // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return "File too large" instead, so this must come before the limit is lowered.
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  Reply r = h.Run("TVRWritePlistFile", FileArg(f), {{"listOrRecord", D(Value::ListOf(big))}});
  // The limit is lifted first and the signal reset second, so at no time are the low limit and the
  // deadly default in force together. Both are done before the checks, which may write output of
  // their own.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TOVRIN_ERROR(r, 1103, "The file “keep.plist” couldn’t be saved: File too large.");
  EXPECT_EQ(ReadFile(f), "old contents");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"keep.plist"}) << "temporary file removed";

  // A successful write replaces the contents and keeps the permissions.
  ASSERT_FALSE(h.Run("TVRWritePlistFile", FileArg(f), {{"listOrRecord", DV("{1}")}}).is_error());
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(ReadFile(f).find("<integer>1</integer>"), std::string::npos);
}

TEST(WritePlistFile, FollowsASymbolicLink) {
  Harness h;
  TempDir dir;
  // The target sits in a different folder from the link, so the write has to go to the place the
  // link points to.
  std::string target = dir.Write("real/target.plist", "old");
  std::string link = dir / "link.plist";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_FALSE(h.Run("TVRWritePlistFile", FileArg(link), {{"listOrRecord", DV("{2}")}}).is_error());
  struct stat st;
  // lstat describes the link itself. stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_NE(ReadFile(target).find("<integer>2</integer>"), std::string::npos);
}

TEST(WritePlistFile, ConcurrentWritesEndWithOneCompleteFile) {
  Harness h;
  TempDir dir;
  std::string f = dir / "race.plist";
  std::vector<std::thread> threads;
  // The two lists have the same length but different contents, so the final size check holds
  // whichever writer comes last, while a mixture of both should fail to read.
  List a, b;
  for (int i = 0; i < 5000; ++i) {
    a.push_back(Value::Int(i));
    b.push_back(Value::Text(u"b"));
  }
  std::vector<std::string> outs(2);
  // Each thread has its own Harness and writes the same path five times, one as XML and the other
  // as binary. t is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      Harness hh;
      for (int k = 0; k < 5; ++k)
        hh.Run("TVRWritePlistFile", FileArg(f),
               {{"listOrRecord", D(Value::ListOf(t ? b : a))}, {"binaryFormat", Bool(t == 1)}});
    });
  // The threads use a, b and f by reference, so they must finish before the test goes on, and the
  // file must be final before it is read.
  for (auto& th : threads) th.join();
  Reply r = h.Run("TVRReadPlistFile", FileArg(f));
  Value v = ResultOf(r);
  ASSERT_TRUE(v.is_list()) << Describe(r);
  EXPECT_EQ(v.list().size(), 5000u);
  // Temporary files from all ten writes must be gone, not only those of the last one.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"race.plist"});
}

}  // namespace
}  // namespace tovrin::testing
