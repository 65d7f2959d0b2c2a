/*
 * Checks that TVRCompareRecord answers a pair of records: what the direct record holds that
 * differs from toRecord, then the reverse. By default an entry drops out of both halves when label
 * and value agree; with inRecords true, a shared label is enough to drop it. Small cases run from
 * a table, and a larger pair of records is built in code so that expected counts can be worked out
 * by arithmetic.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(CompareRecord, ReportsWhatDiffers) {
  Harness h;
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool labels_only;
    const char* expected;
  } cases[] = {
      {"values differ on a shared label", "{a:1, b:2}", "{b:3, c:4}", false,
       "{{a:1, b:2}, {b:3, c:4}}"},
      {"labels only", "{a:1, b:2}", "{b:3, c:4}", true, "{{a:1}, {c:4}}"},
      {"equal records", "{a:1, b:{x:1}}", "{b:{x:1}, a:1.0}", false, "{{}, {}}"},
      {"equal records, labels only", "{a:1}", "{a:1}", true, "{{}, {}}"},
      {"shared equal entry is taken from both", "{a:1, b:2}", "{a:1, b:3}", false,
       "{{b:2}, {b:3}}"},
      {"texts differing in case differ", "{t:\"Ab\"}", "{t:\"ab\"}", false,
       "{{t:\"Ab\"}, {t:\"ab\"}}"},
  };
  for (const auto& tc : cases) {
    Args args = {{"toRecord", DV(tc.b)}};
    // Left out rather than sent as false, so the other rows also cover the default.
    if (tc.labels_only) args.push_back({"inRecords", Bool(true)});
    EXPECT_TRUE(RepliesWith(h.Run("TVRCompareRecord", DV(tc.a), args), tc.expected)) << tc.name;
  }
  EXPECT_TRUE(RepliesWith(h.Run("TVRCompareRecord", EmptyRecord(), {{"toRecord", DV("{a:1}")}}),
                          "{{}, {a:1}}"));
}

TEST(CompareRecord, LargeRecordsCompareByLabel) {
  // Past the size at which labels are looked up through an index.
  Record a, b;
  for (int i = 0; i < 200; ++i) {
    a.Set(FromUtf8("k" + std::to_string(i)), Value::Int(i));
    // b is filled in the reverse label order, so entries at the same position do not match and
    // only a lookup by label can give the right answer.
    b.Set(FromUtf8("k" + std::to_string(199 - i)), Value::Int(i % 2 ? 199 - i : -1));
  }
  Harness h;
  Value got = ResultOf(h.Run("TVRCompareRecord", D(Value::RecordOf(a)),
                             {{"toRecord", D(Value::RecordOf(b))}}));
  ASSERT_TRUE(got.is_list());
  // b holds k(199-i) = i%2 ? 199-i : -1, so odd i keep kj = j for j = 199-i (j even).
  EXPECT_EQ(got.list()[0].record().size(), 100u);
  EXPECT_EQ(got.list()[1].record().size(), 100u);
  // i = 198 stores k1 as -1 in b while a has 1, so k1 is reported on both sides.
  EXPECT_TRUE(ValuesEqual(*got.list()[1].record().Find(u"k1"), Value::Int(-1)));
  // i = 199 stores k0 as 0 in b, equal to a's value, so k0 must be gone.
  EXPECT_EQ(got.list()[0].record().Find(u"k0"), nullptr);
}

TEST(CompareRecord, NeedsTwoRecords) {
  Harness h;
  EXPECT_EQ(h.Run("TVRCompareRecord", DV("{a:1}")).error_number, -1715);
  EXPECT_EQ(h.Run("TVRCompareRecord", DV("{a:1}"), {{"toRecord", DV("{1}")}}).error_number, -1700);
}

}  // namespace
}  // namespace tovrin::testing
