/*
 * Sorts plain lists, lists of lists and lists of records through the TVRMunge commands and checks
 * the order, the handling of ties and the refusals. The table tests write input and expected reply
 * in the value syntax and pass each row through RunCases. The larger tests generate thousands of
 * items, too many to write out, and check the result against TextOrdering, a reference sort or
 * index fields planted in the records. They use the fixture's en_US locale, so the expected orders
 * do not depend on the machine's settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "list_test_support.h"
#include "unicode/text_ordering.h"

namespace tovrin::testing {
namespace {

// One row of a table: direct is parsed from the value syntax, and want is compared with what Shown
// makes of the reply. A refusal is therefore written as “error N: message”, and empty args leave
// every option at its default.
struct Case {
  const char* name;
  const char* direct;
  Args args;
  const char* want;
};

// Inherits the locale set-up and restore, and adds the loop that the table tests share.
class MungeList : public EnUsLocale {
 protected:
  void RunCases(const char* command, const std::vector<Case>& cases) {
    // One harness serves the whole table, so a row that follows a refused one also shows that the
    // error left nothing behind.
    Harness h;
    for (const Case& c : cases) EXPECT_EQ(Shown(h.Run(command, DV(c.direct), c.args)), c.want) << c.name;
  }
};

// A list must hold one kind throughout, with booleans counting as numbers; the text modes have no
// effect on numbers or dates.
TEST_F(MungeList, TextsNumbersAndDates) {
  // Ties and duplicates keep input order. In {1, false, 0.5, true} the 1 stays ahead of true, its
  // equal, and with unique {2, 1.0, 1} keeps 1.0 because it came before 1. Texts that differ only
  // in case are not duplicates: the modes that ignore case still use it to settle otherwise equal
  // texts, so A and a both survive.
  RunCases("TVRMungeList", {
      {"default: A and a before b, case tie-break", R"({"b", "A", "a"})", {}, R"({"A", "a", "b"})"},
      {"default ignores case", R"({"b", "a", "C", "B"})", {}, R"({"a", "B", "b", "C"})"},
      {"plain: capitals first", R"({"b", "a", "A", "B"})", {{"listMungeOption", Enum(kOrderPlain)}},
       R"({"A", "B", "a", "b"})"},
      {"localized: accents beside their letter", R"({"f", "é", "e", "E"})",
       {{"listMungeOption", Enum(kOrderLocalized)}}, R"({"e", "E", "é", "f"})"},
      {"case-insensitive", R"({"b", "a", "B", "A"})",
       {{"listMungeOption", Enum(kOrderCaseInsensitive)}}, R"({"A", "a", "B", "b"})"},
      {"natural: digit runs by value", R"({"file10", "file2", "File1"})",
       {{"listMungeOption", Enum(kOrderNatural)}}, R"({"File1", "file2", "file10"})"},
      {"default: digits as characters", R"({"file10", "file2"})", {}, R"({"file10", "file2"})"},
      {"plain: digits as characters", R"({"file10", "file2"})",
       {{"listMungeOption", Enum(kOrderPlain)}}, R"({"file10", "file2"})"},
      {"unknown code acts as plain", R"({"b", "B", "a"})", {{"listMungeOption", Enum(FourCCOf("xxxx"))}},
       R"({"B", "a", "b"})"},
      {"unique keeps A and a", R"({"a", "b", "A", "a"})", {{"uniqueOption", Bool(true)}},
       R"({"A", "a", "b"})"},
      {"descending", "{3, 1, 2}", {{"sortDirection", Bool(false)}}, "{3, 2, 1}"},
      {"descending texts", R"({"a", "c", "B"})", {{"sortDirection", Bool(false)}}, R"({"c", "B", "a"})"},
      {"unique numbers", "{2, 1, 2}", {{"uniqueOption", Bool(true)}}, "{1, 2}"},
      {"1 and 1.0 are one with unique", "{2, 1.0, 1}", {{"uniqueOption", Bool(true)}}, "{1.0, 2}"},
      {"numbers ignore the mode", "{10, 9, -1.5, 100}", {{"listMungeOption", Enum(kOrderNatural)}},
       "{-1.5, 9, 10, 100}"},
      {"booleans are numbers", "{1, false, 0.5, true}", {}, "{false, 0.5, 1, true}"},
      {"dates chronologically", R"({date "2024-03-05 10:00:00", date "2023-01-01", date "2024-03-05 09:00:00"})",
       {{"listMungeOption", Enum(kOrderPlain)}},
       R"({date "2023-01-01 00:00:00", date "2024-03-05 09:00:00", date "2024-03-05 10:00:00"})"},
      {"empty", "{}", {{"sortDirection", Bool(false)}}, "{}"},
      {"mixed kinds refused", R"({"a", 1})", {},
       "error 1031: The items of the list must be all texts, all numbers or all dates to be sorted."},
      {"numbers then a text refused", R"({1, "a"})", {},
       "error 1031: The items of the list must be all texts, all numbers or all dates to be sorted."},
      {"lists refused", "{{1}, {2}}", {},
       "error 1031: The items of the list must be all texts, all numbers or all dates to be sorted."},
  });
}

// The indexes are one-based positions in each row, the first being the main key. Directions are
// matched to keys by position; a single one holds for all keys, and extra ones are ignored.
TEST_F(MungeList, ListsOfListsByPositions) {
  // With indexes {2, 1} the numbers decide first, so c with 1 leads, and a precedes b among the
  // 2s. Directions {false, true} put the 2s first but still a before b.
  const char* rows = R"({{"b", 2}, {"a", 2}, {"c", 1}})";
  // An index below 1 is refused even when there are no rows, while an index that is too large is
  // noticed only against an actual row: 4 passes with an empty list, but 3 fails on rows of two
  // items. Repeating a position adds nothing, so {2, 2} leaves b ahead of a as in the input. With
  // unique, {1, 2} and {1, 2.0} are the same row and the first is kept.
  RunCases("TVRMungeListOfLists", {
      {"two keys", rows, {{"listIndexes", DV("{2, 1}")}}, R"({{"c", 1}, {"a", 2}, {"b", 2}})"},
      {"one direction for all keys", rows, {{"listIndexes", DV("{2, 1}")}, {"sortDirection", DV("{false}")}},
       R"({{"b", 2}, {"a", 2}, {"c", 1}})"},
      {"a direction per key", rows,
       {{"listIndexes", DV("{2, 1}")}, {"sortDirection", DV("{false, true}")}},
       R"({{"a", 2}, {"b", 2}, {"c", 1}})"},
      {"surplus directions ignored", rows,
       {{"listIndexes", DV("{1}")}, {"sortDirection", DV("{false, true, true}")}},
       R"({{"c", 1}, {"b", 2}, {"a", 2}})"},
      {"a single integer index", rows, {{"listIndexes", Int(1)}}, R"({{"a", 2}, {"b", 2}, {"c", 1}})"},
      {"a repeated position is a repeated key", rows, {{"listIndexes", DV("{2, 2}")}},
       R"({{"c", 1}, {"b", 2}, {"a", 2}})"},
      {"ties keep their order", R"({{1, "x"}, {0, "y"}, {1, "a"}})", {{"listIndexes", DV("{1}")}},
       R"({{0, "y"}, {1, "x"}, {1, "a"}})"},
      {"case never ties, so the second key cannot decide", R"({{"a", 1}, {"A", 2}})",
       {{"listIndexes", DV("{1, 2}")}, {"sortDirection", DV("{true, false}")}},
       R"({{"A", 2}, {"a", 1}})"},
      {"natural mode", R"({{"v10"}, {"v9"}})", {{"listIndexes", Int(1)}, {"listMungeOption", Enum(kOrderNatural)}},
       R"({{"v9"}, {"v10"}})"},
      {"true and 1 are one kind", "{{true}, {0}, {0.5}}", {{"listIndexes", Int(1)}}, "{{0}, {0.5}, {true}}"},
      {"unique rows", "{{1, 2}, {1, 2.0}, {0, 1}}", {{"listIndexes", Int(1)}, {"uniqueOption", Bool(true)}},
       "{{0, 1}, {1, 2}}"},
      {"no rows", "{}", {{"listIndexes", Int(4)}}, "{}"},
      {"index 0", rows, {{"listIndexes", DV("{0}")}},
       "error 10543: One or more of the values provided for indexes is less than 1. All values must be "
       "greater than 0."},
      {"index 0 even with no rows", "{}", {{"listIndexes", DV("{1, 0}")}},
       "error 10543: One or more of the values provided for indexes is less than 1. All values must be "
       "greater than 0."},
      {"index past the rows", rows, {{"listIndexes", DV("{3}")}},
       "error 1055: One or more sublists has fewer items than one of the sorting indexes."},
      {"kinds differ", R"({{1}, {"a"}})", {{"listIndexes", Int(1)}},
       "error 1057: The items at one or more of the sorting indexes differ in class."},
      {"a list at the key", "{{{1}}, {{2}}}", {{"listIndexes", Int(1)}},
       "error 1056: The items at one or more of the sorting indexes are not of a sortable class (text, "
       "numbers, dates, booleans)."},
      {"an item that is not a list", R"({{1}, 2})", {{"listIndexes", Int(1)}},
       "error 1051: One or more items in the list is not a list."},
      {"an item that is not a list, with unique", R"({{1}, 2})",
       {{"listIndexes", Int(1)}, {"uniqueOption", Bool(true)}},
       "error 1051: One or more items in the list is not a list."},
      {"indexes missing", rows, {},
       "error 1052: 'indexes' parameter not supplied. Sublists can't be sorted without knowing the index "
       "of the item to sort on."},
      {"indexes empty", rows, {{"listIndexes", DV("{}")}}, "error 1053: 'indexes' parameter is an empty list."},
      {"index not a number", rows, {{"listIndexes", DV(R"({"x"})")}},
       R"(error -1700: Can’t make "x" into type integer.)"},
      {"direction not a boolean", rows, {{"listIndexes", Int(1)}, {"sortDirection", Text("up")}},
       R"(error -1700: Can’t make "up" into type boolean.)"},
  });
}

// Direction applies only among records that have the label; those lacking it follow at the end
// either way. Records with the same entries in another order are duplicates for unique.
TEST_F(MungeList, RecordsByLabels) {
  // Sorted by age up and then name down, cy with 25 comes first, and bob precedes Al among the two
  // aged 30.
  const char* people = R"({{name:"bob", age:30}, {name:"Al", age:30}, {name:"cy", age:25}})";
  // The refusals depend on what has to be compared. Sortable kinds that do not mix, such as texts
  // with numbers, give 1043, while a list or a missing value under the label gives 1045. An
  // unknown mode matters only once the values are texts: it gives 1044 there, but numbers sort as
  // usual. This differs from TVRMungeList, where an unknown mode acts as plain.
  RunCases("TVRMungeRecords", {
      {"by text", people, {{"recordKeys", DV(R"({"name"})")}},
       R"({{name:"Al", age:30}, {name:"bob", age:30}, {name:"cy", age:25}})"},
      {"by number then text descending", people,
       {{"recordKeys", DV(R"({"age", "name"})")}, {"sortDirection", DV("{true, false}")}},
       R"({{name:"cy", age:25}, {name:"bob", age:30}, {name:"Al", age:30}})"},
      {"a single text label", people, {{"recordKeys", Text("age")}, {"sortDirection", Bool(false)}},
       R"({{name:"bob", age:30}, {name:"Al", age:30}, {name:"cy", age:25}})"},
      {"plain order", people, {{"recordKeys", Text("name")}, {"listMungeOption", Enum(kOrderPlain)}},
       R"({{name:"Al", age:30}, {name:"bob", age:30}, {name:"cy", age:25}})"},
      {"records lacking the label go last, either direction", R"({{n:2}, {x:0}, {n:1}})",
       {{"recordKeys", Text("n")}, {"sortDirection", Bool(false)}}, "{{n:2}, {n:1}, {x:0}}"},
      {"lacking ascending", R"({{x:0}, {n:2}, {n:1}})", {{"recordKeys", Text("n")}}, "{{n:1}, {n:2}, {x:0}}"},
      {"keyword labels", R"({{«pnam»:"b"}, {«pnam»:"a"}})", {{"recordKeys", Text("«pnam»")}},
       R"({{«pnam»:"a"}, {«pnam»:"b"}})"},
      {"dates", R"({{d:date "2024-01-02"}, {d:date "2024-01-01"}})", {{"recordKeys", Text("d")}},
       R"({{d:date "2024-01-01 00:00:00"}, {d:date "2024-01-02 00:00:00"}})"},
      {"unique records", "{{a:1, b:2}, {b:2, a:1}, {a:0}}", {{"recordKeys", Text("a")}, {"uniqueOption", Bool(true)}},
       "{{a:0}, {a:1, b:2}}"},
      {"empty label list keeps the order", "{{a:2}, {a:1}}", {{"recordKeys", DV("{}")}}, "{{a:2}, {a:1}}"},
      {"unknown mode with numbers is fine", "{{a:2}, {a:1}}",
       {{"recordKeys", Text("a")}, {"listMungeOption", Enum(FourCCOf("xxxx"))}}, "{{a:1}, {a:2}}"},
      {"unknown mode with texts", R"({{a:"x"}})", {{"recordKeys", Text("a")}, {"listMungeOption", Enum(FourCCOf("xxxx"))}},
       "error 1044: Unknown error."},
      {"texts and numbers", R"({{a:"x"}, {a:1}})", {{"recordKeys", Text("a")}},
       "error 1043: Unable to sort on a key that has values of more than one class."},
      {"numbers and dates", R"({{a:date "2024-01-01"}, {a:1}})", {{"recordKeys", Text("a")}},
       "error 1043: Unable to sort on a key that has values of more than one class."},
      {"a list value has to be compared", R"({{a:"x"}, {a:{1}}})", {{"recordKeys", Text("a")}},
       "error 1045: Unable to sort on a key that has values of more than one class."},
      {"missing value has to be compared", R"({{a:1}, {a:missing value}})", {{"recordKeys", Text("a")}},
       "error 1045: Unable to sort on a key that has values of more than one class."},
      {"not a record", R"({{a:1}, {1}})", {{"recordKeys", Text("a")}},
       "error 1041: One or more items in the list is not a record."},
      {"no labels", people, {},
       "error 1042: 'label key' parameter not supplied. Records can't be sorted without knowing the label "
       "for the value on which to sort."},
      {"a label that is not text", people, {{"recordKeys", DV(R"({"name", 3})")}},
       "error 1046: Invalid type for keys."},
  });
  // A property constant written as a label.
  Harness h;
  // The list is built by hand so that its item is a property code and not a text. The text
  // “«pnam»” is accepted as a label in the table above, but the constant itself is refused.
  Descriptor keys = Descriptor::List();
  keys.Append(Descriptor::TypeCode(code::kProp, FourCCOf("pnam")));
  EXPECT_TOVRIN_ERROR(h.Run("TVRMungeRecords", DV(people), {{"recordKeys", keys}}), 1046,
                      "Invalid type for keys.");
}

TEST_F(MungeList, LargeTextSortAgreesWithPairwiseOrder) {
  // Sort keys must give the same order as Compare on accented, cased and numbered texts.
  const char* parts[] = {"a", "A", "é", "É", "e", "z", "10", "9", "ß", "ss", "-", " "};
  // The loops below join the twelve parts in every combination of three, which makes 1,728 texts.
  List items;
  std::vector<std::u16string> texts;
  for (const char* x : parts)
    for (const char* y : parts)
      for (const char* z : parts) {
        std::string s = std::string(x) + y + z;
        items.push_back(Value::TextUtf8(s));
        texts.push_back(FromUtf8(s));
      }
  for (FourCC mode : {kOrderPlain, kOrderLocalized, kOrderCaseInsensitive,
                      kOrderLocalizedCaseInsensitive, kOrderNatural}) {
    Harness h;
    Value sorted = ResultOf(h.Run("TVRMungeList", D(Value::ListOf(items)), {{"listMungeOption", Enum(mode)}}));
    // The size is checked first because a result that had lost items could still be in order.
    ASSERT_EQ(sorted.list().size(), items.size());
    // The reference is built from the same mode as the command's option. Checking neighbours is
    // enough, since an order that holds for each adjacent pair holds for the whole list.
    TextOrdering o(mode);
    for (size_t i = 1; i < sorted.list().size(); ++i)
      ASSERT_LE(o.Compare(sorted.list()[i - 1].text(), sorted.list()[i].text()), 0)
          << FourCCToUtf8(mode) << " at " << i;
  }
}

TEST_F(MungeList, ManyRecordsOnTwoKeysInParallel) {
  List records;
  const char* names[] = {"b", "A", "a", "é", "E", "c"};
  // The key k runs through 0 to 6 and the names through six values. As 7 and 6 share no factor,
  // all 42 pairs occur, each about 952 times, so there are many full ties. The field i records the
  // input position and lets the loop below check how those ties come out.
  for (int i = 0; i < 40000; ++i) {
    Record r;
    r.Set(RecordKey(u"k"), Value::Int((i * 31) % 7));
    r.Set(RecordKey(u"name"), Value::TextUtf8(names[i % 6]));
    r.Set(RecordKey(u"i"), Value::Int(i));
    records.push_back(Value::RecordOf(std::move(r)));
  }
  Harness h;
  Value sorted = ResultOf(h.Run("TVRMungeRecords", D(Value::ListOf(records)),
                                {{"recordKeys", DV(R"({"k", "name"})")}, {"sortDirection", DV("{true, false}")}}));
  ASSERT_EQ(sorted.list().size(), records.size());
  TextOrdering o(kDefaultTextOrdering);
  for (size_t i = 1; i < sorted.list().size(); ++i) {
    const Record &a = sorted.list()[i - 1].record(), &b = sorted.list()[i].record();
    double ka = a.Find(RecordKey(u"k"))->number(), kb = b.Find(RecordKey(u"k"))->number();
    ASSERT_LE(ka, kb) << i;
    // Names need to be in order only where k ties; between different k values they may go either
    // way.
    if (ka < kb) continue;
    int c = o.Compare(a.Find(RecordKey(u"name"))->text(), b.Find(RecordKey(u"name"))->text());
    // The second direction is false, so names must fall or stay equal, hence the sign opposite to
    // the check on k.
    ASSERT_GE(c, 0) << i;
    // Equal on both keys means input order, even though the second key descends: a descending sort
    // must not reverse its ties.
    if (c == 0) ASSERT_LT(a.Find(RecordKey(u"i"))->number(), b.Find(RecordKey(u"i"))->number()) << "stable at " << i;
  }
  // One value that cannot be compared, among many: it has neighbours to be compared with.
  records[12345].record().Set(RecordKey(u"k"), V("{1}"));
  // The single list value at index 12345 is enough to refuse all 40,000 records.
  EXPECT_TOVRIN_ERROR(h.Run("TVRMungeRecords", D(Value::ListOf(records)), {{"recordKeys", Text("k")}}), 1045,
                      "Unable to sort on a key that has values of more than one class.");
  // On a second key it is compared only if the first key ties: here the first key is unique.
  for (size_t i = 0; i < records.size(); ++i) records[i].record().Set(RecordKey(u"u"), Value::Int(int64_t(i)));
  Reply ok = h.Run("TVRMungeRecords", D(Value::ListOf(records)), {{"recordKeys", DV(R"({"u", "k"})")}});
  // A failure message shows only the first 200 characters, as the whole reply would hold 40,000
  // records.
  EXPECT_FALSE(ok.is_error()) << Shown(ok).substr(0, 200);
}

// Many records, so that the sort is sized for several threads, of which none or only a
// few have a value to sort by: those few are sorted, the rest follow in input order.
// (Sorting the few on threads sized for all read past the end of its runs: a crash in
// some runs, and always under AddressSanitizer.)
TEST_F(MungeList, ManyRecordsWithFewOrNoValuesToSortBy) {
  // The counts run from no labelled record at all to twenty, always among 25,000.
  for (int with_label : {0, 1, 3, 20}) {
    List records;
    for (int i = 0; i < 25000; ++i) {
      Record r;
      r.Set(RecordKey(u"m"), Value::Int(i));
      // Labelled records sit 997 apart and their values fall as the position grows. With three of
      // them, positions 0, 997 and 1994 get 100, 99 and 98. The twentieth would be at 18,943, so
      // even the largest count fits in the list.
      if (i % 997 == 0 && i / 997 < with_label) r.Set(RecordKey(u"n"), Value::Int(100 - i / 997));
      records.push_back(Value::RecordOf(std::move(r)));
    }
    Harness h;
    Value sorted = ResultOf(h.Run("TVRMungeRecords", D(Value::ListOf(records)), {{"recordKeys", Text("n")}}));
    ASSERT_EQ(sorted.list().size(), records.size()) << with_label;
    // These collect the input positions (m) in the order of the result, split by whether the
    // record has the label n.
    std::vector<int64_t> labelled, rest;
    for (size_t i = 0; i < sorted.list().size(); ++i) {
      const Record& r = sorted.list()[i].record();
      (r.Find(RecordKey(u"n")) ? labelled : rest).push_back(int64_t(r.Find(RecordKey(u"m"))->number()));
      // The labelled records must fill exactly the first places, with none left behind among the
      // rest.
      if (i < size_t(with_label)) ASSERT_TRUE(r.Find(RecordKey(u"n"))) << "labelled first, at " << i;
    }
    ASSERT_EQ(labelled.size(), size_t(with_label));
    // As n falls while m grows, sorting by n upwards must give falling positions: 1994, 997, 0 for
    // three labelled records. Input order would fail here, so the check proves that the few were
    // really sorted.
    for (size_t i = 1; i < labelled.size(); ++i) EXPECT_GT(labelled[i - 1], labelled[i]) << "by value, at " << i;
    // Records without the label all tie, so their positions must still rise.
    for (size_t i = 1; i < rest.size(); ++i) ASSERT_LT(rest[i - 1], rest[i]) << "input order, at " << i;
  }
}

TEST_F(MungeList, ParallelSortOfManyCaseVariantsKeepsTheOrderAndTies) {
  // Enough items for the sort to run on several threads, with many runs of texts that
  // tie on their collation key (case variants) and exact duplicates.
  const char* stems[] = {"apple", "Apple", "APPLE", "éclair", "Éclair", "eclair", "file2", "File10", "zed"};
  List items;
  // Nine stems and 500 numbers share no factor in their counts, so the pairs repeat only after
  // 4,500 items. Each text therefore occurs 13 or 14 times, spread through the input.
  for (int i = 0; i < 60000; ++i) {
    std::string s = std::string(stems[(i * 7) % 9]) + std::to_string((i * 13) % 500);
    items.push_back(Value::TextUtf8(s));
  }
  // Packed once and used for all eight runs, four modes in two directions, so each starts from the
  // same input.
  Descriptor d = D(Value::ListOf(items));
  for (FourCC mode : {kOrderLocalizedCaseInsensitive, kOrderNatural, kOrderCaseInsensitive, kOrderPlain}) {
    for (bool ascending : {true, false}) {
      Harness h;
      Value sorted = ResultOf(h.Run("TVRMungeList", d, {{"listMungeOption", Enum(mode)}, {"sortDirection", Bool(ascending)}}));
      ASSERT_EQ(sorted.list().size(), items.size());
      TextOrdering o(mode);
      for (size_t i = 1; i < sorted.list().size(); ++i) {
        int c = o.Compare(sorted.list()[i - 1].text(), sorted.list()[i].text());
        // Zero is allowed in both directions because exact duplicates end up next to each other.
        ASSERT_TRUE(ascending ? c <= 0 : c >= 0) << FourCCToUtf8(mode) << (ascending ? " up" : " down") << " at " << i << ": "
                                                 << sorted.list()[i - 1].text_utf8() << " / " << sorted.list()[i].text_utf8();
      }
    }
  }
}

// Here the reference fixes the place of each text, so a tie put in the wrong order fails even
// where a check of neighbours would pass.
TEST_F(MungeList, TextAtomsSortAsTheirTextsWouldOnEveryPath) {
  // A list of 'utxt' atoms is sorted as descriptors; with one 'utf8' atom among them the
  // same list takes the path through values. Both must give exactly the stable order of
  // Compare, on enough items for several threads: case variants, duplicates, and texts
  // that are canonically equivalent but not equal (which tie, so keep their input order).
  const char* stems[] = {"apple", "Apple", "APPLE", "\xC3\xA9" "clair", "e\xCC\x81" "clair",
                         "\xC3\x89" "clair", "eclair", "file2", "File10", "zed", ""};
  // The stems above split their literals after the hex escapes because an escape takes every hex
  // digit that follows, and the c of clair is one. The empty stem yields texts made of digits
  // alone.
  std::vector<std::string> texts;
  for (int i = 0; i < 45000; ++i)
    texts.push_back(std::string(stems[(i * 7) % 11]) + std::to_string((i * 13) % 300));
  Descriptor atoms = Descriptor::List(), mixed = Descriptor::List();
  for (const std::string& t : texts) {
    atoms.Append(Descriptor::Text(FromUtf8(t)));
    // The count is taken before the append, so exactly one item, the one at index 1000, becomes a
    // utf8 atom. Both lists hold the same texts in the same order.
    mixed.Append(mixed.count() == 1000 ? Descriptor::Atom(code::kUtf8, t) : Descriptor::Text(FromUtf8(t)));
  }
  for (FourCC mode : {kOrderLocalizedCaseInsensitive, kOrderLocalized, kOrderPlain,
                      kOrderCaseInsensitive, kOrderNatural}) {
    for (bool ascending : {true, false}) {
      TextOrdering o(mode);
      std::vector<std::u16string> want;
      for (const std::string& t : texts) want.push_back(FromUtf8(t));
      // Descending order swaps the comparison instead of reversing an ascending result, which
      // would also reverse the ties. Equal texts thus keep their input order in both directions,
      // and that is what the command has to match.
      std::stable_sort(want.begin(), want.end(), [&](const std::u16string& a, const std::u16string& b) {
        int c = o.Compare(a, b);
        return ascending ? c < 0 : c > 0;
      });
      // One expected order serves both lists, since the encoding of an atom must not affect where
      // its text goes.
      for (const Descriptor* list : {&atoms, &mixed}) {
        Harness h;
        Value sorted = ResultOf(h.Run("TVRMungeList", *list, {{"listMungeOption", Enum(mode)}, {"sortDirection", Bool(ascending)}}));
        // The loop below indexes the result by the size of want, so a shorter list has to stop the
        // test here.
        ASSERT_EQ(sorted.list().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(sorted.list()[i].text(), want[i]) << FourCCToUtf8(mode) << (ascending ? " up" : " down")
                                                      << (list == &atoms ? " atoms" : " mixed") << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::testing
