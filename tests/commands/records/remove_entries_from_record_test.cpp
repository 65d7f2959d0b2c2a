/*
 * Checks that TVRRemoveEntriesFromRecord drops the listed labels from the top level of each
 * record. The answer is a list with one record per input record, even when a single record was
 * given or a record ends up empty.
 */
#include "commands/records/record_test_support.h"

namespace tovrin::testing {
namespace {

TEST(RemoveEntriesFromRecord, PrunesEveryRecord) {
  Harness h;
  struct Case {
    const char* name;
    const char* labels;
    const char* records;
    const char* expected;
  } cases[] = {
      {"labels a record lacks are ignored", "{\"x\", \"q\"}", "{{x:1, y:2}, {y:3}}",
       "{{y:2}, {y:3}}"},
      {"keyword labels", "{\"«pnam»\"}", "{{«pnam»:\"n\", name:\"m\"}}", "{{name:\"m\"}}"},
      {"all entries", "{\"a\", \"b\"}", "{{a:1, b:2}}", "{{}}"},
      {"nested records stay", "{\"a\"}", "{{b:{a:1}}}", "{{b:{a:1}}}"},
      {"a single record counts as one", "{\"a\"}", "{a:1, b:2}", "{{b:2}}"},
  };
  for (const auto& tc : cases)
    EXPECT_TRUE(RepliesWith(h.Run("TVRRemoveEntriesFromRecord", DV(tc.labels),
                                  {{"inRecords", DV(tc.records)}}),
                            tc.expected))
        << tc.name;
}

TEST(RemoveEntriesFromRecord, RefusesItemsThatAreNotRecords) {
  Harness h;
  // The first record is valid, so the error shows that later items are checked too, and the
  // message quotes the item at fault.
  EXPECT_TOVRIN_ERROR(
      h.Run("TVRRemoveEntriesFromRecord", DV("{\"a\"}"), {{"inRecords", DV("{{a:1}, 5}")}}),
      -1700, "Can’t make 5 into type record.");
}

}  // namespace
}  // namespace tovrin::testing
