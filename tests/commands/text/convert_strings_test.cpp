/*
 * Checks how TVRConvertStrings turns texts into integers, reals or dates, depending on which
 * optional parameter is present. Results are compared through Shown, or by unpacking the
 * descriptor where the printed form would hide digits or the type. Failures are matched by number
 * and full message, including which check wins when several apply. A fixture fixes the locale and
 * time zone, because both change the answers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

// Member order matters: env_ is built before h_ and destroyed after it, so the harness lives
// wholly inside the fixed locale and time zone.
class ConvertStringsTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{{"LC_ALL", "en_US.UTF-8"}, {"TZ", "Europe/Berlin"}}};
  Harness h_;
};

// Leading white space is skipped and the longest numeric prefix is read, so "1e" gives 1 and
// "0x1F" stops at the x and gives 0. Fractions round to nearest with halves to even: 2.5 gives 2,
// 3.5 gives 4, and -3.7 gives -4.
TEST_F(ConvertStringsTest, TextsToIntegers) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {" 42abc", "42"},
      {"\t\n 7", "7"},
      {"\u00a0\u2003 8", "8"},  // no-break and em spaces are white space too
      {"2.5", "2"},
      {"3.5", "4"},
      {"-2.5", "-2"},
      {"-3.7", "-4"},
      {"+12", "12"},
      {".5", "0"},
      {"1.5e1", "15"},
      {"1e", "1"},
      {"2147483647", "2147483647"},
      {"-2147483648", "-2147483648"},
      // Beyond 32 bits a 64-bit integer; it reaches the caller as a real by the packing rules.
      {"3000000000", "3e+09"},
      {"1e30", "1e+30"},
      {"0x1F", "0"},
  };
  for (const auto& c : cases) {
    Reply r = h_.Run("TVRConvertStrings", Text(c.text), {{"asIntegers", Bool(true)}});
    EXPECT_EQ(Shown(r), c.expected) << "text ‹" << c.text << "›";
  }
}

TEST_F(ConvertStringsTest, SixtyFourBitIntegersStayExactInsideTheCommand) {
  // The command's own integer for 3000000000 is a wide one: it packs as a real, but
  // exactly, and 2^53 + 1 (not exactly a double) is read as the nearest double.
  Reply r = h_.Run("TVRConvertStrings", Texts({"3000000000", "-5000000000"}),
                   {{"asIntegers", Bool(true)}});
  ASSERT_TRUE(r.result && r.result->is_list()) << Describe(r);
  // The descriptor type is checked as well as the value, because the printed form 3e+09 used in
  // the table above would not reveal lost digits.
  EXPECT_EQ(r.result->item(0).type(), code::kDoub);
  EXPECT_EQ(r.result->item(0).ScalarAs<double>(), 3000000000.0);
  EXPECT_EQ(r.result->item(1).ScalarAs<double>(), -5000000000.0);
}

// useLocalized decides which decimal separator counts. Under de_DE the text "1,5" is 1.5 when
// localized, but otherwise the scan stops at the comma and gives 1.0. A value too small for a
// double, such as 1e-400, becomes 0.0 and is no error, unlike one that is too large.
TEST_F(ConvertStringsTest, TextsToReals) {
  struct {
    const char* text;
    bool localized;
    const char* locale;
    const char* expected;
  } cases[] = {
      {"2.5", false, "en_US.UTF-8", "2.5"},
      {"  -0.125xyz", false, "en_US.UTF-8", "-0.125"},
      {"1,5", false, "de_DE.UTF-8", "1.0"},
      {"1,5", true, "de_DE.UTF-8", "1.5"},
      {"1.5", true, "de_DE.UTF-8", "1.0"},
      {"1.5", true, "en_US.UTF-8", "1.5"},
      {"1e-400", false, "en_US.UTF-8", "0.0"},
      {"6.02e23", false, "en_US.UTF-8", "6.02e+23"},
  };
  for (const auto& c : cases) {
    // Overrides the fixture's LC_ALL for this row only. The harness was built under en_US, so the
    // German rows also show that the locale is looked up when the command runs.
    ScopedEnv locale({{"LC_ALL", c.locale}});
    Reply r = h_.Run("TVRConvertStrings", Text(c.text),
                     {{"asReals", Bool(true)}, {"useLocalized", Bool(c.localized)}});
    EXPECT_EQ(Shown(r), c.expected) << "text ‹" << c.text << "› in " << c.locale;
  }
}

TEST_F(ConvertStringsTest, TextsToDates) {
  Reply r = h_.Run("TVRConvertStrings", Texts({"2024-03-05 14:07:09", "2024-07-01 14:00:00"}),
                   {{"formatString", Text("yyyy-MM-dd HH:mm:ss")}});
  ASSERT_TRUE(r.result && r.result->is_list()) << Describe(r);
  auto a = Unpack(r.result->item(0)), b = Unpack(r.result->item(1));
  ASSERT_TRUE(a && a->is_date() && b && b->is_date()) << Describe(r);
  // Read in the current zone: Berlin, winter and summer time.
  EXPECT_EQ(a->date().seconds, *ParseDateText("2024-03-05T13:07:09Z"));
  // Summer time is two hours ahead of UTC, so 14:00 becomes 12:00; the winter date above moves by
  // one hour only.
  EXPECT_EQ(b->date().seconds, *ParseDateText("2024-07-01T12:00:00Z"));

  // An offset inside the text outranks the current zone: midnight at +0000 stays midnight UTC,
  // where Berlin time would give 23:00 on the day before.
  r = h_.Run("TVRConvertStrings", Text("05 March 2024 +0000"),
             {{"formatString", Text("dd MMMM yyyy Z")}});
  Value v = ResultOf(r);
  ASSERT_TRUE(v.is_date()) << Describe(r);
  EXPECT_EQ(v.date().seconds, *ParseDateText("2024-03-05T00:00:00Z"));
}

// Dates must match the pattern to the end of the text, so "2024-03-05 junk" fails, although
// "42abc" is accepted as the integer 42. Being out of range is judged even for asIntegers. In the
// last row "x" stops the work, so 1e999 never gets to raise 1429.
TEST_F(ConvertStringsTest, FailuresNameTheText) {
  struct {
    const char* name;
    Descriptor direct;
    Args args;
    int number;
    const char* message;
  } cases[] = {
      {"not a date", Texts({"2024-03-05", "tomorrow"}), {{"formatString", Text("yyyy-MM-dd")}},
       1427, "String 'tomorrow' could not be converted to date."},
      {"trailing text after the date", Text("2024-03-05 junk"),
       {{"formatString", Text("yyyy-MM-dd")}}, 1427,
       "String '2024-03-05 junk' could not be converted to date."},
      {"impossible day", Text("2024-02-30"), {{"formatString", Text("yyyy-MM-dd")}}, 1427,
       "String '2024-02-30' could not be converted to date."},
      {"no number", Text("abc"), {{"asIntegers", Bool(true)}}, 1428, "Unable to scan 'abc'."},
      {"a sign alone", Text("- 5"), {{"asReals", Bool(true)}}, 1428, "Unable to scan '- 5'."},
      {"empty text", Text(""), {{"asReals", Bool(true)}}, 1428, "Unable to scan ''."},
      {"too large", Text("1e400"), {{"asIntegers", Bool(true)}}, 1429,
       "Value '1e400' is out of range."},
      {"too large, negative", Text("-1e400"), {{"asReals", Bool(true)}}, 1429,
       "Value '-1e400' is out of range."},
      {"the first failing text ends it", Texts({"1", "x", "1e999"}), {{"asReals", Bool(true)}},
       1428, "Unable to scan 'x'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h_.Run("TVRConvertStrings", c.direct, c.args), c.number, c.message);
  }
}

// Several rows break more than one rule, and the number tells which check comes first. A number
// with no options answers 1421 and not 1425, so the direct parameter precedes the options. With
// all three conversions given, the clash of dates and integers wins over the other two. Clashes
// depend on an option being present, not on its value.
TEST_F(ConvertStringsTest, ChecksInTheirOrder) {
  Descriptor pattern = Text("yyyy");
  struct {
    const char* name;
    Descriptor direct;
    Args args;
    int number;
    const char* message;
  } cases[] = {
      {"direct is a number", Int(1), {}, 1421,
       "Direct parameter is neither a string nor a list of strings."},
      {"list with a number", ListOf({Text("1"), Int(1)}), {{"asReals", Bool(true)}}, 1421,
       "Direct parameter is neither a string nor a list of strings."},
      {"dates and integers", Text("1"),
       {{"formatString", pattern}, {"asIntegers", Bool(true)}, {"asReals", Bool(true)}}, 1422,
       "Cannot conver to both dates and integers."},
      {"dates and reals", Text("1"), {{"formatString", pattern}, {"asReals", Bool(true)}}, 1423,
       "Cannot conver to both dates and reals."},
      {"integers given as false still conflict", Text("1"),
       {{"asIntegers", Bool(false)}, {"asReals", Bool(true)}}, 1424,
       "Cannot conver to both integers and reals."},
      {"none", Text("1"), {{"useLocalized", Bool(true)}}, 1425,
       "You must specifiy one of the optional paramters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h_.Run("TVRConvertStrings", c.direct, c.args), c.number, c.message);
  }
  // An empty list answers at once, before any option is looked at.
  EXPECT_EQ(Shown(h_.Run("TVRConvertStrings", ListOf({}))), "{}");
  // asReals given as false still selects reals.
  EXPECT_EQ(Shown(h_.Run("TVRConvertStrings", Text("2.5"), {{"asReals", Bool(false)}})), "2.5");
}

}  // namespace
}  // namespace tovrin::testing
