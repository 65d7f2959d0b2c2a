/*
 * Tests TVRValueForKeyPathCommand with a key path as direct text and the value to search in
 * ofItem. Besides plain keys the path may hold collection operators such as @count. The tests
 * separate three outcomes: a value, a reply with neither value nor error, and an error.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(ValueForKeyPathCommand, EvaluatesThroughTheFrame) {
  Harness h;
  EXPECT_TRUE(RepliesWith(
      h.Run("TVRValueForKeyPathCommand", Text("a.b"), {{"ofItem", DV("{a:{b:7}}")}}), "7"));
  EXPECT_TRUE(RepliesWith(
      h.Run("TVRValueForKeyPathCommand", Text("@count"), {{"ofItem", DV("{1, 2, 3}")}}), "3"));
  // The operator takes n from each item and adds them: 1 + 2.5 = 3.5.
  EXPECT_TRUE(RepliesWith(h.Run("TVRValueForKeyPathCommand", Text("@sum.n"),
                                {{"ofItem", DV("{{n:1}, {n:2.5}}")}}),
                          "3.5"));
}

TEST(ValueForKeyPathCommand, AbsentFirstKeyAnswersNothing) {
  Harness h;
  // The record has no q, so the rest of the path does not matter and the reply is empty but
  // successful.
  Reply r = h.Run("TVRValueForKeyPathCommand", Text("q.r"), {{"ofItem", DV("{a:1}")}});
  EXPECT_FALSE(r.is_error()) << Describe(r);
  EXPECT_FALSE(r.result) << Describe(r);
}

TEST(ValueForKeyPathCommand, Errors) {
  Harness h;
  // The blank is refused before any work, even when ofItem would fail to evaluate.
  EXPECT_TOVRIN_ERROR(h.Run("TVRValueForKeyPathCommand", Text("a b"), {{"ofItem", DV("5")}}),
                      1281, "A keyPath cannot contain a space character.");
  // Other white space is part of a key.
  Record tabbed;
  // The record is built in code so that its label holds a real tab.
  tabbed.Set(u"a\tb", Value::Int(1));
  EXPECT_TRUE(RepliesWith(h.Run("TVRValueForKeyPathCommand", Text("a\tb"),
                                {{"ofItem", D(Value::RecordOf(tabbed))}}),
                          "1"))
      << "tab";
  // Here the first key is found, but its value 5 is an integer that cannot take a further key, so
  // this is an error and not an empty reply.
  EXPECT_TOVRIN_ERROR(
      h.Run("TVRValueForKeyPathCommand", Text("a.b"), {{"ofItem", DV("{a:5}")}}), 1282,
      "Cannot apply the key “b” to the integer 5.");
  EXPECT_TOVRIN_ERROR(
      h.Run("TVRValueForKeyPathCommand", Text("@median"), {{"ofItem", DV("{1}")}}), 1282,
      "Unknown collection operator “@median” applied to the list {1}.");
  EXPECT_EQ(h.Run("TVRValueForKeyPathCommand", Text("a")).error_number, -1715);
}

}  // namespace
}  // namespace tovrin::testing
