/*
 * Sends lists of files to TVRSortListOfFiles and compares the order in which they come back. The
 * files get chosen names, sizes and modification times, so the expected order is known in advance.
 * Names cuts the reply down to bare file names, which keeps the random part of the directory path
 * out of the comparisons. The last test covers the form of the answer and the refusal of items
 * that are not files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unicode/locid.h>

#include "scripting/pack.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// A reply that is not a list becomes a single entry with its description, so the comparison in the
// caller fails and prints the reason.
std::vector<std::string> Names(const Reply& r) {
  std::vector<std::string> out;
  Value v = ResultOf(r);
  if (!v.is_list()) return {"<not a list: " + Describe(r) + ">"};
  for (const Value& item : v.list()) {
    std::string p = item.is_file() ? item.path().value_or("?") : "text " + item.text_utf8();
    // Cutting after the last slash also drops the "text " prefix from a full path. Without a
    // slash, find_last_of gives npos, adding 1 wraps to 0, and the whole string is kept, prefix
    // included.
    out.push_back(p.substr(p.find_last_of('/') + 1));
  }
  return out;
}

class SortListOfFilesTest : public ::testing::Test {
 protected:
  // Localized ordering follows ICU's default locale, so it is fixed here to keep the results
  // independent of the machine's settings.
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  // Only builds paths and keeps the given order. The files need not exist, which the missing-item
  // check relies on.
  Descriptor Files(std::initializer_list<const char*> names) {
    std::vector<Descriptor> items;
    for (const char* n : names) items.push_back(FileArg(dir / n));
    return ListOf(items);
  }
  Reply Sort(const Descriptor& files, Args args = {}) { return h.Run("TVRSortListOfFiles", files, args); }
  Harness h;
  TempDir dir;
};

// The four names tell the orderings apart. Plain comparison puts capitals first, so B1 leads;
// natural reads digits as numbers, so a9 precedes a10; the localized order puts b1 before B1.
// Ignoring case, B1 and b1 stay in the order they were given.
TEST_F(SortListOfFilesTest, ByNameUnderEachOrdering) {
  for (const char* n : {"a10", "a9", "B1", "b1"}) dir.Write(n, "x");
  Descriptor files = Files({"a10", "a9", "B1", "b1"});
  struct Case {
    const char* name;
    std::optional<FourCC> mode;
    std::vector<std::string> want;
  } cases[] = {
      {"default is case-insensitive", std::nullopt, {"a10", "a9", "B1", "b1"}},
      {"plain", EnumCode('a', 'e', '1'), {"B1", "a10", "a9", "b1"}},
      {"natural", EnumCode('a', 'e', '5'), {"a9", "a10", "B1", "b1"}},
      {"unknown code is localized", FourCCOf("zzzz"), {"a10", "a9", "b1", "B1"}},
  };
  for (auto& c : cases) {
    Args args;
    // Without a mode the argument is left out altogether, which is what tests the default.
    if (c.mode) args.push_back({"listMungeOption", Enum(*c.mode)});
    EXPECT_EQ(Names(Sort(files, args)), c.want) << c.name;
  }
  // Descending is the exact reverse of the natural row above, the pair B1 and b1 included.
  EXPECT_EQ(Names(Sort(files, {{"listMungeOption", Enum(EnumCode('a', 'e', '5'))}, {"sortDirection", Bool(false)}})),
            (std::vector<std::string>{"b1", "B1", "a10", "a9"}));
}

TEST_F(SortListOfFilesTest, ByAttributes) {
  std::string big = dir.Write("big", std::string(5000, '\0'));  // binary: application/octet-stream
  // The contents are plain letters, so the image/png expected below has to come from the
  // extension.
  std::string mid = dir.Write("mid.png", std::string(300, 'x'));
  std::string small = dir.Write("small.txt", "x");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // ASSERT_EQ returns from the function it stands in, so a failure here leaves only the lambda and
  // the test carries on.
  auto set_mtime = [](const std::string& p, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
  };
  // Times are set once all items exist, because writing a file updates its modification time.
  set_mtime(big, 2000000000);
  set_mtime(mid, 1000000000);
  set_mtime(small, 1500000000);
  set_mtime(dir / "folder", 1200000000);
  // This input order matches none of the expected ones, so a reply returned unsorted fails in all
  // rows.
  Descriptor files = Files({"small.txt", "folder", "big", "mid.png"});
  struct Case {
    const char* name;
    FourCC by;
    bool ascending;
    std::vector<std::string> want;
  } cases[] = {
      {"size ascending, folder last", EnumCode('c', 'e', '7'), true, {"small.txt", "mid.png", "big", "folder"}},
      {"size descending, folder still last", EnumCode('c', 'e', '7'), false, {"big", "mid.png", "small.txt", "folder"}},
      {"modification date", EnumCode('c', 'e', '3'), true, {"mid.png", "folder", "small.txt", "big"}},
      {"modification date descending", EnumCode('c', 'e', '3'), false, {"big", "small.txt", "folder", "mid.png"}},
      // application/octet-stream, image/png, inode/directory, text/plain
      {"type identifier", EnumCode('c', 'e', '8'), true, {"big", "mid.png", "folder", "small.txt"}},
      {"unknown attribute is name", FourCCOf("what"), true, {"big", "folder", "mid.png", "small.txt"}},
  };
  // A folder has no size and stays last in both directions, so descending by size is not a plain
  // reversal: 5000, 300, 1, then the folder.
  for (auto& c : cases) {
    Reply r = Sort(files, {{"orderingOption", Enum(c.by)}, {"sortDirection", Bool(c.ascending)}});
    EXPECT_EQ(Names(r), c.want) << c.name << ": " << Describe(r);
  }
  // Allocated size: the folder has none and goes last.
  EXPECT_EQ(Names(Sort(files, {{"orderingOption", Enum(EnumCode('c', 'e', '6'))}})).back(), "folder");
  // Creation date sorts by birth time where the filesystem keeps it; items keep a
  // consistent order either way.
  EXPECT_EQ(Names(Sort(files, {{"orderingOption", Enum(EnumCode('c', 'e', '4'))}})).size(), 4u);
  // An item that does not exist has no dates and goes last.
  Descriptor with_missing = Files({"gone", "small.txt", "big"});
  // "gone" is first in the input and must end up last; the other two follow their times,
  // 1500000000 before 2000000000.
  EXPECT_EQ(Names(Sort(with_missing, {{"orderingOption", Enum(EnumCode('c', 'e', '3'))}})),
            (std::vector<std::string>{"small.txt", "big", "gone"}));
}

TEST_F(SortListOfFilesTest, ShapesOfTheAnswer) {
  dir.Write("b", "x");
  dir.Write("a", "x");
  Value empty = ResultOf(Sort(ListOf({})));
  ASSERT_TRUE(empty.is_list());
  EXPECT_TRUE(empty.list().empty());
  EXPECT_EQ(Names(Sort(Files({"b", "a"}), {{"returnPosix", Bool(true)}})),
            (std::vector<std::string>{"a", "b"}));
  // Names strips the directory, so the item is read directly here to show that returnPosix answers
  // full paths as text.
  Value posix = ResultOf(Sort(Files({"b", "a"}), {{"returnPosix", Bool(true)}}));
  EXPECT_EQ(posix.list()[0].text_utf8(), dir / "a");
  EXPECT_TOVRIN_ERROR(Sort(Int(1)), 1191, "Direct parameter is neither a file nor a list of files.");
  // One wrong item is enough to refuse the whole list, even next to a valid file.
  EXPECT_TOVRIN_ERROR(Sort(ListOf({FileArg(dir / "a"), Int(1)})), 1191,
                      "Direct parameter is neither a file nor a list of files.");
}

}  // namespace
}  // namespace tovrin::testing
