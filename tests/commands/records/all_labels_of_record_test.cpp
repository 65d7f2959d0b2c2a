/*
 * Runs TVRAllLabelsOfRecord through a Harness and compares each answer with an expected list
 * written in the value syntax. Those lists compare item by item, so the order of the labels counts
 * as much as which ones appear. A second test checks the error numbers for unsuitable input.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(AllLabelsOfRecord, ListsLabelsOrThoseHoldingValues) {
  Harness h;
  struct Case {
    const char* name;
    const char* record;
    const char* for_values;  // nullptr: argument left out
    const char* expected;
  } cases[] = {
      // Keyword entries come first once a record is packed.
      {"every label in order", "{a:1, b:2, «pnam»:\"n\"}", nullptr, "{\"«pnam»\", \"a\", \"b\"}"},
      {"labels holding 1", "{a:1, b:2, c:1}", "{1}", "{\"a\", \"c\"}"},
      {"no entry holds 3", "{a:1, b:2, c:1}", "{3}", "{}"},
      {"a value given twice lists twice", "{a:1, b:2, c:1}", "{1, 1}",
       "{\"a\", \"c\", \"a\", \"c\"}"},
      {"values in the order given", "{a:1, b:2, c:1}", "{2, 1}", "{\"b\", \"a\", \"c\"}"},
      {"integer equals real", "{a:1, b:1.5}", "{1.0}", "{\"a\"}"},
      {"texts by exact code units", "{a:\"X\", b:\"x\"}", "{\"x\"}", "{\"b\"}"},
      {"true is not 1", "{a:true, b:1}", "{1}", "{\"b\"}"},
      {"lists and records compare deeply", "{a:{1, {z:2}}, b:{1}}", "{{1, {z:2}}}", "{\"a\"}"},
  };
  for (const auto& tc : cases) {
    Args args;
    // The argument is left out for a null row, so that row tests the unfiltered form and not a
    // filter with no values.
    if (tc.for_values) args.push_back({"forValues", DV(tc.for_values)});
    EXPECT_TRUE(RepliesWith(h.Run("TVRAllLabelsOfRecord", DV(tc.record), args), tc.expected))
        << tc.name;
  }
  // EmptyRecord() builds the descriptor directly, because a written {} does not say whether a list
  // or a record is meant.
  EXPECT_TRUE(RepliesWith(h.Run("TVRAllLabelsOfRecord", EmptyRecord()), "{}"));
}

TEST(AllLabelsOfRecord, RefusesANonRecordAndAMissingRecord) {
  Harness h;
  // A direct value of the wrong kind and an absent one keep separate error numbers.
  EXPECT_EQ(h.Run("TVRAllLabelsOfRecord", DV("{1, 2}")).error_number, -1700);
  EXPECT_EQ(h.Run("TVRAllLabelsOfRecord").error_number, -1715);
}

}  // namespace
}  // namespace tovrin::testing
