/*
 * Checks that TVRLinkValueListsWithLabels turns each row of values into a record, using the same
 * withLabels list for all rows. Rows are judged in order, and a row that is not a list or has the
 * wrong length fails the whole command.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(LinkValueListsWithLabels, MakesOneRecordPerRow) {
  Harness h;
  EXPECT_TRUE(RepliesWith(h.Run("TVRLinkValueListsWithLabels", DV("{{1, 2}, {3, {4}}}"),
                                {{"withLabels", DV("{\"x\", \"y\"}")}}),
                          "{{x:1, y:2}, {x:3, y:{4}}}"));
  // With no rows there is nothing to compare with the label count, so one label and zero rows give
  // an empty list, not an error.
  EXPECT_TRUE(RepliesWith(
      h.Run("TVRLinkValueListsWithLabels", DV("{}"), {{"withLabels", DV("{\"x\"}")}}), "{}"));
}

TEST(LinkValueListsWithLabels, FirstFaultyRowEndsTheCommand) {
  Harness h;
  struct Case {
    const char* name;
    const char* rows;
    int number;
    const char* message;
  } cases[] = {
      {"row not a list", "{{1, 2}, 5}", 1395, "One of the items of the target list is not a list."},
      {"short row", "{{1, 2}, {3}}", 1396, "Number of values does not match number of labels."},
      {"long row", "{{1, 2, 3}}", 1396, "Number of values does not match number of labels."},
      {"first fault wins", "{{1}, 5}", 1396, "Number of values does not match number of labels."},
      {"a record is not a row", "{{a:1, b:2}}", 1395,
       "One of the items of the target list is not a list."},
  };
  // Two labels are sent for each case. In {{1}, 5} the short first row answers 1396 before the 5
  // could answer 1395.
  for (const auto& tc : cases) {
    Reply r = h.Run("TVRLinkValueListsWithLabels", DV(tc.rows),
                    {{"withLabels", DV("{\"x\", \"y\"}")}});
    EXPECT_TOVRIN_ERROR(r, tc.number, tc.message);
    // Good rows ahead of the faulty one must not come back as a partial answer.
    EXPECT_FALSE(r.result) << tc.name;
  }
}

}  // namespace
}  // namespace tovrin::testing
