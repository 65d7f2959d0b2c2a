/*
 * Runs TVREnumerateFolder on a small folder tree built afresh for each test and compares the
 * answer with the names expected from that tree. Most checks go through Run, which passes the
 * tree's root as direct parameter, then through Relative, which cuts the root off each path, and
 * AsSet, which drops the order. The filter and error tests are tables of argument lists and
 * outcomes, so a new rule usually needs just a new row. The expected sets are spelled out from the
 * tree in SetUp, and a file added there changes many of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "scripting/pack.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// Seconds since 2001 of a Unix time.
double At(time_t unix_seconds) { return double(unix_seconds) - 978307200.0; }

// Takes seconds since 2001, so Unix times go through At first: 1200000000 becomes 221692800.
Descriptor DateArg(double seconds_2001) { return D(Value::DateAt(seconds_2001)); }

// Sets the access time along with the modification time, which the last-accessed check in
// DateFilters relies on. lutimes changes a link itself and not its target. A failed assertion
// leaves only this helper; the calling test goes on.
void SetMtime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::lutimes(path.c_str(), tv), 0) << path;
}

// The answer as paths relative to the folder, in walk order.
std::vector<std::string> Relative(const Reply& r, const std::string& root) {
  std::vector<std::string> out;
  Value v = ResultOf(r);
  // An error reply ends up here as well. The failure is recorded with the reply's description, and
  // the empty answer keeps the caller from reading a list that isn't there.
  if (!v.is_list()) {
    ADD_FAILURE() << "not a list: " << Describe(r);
    return out;
  }
  for (const Value& item : v.list()) {
    std::string p = item.is_file() ? item.path().value_or("?") : item.text_utf8();
    // A path that doesn't lie below the root is marked with "!", so it can't match an expected
    // name by chance. Accepting both files and texts lets the same helper read answers given with
    // returnPosix.
    out.push_back(p.rfind(root + "/", 0) == 0 ? p.substr(root.size() + 1) : "!" + p);
  }
  return out;
}

// Comparisons through a set don't depend on the order in which the filesystem lists a folder.
// Duplicates vanish too, so a test about order has to work on the vector.
std::set<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// root/
//   Report.final.txt  notes.md  ab.txt  README  .hidden-file
//   Docs/ (a.txt, sub/ (deep.txt))   .secret/ (s.txt)   Tool.app/ (Contents/ (x.plist))
class EnumerateFolderTest : public ::testing::Test {
 protected:
  // Each name has a job in the filter tests: Report.final.txt has two dots, ab.txt a very short
  // stub, README no extension, and Tool.app is a folder that counts as a package.
  void SetUp() override {
    root = dir.path();
    dir.Write("Report.final.txt", "r");
    dir.Write("notes.md", "n");
    dir.Write("ab.txt", "ab");
    dir.Write("README", "read me");
    dir.Write(".hidden-file", "h");
    dir.Write("Docs/a.txt", "a");
    dir.Write("Docs/sub/deep.txt", "d");
    dir.Write(".secret/s.txt", "s");
    dir.Write("Tool.app/Contents/x.plist", "<plist/>");
  }
  // For calls on the fixture's own tree; tests that need another direct parameter, or none, call
  // the harness themselves.
  Reply Run(std::vector<std::pair<std::string, Descriptor>> args = {}) {
    return h.Run("TVREnumerateFolder", FileArg(root), args);
  }
  Harness h;
  TempDir dir;
  std::string root;
};

TEST_F(EnumerateFolderTest, OneLevelOfVisibleItemsByDefault) {
  EXPECT_EQ(AsSet(Relative(Run(), root)),
            (std::set<std::string>{"Report.final.txt", "notes.md", "ab.txt", "README", "Docs", "Tool.app"}));
}

TEST_F(EnumerateFolderTest, RecursionListsFoldersBeforeContentsAndSkipsHiddenAndPackages) {
  auto items = Relative(Run({{"doRecursion", Bool(true)}}), root);
  EXPECT_EQ(AsSet(items), (std::set<std::string>{"Report.final.txt", "notes.md", "ab.txt", "README",
                                                 "Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/deep.txt",
                                                 "Tool.app"}));
  // A name that isn't in the answer gets the position items.size(). The set comparison above is
  // what shows that both names of each pair are there.
  auto pos = [&](const std::string& s) { return std::find(items.begin(), items.end(), s) - items.begin(); };
  EXPECT_LT(pos("Docs"), pos("Docs/a.txt"));
  EXPECT_LT(pos("Docs/sub"), pos("Docs/sub/deep.txt"));

  auto all = AsSet(Relative(
      Run({{"doRecursion", Bool(true)}, {"withInvisibles", Bool(true)}, {"listingPackages", Bool(true)}}), root));
  for (const char* p : {".hidden-file", ".secret", ".secret/s.txt", "Tool.app/Contents", "Tool.app/Contents/x.plist"})
    EXPECT_TRUE(all.count(p)) << p;
  // Packages are walked only when recursing.
  auto flat = AsSet(Relative(Run({{"listingPackages", Bool(true)}}), root));
  EXPECT_FALSE(flat.count("Tool.app/Contents"));
}

TEST_F(EnumerateFolderTest, NamesInTheFoldersHiddenListAreHidden) {
  // The list holds one name to a line. It applies to notes.md, which has no leading dot and would
  // otherwise be listed.
  dir.Write(".hidden", "notes.md\n");
  auto items = AsSet(Relative(Run(), root));
  EXPECT_FALSE(items.count("notes.md"));
  EXPECT_TRUE(AsSet(Relative(Run({{"withInvisibles", Bool(true)}}), root)).count("notes.md"));
}

TEST_F(EnumerateFolderTest, KindFiltersCountPackagesAsFiles) {
  // Tool.app is a folder on disk, yet it stays when folders are left out and goes when files are
  // left out. Docs does the opposite.
  auto no_folders = AsSet(Relative(Run({{"includingFolders", Bool(false)}}), root));
  EXPECT_TRUE(no_folders.count("Tool.app"));
  EXPECT_FALSE(no_folders.count("Docs"));
  auto only_folders = AsSet(Relative(Run({{"includingFiles", Bool(false)}}), root));
  EXPECT_EQ(only_folders, (std::set<std::string>{"Docs"}));
  // Recursion still walks into folders that are not listed.
  auto deep = AsSet(Relative(Run({{"doRecursion", Bool(true)}, {"includingFolders", Bool(false)}}), root));
  EXPECT_TRUE(deep.count("Docs/sub/deep.txt"));
  EXPECT_FALSE(deep.count("Docs/sub"));
}

TEST_F(EnumerateFolderTest, NameFilters) {
  // A list can put a sense before the text, where false or 0 inverts the filter; if the list
  // starts with a text, that text is used and the sense is positive. The pattern works on the
  // stub: "^r.*l$" accepts Report.final.txt because it sees "Report.final". An extension is only
  // what follows the last dot, so "final.txt" is accepted as an argument but matches nothing. The
  // inverted vowel pattern leaves nothing because each visible stub has a vowel, README's being
  // found by ignoring case.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Descriptor>> args;
    std::set<std::string> want;
  } cases[] = {
      {"prefix ignores case", {{"matchPrefix", Text("REP")}}, {"Report.final.txt"}},
      {"prefix inverted",
       {{"matchPrefix", ListOf({Bool(false), Text("rep")})}},
       {"notes.md", "ab.txt", "README", "Docs", "Tool.app"}},
      {"prefix longer than the stub", {{"matchPrefix", Text("abc")}}, {}},
      {"suffix looks at the stub", {{"matchSuffix", Text("final")}}, {"Report.final.txt"}},
      {"suffix not the extension", {{"matchSuffix", Text("txt")}}, {}},
      {"contains", {{"matchContains", Text("O")}}, {"Report.final.txt", "notes.md", "Docs", "Tool.app"}},
      {"contains with a number as sense", {{"matchContains", ListOf({Int(0), Text("o")})}}, {"ab.txt", "README"}},
      {"text first in the pair", {{"matchContains", ListOf({Text("read"), Text("ignored")})}}, {"README"}},
      {"extension", {{"matchExtension", Text("txt")}}, {"Report.final.txt", "ab.txt"}},
      {"extension is case-sensitive", {{"matchExtension", Text("TXT")}}, {}},
      {"two-part extension matches nothing", {{"matchExtension", Text("final.txt")}}, {}},
      {"extension list", {{"matchExtension", ListOf({Text("md"), Text("app")})}}, {"notes.md", "Tool.app"}},
      {"empty extension", {{"matchExtension", ListOf({Text("")})}}, {"README", "Docs"}},
      {"extension inverted",
       {{"matchExtension", ListOf({Bool(false), Text("txt"), Text("md")})}},
       {"README", "Docs", "Tool.app"}},
      {"pattern ignores case", {{"matchPattern", Text("^r.*l$")}}, {"Report.final.txt"}},
      {"pattern inverted", {{"matchPattern", ListOf({Bool(false), Text("[aeiou]")})}}, {}},
      {"pattern anywhere", {{"matchPattern", Text("ea")}}, {"README"}},
      {"filters combine",
       {{"matchExtension", Text("txt")}, {"matchPrefix", Text("a")}},
       {"ab.txt"}},
  };
  // Dates and types have tables or checks of their own below, since they need files or times that
  // the shared tree doesn't have.
  for (auto& c : cases) {
    Reply r = Run(c.args);
    EXPECT_EQ(AsSet(Relative(r, root)), c.want) << c.name << ": " << Describe(r);
  }
}

TEST_F(EnumerateFolderTest, DateFilters) {
  // between lies strictly between the other two, so each sense of the filter picks exactly one of
  // the two files. The equal-date checks use old_time and new_time themselves as the limit.
  time_t old_time = 1000000000, new_time = 1500000000, between = 1200000000;
  SetMtime(dir / "notes.md", old_time);
  SetMtime(dir / "ab.txt", new_time);
  // Keeps only the two files whose times were set above. The rest of the tree carries the time of
  // the test run and would blur the expected sets.
  auto only = [&](const Reply& r) {
    auto s = AsSet(Relative(r, root));
    std::set<std::string> out;
    for (const char* n : {"notes.md", "ab.txt"})
      if (s.count(n)) out.insert(n);
    return out;
  };
  EXPECT_EQ(only(Run({{"modifiedBefore", DateArg(At(between))}})), (std::set<std::string>{"notes.md"}));
  // With false in front the filter means modified at or after the date, so only ab.txt with
  // 1500000000 passes 1200000000.
  EXPECT_EQ(only(Run({{"modifiedBefore", ListOf({Bool(false), DateArg(At(between))})}})),
            (std::set<std::string>{"ab.txt"}));
  // An equal date passes in both senses.
  EXPECT_EQ(only(Run({{"modifiedBefore", DateArg(At(new_time))}})), (std::set<std::string>{"notes.md", "ab.txt"}));
  EXPECT_EQ(only(Run({{"modifiedBefore", ListOf({Bool(false), DateArg(At(old_time))})}})),
            (std::set<std::string>{"notes.md", "ab.txt"}));
  // Everything here was accessed and created long after 2001.
  EXPECT_EQ(only(Run({{"lastAccessedBefore", DateArg(At(978307200 + 3600))}})), std::set<std::string>{});
  // lutimes can't set a creation time, so this check uses a limit that lies before the creation of
  // any file here: At gives 3600, one hour into 2001.
  Reply created = Run({{"createdBefore", DateArg(At(978307200 + 3600))}});
  auto created_set = only(created);
  // A filesystem without birth times lets every item through; one with them, none.
  EXPECT_TRUE(created_set.empty() || created_set.size() == 2) << Describe(created);
}

TEST_F(EnumerateFolderTest, TypeConformance) {
  // Just the eight bytes of the PNG signature, with no image data behind them.
  dir.Write("pic.png", "\x89PNG\r\n\x1a\n");
  // Kinds of plain text in the MIME database's hierarchy.
  dir.Write("main.c", "int main(void) { return 0; }\n");
  dir.Write("table.csv", "a,b\n1,2\n");
  dir.Write("run.sh", "#!/bin/sh\necho hi\n");
  // Shared by the rows that ask for plain text or text in general. It includes source code, CSV
  // and a shell script, because these types descend from text/plain.
  const std::set<std::string> texts = {"Report.final.txt", "ab.txt", "notes.md", "main.c", "table.csv", "run.sh"};
  // public.folder and public.directory differ only in Tool.app. The row with the inverted
  // public.data shows that a package isn't data here, although the filters on files and folders
  // count it as a file.
  struct Case {
    const char* name;
    Descriptor types;
    std::set<std::string> want;
  } cases[] = {
      {"public.image", Text("public.image"), {"pic.png"}},
      {"MIME parent", Text("text/plain"), texts},
      {"public.plain-text follows the hierarchy", Text("public.plain-text"), texts},
      {"public.text", Text("public.text"), texts},
      {"public.comma-separated-values-text", Text("public.comma-separated-values-text"), {"table.csv"}},
      {"public.source-code", Text("public.source-code"), {"main.c", "run.sh"}},
      {"public.folder excludes packages", Text("public.folder"), {"Docs"}},
      {"public.directory includes them", Text("public.directory"), {"Docs", "Tool.app"}},
      {"list with sense", ListOf({Bool(false), Text("public.data")}), {"Docs", "Tool.app"}},
      {"unknown identifier", Text("com.example.nothing"), {}},
  };
  // README is taken out of the answer before the comparison, so no expected set may name it.
  for (auto& c : cases) {
    Reply r = Run({{"conformToUTI", c.types}});
    auto got = AsSet(Relative(r, root));
    got.erase("README");  // its type depends on the MIME database's guess for plain names
    EXPECT_EQ(got, c.want) << c.name << ": " << Describe(r);
  }
}

TEST_F(EnumerateFolderTest, PosixPathsAndFileReferences) {
  // notes.md is the only item with this extension, so index 0 is known to be that file. The size
  // is asserted first because indexing an empty list would be undefined.
  Value refs = ResultOf(Run({{"matchExtension", Text("md")}}));
  ASSERT_EQ(refs.list().size(), 1u);
  EXPECT_TRUE(refs.list()[0].is_file());
  EXPECT_EQ(refs.list()[0].path(), dir / "notes.md");
  // returnPosix changes only the form of the items: the same path now comes as text and not as a
  // file reference.
  Value paths = ResultOf(Run({{"matchExtension", Text("md")}, {"returnPosix", Bool(true)}}));
  ASSERT_EQ(paths.list().size(), 1u);
  EXPECT_EQ(paths.list()[0].text_utf8(), dir / "notes.md");
}

TEST_F(EnumerateFolderTest, EmptyAnswers) {
  // The fixture's root always has files, so an empty folder needs a directory of its own. The
  // answer must be an empty list, not a missing value or an error, and the same holds when a
  // filter lets nothing through.
  TempDir empty;
  Value v = ResultOf(h.Run("TVREnumerateFolder", FileArg(empty.path())));
  ASSERT_TRUE(v.is_list());
  EXPECT_TRUE(v.list().empty());
  Value none = ResultOf(Run({{"matchPrefix", Text("zzz")}}));
  EXPECT_TRUE(none.list().empty());
}

TEST_F(EnumerateFolderTest, NamesWithOddBytesRoundTrip) {
  // A space, %, # and ? all have special handling in URLs, and the é in the next name takes two
  // bytes in UTF-8. The names have to come back byte for byte.
  dir.Write("with space%and#hash?.txt", "x");
  dir.Write("caf\xc3\xa9.txt", "x");
  auto got = AsSet(Relative(Run({{"matchExtension", Text("txt")}}), root));
  EXPECT_TRUE(got.count("with space%and#hash?.txt"));
  EXPECT_TRUE(got.count("caf\xc3\xa9.txt"));
}

TEST_F(EnumerateFolderTest, UnreadableSubFoldersAreSkipped) {
  dir.Write("Locked/inner.txt", "x");
  // The inner file must be written before the folder is closed. The mode is put back right after
  // the command and before any check, so the folder is open again whichever check fails or skips.
  ASSERT_EQ(::chmod((dir / "Locked").c_str(), 0), 0);
  Reply r = Run({{"doRecursion", Bool(true)}});
  ::chmod((dir / "Locked").c_str(), 0755);
  auto got = AsSet(Relative(r, root));
  EXPECT_TRUE(got.count("Locked")) << Describe(r);
  // The check on Locked itself has already run by now; the skip gives up only the one on its
  // contents, which needs a user bound by permissions.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder, so none is unreadable here";
  EXPECT_FALSE(got.count("Locked/inner.txt"));
}

// A plain file, a path that doesn't exist, a number and no parameter at all give the same error,
// so a caller can't tell them apart by its number.
TEST_F(EnumerateFolderTest, DirectParameterMustBeAFolder) {
  const char* msg = "Direct parameter is not a directory.";
  EXPECT_TOVRIN_ERROR(h.Run("TVREnumerateFolder", FileArg(dir / "notes.md")), 1211, msg);
  EXPECT_TOVRIN_ERROR(h.Run("TVREnumerateFolder", FileArg(dir / "missing")), 1211, msg);
  EXPECT_TOVRIN_ERROR(h.Run("TVREnumerateFolder", Int(3)), 1211, msg);
  EXPECT_TOVRIN_ERROR(h.Run("TVREnumerateFolder"), 1211, msg);
  // A link to a folder is followed.
  ASSERT_EQ(::symlink(root.c_str(), (dir / "Docs/link").c_str()), 0);
  Reply r = h.Run("TVREnumerateFolder", FileArg(dir / "Docs/link"));
  // Six is the number of visible items at the top of the tree. The link sits inside Docs, so
  // making it doesn't change that count.
  EXPECT_EQ(ResultOf(r).list().size(), 6u) << Describe(r);
}

TEST_F(EnumerateFolderTest, ValidationErrorsInOrder) {
  // The numbers follow the kind of mistake: 1212 for a list of the wrong shape, 1213 for a single
  // value of the wrong type, 1214 for a wrong second part after the sense, 1215 for a wrong item
  // in a longer list and 1216 for a dot in an extension. The last two rows each have two mistakes
  // and give the one checked later first, so it is the order of checks and not of arguments that
  // decides.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Descriptor>> args;
    int number;
    const char* message;
  } cases[] = {
      {"prefix wrong kind", {{"matchPrefix", Int(1)}}, 1213, "Wrong type for match prefix."},
      {"prefix list of 3", {{"matchPrefix", ListOf({Bool(true), Text("a"), Text("b")})}}, 1212,
       "Invalid value for match prefix."},
      {"prefix text part", {{"matchPrefix", ListOf({Bool(true), Int(2)})}}, 1214, "Wrong type for match prefix."},
      {"suffix", {{"matchSuffix", ListOf({Text("a")})}}, 1212, "Invalid value for match suffix."},
      {"contains", {{"matchContains", Real(1.5)}}, 1213, "Wrong type for match contains."},
      {"pattern", {{"matchPattern", ListOf({})}}, 1212, "Invalid value for match pattern."},
      {"pattern text part", {{"matchPattern", ListOf({Int(1), Int(1)})}}, 1214, "Wrong type for match pattern."},
      {"extensions empty", {{"matchExtension", ListOf({})}}, 1212, "Invalid value for match extensions."},
      {"extensions sense alone", {{"matchExtension", ListOf({Bool(false)})}}, 1212,
       "Invalid value for match extensions."},
      {"extensions wrong kind", {{"matchExtension", Int(4)}}, 1213, "Wrong type for match extensions."},
      {"extensions item", {{"matchExtension", ListOf({Text("txt"), Int(4)})}}, 1215, "Extensions must be strings."},
      {"extensions dot", {{"matchExtension", Text(".txt")}}, 1216, "Extensions cannot contain the '.' character."},
      {"UTIs empty", {{"conformToUTI", ListOf({})}}, 1212, "Invalid value for conform to UTIs."},
      {"UTIs wrong kind", {{"conformToUTI", Int(1)}}, 1213, "Wrong type for UTI."},
      {"UTIs item", {{"conformToUTI", ListOf({Bool(true), Int(1)})}}, 1215, "UTIs must be strings."},
      {"modified short", {{"modifiedBefore", ListOf({Bool(true)})}}, 1212, "Invalid value for modified before."},
      {"created short", {{"createdBefore", ListOf({})}}, 1212, "Invalid value for created before."},
      {"accessed short", {{"lastAccessedBefore", ListOf({Int(1)})}}, 1212,
       "Invalid value for last accessed before."},
      {"date wrong kind", {{"modifiedBefore", Text("yesterday")}}, 1213, "Wrong type for date."},
      {"date part", {{"createdBefore", ListOf({Bool(true), Text("x")})}}, 1214, "Not a date object."},
      {"prefix checked before pattern",
       {{"matchPattern", Text("(")}, {"matchPrefix", Int(1)}},
       1213, "Wrong type for match prefix."},
      {"extensions checked before dates",
       {{"modifiedBefore", Int(1)}, {"matchExtension", Text(".x")}},
       1216, "Extensions cannot contain the '.' character."},
  };
  for (auto& c : cases) {
    // The macro reports the same source line for each row, so the trace is what tells which row
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(Run(c.args), c.number, c.message);
  }
}

TEST_F(EnumerateFolderTest, BadPatternIsRefusedBeforeAnyItem) {
  // The inverted sense doesn't turn a broken pattern into one that matches nothing: the unclosed
  // parenthesis is still an error.
  Reply r = Run({{"matchPattern", ListOf({Bool(false), Text("a(b")})}});
  EXPECT_EQ(r.error_number, 1217) << Describe(r);
  EXPECT_EQ(ErrorText(r).rfind("Pattern is not a valid regular expression: ", 0), 0u) << ErrorText(r);
  // What follows the fixed beginning is the reason, whose wording isn't pinned down here; it only
  // has to be there.
  EXPECT_GT(ErrorText(r).size(), std::string("Pattern is not a valid regular expression: ").size());
}

}  // namespace
}  // namespace tovrin::testing
