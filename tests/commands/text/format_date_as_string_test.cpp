/*
 * Checks how TVRFormatDateAsString writes dates with a default or a given pattern, in local time
 * or in UTC. The fixture fixes an English locale and the Berlin zone, and single tests override
 * them to show that each command reads the environment afresh. Lists must keep their shape and
 * order, and dates the calendar cannot hold must give an empty reply without an error.
 */
#include <gtest/gtest.h>

#include <limits>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

// Builds a date descriptor from ISO text. A text that does not parse is recorded as a test
// failure, yet a date is still returned, because the fatal gtest assertions cannot be used in a
// function that returns a value.
Descriptor DateArg(const char* text) {
  auto s = ParseDateText(text);
  EXPECT_TRUE(s) << text;
  return D(Value::DateAt(s.value_or(0)));
}

class FormatDateTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{{"LC_ALL", "en_US.UTF-8"}, {"TZ", "Europe/Berlin"}}};
  Harness h_;

  std::string Format(const Descriptor& d, Args args = {}) {
    return Shown(h_.Run("TVRFormatDateAsString", d, args));
  }
};

// Berlin is one hour ahead of UTC in winter and two in summer, so 13:07 prints as 14:07 but 12:00
// in July as 14:00. Day 65 is 31 + 29 + 5, since 2024 is a leap year.
TEST_F(FormatDateTest, DefaultPatternInLocalTimeAndInUtc) {
  struct {
    const char* name;
    const char* date;
    Args args;
    const char* expected;
  } cases[] = {
      {"winter", "2024-03-05T13:07:09Z", {}, R"("2024-03-05 14:07:09 +0100")"},
      {"summer time", "2024-07-01T12:00:00Z", {}, R"("2024-07-01 14:00:00 +0200")"},
      {"in UTC", "2024-03-05T13:07:09Z", {{"usingGMT", Bool(true)}},
       R"("2024-03-05 13:07:09 +0000")"},
      {"usingGMT false is local", "2024-03-05T13:07:09Z", {{"usingGMT", Bool(false)}},
       R"("2024-03-05 14:07:09 +0100")"},
      {"pattern", "2024-03-05T13:07:09Z", {{"formatString", Text("EEEE d MMMM yyyy, h:mm a")}},
       R"("Tuesday 5 March 2024, 2:07 PM")"},
      {"zone names", "2024-03-05T13:07:09Z",
       {{"formatString", Text("HH:mm zzzz")}, {"usingGMT", Bool(true)}},
       R"("13:07 Coordinated Universal Time")"},
      {"quoted literal", "2024-03-05T13:07:09Z", {{"formatString", Text("'day' D")}},
       R"("day 65")"},
      {"before 1904", "1850-06-15T12:00:00Z", {{"usingGMT", Bool(true)}},
       R"("1850-06-15 12:00:00 +0000")"},
      {"the epoch of dates", "2001-01-01T00:00:00Z", {{"usingGMT", Bool(true)}},
       R"("2001-01-01 00:00:00 +0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(DateArg(c.date), c.args), c.expected) << c.name;
}

TEST_F(FormatDateTest, FollowsTheEnvironmentOfEachCommand) {
  Descriptor d = DateArg("2024-03-05T13:07:09Z");
  {
    ScopedEnv zone({{"TZ", "America/New_York"}});
    EXPECT_EQ(Format(d), R"("2024-03-05 08:07:09 -0500")");
  }
  {
    // LC_ALL outranks LC_TIME, so the fixture's value is cleared with nullptr; otherwise the
    // German names would not appear.
    ScopedEnv german({{"LC_ALL", nullptr}, {"LC_TIME", "de_DE.UTF-8"}});
    EXPECT_EQ(Format(d, {{"formatString", Text("EEEE, d. MMMM")}}), R"("Dienstag, 5. März")");
  }
  // With both overrides gone the same harness answers in Berlin time again, so nothing from the
  // earlier commands sticks.
  EXPECT_EQ(Format(d), R"("2024-03-05 14:07:09 +0100")");
}

TEST_F(FormatDateTest, ListsKeepTheirShapeAndOtherValuesPassThrough) {
  Descriptor record = RecordOf({{"k", Value::Int(1)}});
  Descriptor direct = ListOf({DateArg("2024-01-02T00:00:00Z"), Int(5),
                              ListOf({DateArg("2024-01-03T00:00:00Z"), Text("x")}), record});
  Reply r = h_.Run("TVRFormatDateAsString", direct,
                   {{"formatString", Text("yyyy-MM-dd")}, {"usingGMT", Bool(true)}});
  ASSERT_TRUE(r.result && r.result->is_list()) << Describe(r);
  EXPECT_EQ(Shown(r), R"({"2024-01-02", 5, {"2024-01-03", "x"}, {k:1}})");
  // Comparing descriptors is stricter than comparing the printed form: the record must come back
  // equal to the one sent.
  EXPECT_EQ(r.result->item(3), record);
  EXPECT_EQ(Format(Text("not a date")), R"("not a date")");
}

// One date that cannot be formatted empties the whole reply, although the first list item is
// valid. The lower extreme is then sent on its own, to cover a value outside a list.
TEST_F(FormatDateTest, ADateBeyondTheCalendarAnswersNoValue) {
  Reply r = h_.Run("TVRFormatDateAsString",
                   ListOf({DateArg("2024-01-02T00:00:00Z"),
                           Descriptor::Scalar<int64_t>(code::kLdt,
                                                       std::numeric_limits<int64_t>::max())}));
  EXPECT_FALSE(r.is_error()) << Describe(r);
  EXPECT_FALSE(r.result.has_value()) << Describe(r);
  r = h_.Run("TVRFormatDateAsString",
             Descriptor::Scalar<int64_t>(code::kLdt, std::numeric_limits<int64_t>::min()));
  EXPECT_FALSE(r.is_error()) << Describe(r);
  EXPECT_FALSE(r.result.has_value()) << Describe(r);
}

TEST_F(FormatDateTest, ALongListComesBackInOrder) {
  std::vector<Descriptor> items;
  double base = *ParseDateText("2020-01-01T00:00:00Z");
  // Steps of 86400 seconds are whole days only in UTC; in the fixture's zone the changes to and
  // from summer time would shift the hour.
  for (int i = 0; i < 40000; ++i) items.push_back(D(Value::DateAt(base + i * 86400.0)));
  Reply r = h_.Run("TVRFormatDateAsString", ListOf(items),
                   {{"formatString", Text("yyyy-MM-dd")}, {"usingGMT", Bool(true)}});
  ASSERT_TRUE(r.result && r.result->is_list()) << Describe(r);
  ASSERT_EQ(r.result->count(), items.size());
  EXPECT_EQ(Shown(ResultOf(Reply::Result(r.result->item(0)))), R"("2020-01-01")");
  EXPECT_EQ(Shown(ResultOf(Reply::Result(r.result->item(366)))), R"("2021-01-01")");
  // The 109 years from 2020 through 2128 hold 27 leap days, as 2100 has none, which makes 39812
  // days. The remaining 187 lead from 1 January to 7 July 2129.
  EXPECT_EQ(Shown(ResultOf(Reply::Result(r.result->item(39999)))), R"("2129-07-07")");
}

}  // namespace
}  // namespace tovrin::testing
