/*
 * Tests merging at two levels: through the TVRMergeRecords command, with records and answers in
 * the value syntax, and by calling MergeRecordList directly for a large input. A merge works
 * through the list from left to right, so the result so far meets the next record, and the
 * expected values for three or more records depend on that. The modes differ in what happens when
 * both sides hold a label with different values; equal values are kept once, or removed by
 * subtract.
 */
#include "commands/records/merge_records.h"

#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

// These are the mergeType codes as sent to the command. The direct MergeRecordList calls further
// down take MergeMode values instead.
constexpr FourCC kCombine = EnumCode('h', 'e', '1'), kCombineJoin = EnumCode('h', 'e', '2'),
                 kAdd = EnumCode('h', 'e', '3'), kAddJoin = EnumCode('h', 'e', '4'),
                 kSubtract = EnumCode('h', 'e', '5');

// With a as 1, 2 and 3, add first makes {1, 2} and then pairs that whole list with 3, giving {{1,
// 2}, 3}; the join modes append to the list and give {1, 2, 3}. Records on both sides are merged
// inside rather than paired. Subtract compares whole values first: equal records remove the label,
// while {x:1} against {x:1, z:2} is not equal, so only x goes and r stays as an empty record.
TEST(MergeRecords, FiveModes) {
  Harness h;
  struct Case {
    const char* name;
    const char* records;
    FourCC mode;
    const char* expected;
  } cases[] = {
      {"combine", "{{a:1, b:2}, {b:3, c:4}}", kCombine, "{a:1, b:2, c:4}"},
      {"add", "{{a:1, b:2}, {b:3, c:4}}", kAdd, "{a:1, b:{2, 3}, c:4}"},
      {"combine and join", "{{a:1, b:2}, {b:3, c:4}}", kCombineJoin, "{a:1, b:{2, 3}, c:4}"},
      {"add and join", "{{a:1, b:2}, {b:3, c:4}}", kAddJoin, "{a:1, b:{2, 3}, c:4}"},
      {"subtract", "{{a:1, b:2}, {b:3, c:4}}", kSubtract, "{a:1, b:2}"},
      {"equal: combine", "{{a:1}, {a:1}}", kCombine, "{a:1}"},
      {"equal: add", "{{a:1}, {a:1.0}}", kAdd, "{a:1}"},
      {"equal: join", "{{a:1}, {a:1}}", kAddJoin, "{a:1}"},
      {"equal: subtract empties", "{{a:1}, {a:1}}", kSubtract, "{}"},
      {"three: combine keeps first", "{{a:1}, {a:2}, {a:3}}", kCombine, "{a:1}"},
      {"three: add nests pairs", "{{a:1}, {a:2}, {a:3}}", kAdd, "{a:{{1, 2}, 3}}"},
      {"three: join flattens", "{{a:1}, {a:2}, {a:3}}", kCombineJoin, "{a:{1, 2, 3}}"},
      {"three: add and join flattens", "{{a:1}, {a:2}, {a:3}}", kAddJoin, "{a:{1, 2, 3}}"},
      {"join splices a later list", "{{a:{1}}, {a:{2, 3}}}", kAddJoin, "{a:{1, 2, 3}}"},
      {"add pairs lists", "{{a:{1}}, {a:{2, 3}}}", kAdd, "{a:{{1}, {2, 3}}}"},
      {"join: a later list after a scalar is one item", "{{a:5}, {a:{6, 7}}}", kCombineJoin,
       "{a:{5, {6, 7}}}"},
      {"nested: combine", "{{r:{x:1}}, {r:{x:2, y:3}}}", kCombine, "{r:{x:1, y:3}}"},
      {"nested: add", "{{r:{x:1}}, {r:{x:2, y:3}}}", kAdd, "{r:{x:{1, 2}, y:3}}"},
      {"nested: subtract", "{{r:{x:1, y:2}}, {r:{x:1}}}", kSubtract, "{r:{y:2}}"},
      {"nested: subtract empties but keeps", "{{r:{x:1}, s:1}, {r:{x:1, z:2}}}", kSubtract,
       "{r:{}, s:1}"},
      {"nested: equal records removed by subtract", "{{r:{x:1}, s:1}, {r:{x:1}}}", kSubtract,
       "{s:1}"},
      {"record against text: combine keeps first", "{{r:{x:1}}, {r:\"t\"}}", kCombine,
       "{r:{x:1}}"},
      {"record against text: add pairs", "{{r:{x:1}}, {r:\"t\"}}", kAdd, "{r:{{x:1}, \"t\"}}"},
      {"subtract ignores labels only B has", "{{a:1}, {b:1}}", kSubtract, "{a:1}"},
      {"unknown code merges as combine", "{{a:1}, {a:2, b:3}}", FourCCOf("zzzz"), "{a:1, b:3}"},
      {"deeply nested", "{{a:{b:{c:{d:1}}}}, {a:{b:{c:{d:2, e:3}}}}}", kAdd,
       "{a:{b:{c:{d:{1, 2}, e:3}}}}"},
  };
  for (const auto& tc : cases)
    EXPECT_TRUE(RepliesWith(
        h.Run("TVRMergeRecords", DV(tc.records), {{"mergeType", Enum(tc.mode)}}), tc.expected))
        << tc.name;
  // The default is combine.
  EXPECT_TRUE(RepliesWith(h.Run("TVRMergeRecords", DV("{{a:1}, {a:2, b:3}}")), "{a:1, b:3}"));
}

// The count is judged on the list as received. A lone record counts as a list of one, so it gets
// the count error 1401, and not 1402 for a wrong kind of item.
TEST(MergeRecords, Errors) {
  Harness h;
  struct Case {
    const char* name;
    const char* direct;
    int number;
    const char* message;
  } cases[] = {
      {"one record", "{{a:1}}", 1401, "List must contain at least two records."},
      {"empty list", "{}", 1401, "List must contain at least two records."},
      {"a single record", "{a:1}", 1401, "List must contain at least two records."},
      {"a number among them", "{{a:1}, 5}", 1402, "One of the items in the list is not a record."},
      {"a list among them", "{{a:1}, {b:2}, {1}}", 1402,
       "One of the items in the list is not a record."},
  };
  for (const auto& tc : cases) {
    // No mergeType is sent, so these errors are checked in the default mode only.
    Reply r = h.Run("TVRMergeRecords", DV(tc.direct));
    EXPECT_TOVRIN_ERROR(r, tc.number, tc.message);
    // A bad item at the end must not leave the merge of the earlier records in the reply.
    EXPECT_FALSE(r.result) << tc.name;
  }
}

TEST(MergeRecords, AddModeRefusesAnAnswerTooDeepToSend) {
  // Each differing value nests the pairs one level deeper: 100 records still fit.
  auto records = [](int n) {
    List l;
    for (int i = 0; i < n; ++i) {
      Record r;
      // The values must all differ, since equal ones are kept once and would add no nesting.
      r.Set(u"a", Value::Int(i));
      l.push_back(Value::RecordOf(std::move(r)));
    }
    return D(Value::ListOf(std::move(l)));
  };
  Harness h;
  // 100 records give 99 nested pairs, which with the merged record around them make 100 levels,
  // exactly the limit. One record more makes 101 and must be refused.
  Reply ok = h.Run("TVRMergeRecords", records(100), {{"mergeType", Enum(kAdd)}});
  EXPECT_FALSE(ok.is_error()) << Describe(ok);
  EXPECT_TOVRIN_ERROR(h.Run("TVRMergeRecords", records(101), {{"mergeType", Enum(kAdd)}}), 1403,
                      "The merged record would nest more than 100 levels deep; add and join "
                      "collects the values in one list instead.");
  // Joining adds each value to the same list, so 500 records stay shallow and the depth limit does
  // not apply.
  Value joined = ResultOf(h.Run("TVRMergeRecords", records(500), {{"mergeType", Enum(kAddJoin)}}));
  EXPECT_EQ(joined.record().Find(u"a")->list().size(), 500u);
}

TEST(MergeRecords, ManyRecordsWithManyLabels) {
  // Labels past the index threshold, spread over many records: every label lands once,
  // the first value kept (combine) or all collected (join).
  List records;
  for (int i = 0; i < 300; ++i) {
    Record r;
    // One label is common to all the records and one is unique to each, so the same input tests
    // both conflicts and plain additions.
    r.Set(u"shared", Value::Int(i));
    r.Set(FromUtf8("own" + std::to_string(i)), Value::Int(i));
    records.push_back(Value::RecordOf(std::move(r)));
  }
  // The merge is called directly here, so its result is checked as a Record, without packing or
  // unpacking a reply.
  Record out;
  ASSERT_TRUE(MergeRecordList(records, MergeMode::kCombine, &out).ok());
  // 300 labels of their own plus the shared one.
  EXPECT_EQ(out.size(), 301u);
  EXPECT_TRUE(ValuesEqual(*out.Find(u"shared"), Value::Int(0)));
  EXPECT_TRUE(ValuesEqual(*out.Find(u"own299"), Value::Int(299)));
  // out still holds the combined record when it is passed again, and the checks below expect it to
  // hold the joined one afterwards.
  ASSERT_TRUE(MergeRecordList(records, MergeMode::kAddAndJoin, &out).ok());
  ASSERT_TRUE(out.Find(u"shared")->is_list());
  EXPECT_EQ(out.Find(u"shared")->list().size(), 300u);
  // Subtracting a record of all of them from the merged one leaves nothing.
  Record all = out;
  // shared now holds a list of 300 numbers, so removing it also needs lists to compare equal by
  // their contents.
  ASSERT_TRUE(MergeRecordList({Value::RecordOf(out), Value::RecordOf(all)}, MergeMode::kSubtract,
                              &out).ok());
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tovrin::testing
