/*
 * Checks that TVRValuesForLabel answers a table: one row per record and one column per requested
 * label, with missing value filling the gaps.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(ValuesForLabel, OneRowPerRecordInLabelOrder) {
  Harness h;
  EXPECT_TRUE(RepliesWith(h.Run("TVRValuesForLabel", DV("{\"x\", \"y\"}"),
                                {{"inRecords", DV("{{x:1}, {y:2, x:3}}")}}),
                          "{{1, missing value}, {3, 2}}"));
  // The number of rows follows the records, so no labels still gives one empty row.
  EXPECT_TRUE(RepliesWith(
      h.Run("TVRValuesForLabel", DV("{}"), {{"inRecords", DV("{{x:1}}")}}), "{{}}"));
  // Large records go through the label index.
  Record big;
  for (int i = 0; i < 100; ++i) big.Set(FromUtf8("l" + std::to_string(i)), Value::Int(i));
  // l99 is asked for before l0, against the order in the record, to show that columns follow the
  // request.
  EXPECT_TRUE(RepliesWith(h.Run("TVRValuesForLabel", DV("{\"l99\", \"l0\", \"nope\"}"),
                                {{"inRecords", D(Value::ListOf({Value::RecordOf(big)}))}}),
                          "{{99, 0, missing value}}"));
}

TEST(ValuesForLabel, RefusesANonRecord) {
  Harness h;
  EXPECT_TOVRIN_ERROR(
      h.Run("TVRValuesForLabel", DV("{\"x\"}"), {{"inRecords", DV("{{1}}")}}), -1700,
      "Can’t make {1} into type record.");
}

}  // namespace
}  // namespace tovrin::testing
