/*
 * Checks the written syntax for values: FormatValue and ParseValue must undo each other,
 * ParseValue must also read spellings that are never written, and bad input must be refused with
 * an exact message and position. Dates and paths, which the parser meets inside values, are tested
 * directly as well. Plain dates depend on the local time zone, so the tests that contain them
 * create a LocalZone before building their tables.
 */
#include "scripting/value_syntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// Dates print and read in local time; these tests fix the zone.
class LocalZone {
 public:
  // Sets TZ for the whole process until the object goes out of scope. The old value is copied
  // before setenv runs, since the pointer from getenv may not survive the change, and tzset makes
  // the C library take up the new zone.
  explicit LocalZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Runs also when an ASSERT leaves the test early, so later tests get their own zone back. A
  // variable that was absent is removed again and not set to an empty string, which would be a
  // different setting.
  ~LocalZone() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ from one set to an empty text, which old_ alone could not.
  bool had_;
  std::string old_;
};

Value Rec(std::vector<std::pair<std::u16string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.Set(RecordKey(k), std::move(v));
  return Value::RecordOf(std::move(r));
}

// Values compare by their printed form so that nan equals nan.
std::string Shown(const std::optional<Value>& v) { return v ? FormatValue(*v) : "<nothing>"; }

// As each text is both expected output and input, rows must use the exact written form. Labels
// show the quoting rules: a plain word stands bare, one with a blank goes between bars, and a bar
// or backslash inside the bars is escaped, so a|b\c becomes |a\|b\\c|.
TEST(ValueSyntax, EveryKindRoundTrips) {
  LocalZone zone("America/New_York");
  struct Case {
    const char* name;
    Value value;
    const char* text;  // what FormatValue writes
  } cases[] = {
      {"text", Value::TextUtf8("héllo"), "\"héllo\""},
      {"empty text", Value::TextUtf8(""), "\"\""},
      {"escapes", Value::TextUtf8("a\"b\\c\nd\te\r"), "\"a\\\"b\\\\c\\nd\\te\\r\""},
      {"non-BMP text", Value::TextUtf8("x😀y"), "\"x😀y\""},
      {"narrow integer", Value::Int(-42), "-42"},
      {"narrow 2147483647", Value::Int(2147483647), "2147483647"},
      {"wide integer", Value::Int(4294967296LL, IntWidth::kSigned64), "4294967296"},
      {"wide negative", Value::Int(INT64_MIN, IntWidth::kSigned64), "-9223372036854775808"},
      {"unsigned 64", Value::Int(int64_t(UINT64_MAX), IntWidth::kUnsigned64), "18446744073709551615"},
      {"real", Value::Real(2.5), "2.5"},
      {"whole real", Value::Real(2.0), "2.0"},
      {"small real", Value::Real(-0.001), "-0.001"},
      {"large real", Value::Real(1e300), "1e+300"},
      {"inf", Value::Real(INFINITY), "«real inf»"},
      {"-inf", Value::Real(-INFINITY), "«real -inf»"},
      {"nan", Value::Real(NAN), "«real nan»"},
      {"true", Value::Boolean(true), "true"},
      {"false", Value::Boolean(false), "false"},
      {"missing value", Value::MissingValue(), "missing value"},
      {"date", Value::DateAt(*ParseDateText("2024-03-05 14:07:09")), "date \"2024-03-05 14:07:09\""},
      {"empty list", Value::ListOf({}), "{}"},
      {"nested list", Value::ListOf({Value::Int(1), Value::ListOf({Value::TextUtf8("a"), Value::ListOf({})})}),
       "{1, {\"a\", {}}}"},
      {"record", Rec({{u"name", Value::Int(1)}, {u"«pnam»", Value::TextUtf8("p")}, {u"two words", Value::Boolean(true)}}),
       "{name:1, «pnam»:\"p\", |two words|:true}"},
      {"label with bar", Rec({{u"a|b\\c", Value::Int(3)}}), "{|a\\|b\\\\c|:3}"},
      {"record in list", Value::ListOf({Rec({{u"x", Value::ListOf({Value::Int(1)})}})}), "{{x:{1}}}"},
      {"file", Value::FileAtPath("/tmp/a b.txt"), "file \"/tmp/a b.txt\""},
      {"data", Value::Bytes(std::string("\x0a\x0b\xff", 3)), "«data rdat0A0BFF»"},
      {"empty data", Value::Bytes(""), "«data rdat»"},
      {"constant", Value::Pass(Descriptor::TypeCode(code::kEnum, EnumCode('a', 'e', '5'))), "«constant aÂe5»"},
      {"property", Value::Pass(Descriptor::TypeCode(code::kProp, FourCCOf("pnam"))), "«property pnam»"},
      {"pass-through", Value::Pass(Descriptor::Atom(FourCCOf("abcd"), "\x01\x02")), "«data abcd0102»"},
  };
  for (const auto& c : cases) {
    // The date row is made from the text, so check it was made at all.
    ASSERT_EQ(FormatValue(c.value), c.text) << c.name;
    std::string error;
    auto back = ParseValue(c.text, "/base", &error);
    ASSERT_TRUE(back) << c.name << ": " << error;
    EXPECT_EQ(Shown(back), c.text) << c.name;
    // nan never equals itself, so that row is judged by its printed form alone.
    if (!c.value.is_real() || !std::isnan(c.value.real())) EXPECT_TRUE(*back == c.value) << c.name;
  }
}

// The table is built with the zone already fixed, because the row with only a date means local
// midnight and its expected value is read in the same zone. Rows that carry Z or an offset do not
// depend on it: 15:07:09+01:00 and 14:07:09Z are both 731340429. Words such as true and missing
// are ordinary labels when a colon follows.
TEST(ValueSyntax, ReadsWhatItDoesNotWrite) {
  LocalZone zone("Europe/Berlin");
  struct Case {
    const char* name;
    const char* text;
    // Optional so that it can be passed to Shown just like the parser's result.
    std::optional<Value> want;
  } cases[] = {
      {"relative file", "file \"sub/../x.txt\"", Value::FileAtPath("/base/x.txt")},
      {"file URL", "file \"file:///etc/hosts\"", Value::File("file:///etc/hosts")},
      {"blanks around", "  { 1 ,2 }  ", Value::ListOf({Value::Int(1), Value::Int(2)})},
      {"exponent", "1E3", Value::Real(1000)},
      {"underflow reads as zero", "1e-400", Value::Real(0)},
      {"2^31 is wide", "2147483648", Value::Int(2147483648LL, IntWidth::kSigned64)},
      {"\\u escape pair", "\"\\ud83d\\ude00\"", Value::TextUtf8("😀")},
      {"typed data unpacks", "«data long2A000000»", Value::Int(42)},
      {"code in hex", "«constant 0x61E56535»", Value::Pass(Descriptor::TypeCode(code::kEnum, EnumCode('a', 'e', '5')))},
      {"date only", "date \"2024-03-05\"", Value::DateAt(*ParseDateText("2024-03-05 00:00:00"))},
      {"date with zone", "date \"2024-03-05T14:07:09Z\"", Value::DateAt(731340429)},
      {"date with offset", "date \"2024-03-05T15:07:09+01:00\"", Value::DateAt(731340429)},
      {"keyword label of spaces", "{«ldt »:1}", Rec({{u"«ldt »", Value::Int(1)}})},
      {"reserved word as label", "{true:1, missing:2}", Rec({{u"true", Value::Int(1)}, {u"missing", Value::Int(2)}})},
  };
  for (const auto& c : cases) {
    std::string error;
    auto v = ParseValue(c.text, "/base", &error);
    ASSERT_TRUE(v) << c.name << ": " << error;
    EXPECT_EQ(Shown(v), Shown(c.want)) << c.name;
    EXPECT_TRUE(*v == *c.want) << c.name;
  }
  // Berlin is one hour ahead of UTC in March.
  std::string error;
  auto d = ParseValue("date \"2024-03-05 15:07:09\"", "/", &error);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->date().seconds, 731340429);
}

TEST(ValueSyntax, RejectsWithAMessageAndPosition) {
  // One level too many. The row expects position 101, so it has to change together with
  // kMaxValueDepth.
  std::string deep(kMaxValueDepth + 1, '{');
  deep += std::string(kMaxValueDepth + 1, '}');
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "expected a value (at character 1)"},
      {"unclosed list", "{1, 2", "expected “,” or “}” after a list item (at character 6)"},
      {"unclosed text", "\"abc", "unterminated text: expected a closing \" (at character 5)"},
      {"two values", "1 2", "unexpected text after the value (at character 3)"},
      {"list item after label", "{a:1, 2}", "expected a label and “:” in a record (at character 7)"},
      {"letters after digits", "12abc", "unexpected letter in a number (at character 3)"},
      {"too big", "99999999999999999999999", "number out of range (at character 1)"},
      {"real overflow", "1e999", "number out of range (at character 1)"},
      {"bad escape", "\"a\\qb\"", "unknown escape \\q in text (at character 4)"},
      {"lone surrogate", "\"\\ud800\"", "a \\u escape names an unpaired surrogate (at character 2)"},
      {"short code", "«constant ab»", "expected a four-character code (at character 11)"},
      {"bad month", "date \"2024-13-01\"", "expected a date as \"YYYY-MM-DD HH:MM:SS\" (at character 6)"},
      {"empty path", "file \"\"", "a file path cannot be empty (at character 8)"},
      {"half missing", "missing", "expected “missing value” (at character 1)"},
      {"odd data", "«data rdat0A0»", "expected pairs of hexadecimal digits and “»” (at character 13)"},
      {"too deep", deep, "lists and records nest too deeply (at character 101)"},
      {"code outside Mac Roman", "«constant ab😀c»", "expected a four-character code of Mac OS Roman characters (at character 11)"},
      {"unknown chevron", "«event abcd»", "expected «real …», «constant …», «class …», «property …» or «data …» (at character 1)"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto v = ParseValue(c.text, "/", &error);
    EXPECT_FALSE(v) << c.name << " parsed as " << Shown(v);
    EXPECT_EQ(error, c.message) << c.name;
  }
}

// Dates are seconds from the start of 2001 UTC, negative before that. From 1904 to 2001 there are
// 35430 days, and 35430 times 86400 gives the 3061152000 used here.
TEST(ValueSyntax, IsoDatesAreUtcWithMilliseconds) {
  EXPECT_EQ(FormatIsoDateUtc(731340429), "2024-03-05T14:07:09.000Z");
  EXPECT_EQ(FormatIsoDateUtc(731340429.25), "2024-03-05T14:07:09.250Z");
  EXPECT_EQ(FormatIsoDateUtc(0), "2001-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatIsoDateUtc(-3061152000.0), "1904-01-01T00:00:00.000Z");
  EXPECT_EQ(ParseDateText("1904-01-01T00:00:00Z"), -3061152000.0);
  // A zone 2:30 behind UTC means the UTC time is later, so 9000 seconds are added.
  EXPECT_EQ(ParseDateText("2024-03-05T14:07:09.5-0230"), 731340429.5 + 9000);
  // Each breaks one rule: a day the month lacks, hour 24, an offset of 25 hours, text after the
  // zone, a two-digit year, and an hour without minutes.
  for (const char* bad : {"2024-02-30", "2024-03-05 24:00", "2024-03-05T14:07:09+25:00",
                          "2024-03-05T14:07:09Zjunk", "24-03-05", "2024-03-05 14"})
    EXPECT_FALSE(ParseDateText(bad)) << bad;
}

// Works on the text of the path alone, so the directories need not exist. A single dot is dropped,
// ".." removes the part before it and stops at the root, doubled slashes become one, and a
// trailing slash is kept. An absolute path ignores the base.
TEST(ValueSyntax, ResolvesPathsLexically) {
  EXPECT_EQ(ResolvePath("a/./b/../c.txt", "/home/me"), "/home/me/a/c.txt");
  EXPECT_EQ(ResolvePath("/abs//x/", "/ignored"), "/abs/x/");
  EXPECT_EQ(ResolvePath("../../..", "/a"), "/");
}

}  // namespace
}  // namespace tovrin
