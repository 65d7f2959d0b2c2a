/*
 * Checks that TVRLinkValuesWithLabels pairs values with labels by position and can add the pairs
 * to a record given as inRecord. The table compares unpacked values, while a separate test looks
 * at the raw reply descriptor, because a comparison after unpacking could not show that an
 * unfamiliar descriptor came through untouched.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(LinkValuesWithLabels, PairsValuesWithLabels) {
  Harness h;
  struct Case {
    const char* name;
    const char* values;
    const char* labels;
    const char* in_record;
    const char* expected;
  } cases[] = {
      {"two pairs", "{1, 2}", "{\"x\", \"y\"}", nullptr, "{x:1, y:2}"},
      {"into a record, new value wins", "{1, 2}", "{\"x\", \"y\"}", "{y:0, z:9}",
       "{x:1, y:2, z:9}"},
      {"nothing", "{}", "{}", nullptr, "{}"},
      {"duplicate label keeps the later value", "{1, 2}", "{\"x\", \"x\"}", nullptr, "{x:2}"},
      {"nested values", "{{1, 2}, {a:\"b\"}}", "{\"l\", \"r\"}", nullptr, "{l:{1, 2}, r:{a:\"b\"}}"},
      {"keyword label", "{\"n\"}", "{\"«pnam»\"}", nullptr, "{«pnam»:\"n\"}"},
  };
  for (const auto& tc : cases) {
    Args args = {{"withLabels", DV(tc.labels)}};
    // A null row sends no inRecord, so the answer holds just the new pairs.
    if (tc.in_record) args.push_back({"inRecord", DV(tc.in_record)});
    EXPECT_TRUE(RepliesWith(h.Run("TVRLinkValuesWithLabels", DV(tc.values), args), tc.expected))
        << tc.name;
  }
}

TEST(LinkValuesWithLabels, KeepsValuesAsTheyCame) {
  // A descriptor the value model has no kind for goes back unchanged.
  Harness h;
  Descriptor odd = Descriptor::Atom(FourCCOf("zzzz"), "\x01\x02");
  Reply r = h.Run("TVRLinkValuesWithLabels", ListOf({odd}), {{"withLabels", DV("{\"q\"}")}});
  ASSERT_TRUE(r.result) << Describe(r);
  // Entries with plain text labels travel together in one list under this keyword, label first and
  // value second.
  const Descriptor* usrf = r.result->Find(code::kUsrf);
  ASSERT_NE(usrf, nullptr);
  // One pair takes two items. The check stops the test here, so item(1) below is not read from a
  // shorter list.
  ASSERT_EQ(usrf->count(), 2u);
  EXPECT_EQ(usrf->item(1), odd);
}

TEST(LinkValuesWithLabels, CountsMustMatch) {
  Harness h;
  EXPECT_TOVRIN_ERROR(
      h.Run("TVRLinkValuesWithLabels", DV("{1, 2, 3}"), {{"withLabels", DV("{\"x\", \"y\"}")}}),
      1390, "Number of values does not match number of labels.");
  // Leaving out withLabels is reported as a missing parameter, not as a count mismatch.
  EXPECT_EQ(h.Run("TVRLinkValuesWithLabels", DV("{1}")).error_number, -1715);
}

}  // namespace
}  // namespace tovrin::testing
