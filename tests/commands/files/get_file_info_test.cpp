/*
 * Runs the TVRGetFileInfo command through a harness against real files in a temporary folder and
 * checks the record or error it replies with. The fixture's Info sends one file and keeps a
 * description of the latest reply for failure messages; the small accessors then look up entries
 * by four-character code and turn an absent or wrongly typed entry into a value that fails a
 * comparison. The tests tell three states apart: an entry with a value, an entry holding the
 * missing value, and no entry at all.
 */
#include <pwd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/alias_file.h"
#include "platform/file_lock.h"
#include "scripting/pack.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// An entry of a file-info record, by the field's keyword.
const Value* Field(const Value& record, const char* code4) {
  // An error reply or a list has no fields, so lookups on it give null and the accessors report a
  // mismatch instead of reading a record that isn't there.
  if (!record.is_record()) return nullptr;
  FourCC c = 0;
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_TRUE(FourCCFromUtf8(code4, &c)) << code4;
  return record.record().Find(RecordKey(KeywordLabel(c)));
}

// On a mismatch the result names what was found in angle brackets, such as "<absent>", so a failed
// comparison shows the reason by itself.
std::string TextField(const Value& r, const char* code) {
  const Value* v = Field(r, code);
  return v && v->is_text() ? v->text_utf8() : "<" + std::string(v ? KindName(*v) : "absent") + ">";
}
// An empty optional equals neither true nor false, so an absent entry can't pass for a false one.
std::optional<bool> BoolField(const Value& r, const char* code) {
  const Value* v = Field(r, code);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->boolean();
}
std::optional<int64_t> IntField(const Value& r, const char* code) {
  const Value* v = Field(r, code);
  if (!v || !v->is_integer()) return std::nullopt;
  return v->integer().value;
}
// True only when the entry is present and holds the missing value; for an entry left out of the
// record, compare Field with nullptr instead.
bool IsMissing(const Value& r, const char* code) {
  const Value* v = Field(r, code);
  return v && v->is_missing();
}
std::optional<std::string> FileField(const Value& r, const char* code) {
  const Value* v = Field(r, code);
  if (!v || !v->is_file()) return std::nullopt;
  return v->path();
}

// Support for user attributes depends on the file system under the temporary folder, so it is
// tried on the file itself and the probe is removed again before the file is inspected.
bool UserXattrsWork(const std::string& path) {
  if (::lsetxattr(path.c_str(), "user.tovrin.probe", "1", 1, 0) != 0) return false;
  ::lremovexattr(path.c_str(), "user.tovrin.probe");
  return true;
}

class GetFileInfoTest : public ::testing::Test {
 protected:
  Value Info(const std::string& path, Args args = {}) {
    Reply r = h.Run("TVRGetFileInfo", FileArg(path), args);
    // Describes the reply before the result is taken from it, so an error stays readable in last.
    // The next call overwrites it.
    last = Describe(r);
    return ResultOf(r);
  }
  Harness h;
  TempDir dir;
  std::string last;
};

TEST_F(GetFileInfoTest, EveryFieldOfAFile) {
  // Two dots show that only the last part counts as the extension: the stub is "Report.final" and
  // the extension "txt". The contents are 12 bytes long, the size expected below.
  std::string f = dir.Write("Report.final.txt", "twelve bytes");
  // The mode is set explicitly because the umask affects what a new file gets. 0754 reads as rwx
  // for the owner, r-x for the group and r-- for the others.
  ASSERT_EQ(::chmod(f.c_str(), 0754), 0);
  Value r = Info(f);
  ASSERT_TRUE(r.is_record()) << last;
  EXPECT_EQ(TextField(r, "pnam"), "Report.final.txt");
  EXPECT_EQ(TextField(r, "nmxt"), "txt");
  EXPECT_EQ(TextField(r, "c\xc3\x82pc"), "Report.final");
  EXPECT_EQ(TextField(r, "dnam"), "Report.final.txt");
  EXPECT_EQ(TextField(r, "posx"), f);
  EXPECT_EQ(FileField(r, "ctnr"), dir.path());
  EXPECT_TRUE(FileField(r, "cdis").has_value());
  EXPECT_EQ(IntField(r, "labi"), 0);
  EXPECT_EQ(BoolField(r, "aslk"), false);
  EXPECT_EQ(TextField(r, "utid"), "text/plain");
  EXPECT_FALSE(TextField(r, "kind").empty());
  EXPECT_EQ(BoolField(r, "c\xc3\x82pa"), false);
  EXPECT_EQ(BoolField(r, "pkgf"), false);
  EXPECT_EQ(BoolField(r, "pvis"), true);
  EXPECT_EQ(BoolField(r, "c\xc3\x82p3"), false);
  EXPECT_TRUE(IsMissing(r, "c\xc3\x82pb"));
  EXPECT_EQ(BoolField(r, "pspd"), false);
  EXPECT_EQ(IntField(r, "ptsz"), 12);
  EXPECT_TRUE(IntField(r, "phys").has_value());
  EXPECT_TRUE(Field(r, "asmo") && Field(r, "asmo")->is_date());
  EXPECT_TRUE(Field(r, "c\xc3\x82p6") && Field(r, "c\xc3\x82p6")->is_date());
  // Not every file system records a creation time, so the missing value is accepted as well as a
  // date.
  const Value* created = Field(r, "ascd");
  EXPECT_TRUE(created && (created->is_date() || created->is_missing()));
  EXPECT_EQ(BoolField(r, "c\xc3\x82pd"), false);
  EXPECT_EQ(IntField(r, "c\xc3\x82pe"), 1);
  // ASSERT, since the next line dereferences the entry.
  ASSERT_TRUE(Field(r, "asda"));
  EXPECT_TRUE(Field(r, "asda")->is_file() || Field(r, "asda")->is_missing());
  // Ownership entries, mode 0754.
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(TextField(r, "fOwn"), me->pw_name);
  EXPECT_FALSE(TextField(r, "fGrp").empty());
  EXPECT_EQ(TextField(r, "fOPr"), "rwx");
  EXPECT_EQ(TextField(r, "fGPr"), "r-x");
  EXPECT_EQ(TextField(r, "fEPr"), "r--");
}

TEST_F(GetFileInfoTest, FolderAndPackageSizes) {
  dir.Write("Data/a", "12345");
  dir.Write("Data/.hidden", "123");
  dir.Write("Data/sub/b", "1234567890");
  ASSERT_EQ(::symlink("a-long-target-name", (dir / "Data/link").c_str()), 0);
  // The size of a symbolic link is the length of its target text, here 18, so the folder total is
  // 5 + 3 + 10 + 18 = 36. The target doesn't exist, so nothing behind the link can add to it.
  uint64_t link_size = std::string("a-long-target-name").size();
  dir.Write("Tool.app/Contents/bin", "1234");

  Value folder = Info(dir / "Data");
  EXPECT_EQ(BoolField(folder, "c\xc3\x82pa"), true) << last;
  EXPECT_EQ(BoolField(folder, "pkgf"), false);
  // By default a folder's sizes are present but hold the missing value; the total takes
  // includeExtras or an explicit request for the size.
  EXPECT_TRUE(IsMissing(folder, "ptsz"));
  EXPECT_TRUE(IsMissing(folder, "phys"));
  EXPECT_EQ(TextField(folder, "utid"), "inode/directory");

  Value with_extras = Info(dir / "Data", {{"includeExtras", Bool(true)}});
  EXPECT_EQ(IntField(with_extras, "ptsz"), int64_t(5 + 3 + 10 + link_size)) << last;
  EXPECT_TRUE(IsMissing(with_extras, "phys"));

  // Selecting size asks for the total.
  Value only_size = Info(dir / "Data", {{"includingOnly", Text("size")}});
  EXPECT_EQ(IntField(only_size, "ptsz"), int64_t(5 + 3 + 10 + link_size)) << last;

  Value package = Info(dir / "Tool.app");
  EXPECT_EQ(BoolField(package, "pkgf"), true) << last;
  EXPECT_EQ(BoolField(package, "c\xc3\x82pa"), true);
  // Unlike a plain folder, a package gets its total without being asked for extras.
  EXPECT_EQ(IntField(package, "ptsz"), 4);
  // With includingOnly and no extras, a package has no total unless size is selected.
  Value package_kind = Info(dir / "Tool.app", {{"includingOnly", Text("kind")}});
  EXPECT_EQ(Field(package_kind, "ptsz"), nullptr) << last;
}

TEST_F(GetFileInfoTest, LinksAndAliases) {
  std::string target = dir.Write("target.txt", "t");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  Value dangling = Info(dir / "dangling");
  // A dangling link is described as an item of its own, not reported as a file that can't be
  // found.
  ASSERT_TRUE(dangling.is_record()) << last;
  EXPECT_EQ(BoolField(dangling, "c\xc3\x82pd"), true);
  EXPECT_EQ(TextField(dangling, "utid"), "inode/symlink");
  EXPECT_EQ(BoolField(dangling, "c\xc3\x82pa"), false);

  ASSERT_EQ(WriteAliasFile(dir / "target alias", target), 0);
  Value alias = Info(dir / "target alias");
  EXPECT_EQ(BoolField(alias, "c\xc3\x82p3"), true) << last;
  EXPECT_EQ(FileField(alias, "c\xc3\x82pb"), target);
  // Only the original asked for: it is given although aliasStatus is not.
  Value only = Info(dir / "target alias", {{"includingOnly", ListOf({Text("alias original")})}});
  EXPECT_EQ(FileField(only, "c\xc3\x82pb"), target) << last;
  EXPECT_EQ(Field(only, "c\xc3\x82p3"), nullptr);

  ASSERT_EQ(::link(target.c_str(), (dir / "hard").c_str()), 0);
  // Both names share one inode, so asking through the first name shows the count raised from 1 to
  // 2.
  EXPECT_EQ(IntField(Info(target), "c\xc3\x82pe"), 2);
}

TEST_F(GetFileInfoTest, IncludingOnlyNormalisation) {
  std::string f = dir.Write("a.txt", "x");
  // The privileges code is split into adjacent literals because a hex escape takes in every hex
  // digit after it; joined up, the "e" would become part of the escape.
  struct Case {
    const char* name;
    Descriptor only;
    std::vector<const char*> want;  // codes besides pnam
  } cases[] = {
      {"keyword code", Text("\xc2\xabnmxt\xc2\xbb"), {"nmxt"}},
      {"spaced capitals", Text("NAME STUB"), {"c\xc3\x82pc"}},
      {"camel case list", ListOf({Text("nameExtension"), Text("POSIX path")}), {"nmxt", "posx"}},
      {"unknown name", Text("colour"), {}},
      {"privileges", Text("privileges info"), {"fOwn", "fGrp", "fOPr", "fGPr", "fEPr"}},
      {"privileges code", Text("\xc2\xab" "e\xc3\x82" "e0\xc2\xbb"), {"fOwn", "fGrp", "fOPr", "fGPr", "fEPr"}},
      {"property constant", ListOf({Descriptor::TypeCode(code::kProp, FourCCOf("ptsz"))}), {"ptsz"}},
  };
  for (auto& c : cases) {
    Value r = Info(f, {{"includingOnly", c.only}});
    ASSERT_TRUE(r.is_record()) << c.name << ": " << last;
    // The name comes back whatever was selected, hence the extra one. Checking the count as well
    // as the codes also catches unrequested entries; an unknown name gives just the one entry and
    // no error.
    EXPECT_EQ(r.record().size(), c.want.size() + 1) << c.name << ": " << last;
    EXPECT_TRUE(Field(r, "pnam")) << c.name;
    for (const char* code : c.want) EXPECT_TRUE(Field(r, code)) << c.name << " " << code;
  }
  // A plain file's size is its own.
  EXPECT_EQ(IntField(Info(f, {{"includingOnly", Text("size")}}), "ptsz"), 1);
}

TEST_F(GetFileInfoTest, NamesHiddenItemsLabelsAndLocks) {
  std::string odd = dir.Write("a:b.txt", "x");  // shown as a/b.txt
  Value r = Info(odd);
  // A colon on disk is shown as a slash in the names, while the POSIX path keeps the colon.
  EXPECT_EQ(TextField(r, "pnam"), "a/b.txt") << last;
  EXPECT_EQ(TextField(r, "c\xc3\x82pc"), "a/b");
  EXPECT_EQ(TextField(r, "posx"), odd);

  std::string hidden = dir.Write(".secret", "x");
  EXPECT_EQ(BoolField(Info(hidden), "pvis"), false);

  std::string f = dir.Write("labelled", "x");
  if (UserXattrsWork(f)) {
    // Both attributes are stored as one character of text: "5" is read back as the integer label
    // 5, and "1" as true.
    ASSERT_EQ(::lsetxattr(f.c_str(), "user.tovrin.label", "5", 1, 0), 0);
    ASSERT_EQ(::lsetxattr(f.c_str(), "user.tovrin.stationery", "1", 1, 0), 0);
    Value lr = Info(f);
    EXPECT_EQ(IntField(lr, "labi"), 5) << last;
    EXPECT_EQ(BoolField(lr, "pspd"), true);
  } else {
    GTEST_LOG_(INFO) << "user extended attributes not supported here; label fields not checked";
  }
  ASSERT_EQ(SetLocked(f, true), 0);
  EXPECT_EQ(BoolField(Info(f), "aslk"), true) << last;
  // The lock comes off before the fixture's folder goes away.
  ASSERT_EQ(SetLocked(f, false), 0);
}

TEST_F(GetFileInfoTest, ListsAndErrors) {
  std::string a = dir.Write("a", "x");
  std::string b = dir.Write("b", "yy");
  Value one = ResultOf(h.Run("TVRGetFileInfo", ListOf({FileArg(a)})));
  ASSERT_TRUE(one.is_list());
  // A list of one file is answered by a list of one, whereas Info's single file is answered by a
  // bare record.
  EXPECT_EQ(one.list().size(), 1u);
  Value two = ResultOf(h.Run("TVRGetFileInfo", ListOf({FileArg(b), FileArg(a)})));
  ASSERT_EQ(two.list().size(), 2u);
  // Results follow the order of the request, not the order of the names.
  EXPECT_EQ(TextField(two.list()[0], "pnam"), "b");
  EXPECT_EQ(TextField(two.list()[1], "pnam"), "a");
  Value none = ResultOf(h.Run("TVRGetFileInfo", ListOf({})));
  ASSERT_TRUE(none.is_list());
  EXPECT_TRUE(none.list().empty());

  const char* not_files = "Direct parameter is neither a file nor a list of files.";
  EXPECT_TOVRIN_ERROR(h.Run("TVRGetFileInfo", Int(4)), 1191, not_files);
  EXPECT_TOVRIN_ERROR(h.Run("TVRGetFileInfo"), 1191, not_files);
  // One bad item fails the whole call: the valid first file brings no partial result, here or in
  // the next check.
  EXPECT_TOVRIN_ERROR(h.Run("TVRGetFileInfo", ListOf({FileArg(a), Int(4)})), 1191, not_files);
  EXPECT_TOVRIN_ERROR(h.Run("TVRGetFileInfo", ListOf({FileArg(a), FileArg(dir / "gone")})), 1231,
                      "File '" + (dir / "gone") + "' not found.");
}

}  // namespace
}  // namespace tovrin::testing
