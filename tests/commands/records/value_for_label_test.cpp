/*
 * Checks both searches of TVRValueForLabel. The flat one answers one value per record, with
 * missing value as a placeholder, so positions still match the input. The deep one answers one
 * list per item, empty when nothing is found.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

// In {x:1, y:{x:2, z:{{x:3}}}} the deep search takes 1 at the top, then 2 inside y, then 3 from
// the list in z.
TEST(ValueForLabel, GetsTheLabelFromEachRecord) {
  Harness h;
  struct Case {
    const char* name;
    const char* label;
    const char* records;
    bool deep;
    const char* expected;
  } cases[] = {
      {"flat", "x", "{{x:1}, {y:2}}", false, "{1, missing value}"},
      {"flat keyword label", "«pnam»", "{{«pnam»:\"n\"}}", false, "{\"n\"}"},
      {"deep: found before what lies below", "x", "{{x:1, y:{x:2, z:{{x:3}}}}}", true,
       "{{1, 2, 3}}"},
      {"deep: a found record is searched too", "x", "{{x:{x:5}}}", true, "{{{x:5}, 5}}"},
      {"deep: nothing found", "x", "{{y:1}, {z:{1, 2}}}", true, "{{}, {}}"},
      {"deep: list items and plain values", "x", "{{{x:1}, {{x:2}}}, 7}", true, "{{1, 2}, {}}"},
      {"deep: one list per item", "x", "{{x:1}, {x:2}}", true, "{{1}, {2}}"},
  };
  for (const auto& tc : cases) {
    Args args = {{"inRecords", DV(tc.records)}};
    if (tc.deep) args.push_back({"doRecursion", Bool(true)});
    EXPECT_TRUE(RepliesWith(h.Run("TVRValueForLabel", Text(tc.label), args), tc.expected))
        << tc.name;
  }
}

TEST(ValueForLabel, FlatSearchRefusesANonRecord) {
  Harness h;
  // Plain text is refused in the flat search, while the deep search accepts a plain value and
  // finds nothing in it.
  EXPECT_TOVRIN_ERROR(h.Run("TVRValueForLabel", Text("x"), {{"inRecords", DV("{{x:1}, \"t\"}")}}),
                      -1700, "Can’t make \"t\" into type record.");
}

}  // namespace
}  // namespace tovrin::testing
