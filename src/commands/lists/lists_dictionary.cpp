// Dictionary rows of the list commands: modify list, the three sorts, filter and look.
#include "commands/lists/list_commands.h"
#include "scripting/dictionary.h"
#include "unicode/text_ordering.h"

namespace tovrin {
namespace {

// The event class of every command row below. The event ids alone tell these commands apart, so a
// new row needs one other than cMod, cSrL, cSrR, cSrD, cLok and cFil.
constexpr FourCC kSuite = FourCCOf("Tovr");

// Builds the direction argument of the three sorts, so that its key, term, code and default stay
// the same in all of them. The flag changes the type and the help: sort list has a single key and
// takes a boolean, while the sorts with several keys are declared as anything to admit a list of
// booleans as well. By the help, positions {2, 1, 3} with {false, true} sort descending on 2 and
// ascending on 1 and on 3, since the last entry is repeated.
ArgSpec SortDirectionArg(bool list_allowed) {
  return {.key = "sortDirection", .term = "ascending", .code = FourCCOf("sDir"),
          .type = list_allowed ? ArgType::kAnything : ArgType::kBoolean,
          .help = list_allowed
                      ? "true sorts ascending, false descending; or a list of booleans, one per "
                        "sort key (most significant first), extended by repeating its last entry "
                        "and ignoring any surplus; an empty list counts as true"
                      : "true sorts ascending, false descending",
          .default_text = "true"};
}

// Shared by the three sorts; modify list has an argument of its own for the same purpose,
// makingUnique. What counts as a duplicate does not depend on the chosen ordering: {"b", "A", "a",
// "b"} loses one b but keeps both A and a, even under an order that ignores case.
ArgSpec UniqueArg() {
  return {.key = "uniqueOption", .term = "unique", .code = FourCCOf("sUnq"),
          .type = ArgType::kBoolean,
          .help = "drop duplicate items before sorting (value equality: texts by exact code "
                  "units, so A and a both stay; an integer equals a real of the same value; "
                  "true is not 1)",
          .default_text = "false"};
}

// The enumeration is tied to its definition by name alone: "text ordering" must match the name
// given to AddEnumeration below, and the default text repeats one of its enumerators, so a
// renaming has to touch all of these places. SortListOfFiles reads an argument with the same key
// but falls back to kOrderCaseInsensitive when it is absent, so the default stated here holds for
// the sorts in these rows and not for that command.
ArgSpec OrderingArg() {
  return {.key = "listMungeOption", .term = "ordering", .code = FourCCOf("sOrd"),
          .type = ArgType::kEnumeration, .enumeration = "text ordering",
          .help = "how texts are ordered; numbers and dates always sort in their natural "
                  "order whatever is chosen",
          .default_text = "localized case-insensitive order"};
}

// The enumeration comes first and the sort rows refer to it through OrderingArg. By the
// descriptions, plain order puts b, a, B, file10, file2 as B, a, b, file10, file2;
// case-insensitive order gives a, B, b, file10, file2, the capital going first where only case
// differs; natural order also moves file2 ahead of file10. The last two enumerators build on the
// rules of those above them, so a change to one description can alter the meaning of another.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddEnumeration({
      .name = "text ordering",
      .enumerators =
          {
              {"plain order", kOrderPlain,
               "by Unicode code point after canonical decomposition; case-sensitive; the "
               "same in every locale (capitals before small letters)"},
              {"localized order", kOrderLocalized,
               "the collation of the current locale, case-sensitive"},
              {"case-insensitive order", kOrderCaseInsensitive,
               "plain order with case ignored; texts that differ only in case are then put "
               "in plain order (capitals first), never tied"},
              {"localized case-insensitive order", kOrderLocalizedCaseInsensitive,
               "the collation of the current locale with case ignored over the whole text; "
               "texts that differ only in case are then put in plain order (the default)"},
              {"natural order", kOrderNatural,
               "as localized case-insensitive order, but runs of digits compare by their "
               "numeric value, so file2 sorts before file10"},
          },
  });

  // The arguments stand in the order of their step numbers, framed by for sublists and before
  // index, which are settings and not steps. The numbers are part of what scripts rely on:
  // deleting index 1 from {1, 2, 3}, inserting 9 and reversing gives {2, 3}, then {9, 2, 3}, then
  // {3, 2, 9}. Order also decides how steps interact: removing blanks (14) drops missing values,
  // so the replacement in step 15 finds none left. A step added in the middle means renumbering
  // the help of the later ones and the step numbers quoted under before index.
  d.AddCommand({
      .class_name = "TVRModifyList",
      .term = "modify list",
      .event_class = kSuite,
      .event_id = FourCCOf("cMod"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "the list to change (error 1121 when it is not a list)"},
      .args =
          {
              {.key = "doSublists", .term = "for sublists", .code = FourCCOf("mSub"),
               .type = ArgType::kBoolean,
               .help = "run all the changes separately on every item of the list; every item "
                       "must then be a list (error 1125 otherwise)",
               .default_text = "false"},
              {.key = "addingPadding", .term = "adding padding", .code = FourCCOf("mPad"),
               .type = ArgType::kAnything,
               .help = "step 1: pad every sublist with this value to the length of the "
                       "longest (1288 when an item is not a list; 1126 when the padded list "
                       "would hold more than 50,000,000 items)"},
              {.key = "swapColsAndRows", .term = "swapping cols and rows", .code = FourCCOf("mSwE"),
               .type = ArgType::kBoolean,
               .help = "step 2: transpose a list of lists (errors 1285, 1286, 1287, 1385)"},
              {.key = "deletingIndexes", .term = "deleting indexes", .code = FourCCOf("mDel"),
               .type = ArgType::kAnything,
               .help = "step 3: delete the items at this index or list of indexes, all "
                       "counted on the list before the step (negative from the end; a real is "
                       "cut to its whole part; list members that are not numbers are ignored; "
                       "1123 for an index out of range)"},
              {.key = "flattening", .term = "flattening", .code = FourCCOf("mFl1"),
               .type = ArgType::kBoolean,
               .help = "step 4: flatten one level; every item must be a list (1388)"},
              {.key = "fullFlattening", .term = "fully flattening", .code = FourCCOf("mFlA"),
               .type = ArgType::kBoolean,
               .help = "step 5: flatten all levels; empty sublists vanish"},
              {.key = "groupingEvery", .term = "grouping every", .code = FourCCOf("mGrp"),
               .type = ArgType::kInteger,
               .help = "step 6: cut the list into sublists of this many items, the last one "
                       "shorter (1128 below 1)"},
              {.key = "insertingInOrder", .term = "inserting in order", .code = FourCCOf("mIOr"),
               .type = ArgType::kAnything,
               .help = "step 7: insert item k of this list into sublist k at the before "
                       "index (1381 when the counts differ; 1382 when an item of the list is "
                       "not a list; 1124 for a bad before index)"},
              {.key = "insertingItem", .term = "inserting item", .code = FourCCOf("mIns"),
               .type = ArgType::kAnything,
               .help = "step 8: insert this value at the before index"},
              {.key = "insertingItems", .term = "inserting items", .code = FourCCOf("mInL"),
               .type = ArgType::kAnything,
               .help = "step 9: insert these values as a run at the before index (a single "
                       "value counts as a list of one)"},
              {.key = "intersectingWithList", .term = "intersecting with",
               .code = FourCCOf("mInt"), .type = ArgType::kAnything,
               .help = "step 10: keep the distinct items that also occur in this list, in the "
                       "order of their first occurrence (value equality: texts by exact code "
                       "units, 1 equals 1.0, true is not 1)"},
              {.key = "makingUnique", .term = "making unique", .code = FourCCOf("mUnq"),
               .type = ArgType::kBoolean,
               .help = "step 11: drop repeated items, keeping first occurrences in order"},
              {.key = "mergingIndexes", .term = "merging indexes", .code = FourCCOf("mMrg"),
               .type = ArgType::kAnything,
               .help = "step 12: {a, b} or {a, b, separator}: join text items a and b (1-based, "
                       "no negatives) into item a and remove item b (1383, 1386, 1387, 1129, "
                       "1384)"},
              {.key = "movingIndex", .term = "moving index", .code = FourCCOf("mMov"),
               .type = ArgType::kInteger,
               .help = "step 13: move the item at this index to just before the item at the "
                       "before index (0 does nothing; 1124 for a bad index)"},
              {.key = "removingBlanks", .term = "removing blanks", .code = FourCCOf("mRmB"),
               .type = ArgType::kBoolean,
               .help = "step 14: drop blank items: missing value, empty text, and lists made "
                       "only of blanks (a text of spaces, 0, false and {} records are not blank)"},
              {.key = "replacingNullsWith", .term = "replacing missing values with",
               .code = FourCCOf("mNul"), .type = ArgType::kAnything,
               .help = "step 15: replace every missing value item (not inside sublists) with "
                       "this value"},
              {.key = "subtractingList", .term = "subtracting", .code = FourCCOf("mSbt"),
               .type = ArgType::kAnything,
               .help = "step 16: keep the distinct items that occur nowhere in this list, in "
                       "the order of their first occurrence (so an empty list removes "
                       "duplicates)"},
              {.key = "swappingIndexes", .term = "swapping indexes", .code = FourCCOf("mSwp"),
               .type = ArgType::kAnything,
               .help = "step 17: {i, j}: exchange the two items (negative from the end; 1281, "
                       "1282, 1283; a member that is not a number counts as 0)"},
              {.key = "trimmingBlanks", .term = "trimming blanks", .code = FourCCOf("mTrm"),
               .type = ArgType::kBoolean,
               .help = "step 18: drop blank items from the end of the list"},
              {.key = "xtraColsToRows", .term = "finally swapping cols and rows",
               .code = FourCCOf("mSwL"), .type = ArgType::kBoolean,
               .help = "step 19: transpose a list of lists late in the pipeline (1122 together "
                       "with flattening)"},
              {.key = "reversingOrder", .term = "reversing", .code = FourCCOf("mRev"),
               .type = ArgType::kBoolean, .help = "step 20: reverse the list"},
              {.key = "beforeIndex", .term = "before index", .code = FourCCOf("mBef"),
               .type = ArgType::kInteger,
               .help = "where steps 7, 8, 9 and 13 insert: 1 is the front, count + 1 appends, "
                       "−1 is before the last item (0 is error 1124)",
               .default_text = "1"},
          },
      .result = "the changed list; with for sublists, the list of changed lists",
      .help = "Changes a list in any of twenty ways at once. The changes always run in the "
              "order of their step numbers, whatever order they are written in, each on the "
              "list the step before left; indexes are 1-based, negative ones count from the "
              "end, and each is taken against the list's count at its own step. The first "
              "error ends the command with no result.",
      .make = MakeCommand<ModifyList>,
  });

  // One key, so the direction is a plain boolean and there is no list of positions or labels. The
  // kind of the items, not the ordering argument, decides how they compare: the numbers {10, 9}
  // become {9, 10}, while the texts {"10", "9"} stay as they are in plain order and change places
  // in natural order. Booleans join the numbers, so {2, true, 0} is one kind and sorts to {0,
  // true, 2}, whereas {1, "a"} is refused with 1031.
  d.AddCommand({
      .class_name = "TVRMungeList",
      .term = "sort list",
      .event_class = kSuite,
      .event_id = FourCCOf("cSrL"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a list of texts, of numbers (booleans count as 0 and 1), or of dates (a "
                         "single value counts as a list of one)"},
      .args = {SortDirectionArg(false), UniqueArg(), OrderingArg()},
      .result = "the sorted list",
      .help = "Sorts a list of texts, numbers or dates. Texts sort by the chosen ordering; "
              "numbers and dates by value whatever the ordering (so does any list whose first "
              "item is not a text). The items must all be of one kind: all texts, all numbers "
              "or all dates (error 1031 otherwise, also for lists, records or missing values "
              "in the list). Items that tie keep their order. An empty list gives an empty "
              "list.",
      .make = MakeCommand<MungeList>,
  });

  // Takes a list of directions, one per position. By the help, the rows {"b", 2}, {"a", 2}, {"c",
  // 1} sorted by {2, 1} come out as {"c", 1}, {"a", 2}, {"b", 2}: position 2 decides first and
  // position 1 breaks the tie. With directions {false, true} the result is {"a", 2}, {"b", 2},
  // {"c", 1}. Rows must reach every named position, so a short row is an error here, unlike a
  // record without a label in sort records.
  d.AddCommand({
      .class_name = "TVRMungeListOfLists",
      .term = "sort list of lists",
      .event_class = kSuite,
      .event_id = FourCCOf("cSrR"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a list of lists (rows)"},
      .args =
          {
              {.key = "listIndexes", .term = "by indexes", .code = FourCCOf("sIdx"),
               .type = ArgType::kAnything,
               .help = "the 1-based positions to sort on, most significant first (a single "
                       "integer counts as a list of one); required (1052) and not empty (1053)"},
              SortDirectionArg(true),
              UniqueArg(),
              OrderingArg(),
          },
      .result = "the rows in sorted order, each unchanged",
      .help = "Sorts rows on the items at one or more positions: by the first position, ties "
              "broken by the next, each with its own direction. At every position the items "
              "must be texts, numbers (booleans with them) or dates (1056), of one kind in all "
              "rows (1057); every row must be a list (1051) long enough (1055); positions "
              "start at 1 (10543). Rows that tie on every key keep their order. An ordering "
              "code that is none of the five sorts texts in plain order.",
      .make = MakeCommand<MungeListOfLists>,
  });

  // Differs from the sort of rows in how it treats gaps: a record without the label is accepted
  // and goes last whichever way the sort runs. By the help, {n:2}, {m:1}, {n:1} sorted on n gives
  // {n:1}, {n:2}, {m:1} ascending and {n:2}, {n:1}, {m:1} descending, so the direction reverses
  // the comparison of values and not the finished list. A label that is present but holds missing
  // value is another case and leads to 1045.
  d.AddCommand({
      .class_name = "TVRMungeRecords",
      .term = "sort records",
      .event_class = kSuite,
      .event_id = FourCCOf("cSrD"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a list of records"},
      .args =
          {
              {.key = "recordKeys", .term = "by labels", .code = FourCCOf("sKey"),
               .type = ArgType::kAnything,
               .help = "the labels to sort on, as texts, most significant first (a keyword "
                       "label written «xxxx»; a single text counts as a list of one); "
                       "required (1042); a label that is not a text is error 1046"},
              SortDirectionArg(true),
              UniqueArg(),
              OrderingArg(),
          },
      .result = "the records in sorted order",
      .help = "Sorts records on the values of one or more labels, ties broken by the next "
              "label, each with its own direction. A label's values must be all texts, all "
              "numbers (booleans with them) or all dates (1043). Records that lack a label "
              "sort after all the records that have it, in either direction; a value of "
              "another kind (a list, a record, missing value) ends the command with 1045 as "
              "soon as it has to be compared. Records that tie on every label keep their "
              "order; an empty list of labels leaves the order as it was.",
      .make = MakeCommand<MungeRecords>,
  });

  // By the help, looking in {"a", "b", "a"} for "a" answers {1, 3}; with only first it answers
  // {1}, and with inverting {2}. Positions start at 1, so the {0} given for an empty list cannot
  // be mistaken for a match. Error numbers belong to their own command: an item that is not a list
  // under for sublists is 1163 here, 1125 in modify list and 1161 in filter list, where 1163
  // stands for a malformed pair.
  d.AddCommand({
      .class_name = "TVRLookInListFor",
      .term = "look in list",
      .event_class = kSuite,
      .event_id = FourCCOf("cLok"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "the list to search (a single value counts as a list of one); with for "
                         "sublists, a list of lists"},
      .args =
          {
              {.key = "matchingItem", .term = "for", .code = FourCCOf("lOne"),
               .type = ArgType::kAnything, .help = "the one value to look for"},
              {.key = "matchingItems", .term = "for any of", .code = FourCCOf("lAny"),
               .type = ArgType::kAnything,
               .help = "the values to look for (give exactly one of for and for any of)"},
              {.key = "invertingValue", .term = "inverting", .code = FourCCOf("lInv"),
               .type = ArgType::kBoolean,
               .help = "answer the positions of the items that match none of the values",
               .default_text = "false"},
              {.key = "onlyFirst", .term = "only first", .code = FourCCOf("lFst"),
               .type = ArgType::kBoolean, .help = "stop at the first match",
               .default_text = "false"},
              {.key = "doSublists", .term = "for sublists", .code = FourCCOf("lSub"),
               .type = ArgType::kBoolean,
               .help = "search every sublist separately (1163 when an item is not a list)",
               .default_text = "false"},
          },
      .result = "a list of 1-based positions, ascending; with for sublists, one such list per "
                "sublist; {0} for an empty list",
      .help = "Finds the positions of the items that equal a value. Items match by value "
              "equality: texts by exact code units (case and accents matter), an integer "
              "equals a real of the same value, true is not 1, lists and records by their "
              "contents. An empty list answers {0} at once, before any other check.",
      .make = MakeCommand<LookInListFor>,
  });

  // The keys are written out here and must equal the strings the filter code reads, predicateList
  // and doSublists. Where {"SELF > 1", "SELF < 4"} is given, {1, 2, 3, 4} becomes {2, 3}; with for
  // sublists, {{1, 2}, {3, 4}} becomes {{2}, {3}}, one result per sublist even when nothing in it
  // is kept. Error 1167 has two meanings, a direct parameter that is not a list and an unreadable
  // predicate inside a list, while a lone predicate text that cannot be parsed gives 1162.
  d.AddCommand({
      .class_name = "TVRFilterLists",
      .term = "filter list",
      .event_class = kSuite,
      .event_id = FourCCOf("cFil"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "the list to filter; with for sublists, a list of lists (error 1167 "
                         "when it is not a list)"},
      .args =
          {
              {.key = "predicateList", .term = "where", .code = FourCCOf("fPrd"),
               .type = ArgType::kAnything,
               .help = "one predicate text, or a list whose items are predicate texts or pairs "
                       "{predicate text, list of arguments} for its %K (a key) and %@ (a value) "
                       "placeholders; every predicate must hold for an item to be kept. "
                       "Absent: the list comes back unchanged"},
              {.key = "doSublists", .term = "for sublists", .code = FourCCOf("fSub"),
               .type = ArgType::kBoolean,
               .help = "filter every sublist separately (1161 when an item is not a list)",
               .default_text = "false"},
          },
      .result = "the items for which every predicate holds, in order; with for sublists, one "
                "such list per sublist",
      .help = "Filters a list with predicates such as: SELF > 3; n > 500 AND name "
              "BEGINSWITH[c] \"a\"; ANY tags IN {\"x\", \"y\"}; name LIKE[cd] \"jo*\"; "
              "code MATCHES \"[A-Z]{3}\"; price BETWEEN {10, 20}; NOT (x == nil). Operators: "
              "= == != <> < <= =< > >= => BETWEEN BEGINSWITH ENDSWITH CONTAINS LIKE MATCHES IN, "
              "with [c] (case-insensitive) and [d] (diacritic-insensitive); AND && OR || NOT ! "
              "and parentheses; ANY SOME ALL NONE before a list; TRUEPREDICATE, FALSEPREDICATE. "
              "Values: numbers, 'texts' or \"texts\", TRUE YES FALSE NO NULL NIL, {lists}, SELF "
              "(the item) and key paths (a.b.@count) into records; a label the record lacks is "
              "nil. Numbers compare by value here with booleans as 1 and 0; ordering a text "
              "against a number fails the command with 1166 and the reason. Errors: 1162 (the "
              "one predicate text cannot be parsed), 1167 (a predicate of the list cannot be "
              "parsed), 1163, 1164, 1165 (malformed list items), 1168 (an empty predicate "
              "text), 1169 (placeholders without arguments, or a wrong number of arguments).",
      .make = MakeCommand<FilterLists>,
  });
});

}  // namespace
}  // namespace tovrin
