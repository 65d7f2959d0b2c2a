/*
 * Evaluates key paths against values written as literals and checks the three outcomes a result
 * can carry: a value, success without a value, or a failure with a reason. Targets and
 * expectations go through the same parser, so a table row reads as plain value syntax. Failure
 * reasons are compared in full, which makes their wording part of what is tested.
 */
#include "values/key_path.h"

#include <gtest/gtest.h>

#include <string>

#include "scripting/text.h"
#include "scripting/value_syntax.h"
#include "values/value_equality.h"

namespace tovrin {
namespace {

// A literal that does not parse records a test failure and yields a default Value, so the caller
// carries on. ASSERT_TRUE could not be used here, as it needs a function that returns void.
Value V(const char* syntax) {
  std::string err;
  auto v = ParseValue(syntax, "/", &err);
  EXPECT_TRUE(v) << syntax << ": " << err;
  return v ? *v : Value();
}

TEST(KeyPath, EvaluatesPathsAndOperators) {
  // Cy has no age and an empty pets list. That makes the average (31 + 25) / 2 = 28.0 rather than
  // a division by three, and gives the empty inner list that the pets cases run over.
  const char* people =
      "{{name:\"Ann\", age:31, pets:{\"cat\"}}, {name:\"Bob\", age:25, pets:{\"dog\", \"cat\"}},"
      " {name:\"Cy\", pets:{}}}";
  // A plain key over a list answers once per item and fills a gap with missing value, so "age"
  // gives three entries. @unionOfObjects drops the gap instead: of {a:1}, {b:2}, {a:1} it gives
  // {1, 1}.
  struct Case {
    const char* name;
    const char* target;
    // What follows an operator is applied to the items first, and the operator then combines the
    // answers; @count takes no notice of its rest. "pets.@count" counts the outer list, one entry
    // per person, so it is 3.
    const char* path;
    // The spelling of a number matters: 56 is an integer and 28.0 a real. 9223372036854775807 + 1
    // does not fit a signed 64-bit integer, so that sum is expected as a real. In the distinct
    // union 2.0 equals the earlier 2, and the integer stays because it came first.
    const char* expected;  // value syntax
  } cases[] = {
      {"nested labels", "{a:{b:7}}", "a.b", "7"},
      {"keyword label", "{«pnam»:\"x\"}", "«pnam»", "\"x\""},
      {"key over list", people, "name", "{\"Ann\", \"Bob\", \"Cy\"}"},
      {"absent label in a list item is missing value", people, "age", "{31, 25, missing value}"},
      {"key over nested lists", "{{{a:1}, {a:2}}, {{a:3}}}", "a", "{{1, 2}, {3}}"},
      {"count of a list", "{1, 2, 3}", "@count", "3"},
      {"count ignores the rest", "{1, 2, 3}", "@count.whatever", "3"},
      {"count after a key", "{xs:{1, 2}}", "xs.@count", "2"},
      {"count of the list a key gives", people, "pets.@count", "3"},
      {"count of a record", "{a:1, b:2}", "@count", "2"},
      {"sum of integers stays integer", people, "@sum.age", "56"},
      {"sum of the items themselves", "{1, 2.5, 3}", "@sum", "6.5"},
      {"sum via self", "{1, 2, 3}", "@sum.self", "6"},
      {"sum of nothing", "{}", "@sum", "0"},
      {"sum past 64 bits turns real", "{9223372036854775807, 1}", "@sum", "9.223372036854775808e18"},
      {"avg skips absent values", people, "@avg.age", "28.0"},
      {"avg of nothing", "{}", "@avg", "0.0"},
      {"max of numbers", "{3, 10.5, -2}", "@max", "10.5"},
      {"min of numbers", people, "@min.age", "25"},
      {"max of texts by code units", "{\"b\", \"B\", \"a\"}", "@max", "\"b\""},
      {"min of dates", "{date \"2024-03-05\", date \"2021-01-01\"}", "@min",
       "date \"2021-01-01\""},
      {"union of objects", "{{a:1}, {b:2}, {a:1}}", "@unionOfObjects.a", "{1, 1}"},
      {"distinct union keeps first, numbers by value", "{2, 1, 2.0, \"x\", 1}",
       "@distinctUnionOfObjects", "{2, 1, \"x\"}"},
      {"union of arrays", "{{1, 2}, {2, 3}}", "@unionOfArrays", "{1, 2, 2, 3}"},
      {"distinct union of arrays with a rest", "{{{a:1}, {a:2}}, {{a:2}}}",
       "@distinctUnionOfArrays.a", "{1, 2}"},
      {"operator after a key over a list", people, "pets.@unionOfArrays",
       "{\"cat\", \"dog\", \"cat\"}"},
      {"record allKeys", "{a:1}", "@allKeys", "{\"a\"}"},
      {"text length in UTF-16 units", "{s:\"a😀\"}", "s.length", "3"},
      {"number conversions", "{2.75}", "intValue", "{2}"},
      {"missing value answers missing value", "{a:missing value}", "a.b.c", "missing value"},
      {"empty key is the empty label", "{a:1}", "", "missing value"},
  };
  for (const auto& tc : cases) {
    // Failures raised inside V name just the syntax; the trace adds which row was running.
    SCOPED_TRACE(tc.name);
    KeyPathResult r = ValueForKeyPath(V(tc.target), FromUtf8(tc.path));
    ASSERT_TRUE(r.ok) << tc.name << ": " << ToUtf8(r.reason);
    // This row is picked out by its name, so renaming it in the table means changing the text here
    // as well. Its expected column is not compared: the record has no empty label, and the outcome
    // is success without a value.
    if (std::string(tc.name) == "empty key is the empty label") {
      EXPECT_FALSE(r.has_value);
      continue;
    }
    // Having a value and that value being missing are separate things: "a.b.c" on {a:missing
    // value} must report a value, which is itself missing value.
    ASSERT_TRUE(r.has_value) << tc.name;
    Value want = V(tc.expected);
    EXPECT_TRUE(ValuesEqual(r.value, want))
        << tc.name << ": got " << FormatValue(r.value) << ", want " << FormatValue(want);
    // Kinds matter too: an integer sum is not a real one.
    EXPECT_EQ(r.value.kind(), want.kind()) << tc.name << ": got " << FormatValue(r.value);
  }
}

TEST(KeyPath, YieldsNothingForAnAbsentLabel) {
  struct Case {
    const char* name;
    const char* target;
    const char* path;
  } cases[] = {
      {"first key absent", "{a:1}", "b"},
      {"absent then more keys", "{a:1}", "b.c.d"},
      {"max of nothing", "{}", "@max"},
      {"min of only missing values", "{missing value}", "@min"},
  };
  for (const auto& tc : cases) {
    KeyPathResult r = ValueForKeyPath(V(tc.target), FromUtf8(tc.path));
    EXPECT_TRUE(r.ok) << tc.name << ": " << ToUtf8(r.reason);
    EXPECT_FALSE(r.has_value) << tc.name << ": " << FormatValue(r.value);
    // The value still reads as missing, so code that looks at it without checking has_value sees
    // missing value.
    EXPECT_TRUE(r.value.is_missing()) << tc.name;
  }
}

// The reason names the value at which evaluation stopped, not the target as a whole. For
// "@sum.a.b" over {{a:{b:1}}, {a:2}}, the second item answers 2 for "a", and "b" then fails on
// that 2.
TEST(KeyPath, FailuresNameTheKeyAndTheValue) {
  struct Case {
    const char* name;
    const char* target;
    const char* path;
    const char* reason;
  } cases[] = {
      {"key on a number", "{a:5}", "a.b", "Cannot apply the key “b” to the integer 5."},
      {"key on a text", "\"abc\"", "size", "Cannot apply the key “size” to the text \"abc\"."},
      {"key on one list item", "{{a:1}, 2}", "a", "Cannot apply the key “a” to the integer 2."},
      {"unknown operator", "{1, 2}", "@median",
       "Unknown collection operator “@median” applied to the list {1, 2}."},
      {"operator on a record", "{a:1}", "@sum.a",
       "Cannot apply the collection operator “@sum” to the record {a:1}; a record answers "
       "only @count, @allKeys and @allValues."},
      {"operator on a number", "{n:3}", "n.@count",
       "Cannot apply the key “@count” to the integer 3."},
      {"sum of a text", "{1, \"2\"}", "@sum",
       "The collection operator “@sum” takes numbers, not the text \"2\"."},
      {"max of mixed kinds", "{1, \"a\"}", "@max",
       "The collection operator “@max” cannot compare the integer 1 with the text \"a\"."},
      {"union of arrays over a non-list", "{{1}, 2}", "@unionOfArrays",
       "The collection operator “@unionOfArrays” needs a list of lists, but one item is the "
       "integer 2."},
      {"failure inside an operator's rest", "{{a:{b:1}}, {a:2}}", "@sum.a.b",
       "Cannot apply the key “b” to the integer 2."},
  };
  for (const auto& tc : cases) {
    KeyPathResult r = ValueForKeyPath(V(tc.target), FromUtf8(tc.path));
    EXPECT_FALSE(r.ok) << tc.name << ": " << FormatValue(r.value);
    EXPECT_EQ(ToUtf8(r.reason), tc.reason) << tc.name;
  }
}

TEST(KeyPath, LargeValuesAreSummarisedInReasons) {
  List many;
  for (int i = 0; i < 1000; ++i) many.push_back(Value::Int(i));
  // The text brings the list to 1001 items, the number that the second reason must show.
  many.push_back(Value::Text(u"x"));
  // The key "foo" is applied item by item, so it fails on the first one, and the reason names the
  // integer 0 rather than the long list.
  KeyPathResult r = ValueForKeyPath(Value::RecordOf([&] {
                                      Record rec;
                                      rec.Set(u"xs", Value::ListOf(many));
                                      return rec;
                                    }()),
                                    u"xs.foo");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(ToUtf8(r.reason), "Cannot apply the key “foo” to the integer 0.");
  // The extra outer list makes the inner one an item, so "@bogus" is applied to the whole inner
  // list. The reason then gives its size, whereas a short list such as {1, 2} is written out in
  // full.
  r = ValueForKeyPath(Value::ListOf(List{Value::ListOf(many)}), u"@unionOfObjects.@bogus");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(ToUtf8(r.reason),
            "Unknown collection operator “@bogus” applied to the list of 1001 items.");
}

}  // namespace
}  // namespace tovrin
