/*
 * Parses predicate formats, runs them over lists of items and compares what comes back as text.
 * One helper folds the three outcomes, the kept items, a parse failure and an evaluation failure,
 * into a single string, so each table needs just strings. The tests cover the operators and their
 * options, argument substitution, the wording of failures, limits on nesting and the folding rules
 * of [c] and [d].
 */
#include "values/predicate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/lists/list_test_support.h"
#include "scripting/text.h"

namespace tovrin::testing {
namespace {

// The items of `items` that `format` keeps, in the value syntax, or "parse: …" /
// "eval: …" with the reason.
std::string Kept(const char* format, const char* items, const char* args = "{}") {
  std::u16string reason;
  // The arguments fill %K and %@ from left to right during parsing, so a wrong or lacking argument
  // shows up as a parse failure before any item is looked at.
  auto p = Predicate::Parse(FromUtf8(format), V(args).list(), &reason);
  if (!p) return "parse: " + ToUtf8(reason);
  List kept;
  // The parsed list gets a name so that it outlives the loop; ranging over list() of a temporary
  // could leave the loop reading freed memory.
  Value all = V(items);
  for (const Value& item : all.list()) {
    bool holds = false;
    // The first item that cannot be evaluated ends the run, and the items kept so far are dropped
    // from the answer.
    if (!p->Evaluate(item, &holds, &reason)) return "eval: " + ToUtf8(reason);
    if (holds) kept.push_back(item);
  }
  // The result carries the formatter's spelling, so the first table's wants must match it exactly:
  // a date given as "2025-01-01" is expected back with 00:00:00 added.
  return FormatValue(Value::ListOf(kept));
}

TEST(Predicate, KeepsTheItemsItHoldsFor) {
  // BETWEEN includes both ends, so {1, 5} keeps 1, 5 and 2.5. In "SELF * 2 + 1 > 10", 5 gives 11
  // and is kept, while 2.5 gives 6 and is not.
  const char* nums = "{1, 5, 10, 2.5, -3}";
  // "Ápfel" separates the options: BEGINSWITH[c] "a" leaves it out and [cd] lets it in. The empty
  // text counts as contained in "pineapple", sorts before "b", and does not match "[a-c].*", which
  // needs at least one character.
  const char* words = R"({"apple", "Apple", "banana", "Ápfel", "cherry", ""})";
  // "Al" has an empty tags list and "al" has no tags at all. Both fail ANY and pass ALL and NONE,
  // because no element decides otherwise; just the absent one equals nil. Ordering tests, BETWEEN
  // and BEGINSWITH on an absent label are false rather than errors.
  const char* people =
      R"({{name:"ann", n:600, tags:{"x", "y"}}, {name:"Al", n:400, tags:{}}, {name:"bob", n:900, tags:{"y"}}, {name:"al", n:501}})";
  struct Case {
    const char* name;
    const char* format;
    const char* items;
    // Equality goes by value across number kinds: true equals 1, and {1.0, 2} equals {1, 2}. A
    // text and a number are simply unequal, not an error, so "1" does not match 1.
    const char* want;
    // The outer braces are the argument list itself, so passing one list as a single argument
    // takes a second pair: {{5, -3, 7}}. A %@ inside quotes is ordinary text and takes no
    // argument. A text given to %K is read as a path, so "a.b" reaches into the nested record.
    const char* args = "{}";
  } cases[] = {
      {"greater", "SELF > 3", nums, "{5, 10}"},
      {"=>", "SELF => 5", nums, "{5, 10}"},
      {"=<", "SELF =< 1", nums, "{1, -3}"},
      {"<> and !=", "SELF <> 1 && SELF != 5", nums, "{10, 2.5, -3}"},
      {"= and == with a real", "SELF = 2.5 OR SELF == 10.0", nums, "{10, 2.5}"},
      {"between", "SELF BETWEEN {1, 5}", nums, "{1, 5, 2.5}"},
      {"negative literal", "SELF < -1", nums, "{-3}"},
      {"arithmetic", "SELF * 2 + 1 > 10", nums, "{5, 10}"},
      {"parenthesised expression", "(SELF + 1) * 2 == 4", nums, "{1}"},
      {"in an aggregate", "SELF IN {1, 10, 99}", nums, "{1, 10}"},
      {"not in", "NOT SELF IN {1, 10}", nums, "{5, 2.5, -3}"},
      {"! and parentheses", "!(SELF > 0) OR (SELF == 5 AND TRUEPREDICATE)", nums, "{5, -3}"},
      {"and binds tighter than or", "SELF == 1 OR SELF > 4 AND SELF < 6", nums, "{1, 5}"},
      {"falsepredicate", "FALSEPREDICATE", nums, "{}"},
      {"reserved words in any case", "self > 3 and not self == 10", nums, "{5}"},
      {"hex", "SELF == 0xA", nums, "{10}"},
      {"beginswith", R"(SELF BEGINSWITH "a")", words, R"({"apple"})"},
      {"beginswith[c]", R"(SELF BEGINSWITH[c] 'a')", words, R"({"apple", "Apple"})"},
      {"beginswith[cd]", R"(SELF BEGINSWITH[cd] "a")", words, R"({"apple", "Apple", "Ápfel"})"},
      {"endswith", R"(SELF ENDSWITH "rry")", words, R"({"cherry"})"},
      {"beginswith[c] with a longer prefix", R"(SELF BEGINSWITH[c] "apples")", words, "{}"},
      {"beginswith[c] with an accented prefix", R"(SELF BEGINSWITH[c] "á")", R"({"Ápfel", "apfel", "Á"})",
       R"({"Ápfel", "Á"})"},
      {"beginswith[c] on accented texts", R"(SELF BEGINSWITH[c] "ca")", R"({"Café", "CAB", "c", "çà"})",
       R"({"Café", "CAB"})"},
      {"beginswith on a key", R"(name BEGINSWITH "a")", people, R"({{name:"ann", n:600, tags:{"x", "y"}}, {name:"al", n:501}})"},
      {"contains[c]", R"(SELF CONTAINS[c] "PP")", words, R"({"apple", "Apple"})"},
      {"==[c]", R"(SELF ==[c] "APPLE")", words, R"({"apple", "Apple"})"},
      {"==[d] keeps case", R"(SELF ==[d] "Apfel")", words, R"({"Ápfel"})"},
      {"like", R"(SELF LIKE "?an*a")", words, R"({"banana"})"},
      {"like[c] with a star anywhere", R"(SELF LIKE[c] "*PL*")", words, R"({"apple", "Apple"})"},
      {"like escapes", R"(SELF LIKE "a\\*")", R"({"a*", "ab"})", R"({"a*"})"},
      {"matches the whole text", R"(SELF MATCHES "[a-c].*")", words, R"({"apple", "banana", "cherry"})"},
      {"matches[c]", R"(SELF MATCHES[c] "a.*")", words, R"({"apple", "Apple"})"},
      {"matches keeps escapes", R"(SELF MATCHES "\\S+")", R"({"a b", "ab"})", R"({"ab"})"},
      {"text in a text", R"(SELF IN "pineapple")", words, R"({"apple", ""})"},
      {"text order", R"(SELF < "b")", words, R"({"apple", "Apple", "Ápfel", ""})"},
      {"empty text", R"(SELF == "")", words, R"({""})"},
      {"key paths", R"(n > 500 AND name BEGINSWITH[c] "a")", people, R"({{name:"ann", n:600, tags:{"x", "y"}}, {name:"al", n:501}})"},
      {"any", R"(ANY tags == "y")", people, R"({{name:"ann", n:600, tags:{"x", "y"}}, {name:"bob", n:900, tags:{"y"}}})"},
      {"some in", R"(SOME tags IN {"x"})", people, R"({{name:"ann", n:600, tags:{"x", "y"}}})"},
      {"all (vacuous for empty and missing)", R"(ALL tags == "y")", people,
       R"({{name:"Al", n:400, tags:{}}, {name:"bob", n:900, tags:{"y"}}, {name:"al", n:501}})"},
      {"none", R"(NONE tags == "y")", people, R"({{name:"Al", n:400, tags:{}}, {name:"al", n:501}})"},
      {"list contains", R"(tags CONTAINS "x")", people, R"({{name:"ann", n:600, tags:{"x", "y"}}})"},
      {"@count", "tags.@count == 1", people, R"({{name:"bob", n:900, tags:{"y"}}})"},
      {"missing label is nil", "tags == nil", people, "{{name:\"al\", n:501}}"},
      {"missing label orders false", "nope > 3 OR nope < 3 OR nope BEGINSWITH 'a' OR nope BETWEEN {1, 2}", people, "{}"},
      {"SELF.key", R"(SELF.name == "bob")", people, R"({{name:"bob", n:900, tags:{"y"}}})"},
      {"index", R"(tags[0] == "y" OR tags[LAST] == "y")", R"({{tags:{"y", "x"}}, {tags:{"x", "y"}}, {tags:{"x"}}})",
       R"({{tags:{"y", "x"}}, {tags:{"x", "y"}}})"},
      {"size", R"(tags[SIZE] == 2)", R"({{tags:{"y", "x"}}, {tags:{"x"}}})", R"({{tags:{"y", "x"}}})"},
      {"record by label index", R"(SELF["a b"] == 1)", R"({{|a b|:1}, {|a b|:2}})", "{{|a b|:1}}"},
      {"#reserved key", "#size == 2", "{{size:2}, {size:3}}", "{{size:2}}"},
      {"keyword label", R"(«pnam» == "x")", R"({{«pnam»:"x"}, {«pnam»:"y"}})", R"({{«pnam»:"x"}})"},
      {"booleans as numbers", "SELF == 1", "{true, false, 1, 0}", "{true, 1}"},
      {"yes and no", "SELF == YES", "{true, false}", "{true}"},
      {"nil equals missing value", "SELF == NIL", "{missing value, 0, \"\"}", "{missing value}"},
      {"lists by value", "SELF == {1, 2}", "{{1, 2}, {2, 1}, {1.0, 2}}", "{{1, 2}, {1.0, 2}}"},
      {"text and number are unequal", R"(SELF == "1")", "{1, \"1\"}", "{\"1\"}"},
      {"dates", "SELF > %@", R"({date "2024-01-01", date "2025-01-01"})", R"({date "2025-01-01 00:00:00"})",
       R"({date "2024-06-01"})"},
      {"%K and %@", "%K == %@", R"({{name:"a", n:1}, {name:"b", n:2}})", R"({{name:"b", n:2}})", R"({"name", "b"})"},
      {"%@ as a list", "SELF IN %@", nums, "{5, -3}", "{{5, -3, 7}}"},
      {"%K as a key path", "%K > 1", "{{a:{b:1}}, {a:{b:2}}}", "{{a:{b:2}}}", R"({"a.b"})"},
      {"%@ inside quotes is text", R"(SELF == "%@")", R"({"%@", "x"})", R"({"%@"})", "{}"},
      {"texts with escapes", R"(SELF == "a\"b\n")", "{\"a\\\"b\\n\", \"ab\"}", "{\"a\\\"b\\n\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Kept(c.format, c.items, c.args), c.want) << c.name << ": " << c.format;
}

// Places count characters from 1: in "SELF > > 3" the second ">" is character 8. For a quote or
// parenthesis left open, the place is where it opens, not where the text runs out.
TEST(Predicate, ParseFailuresNameTheProblemAndPlace) {
  struct Case {
    const char* format;
    const char* want;  // a part of the reason
  } cases[] = {
      {"SELF >", "expected a value, found end of text at the end"},
      {"SELF > > 3", "expected a value, found “>” at character 8"},
      {"SELF 3", "expected a comparison operator, found “3” at character 6"},
      {"(SELF > 3", "expected “)” to close the “(” at character 1, found end of text at the end"},
      {"SELF > 3)", "unexpected “)” at character 9"},
      {"SELF == 'abc", "the text that starts here is not closed at character 9"},
      {"SELF MATCHES '['", "is not a valid regular expression"},
      {"SELF ==[q] 1", "unknown comparison option “q”"},
      {"SELF == $x", "variables such as “$x” are not supported"},
      {"SUBQUERY(a, $x, $x > 1).@count > 0", "expressions are not supported"},
      {"SELF > %d", "only the format specifiers %K and %@ are supported"},
      {"size > 1", "reserved word “size”"},
      {"SELF == 1 AND", "at the end"},
      {"a ~ b", "unexpected character “~”"},
      {"", "expected a value"},
  };
  for (const auto& c : cases) {
    std::string got = Kept(c.format, "{1}");
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // It requires the reason to echo the predicate exactly as written, even when it is empty.
    EXPECT_EQ(got.rfind("parse: Unable to parse the predicate “" + std::string(c.format) + "”: ", 0), 0u)
        << c.format << " → " << got;
    EXPECT_NE(got.find(c.want), std::string::npos) << c.format << " → " << got;
  }
  // Argument problems are tested apart from the table because its loop passes no arguments. The
  // integer 5 cannot serve as a key, and one argument cannot fill two %@.
  EXPECT_NE(Kept("%K == 1", "{1}", "{5}").find("%K needs a key (a non-empty text) as its argument, not the integer 5"),
            std::string::npos);
  EXPECT_NE(Kept("%@ == %@", "{1}", "{1}").find("%@ has no argument left to take"), std::string::npos);
}

TEST(Predicate, EvaluationFailuresNameTheComparison) {
  struct Case {
    const char* format;
    // Each outer list holds the items, so {{1}} is one item, the list {1}, and index 3 lies beyond
    // its single element. In {1, "abc"} the 1 is compared without trouble and the text then fails.
    const char* items;
    // These are prefixes of the answer, so an entry may stop before the part that quotes the
    // comparison. For "(a+)+b" the nested repeats can split a run of n letters in about 2^n ways,
    // and with no "b" in the text a backtracking matcher would try them all; evaluation has to
    // give up with a reason.
    const char* want;
  } cases[] = {
      {"SELF > 3", R"({1, "abc"})", "eval: Cannot compare the text “abc” with the integer 3 in “SELF > 3”"},
      {R"(SELF BEGINSWITH "a")", "{5}", "eval: Cannot use BEGINSWITH on the integer 5 and the text “a” in"},
      {"ANY SELF == 1", "{5}", "eval: The left side of ANY, SOME, ALL or NONE must be a list, not the integer 5"},
      {"SELF BETWEEN 3", "{5}", "eval: BETWEEN needs a list of two values on its right"},
      {"SELF IN 3", "{5}", "eval: IN needs a list or a text on its right"},
      {"name == 1", "{5}", "eval: Cannot apply the key “name” to the integer 5"},
      {"SELF + 1 > 2", R"({"a"})", "eval: Cannot compute the text “a” + the integer 1"},
      {"SELF[3] == 1", "{{1}}", "eval: The index the integer 3 is out of range"},
      {"SELF MATCHES '(a+)+b'", R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac"})", "eval: The pattern “(a+)+b” of MATCHES took too long"},
  };
  for (const auto& c : cases) {
    std::string got = Kept(c.format, c.items);
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.format << " → " << got;
  }
}

TEST(Predicate, DeepNestingIsRefusedNotACrash) {
  // The parentheses are balanced and the condition is valid, so the depth is the one ground for
  // refusing it.
  std::string deep(5000, '(');
  deep += "SELF > 1";
  deep += std::string(5000, ')');
  EXPECT_NE(Kept(deep.c_str(), "{2}").find("nests too deeply"), std::string::npos);
  std::string nots;
  // A chain of NOT nests one level per word without any parenthesis, so a limit that counted just
  // parentheses would let this through.
  for (int i = 0; i < 5000; ++i) nots += "NOT ";
  nots += "SELF > 1";
  EXPECT_NE(Kept(nots.c_str(), "{2}").find("nests too deeply"), std::string::npos);
  // Moderate nesting is fine, and parses in reasonable time.
  std::string ok(150, '(');
  // An opening parenthesis may start a condition or an arithmetic expression, and here the "> 1"
  // that settles it comes after the last closing one. A parser that tried both readings afresh at
  // each level could double its work 150 times over.
  ok += "SELF + 1";
  ok += std::string(150, ')');
  ok += " > 1";
  // 0 + 1 is not greater than 1, while 2 + 1 is, so just the 2 stays.
  EXPECT_EQ(Kept(ok.c_str(), "{0, 2}"), "{2}");
}

// [c] and [d] fold as a folded search does: full case folding, canonical equivalence, and
// every kind of combining mark dropped under [d].
TEST(Predicate, CaseAndDiacriticOptionsFoldAsTheFoldedSearch) {
  // Full case folding can change the length: "ß" folds to "ss", so "straße" equals "STRASSE",
  // while "strase" is one s short. Under LIKE[c], "?" must accept both U+00C1 and A followed by
  // U+0301, so the two-unit spelling also has to count as one character.
  struct Case {
    const char* format;
    const char* items;
    const char* want;
  } cases[] = {
      {R"(SELF ==[c] "STRASSE")", R"({"straße", "strase"})", R"({"straße"})"},
      {R"(SELF ==[d] "cafe")", "{\"caf\u00e9\", \"cafe\u0301\", \"cafx\"}", "{\"caf\u00e9\", \"cafe\u0301\"}"},
      // An enclosing mark (Me) and a spacing mark (Mc) are marks too.
      {R"(SELF ==[d] "a")", "{\"a\u20dd\", \"b\"}", "{\"a\u20dd\"}"},
      {R"(SELF BEGINSWITH[cd] "E")", "{\"\u00e9t\u00e9\", \"ete\"}", "{\"\u00e9t\u00e9\", \"ete\"}"},
      // [c] alone keeps a precomposed letter one letter.
      {R"(SELF LIKE[c] "?")", "{\"\u00c1\", \"A\u0301\"}", "{\"\u00c1\", \"A\u0301\"}"},
  };
  // The want is parsed and formatted again here, so both sides carry the formatter's spelling,
  // whatever escapes the table uses.
  for (const auto& c : cases) EXPECT_EQ(Kept(c.format, c.items), FormatValue(V(c.want))) << c.format;
}

}  // namespace
}  // namespace tovrin::testing
