/*
 * Runs TVRModifyList through a test harness and checks the whole reply, result or error, for its
 * options alone and combined. A table row holds a list in value syntax, the options and the
 * expected reply; RunCases parses the list, sends it and compares the reply as one string. Inputs
 * too large to write out, and a call with no direct parameter, are built in code and sent through
 * a Harness directly. The tables fix the order of the steps, how indexes count and what is equal
 * or blank.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_test_support.h"

namespace tovrin::testing {
namespace {

// Rows fill these members by position, so a change in their order has to be made in each row below
// as well.
struct Case {
  const char* name;
  // Parsed by DV, so a text needs quotes of its own inside the C++ string.
  const char* direct;
  Args args;
  const char* want;  // the result in the value syntax, or "error N: message"
};

// One Harness serves all rows of a table. A row that fails is reported under its name and the rest
// still run, as EXPECT_EQ doesn't end the function.
void RunCases(const std::vector<Case>& cases) {
  Harness h;
  for (const Case& c : cases) {
    Reply r = h.Run("TVRModifyList", DV(c.direct), c.args);
    // Shown gives a string object for results and errors alike, so error rows need no path of
    // their own and c.want is compared by its characters, not its pointer.
    EXPECT_EQ(Shown(r), c.want) << c.name;
  }
}

// Each row names the later step first and uses values for which the opposite order would end
// differently. Deleting item 1 of a, b, c and then reversing gives c, b; reversing first would
// leave b, a. Full flattening first would leave plain numbers, which the one-level step refuses.
TEST(ModifyList, StepsRunInPipelineOrderWhateverTheArgumentOrder) {
  // One step can make the next possible: padding turns {{1}, {1, 2, 3}} into {{1, 0, 0}, {1, 2,
  // 3}}, and only rows of equal length can be transposed. A before index shared by two insertions
  // is resolved anew for each: -1 first puts x before b in a, b, then y, z before b in a, x, b.
  RunCases({
      {"delete before reverse", R"({"a", "b", "c"})",
       {{"reversingOrder", Bool(true)}, {"deletingIndexes", DV("{1}")}}, R"({"c", "b"})"},
      {"insert before unique", R"({"x", "y"})",
       {{"makingUnique", Bool(true)}, {"insertingItem", Text("x")}}, R"({"x", "y"})"},
      {"pad before early transpose", "{{1}, {1, 2, 3}}",
       {{"swapColsAndRows", Bool(true)}, {"addingPadding", Int(0)}}, "{{1, 1}, {0, 2}, {0, 3}}"},
      {"group, then insert in order, then late transpose", "{1, 2, 3, 4}",
       {{"xtraColsToRows", Bool(true)}, {"insertingInOrder", DV("{0, 0}")},
        {"groupingEvery", Int(2)}},
       "{{0, 0}, {1, 3}, {2, 4}}"},
      {"step 9 sees the count step 8 left", R"({"a", "b"})",
       {{"insertingItems", DV(R"({"y", "z"})")}, {"insertingItem", Text("x")},
        {"beforeIndex", Int(-1)}},
       R"({"a", "x", "y", "z", "b"})"},
      {"unique before merge", R"({"a", "a", "b"})",
       {{"mergingIndexes", DV("{1, 2}")}, {"makingUnique", Bool(true)}}, R"({"ab"})"},
      {"nulls replaced before subtract", "{missing value, 1, 2}",
       {{"subtractingList", DV("{1}")}, {"replacingNullsWith", Int(2)}}, "{2}"},
      {"remove blanks before swap", R"({"", "a", "b"})",
       {{"swappingIndexes", DV("{1, 2}")}, {"removingBlanks", Bool(true)}}, R"({"b", "a"})"},
      {"flatten before full flatten", "{{1, {2}}, {3}}",
       {{"fullFlattening", Bool(true)}, {"flattening", Bool(true)}}, "{1, 2, 3}"},
      {"move after merge", R"({"a", "b", "c"})",
       {{"movingIndex", Int(1)}, {"beforeIndex", Int(3)}, {"mergingIndexes", DV("{2, 3}")}},
       R"({"bc", "a"})"},
  });
}

// With n items the before index may run from 1 to n + 1 or from -n to -1, and without one the
// insertion goes to the front. -1 means before the last item, not after it, so appending to three
// items takes 4. The refusals 0, 5 and -4 lie just outside these ranges.
TEST(ModifyList, InsertingAndTheBeforeIndex) {
  // insertingItem adds a list as one item, while insertingItems adds its members. insertingInOrder
  // gives the first sublist the first value, the second the next, so the counts must match. Its
  // before index is resolved per sublist: -1 puts x before 1 in {1} and y before 3 in {2, 3}, and
  // 3 fails on {1}, where 2 is the highest allowed.
  RunCases({
      {"default inserts at the front", R"({"a", "b", "c"})", {{"insertingItem", Text("x")}},
       R"({"x", "a", "b", "c"})"},
      {"n + 1 appends", R"({"a", "b", "c"})",
       {{"insertingItem", Text("x")}, {"beforeIndex", Int(4)}}, R"({"a", "b", "c", "x"})"},
      {"-1 before the last", R"({"a", "b", "c"})",
       {{"insertingItem", Text("x")}, {"beforeIndex", Int(-1)}}, R"({"a", "b", "x", "c"})"},
      {"-n at the front", R"({"a", "b", "c"})",
       {{"insertingItem", Text("x")}, {"beforeIndex", Int(-3)}}, R"({"x", "a", "b", "c"})"},
      {"0 is refused", R"({"a", "b", "c"})",
       {{"insertingItem", Text("x")}, {"beforeIndex", Int(0)}},
       "error 1124: Can't get item 0; list has 3 items."},
      {"n + 2 is refused", R"({"a", "b", "c"})",
       {{"insertingItem", Text("x")}, {"beforeIndex", Int(5)}},
       "error 1124: Can't get item 5; list has 3 items."},
      {"-(n+1) is refused", R"({"a", "b", "c"})",
       {{"insertingItem", Text("x")}, {"beforeIndex", Int(-4)}},
       "error 1124: Can't get item -4; list has 3 items."},
      {"into an empty list", "{}", {{"insertingItem", Int(1)}}, "{1}"},
      {"a list inserted as one item", "{1}", {{"insertingItem", DV("{2, 3}")}}, "{{2, 3}, 1}"},
      {"items inserted as a run", "{1, 4}",
       {{"insertingItems", DV("{2, 3}")}, {"beforeIndex", Int(2)}}, "{1, 2, 3, 4}"},
      {"a single value as a run of one", "{1}", {{"insertingItems", Int(0)}}, "{0, 1}"},
      {"in order with -1", "{{1}, {2, 3}}",
       {{"insertingInOrder", DV(R"({"x", "y"})")}, {"beforeIndex", Int(-1)}},
       R"({{"x", 1}, {2, "y", 3}})"},
      {"in order, count mismatch", "{{1}, {2, 3}}", {{"insertingInOrder", DV(R"({"x"})")}},
       "error 1381: The number of items in 'inserting in order' list doesn't match that of the "
       "main list."},
      {"in order into a non-list", "{{1}, 2}", {{"insertingInOrder", DV("{0, 0}")}},
       "error 1382: Can't perform 'inserting in order' on a list that doesn't consist solely of "
       "lists."},
      {"in order, before index against each sublist", "{{1}, {2, 3}}",
       {{"insertingInOrder", DV("{0, 0}")}, {"beforeIndex", Int(3)}},
       "error 1124: Can't get item 3; list has 1 items."},
  });
}

// Indexes refer to the list as it was before the step. Deleting -1 and 1 from a, b, c therefore
// removes both ends, and an index named twice removes one item. Moving 1 before 3 in a, b, c, d
// puts a before c, the original third item, so a ends up second.
TEST(ModifyList, DeletingMovingAndSwapping) {
  // Deleting cuts 2.9 to 2, skips a text inside the index list and caps a huge number at
  // 2147483647, which then fails as out of range; a text on its own is an error. 0 is refused for
  // deleting and swapping but turns a move into a no-op. A swap index past the end gives 1282, one
  // before the start 1283.
  RunCases({
      {"delete -1 and 1", R"({"a", "b", "c"})", {{"deletingIndexes", DV("{-1, 1}")}}, R"({"b"})"},
      {"delete twice named once", R"({"a", "b", "c"})", {{"deletingIndexes", DV("{2, 2}")}},
       R"({"a", "c"})"},
      {"delete a single number", R"({"a", "b", "c"})", {{"deletingIndexes", Int(2)}},
       R"({"a", "c"})"},
      {"delete a real cut to its whole part", R"({"a", "b", "c"})",
       {{"deletingIndexes", Real(2.9)}}, R"({"a", "c"})"},
      {"delete ignores non-numbers in a list", R"({"a", "b", "c"})",
       {{"deletingIndexes", DV(R"({"x", 3})")}}, R"({"a", "b"})"},
      {"delete out of range", R"({"a", "b", "c"})", {{"deletingIndexes", Int(4)}},
       "error 1123: Can't get item 4; list has 3 items."},
      {"delete 0", R"({"a", "b", "c"})", {{"deletingIndexes", DV("{1, 0}")}},
       "error 1123: Can't get item 0; list has 3 items."},
      {"delete with a text", R"({"a", "b", "c"})", {{"deletingIndexes", Text("1")}},
       "error 1127: Unknown error. Please report circumstances."},
      {"delete a huge index", R"({"a"})", {{"deletingIndexes", Real(1e12)}},
       "error 1123: Can't get item 2147483647; list has 1 items."},
      {"move 1 before 3", R"({"a", "b", "c", "d"})",
       {{"movingIndex", Int(1)}, {"beforeIndex", Int(3)}}, R"({"b", "a", "c", "d"})"},
      {"move -1 to the front", R"({"a", "b", "c", "d"})",
       {{"movingIndex", Int(-1)}, {"beforeIndex", Int(1)}}, R"({"d", "a", "b", "c"})"},
      {"move to the end", R"({"a", "b", "c", "d"})",
       {{"movingIndex", Int(2)}, {"beforeIndex", Int(5)}}, R"({"a", "c", "d", "b"})"},
      {"move onto itself", R"({"a", "b", "c"})",
       {{"movingIndex", Int(2)}, {"beforeIndex", Int(2)}}, R"({"a", "b", "c"})"},
      {"move 0 does nothing", R"({"a", "b"})", {{"movingIndex", Int(0)}}, R"({"a", "b"})"},
      {"move a missing item", R"({"a", "b"})", {{"movingIndex", Int(3)}},
       "error 1124: Can't get item 3; list has 2 items."},
      {"move to a bad before index", R"({"a", "b"})",
       {{"movingIndex", Int(1)}, {"beforeIndex", Int(9)}},
       "error 1124: Can't get item 9; list has 2 items."},
      {"swap first and last", R"({"a", "b", "c"})", {{"swappingIndexes", DV("{1, -1}")}},
       R"({"c", "b", "a"})"},
      {"swap with itself", R"({"a", "b"})", {{"swappingIndexes", DV("{2, 2}")}}, R"({"a", "b"})"},
      {"swap one index", R"({"a", "b", "c"})", {{"swappingIndexes", DV("{1}")}},
       "error 1281: It takes two to swap."},
      {"swap a number", R"({"a", "b", "c"})", {{"swappingIndexes", Int(1)}},
       "error 1281: It takes two to swap."},
      {"swap out of range", R"({"a", "b", "c"})", {{"swappingIndexes", DV("{1, 4}")}},
       "error 1282: One or both of the swap indexes are out of range; list has only 3 items."},
      {"swap 0", R"({"a", "b", "c"})", {{"swappingIndexes", DV("{0, 2}")}},
       "error 1283: You can't use 0 as an index for swapping items."},
      {"swap before the start", R"({"a", "b", "c"})", {{"swappingIndexes", DV("{-5, 2}")}},
       "error 1283: You can't use 0 as an index for swapping items."},
  });
}

// Flattening by one level needs every item to be a list. Full flattening accepts mixed depths,
// drops empty lists and keeps records whole, with the lists inside them. Grouping leaves the last
// group short: 1 to 5 by 2 ends with {5}.
TEST(ModifyList, FlatteningGroupingPaddingAndTransposing) {
  // Padding fills rows at the end up to the longest one. An empty list passes through flattening,
  // grouping and padding but can't be transposed, while a list of empty rows transposes to {}. The
  // transpose error depends on the place: 1285 if the first item is not a list, 1287 if a later
  // one is not, 1286 if the rows differ in length.
  RunCases({
      {"flatten one level", "{{1, {2}}, {3}}", {{"flattening", Bool(true)}}, "{1, {2}, 3}"},
      {"flatten a non-list item", "{{1}, 2}", {{"flattening", Bool(true)}},
       "error 1388: Target is not a list of lists."},
      {"flatten empty", "{}", {{"flattening", Bool(true)}}, "{}"},
      {"full flatten", "{{1, {2, {}}}, 3}", {{"fullFlattening", Bool(true)}}, "{1, 2, 3}"},
      {"full flatten empty", "{}", {{"fullFlattening", Bool(true)}}, "{}"},
      {"full flatten keeps records whole", "{{{a:{1}}}}", {{"fullFlattening", Bool(true)}},
       "{{a:{1}}}"},
      {"group by 2", "{1, 2, 3, 4, 5}", {{"groupingEvery", Int(2)}}, "{{1, 2}, {3, 4}, {5}}"},
      {"group larger than the list", "{1, 2}", {{"groupingEvery", Int(5)}}, "{{1, 2}}"},
      {"group empty", "{}", {{"groupingEvery", Int(3)}}, "{}"},
      {"group 0", "{1}", {{"groupingEvery", Int(0)}},
       "error 1128: The 'grouping every' value must be a positive number."},
      {"group negative", "{1}", {{"groupingEvery", Int(-2)}},
       "error 1128: The 'grouping every' value must be a positive number."},
      {"pad", "{{1}, {1, 2, 3}}", {{"addingPadding", Int(0)}}, "{{1, 0, 0}, {1, 2, 3}}"},
      {"pad with missing value", "{{}, {1}}", {{"addingPadding", DV("missing value")}},
       "{{missing value}, {1}}"},
      {"pad empty", "{}", {{"addingPadding", Int(0)}}, "{}"},
      {"pad a non-list", "{{1}, 2}", {{"addingPadding", Int(0)}},
       "error 1288: Can't perform pad arrays on a list that doesn't consist solely of lists."},
      {"transpose", "{{1, 2}, {3, 4}, {5, 6}}", {{"swapColsAndRows", Bool(true)}},
       "{{1, 3, 5}, {2, 4, 6}}"},
      {"transpose empty rows", "{{}, {}}", {{"swapColsAndRows", Bool(true)}}, "{}"},
      {"transpose empty", "{}", {{"swapColsAndRows", Bool(true)}},
       "error 1385: Can't perform cols to rows on an empty list."},
      {"transpose, first not a list", "{1, {2}}", {{"swapColsAndRows", Bool(true)}},
       "error 1285: Can't perform cols to rows on a list that doesn't consist solely of lists."},
      {"transpose, later not a list", "{{1}, 2}", {{"swapColsAndRows", Bool(true)}},
       "error 1287: Strangely, the list's list is not a list. Please report the circumstances."},
      {"transpose, ragged", "{{1, 2}, {3}}", {{"swapColsAndRows", Bool(true)}},
       "error 1286: Can't perform cols to rows when lists have differing item counts."},
      {"late transpose", "{{1, 2}, {3, 4}}", {{"xtraColsToRows", Bool(true)}},
       "{{1, 3}, {2, 4}}"},
      {"late transpose of empty", "{}", {{"xtraColsToRows", Bool(true)}},
       "error 1385: Can't perform cols to rows on an empty list."},
  });
}

// Blank means an empty text, missing value, an empty list or a list of nothing but blanks. For
// unique, subtract and intersect, numbers are equal by value, so 1 and 1.0 are one item, but true
// is not 1 and A is not a. Records are equal whatever the order of their fields.
TEST(ModifyList, BlanksNullsAndSets) {
  // The blank before "a" tells the two options apart: trimming works from the end and stops at
  // "a", so that blank stays, while removing takes it too.
  const char* blanks = R"({"", "a", "", missing value, {}, {"", {}}})";
  // Subtract and intersect also drop duplicates and keep the main list's order and values: 3, 1,
  // 2, 3, 4 intersected with {3.0, 4, 9} gives 3, 4, with the 3 of the main list. Replacing nulls
  // doesn't reach into sublists.
  RunCases({
      {"trim blanks", blanks, {{"trimmingBlanks", Bool(true)}}, R"({"", "a"})"},
      {"remove blanks", blanks, {{"removingBlanks", Bool(true)}}, R"({"a"})"},
      {"a space, 0, false and {} records are not blank", R"({" ", 0, false, {a:1}, {" "}})",
       {{"removingBlanks", Bool(true)}, {"trimmingBlanks", Bool(true)}},
       R"({" ", 0, false, {a:1}, {" "}})"},
      {"remove keeps a sublist that holds blanks", R"({{"", 1}})", {{"removingBlanks", Bool(true)}},
       R"({{"", 1}})"},
      {"trim an all-blank list", R"({"", {}})", {{"trimmingBlanks", Bool(true)}}, "{}"},
      {"replace nulls, top level only", "{missing value, {missing value}}",
       {{"replacingNullsWith", Int(0)}}, "{0, {missing value}}"},
      {"unique keeps first occurrences", R"({"b", "a", "b", "A", "a"})",
       {{"makingUnique", Bool(true)}}, R"({"b", "a", "A"})"},
      {"unique: 1 equals 1.0, true is not 1", "{1, 1.0, true, 2, true, false, 0}",
       {{"makingUnique", Bool(true)}}, "{1, true, 2, false, 0}"},
      {"unique lists and records by value", "{{1, 2}, {1, 2.0}, {a:1, b:2}, {b:2, a:1}}",
       {{"makingUnique", Bool(true)}}, "{{1, 2}, {a:1, b:2}}"},
      {"subtract empty removes duplicates", "{3, 1, 3, 2, 1}", {{"subtractingList", DV("{}")}},
       "{3, 1, 2}"},
      {"subtract", R"({"a", "b", "c", "b"})", {{"subtractingList", DV(R"({"b", 7})")}},
       R"({"a", "c"})"},
      {"subtract is case-sensitive", R"({"a", "A"})", {{"subtractingList", DV(R"({"a"})")}},
       R"({"A"})"},
      {"intersect", "{3, 1, 2, 3, 4}", {{"intersectingWithList", DV("{3.0, 4, 9}")}}, "{3, 4}"},
      {"intersect keeps distinct items in first order", R"({"b", "a", "b"})",
       {{"intersectingWithList", DV(R"({"a", "b"})")}}, R"({"b", "a"})"},
      {"intersect with a single value", "{1, 2}", {{"intersectingWithList", Int(2)}}, "{2}"},
      {"intersect: true is not 1", "{1, true}", {{"intersectingWithList", DV("{1}")}}, "{1}"},
  });
}

// The merged text takes the place of the index named first, and the other item goes. {3, 1} on a,
// b, c joins c and a in that order and leaves ca after b. The separator stands only between two
// non-empty texts, so an empty text and b joined with + give b.
TEST(ModifyList, MergingIndexes) {
  // Merge indexes must be positive, different and within the list, so -1 is refused here although
  // other steps accept it. The order of the checks decides which error is reported: {1, 5, 5} on
  // two items has both an index past the end and a separator that isn't text, and must give 1387,
  // not 1129.
  RunCases({
      {"merge with separator", R"({"a", "b", "c"})", {{"mergingIndexes", DV(R"({1, 3, "-"})")}},
       R"({"a-c", "b"})"},
      {"merge backwards", R"({"a", "b", "c"})", {{"mergingIndexes", DV("{3, 1}")}},
       R"({"b", "ca"})"},
      {"merge with an empty text", R"({"", "b"})", {{"mergingIndexes", DV(R"({1, 2, "+"})")}},
       R"({"b"})"},
      {"merge two empty texts", R"({"", ""})", {{"mergingIndexes", DV("{1, 2}")}}, R"({""})"},
      {"merge same index", R"({"a", "b", "c"})", {{"mergingIndexes", DV("{1, 1}")}},
       "error 1387: At least one of the merge indexes is out of range or otherwise invalid."},
      {"merge negative", R"({"a", "b", "c"})", {{"mergingIndexes", DV("{-1, 1}")}},
       "error 1387: At least one of the merge indexes is out of range or otherwise invalid."},
      {"merge on empty", "{}", {{"mergingIndexes", DV("{1, 2}")}},
       "error 1387: At least one of the merge indexes is out of range or otherwise invalid."},
      {"merge third not text", R"({"a", "b", "c"})", {{"mergingIndexes", DV("{1, 2, 5}")}},
       "error 1129: Invalid merge parameter. The third item in the list must be a string."},
      {"merge one member", R"({"a", "b"})", {{"mergingIndexes", DV("{1}")}},
       "error 1383: Invalid merge indexes parameter; the list must contain only two integers or "
       "two integers plus a string."},
      {"merge four members", R"({"a", "b"})", {{"mergingIndexes", DV(R"({1, 2, "", ""})")}},
       "error 1383: Invalid merge indexes parameter; the list must contain only two integers or "
       "two integers plus a string."},
      {"merge text indexes", R"({"a", "b"})", {{"mergingIndexes", DV(R"({"1", 2})")}},
       "error 1386: Merge indexes must be integers."},
      {"merge a non-text item", R"({"a", 2})", {{"mergingIndexes", DV("{1, 2}")}},
       "error 1384: Unable to merge; one of the items is not a string."},
      {"range checked before the separator", R"({"a", "b"})",
       {{"mergingIndexes", DV("{1, 5, 5}")}},
       "error 1387: At least one of the merge indexes is out of range or otherwise invalid."},
  });
}

// With doSublists each sublist goes through the steps as a list of its own, so -1 means before b
// in {a, b} and before c in {c}. The reply is all or nothing: deleting item 2 works for {1, 2},
// but the failure on {3} replaces the whole result.
TEST(ModifyList, SublistsAndChecksBeforeWork) {
  // {{1}} could be flattened or transposed on its own, so error 1122 comes from the pair of
  // options and not from the data.
  RunCases({
      {"sublists reversed", "{{3, 1}, {2}}", {{"doSublists", Bool(true)}, {"reversingOrder", Bool(true)}},
       "{{1, 3}, {2}}"},
      {"sublists: empty direct parameter", "{}", {{"doSublists", Bool(true)}, {"reversingOrder", Bool(true)}},
       "{}"},
      {"sublists: indexes per sublist", R"({{"a", "b"}, {"c"}})",
       {{"doSublists", Bool(true)}, {"insertingItem", Text("x")}, {"beforeIndex", Int(-1)}},
       R"({{"a", "x", "b"}, {"x", "c"}})"},
      {"sublists: an error in one target fails all", "{{1, 2}, {3}}",
       {{"doSublists", Bool(true)}, {"deletingIndexes", Int(2)}},
       "error 1123: Can't get item 2; list has 1 items."},
      {"sublists: a non-list item", "{{1}, 2}", {{"doSublists", Bool(true)}},
       "error 1125: With 'do sublists', every item of the direct parameter must be a list."},
      {"not a list", R"("abc")", {{"reversingOrder", Bool(true)}},
       "error 1121: Direct parameter is not a list."},
      {"a record is not a list", "{a:1}", {}, "error 1121: Direct parameter is not a list."},
      {"late transpose with flattening", "{{1}}",
       {{"xtraColsToRows", Bool(true)}, {"flattening", Bool(true)}},
       "error 1122: Can't perform 'xtra cols to rows' after flattening."},
      {"late transpose with full flattening", "{{1}}",
       {{"xtraColsToRows", Bool(true)}, {"fullFlattening", Bool(true)}},
       "error 1122: Can't perform 'xtra cols to rows' after flattening."},
      {"no options: the list unchanged", R"({1, "a", {b:2.5}, missing value})", {},
       R"({1, "a", {b:2.5}, missing value})"},
  });
  // RunCases passes a direct parameter for each row, so a call without one is made here. It must
  // fail just as a value that isn't a list does.
  Harness h;
  EXPECT_TOVRIN_ERROR(h.Run("TVRModifyList"), 1121, "Direct parameter is not a list.");
}

// The input holds only 100,000 values in all, so the refusal has to come from the padded size, the
// row count times the longest row.
TEST(ModifyList, PaddingThatWouldExplodeIsRefused) {
  // 2,000 rows padded to 100,000 items each would be 200 million values.
  List rows(1999, Value::ListOf({}));
  List wide(100000, Value::Int(1));
  rows.push_back(Value::ListOf(std::move(wide)));
  Harness h;
  Reply r = h.Run("TVRModifyList", D(Value::ListOf(std::move(rows))), {{"addingPadding", Int(0)}});
  EXPECT_EQ(r.error_number, 1126) << Shown(r);
}

TEST(ModifyList, LargeMixedListsComeBackUnchangedAndInOrder) {
  // Large enough to be unpacked and packed on several threads.
  List items;
  // Six kinds take turns, 10,000 of each. Neighbours differ in kind, so an item that lands one
  // place off is noticed.
  for (int i = 0; i < 60000; ++i) {
    switch (i % 6) {
      case 0: items.push_back(Value::TextUtf8("t" + std::to_string(i))); break;
      case 1: items.push_back(Value::Int(i)); break;
      case 2: items.push_back(Value::Real(i + 0.5)); break;
      case 3: items.push_back(Value::MissingValue()); break;
      case 4: items.push_back(V("{a:1, b:{\"x\", missing value}}")); break;
      case 5: items.push_back(Value::DateAt(double(i))); break;
    }
  }
  Harness h;
  // items is passed without std::move because the comparisons below still read it.
  Value out = ResultOf(h.Run("TVRModifyList", D(Value::ListOf(items)), {}));
  ASSERT_TRUE(out.is_list());
  // Ends the test here if the sizes differ, before the loop can index past the end of a shorter
  // reply.
  ASSERT_EQ(out.list().size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(out.list()[i], items[i]) << "item " << i;
  Value rev = ResultOf(h.Run("TVRModifyList", D(Value::ListOf(items)), {{"reversingOrder", Bool(true)}}));
  ASSERT_EQ(rev.list().size(), items.size());
  // The last item is a date and the first the text t0, so a reply that wasn't reversed fails both
  // checks.
  EXPECT_EQ(rev.list().front(), items.back());
  EXPECT_EQ(rev.list().back(), items.front());
}

// Each text occurs twice, 100,000 places apart. Comparing each item with the distinct ones found
// so far would take about ten billion comparisons.
TEST(ModifyList, UniqueAndSubtractScaleLinearly) {
  // 200,000 distinct texts and their duplicates: quadratic comparison would take minutes.
  List items;
  for (int i = 0; i < 200000; ++i) items.push_back(Value::TextUtf8("item" + std::to_string(i % 100000)));
  Descriptor d = D(Value::ListOf(std::move(items)));
  Harness h;
  Value u = ResultOf(h.Run("TVRModifyList", d, {{"makingUnique", Bool(true)}}, 20000));
  ASSERT_TRUE(u.is_list());
  EXPECT_EQ(u.list().size(), 100000u);
  EXPECT_EQ(u.list()[99999].text_utf8(), "item99999");
  List half;
  for (int i = 0; i < 100000; i += 2) half.push_back(Value::TextUtf8("item" + std::to_string(i)));
  Value s = ResultOf(h.Run("TVRModifyList", d, {{"subtractingList", D(Value::ListOf(half))}}, 20000));
  ASSERT_TRUE(s.is_list());
  // The 50,000 texts with odd numbers remain, once each because subtracting also drops duplicates;
  // with their copies there would be 100,000. item0 is subtracted, so item1 comes first.
  EXPECT_EQ(s.list().size(), 50000u);
  EXPECT_EQ(s.list()[0].text_utf8(), "item1");
}

}  // namespace
}  // namespace tovrin::testing
