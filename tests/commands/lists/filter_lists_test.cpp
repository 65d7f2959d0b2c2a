/*
 * Feeds TVRFilterLists with lists and predicates written in the value syntax and compares the
 * replies as text. Shown turns a result or an error into one string, so rows that succeed and rows
 * that fail share a table. The second test covers predicates that fail while being parsed or
 * evaluated, where the message has to carry the reason.
 */
#include <gtest/gtest.h>

#include "list_test_support.h"

namespace tovrin::testing {
namespace {

// The argument is one predicate text, or a list whose items are texts or {predString, listOfArgs}
// pairs. An element stays only if it meets all of them: from {1, 5, 10}, "SELF > 3" keeps 5 and
// 10, and "SELF < 8" then leaves 5.
TEST(FilterLists, PredicatesFromTheArgument) {
  const char* recs = R"({{name:"a", n:1}, {name:"b", n:2}})";
  struct Case {
    const char* name;
    const char* direct;
    // A pair needs its own outer braces, since the argument is a list of predicates. Its values
    // fill the placeholders in order: "%K == %@" with {"name", "b"} tests whether the field name
    // equals "b". The [c] option ignores case, so "A" matches "a".
    Args args;
    // The row on check order has two faults at once: an element that is not a list and the
    // unfinished "SELF >". Getting 1161 and not a parse error shows that the elements are checked
    // first.
    const char* want;
  } cases[] = {
      {"one text", "{1, 5, 10}", {{"predicateList", Text("SELF > 3")}}, "{5, 10}"},
      {"two texts combine as and", "{1, 5, 10}", {{"predicateList", DV(R"({"SELF > 3", "SELF < 8"})")}}, "{5}"},
      {"a pair with an argument", "{1, 5, 10}", {{"predicateList", DV(R"({{"SELF > %@", {4}}})")}}, "{5, 10}"},
      {"%K and %@ on records", recs, {{"predicateList", DV(R"({{"%K == %@", {"name", "b"}}})")}},
       R"({{name:"b", n:2}})"},
      {"texts and pairs mixed", recs,
       {{"predicateList", DV(R"({"n >= 1", {"%K BEGINSWITH[c] %@", {"name", "A"}}})")}}, R"({{name:"a", n:1}})"},
      {"no predicates", "{3, 1}", {}, "{3, 1}"},
      {"empty predicate list", "{3, 1}", {{"predicateList", DV("{}")}}, "{3, 1}"},
      {"sublists", "{{1, 5}, {7}}", {{"predicateList", Text("SELF > 3")}, {"doSublists", Bool(true)}},
       "{{5}, {7}}"},
      {"sublists, one not a list", "{{1}, 2}", {{"predicateList", Text("SELF > 3")}, {"doSublists", Bool(true)}},
       "error 1161: Not all elements are lists."},
      {"sublist check comes before the predicates", "{{1}, 2}",
       {{"predicateList", Text("SELF >")}, {"doSublists", Bool(true)}}, "error 1161: Not all elements are lists."},
      {"placeholder without arguments", "{1}", {{"predicateList", Text("SELF > %@")}},
       "error 1169: Invalid predicate; 'SELF > %@' implies the use of arguments, so it should be in a list "
       "along with a list of arguments."},
      {"placeholder in a list item", "{1}", {{"predicateList", DV(R"({"%K == 1"})")}},
       "error 1169: Invalid predicate; '%K == 1' implies the use of arguments, so it should be in a list "
       "along with a list of arguments."},
      {"argument count", recs, {{"predicateList", DV(R"({{"%K == %@", {"name"}}})")}},
       "error 1169: Invalid predicate with argument list; number of arguments does not match argument "
       "string."},
      {"second item not a list", "{1}", {{"predicateList", DV(R"({{"SELF > %@", 7}})")}},
       "error 1164: Invalid predicate with argument list; format is {predString, listOfArgs}."},
      {"first item not a text", "{1}", {{"predicateList", DV(R"({{7, {}}})")}},
       "error 1164: Invalid predicate with argument list; format is {predString, listOfArgs}."},
      {"three items", "{1}", {{"predicateList", DV(R"({{"SELF > %@", {1}, 2}})")}},
       "error 1163: Invalid predicate with argument list; format is {predString, listOfArgs}."},
      {"a number item", "{1}", {{"predicateList", DV("{7}")}},
       "error 1165: Invalid predicate. Should be predString, or {predString, listOfArgs}."},
      {"a number as the whole argument", "{1}", {{"predicateList", Int(7)}},
       "error 1165: Invalid predicate. Should be predString, or {predString, listOfArgs}."},
      {"an empty text item", "{1}", {{"predicateList", DV(R"({" "})")}},
       "error 1168: Invalid predicate; format should be either predString *or* {predString, listOfArgs}."},
      {"not a list", R"("abc")", {{"predicateList", Text("SELF > 3")}}, "error 1167: Direct parameter is not a list."},
  };
  Harness h;
  // All rows share one harness, so a row that ends in an error must not disturb the next.
  for (const auto& c : cases) EXPECT_EQ(Shown(h.Run("TVRFilterLists", DV(c.direct), c.args)), c.want) << c.name;
}

TEST(FilterLists, ParseAndEvaluationFailuresCarryTheReason) {
  Harness h;
  Reply whole = h.Run("TVRFilterLists", DV("{1}"), {{"predicateList", Text("SELF >")}});
  // The same broken text gives 1162 as the whole argument but 1167 as a list item, with an
  // identical message. Since 1167 also stands for a direct parameter that is not a list, the
  // number alone does not identify the fault.
  EXPECT_EQ(whole.error_number, 1162) << Shown(whole);
  EXPECT_EQ(ErrorText(whole), "Unable to parse the predicate “SELF >”: expected a value, found end of text at the end.");
  Reply item = h.Run("TVRFilterLists", DV("{1}"), {{"predicateList", DV(R"({"SELF > 0", "SELF >"})")}});
  EXPECT_EQ(item.error_number, 1167) << Shown(item);
  EXPECT_EQ(ErrorText(item), ErrorText(whole));
  // The placeholder count matches its one argument here, so the failure comes from parsing the
  // doubled operator.
  Reply pair = h.Run("TVRFilterLists", DV("{1}"), {{"predicateList", DV(R"({{"SELF > > %@", {1}}})")}});
  EXPECT_EQ(pair.error_number, 1167) << Shown(pair);
  // The predicate itself parses. The element 1 can be compared with 0, but "x" cannot, and that
  // one element fails the whole call instead of being dropped.
  Reply eval = h.Run("TVRFilterLists", DV(R"({1, "x"})"), {{"predicateList", Text("SELF > 0")}});
  EXPECT_TOVRIN_ERROR(eval, 1166,
                      "Cannot compare the text “x” with the integer 0 in “SELF > 0”; only two numbers, two "
                      "texts or two dates can be ordered.");
}

}  // namespace
}  // namespace tovrin::testing
