/*
 * Runs TVRTestForEquality through the harness on small files in a temporary folder and checks the
 * boolean it answers, then the refusal of a list with one file. A missing file makes the answer
 * false instead of an error.
 */
#include <gtest/gtest.h>

#include "scripting/command.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

TEST(TestForEquality, ComparesFilesEndToEnd) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "same contents");
  std::string b = dir.Write("b.txt", "same contents");
  std::string c = dir.Write("c.txt", "other");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool equal;
  } cases[] = {
      {"two identical", {a, b}, true},
      {"third differs", {a, b, c}, false},
      {"missing second", {a, dir / "nope"}, false},
      {"same file twice", {a, a}, true},
  };
  for (const auto& tc : cases) {
    std::vector<Descriptor> items;
    for (const auto& f : tc.files) items.push_back(FileArg(f));
    Reply r = h.Run("TVRTestForEquality", ListOf(items));
    Value v = ResultOf(r);
    ASSERT_TRUE(v.is_boolean()) << tc.name << ": " << Describe(r);
    EXPECT_EQ(v.boolean(), tc.equal) << tc.name;
  }
}

TEST(TestForEquality, OneFileIsRefusedAndTheNextCommandIsUnaffected) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a", "x");
  EXPECT_TOVRIN_ERROR(h.Run("TVRTestForEquality", ListOf({FileArg(a)})), 1221,
                      "You must specify at least two files to compare.");
  // The minimum of two counts list items, not distinct files, so one path given twice is enough.
  // The harness is the one that has just returned the error.
  Reply ok = h.Run("TVRTestForEquality", ListOf({FileArg(a), FileArg(a)}));
  EXPECT_TRUE(ResultOf(ok).boolean()) << Describe(ok);
}

}  // namespace
}  // namespace tovrin::testing
