/*
 * Checks the positions that TVRLookInListFor reports for one value or for a list of values. Rows
 * give the searched list, the arguments and the expected reply as text, errors included. Positions
 * count from 1.
 */
#include <gtest/gtest.h>

#include "list_test_support.h"

namespace tovrin::testing {
namespace {

// Values are compared by content and type: 1 equals 1.0, also inside lists, while true does not
// equal 1 and "A" does not equal "a". Inversion comes before onlyFirst: in {"a", "b", "c"} the
// items other than "a" are at 2 and 3, and the first of them is 2.
TEST(LookInListFor, PositionsOfMatches) {
  struct Case {
    const char* name;
    const char* direct;
    // An empty direct list answers {0} before the arguments are checked, so giving both or neither
    // is no error there. No match in a filled list, or an empty sublist, gives {}.
    Args args;
    // In the long-list rows, 5 and 11 lie within 1 to 12, which gives {2, 3}; 0 and 20 do not, so
    // inversion gives {1, 4}.
    const char* want;
  } cases[] = {
      {"all matches", R"({"a", "b", "a"})", {{"matchingItem", Text("a")}}, "{1, 3}"},
      {"only first", R"({"a", "b", "a"})", {{"matchingItem", Text("a")}, {"onlyFirst", Bool(true)}}, "{1}"},
      {"inverted", R"({"a", "b", "a"})", {{"matchingItem", Text("a")}, {"invertingValue", Bool(true)}}, "{2}"},
      {"inverted, only first", R"({"a", "b", "c"})",
       {{"matchingItem", Text("a")}, {"invertingValue", Bool(true)}, {"onlyFirst", Bool(true)}}, "{2}"},
      {"case matters", R"({"a", "b", "a"})", {{"matchingItem", Text("A")}}, "{}"},
      {"any of, 1 equals 1.0", R"({"b", 1.0, "c"})", {{"matchingItems", DV(R"({1, "b"})")}}, "{1, 2}"},
      {"true is not 1", "{1, true, 0, false}", {{"matchingItem", Int(1)}}, "{1}"},
      {"lists and records by value", "{{1, 2}, {a:1}, {2, 1}}", {{"matchingItems", DV("{{1, 2.0}, {a:1}}")}},
       "{1, 2}"},
      {"a list as the one value", "{1, {1}}", {{"matchingItem", DV("{1}")}}, "{2}"},
      {"many values (hashed)", "{0, 5, 11, 20}",
       {{"matchingItems", DV("{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}")}}, "{2, 3}"},
      {"many values inverted", "{0, 5, 11, 20}",
       {{"matchingItems", DV("{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}")}, {"invertingValue", Bool(true)}},
       "{1, 4}"},
      {"missing value matches missing value", "{1, missing value}", {{"matchingItem", DV("missing value")}}, "{2}"},
      {"empty list: {0}, no check", "{}", {}, "{0}"},
      {"empty list: {0} even with both", "{}", {{"matchingItem", Int(1)}, {"matchingItems", DV("{1}")}}, "{0}"},
      {"sublists", R"({{}, {"x"}, {"y", "x"}})", {{"matchingItem", Text("x")}, {"doSublists", Bool(true)}},
       "{{}, {1}, {2}}"},
      {"sublists, one not a list", R"({{"x"}, "x"})", {{"matchingItem", Text("x")}, {"doSublists", Bool(true)}},
       "error 1163: Not all elements are lists."},
      {"both", "{1}", {{"matchingItem", Int(1)}, {"matchingItems", DV("{1}")}},
       "error 1161: You can't specify both 'matching' and 'matching items' parameters."},
      {"neither", "{1}", {}, "error 1162: You must provide either the 'matching' or the 'matching items' parameters."},
  };
  Harness h;
  for (const auto& c : cases) EXPECT_EQ(Shown(h.Run("TVRLookInListFor", DV(c.direct), c.args)), c.want) << c.name;
}

}  // namespace
}  // namespace tovrin::testing
