/*
 * Checks how TVRFormatNumber writes numbers by pattern, in the default style or in words. The
 * tables cover rounding directions and the numeric descriptor types at their limits, and further
 * tests cover locales, refused parameters and long lists. The expected strings depend on the
 * locale, so the fixture sets an English one and single tests override it in a scope of their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

// The environment comes before the harness in the declaration order, so the locale is set before
// the harness is built.
class FormatNumberTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{{"LC_ALL", "en_US.UTF-8"}}};
  Harness h_;

  std::string Format(const Descriptor& n, Args args) {
    return Shown(h_.Run("TVRFormatNumber", n, args));
  }
};

// Up and down mean toward plus and minus infinity, not away from or toward zero: -2.9 up gives -2,
// and -2.1 down gives -3. rndS and rndN differ only at exact halves, where 2.5 becomes 3 or 2.
// rndZ cuts digits off, so 2.99 with one decimal is 2.9. An unknown code behaves like rndN and is
// no error.
TEST_F(FormatNumberTest, PatternsAndRoundingDirections) {
  FourCC up = FourCCOf("rndU"), down = FourCCOf("rndD"), zero = FourCCOf("rndZ"),
         school = FourCCOf("rndS"), even = FourCCOf("rndN");
  struct {
    const char* name;
    double number;
    const char* pattern;
    FourCC rounding;  // 0: absent
    const char* expected;
  } cases[] = {
      {"two decimals", 3.14159, "0.00", 0, R"("3.14")"},
      {"half to even by default", 2.5, "0", 0, R"("2")"},
      {"odd half to even", 3.5, "0", 0, R"("4")"},
      {"explicit to nearest", 2.5, "0", even, R"("2")"},
      {"halves away from zero", 2.5, "0", school, R"("3")"},
      {"negative halves away from zero", -2.5, "0", school, R"("-3")"},
      {"ceiling", 2.1, "0", up, R"("3")"},
      {"ceiling of a negative", -2.9, "0", up, R"("-2")"},
      {"floor", 2.9, "0", down, R"("2")"},
      {"floor of a negative", -2.1, "0", down, R"("-3")"},
      {"toward zero", -2.5, "0", zero, R"("-2")"},
      {"toward zero, positive", 2.99, "0.0", zero, R"("2.9")"},
      {"unknown rounding code is to nearest", 2.5, "0", FourCCOf("xxxx"), R"("2")"},
      {"grouping", 1234567.891, "#,##0.00", 0, R"("1,234,567.89")"},
      {"negative section", -1234.5, "#,##0.00;(#,##0.00)", 0, R"x("(1,234.50)")x"},
      {"positive with negative section", 1234.5, "#,##0.00;(#,##0.00)", 0, R"("1,234.50")"},
      {"literal prefix", 5, "'No. '0", 0, R"("No. 5")"},
      {"percent", 0.256, "0%", 0, R"("26%")"},
      {"scientific", 12345, "0.00E0", 0, R"("1.23E4")"},
      {"infinity", INFINITY, "0.00", 0, R"("∞")"},
  };
  for (const auto& c : cases) {
    Args args = {{"formatString", Text(c.pattern)}};
    // A zero leaves the parameter out, so the default is tested separately from an explicit rndN.
    if (c.rounding) args.emplace_back("roundingDirection", Enum(c.rounding));
    EXPECT_EQ(Format(Real(c.number), args), c.expected) << c.name;
  }
}

// The integer rows sit at the ends of their ranges, where reading with the wrong sign or width
// would show at once. The ldbl code is sent once holding a double and once holding a long double,
// and both must be read correctly.
TEST_F(FormatNumberTest, EveryNumericKindKeepsItsValue) {
  struct {
    const char* name;
    Descriptor number;
    const char* expected;
  } cases[] = {
      {"shor", Descriptor::Scalar<int16_t>(code::kShor, -32768), R"("-32,768")"},
      {"ushr", Descriptor::Scalar<uint16_t>(code::kUshr, 65535), R"("65,535")"},
      {"long", Int(-2147483647 - 1), R"("-2,147,483,648")"},
      {"magn", Descriptor::Scalar<uint32_t>(code::kMagn, 4294967295u), R"("4,294,967,295")"},
      // Above 2^53: a double would lose the last digit.
      {"comp", Descriptor::Scalar<int64_t>(code::kComp, 9007199254740993LL),
       R"("9,007,199,254,740,993")"},
      {"comp minimum", Descriptor::Scalar<int64_t>(code::kComp, INT64_MIN),
       R"("-9,223,372,036,854,775,808")"},
      {"ucom maximum", Descriptor::Scalar<uint64_t>(code::kUcom, UINT64_MAX),
       R"("18,446,744,073,709,551,615")"},
      {"sing", Descriptor::Scalar<float>(code::kSing, 1.5f), R"("1.5")"},
      {"ldbl as a double", Descriptor::Scalar<double>(code::kLdbl, 2.25), R"("2.25")"},
      {"ldbl as a long double", Descriptor::Scalar<long double>(code::kLdbl, 1234.5L),
       R"("1,234.5")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.number, {{"formatString", Text("#,##0.##")}}), c.expected) << c.name;
}

// Numbers are replaced by text at any depth shown here, and 3.25 becomes "3.2" because exact
// halves go to the even digit. Booleans, dates, records and enumerators do not count as numbers
// for this command.
TEST_F(FormatNumberTest, ListsKeepTheirShapeAndOtherValuesPassThrough) {
  Descriptor date = D(Value::DateAt(1000));
  Descriptor record = RecordOf({{"k", Value::Int(1)}});
  Descriptor enumerated = Enum(FourCCOf("yes "));
  Descriptor direct = ListOf({Int(1), Text("x"), ListOf({Int(2), ListOf({Real(3.25)})}),
                              Bool(true), date, record, enumerated, ListOf({})});
  Reply r = h_.Run("TVRFormatNumber", direct, {{"formatString", Text("0.0")}});
  ASSERT_FALSE(r.is_error()) << Describe(r);
  ASSERT_TRUE(r.result && r.result->is_list());
  const auto& items = r.result->items();
  ASSERT_EQ(items.size(), 8u);
  // The first three items are wrapped in a new list so that the nested result can be compared as
  // one string.
  EXPECT_EQ(Shown(ResultOf(Reply::Result(ListOf({items[0], items[1], items[2]})))),
            R"({"1.0", "x", {"2.0", {"3.2"}}})");
  // Everything that is not a number comes back exactly as it was sent.
  EXPECT_EQ(items[3], Bool(true));
  EXPECT_EQ(items[4], date);
  EXPECT_EQ(items[5], record);
  EXPECT_EQ(items[6], enumerated);
  EXPECT_EQ(items[7], ListOf({}));
  // A lone value that is not a number is answered unchanged too.
  Reply t = h_.Run("TVRFormatNumber", Text("abc"), {});
  EXPECT_EQ(Shown(t), R"("abc")");
}

// Without a pattern, at most three decimals are written, so 2.0005 rounded up becomes 2.001.
// Rounding up leaves 2.5 in words as it is.
TEST_F(FormatNumberTest, DefaultStyleAndWords) {
  EXPECT_EQ(Format(Real(1234567.891234), {}), R"("1,234,567.891")");
  EXPECT_EQ(Format(Real(2.0005), {{"roundingDirection", Enum(FourCCOf("rndU"))}}),
            R"("2.001")");
  EXPECT_EQ(Format(Int(42), {{"asWords", Bool(true)}}), R"("forty-two")");
  EXPECT_EQ(Format(Real(-2.5), {{"asWords", Bool(true)}}), R"("minus two point five")");
  EXPECT_EQ(Format(Real(2.5), {{"asWords", Bool(true)}, {"roundingDirection", Enum(FourCCOf("rndU"))}}),
            R"("two point five")");
  // asWords given as false does not clash with a pattern; only true does, as the refusals below
  // show.
  EXPECT_EQ(Format(Real(1.5), {{"asWords", Bool(false)}, {"formatString", Text("0.00")}}),
            R"("1.50")");
}

TEST_F(FormatNumberTest, TheUsersLocaleDecides) {
  {
    ScopedEnv german({{"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_EQ(Format(Real(1234.5), {{"formatString", Text("#,##0.00")}}), R"("1.234,50")");
    EXPECT_EQ(Format(Int(21), {{"asWords", Bool(true)}}), "\"ein\u00adund\u00adzwanzig\"");  // with soft hyphens
  }
  {
    // LC_ALL has to be cleared first, since it outranks the rest. LC_NUMERIC then wins over LANG,
    // and the French decimal comma appears despite the English LANG.
    ScopedEnv french({{"LC_ALL", nullptr}, {"LC_NUMERIC", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}});
    EXPECT_EQ(Format(Real(0.5), {{"formatString", Text("0.00")}}), R"("0,50")");
  }
  {
    // The C locale still groups digits here, giving the same text as English.
    ScopedEnv posix({{"LC_ALL", "C"}});
    EXPECT_EQ(Format(Real(1234.5), {{"formatString", Text("#,##0.00")}}), R"("1,234.50")");
  }
}

// The clash is reported even though the pattern "0" is valid by itself. A bad pattern is quoted
// unchanged in the message, so a single quote mark shows up as three in a row.
TEST_F(FormatNumberTest, RefusesBadPatternsAndConflicts) {
  EXPECT_TOVRIN_ERROR(
      h_.Run("TVRFormatNumber", Real(1), {{"formatString", Text("0")}, {"asWords", Bool(true)}}),
      1072, "You cannot specify both the 'format string' and 'in words' parameters.");
  EXPECT_TOVRIN_ERROR(h_.Run("TVRFormatNumber", Real(1), {{"formatString", Text("0.00.0")}}), 1073,
                      "The format string '0.00.0' is not a valid number pattern.");
  EXPECT_TOVRIN_ERROR(h_.Run("TVRFormatNumber", Real(1), {{"formatString", Text("'")}}), 1073,
                      "The format string ''' is not a valid number pattern.");
}

TEST_F(FormatNumberTest, ALongListComesBackInOrder) {
  std::vector<Descriptor> items;
  // Items 7, 1007, 2007 and so on are texts, which must keep their places among the formatted
  // numbers.
  for (int i = 0; i < 100000; ++i)
    items.push_back(i % 1000 == 7 ? Text("t") : Real(i * 1000.25));
  Reply r = h_.Run("TVRFormatNumber", ListOf(items), {{"formatString", Text("#,##0.00")}});
  ASSERT_TRUE(r.result && r.result->is_list()) << Describe(r);
  const auto& out = r.result->items();
  ASSERT_EQ(out.size(), items.size());
  // The sample takes both ends, the text items 7 and 50007, and the neighbours 8191 and 8192 on
  // either side of a power of two.
  for (int i : {0, 1, 7, 8191, 8192, 50007, 99999}) {
    // An item that does not unpack becomes a default value, so the comparison below judges it
    // without dereferencing an empty optional.
    Value v = Unpack(out[size_t(i)]).value_or(Value());
    std::string expected = i % 1000 == 7 ? "t" : "";
    if (expected.empty()) {
      char buf[64];
      // Multiples of 1000.25 end in .00, .25, .50 or .75, which a double holds exactly at this
      // size. Two decimals therefore need no rounding, and the expected text cannot differ by a
      // rounding rule.
      std::snprintf(buf, sizeof buf, "%.2f", i * 1000.25);
      std::string plain = buf, grouped;
      size_t dot = plain.find('.');
      for (size_t k = 0; k < dot; ++k) {
        // A comma goes before a digit when the digits left before the point are a multiple of
        // three. For "1000.25" the point is at 4, so k = 1 leaves three and gives "1,000.25".
        // Testing k first prevents a leading comma on numbers such as "100".
        if (k && (dot - k) % 3 == 0) grouped += ',';
        grouped += plain[k];
      }
      expected = grouped + plain.substr(dot);
    }
    EXPECT_EQ(v.text_utf8(), expected) << "item " << i;
  }
}

}  // namespace
}  // namespace tovrin::testing
