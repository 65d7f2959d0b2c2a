/*
 * Sends lists of texts to the TVRJoinStrings command through a Harness and checks the replies. One
 * table covers plain texts, columns and sublists, another the error numbers and their messages.
 * Two more tests get the expected text elsewhere: one from the text first cut by TVRSplitString,
 * the other from a plain loop over 300000 texts. A harness is made once per test, so the rows of a
 * table run one after another on the same one.
 */
#include <gtest/gtest.h>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

// Lists inside the direct parameter are read as columns unless doSublists is true: {a, b} and {c,
// d} with "-" give a-c and b-d, while {a, b} and {c} as sublists with "+" give a+b and c. Only an
// empty text counts as blank, so the single space in the second row is kept and still gets its
// separator.
TEST(JoinStrings, JoinsTextsAndColumns) {
  Harness h;
  struct {
    const char* name;
    Descriptor direct;
    Args args;
    // Compared as a string with what Shown prints, so it needs that exact spelling, quotes and
    // spaces included.
    const char* expected;
  } cases[] = {
      {"texts", Texts({"a", "", "b"}), {{"insertingString", Text("-")}}, R"("a--b")"},
      {"ignoring blanks", Texts({"a", "", "b", " "}),
       {{"insertingString", Text("-")}, {"ignoringBlanks", Bool(true)}}, R"("a-b- ")"},
      {"no separator runs texts together", Texts({"a", "b", "c"}), {}, R"("abc")"},
      {"one text", Texts({"only"}), {{"insertingString", Text("-")}}, R"("only")"},
      {"long separator", Texts({"x", "y"}), {{"insertingString", Text(", and ")}},
       R"("x, and y")"},
      {"all blank, ignored", Texts({"", ""}), {{"ignoringBlanks", Bool(true)}}, R"("")"},
      {"columns", ListOf({Texts({"a", "b"}), Texts({"c", "d"})}),
       {{"insertingString", Text("-")}}, R"({"a-c", "b-d"})"},
      {"columns ignoring blanks", ListOf({Texts({"a", ""}), Texts({"", "d"}), Texts({"e", "f"})}),
       {{"insertingString", Text("+")}, {"ignoringBlanks", Bool(true)}},
       R"({"a+e", "d+f"})"},
      {"columns of empty lists", ListOf({ListOf({}), ListOf({})}), {}, "{}"},
      {"sublists", ListOf({Texts({"a", "b"}), Texts({"c"})}),
       {{"insertingString", Text("+")}, {"doSublists", Bool(true)}}, R"({"a+b", "c"})"},
      {"sublists with a column job and an empty job",
       ListOf({ListOf({Texts({"a", "b"}), Texts({"c", "d"})}), ListOf({})}),
       {{"insertingString", Text("/")}, {"doSublists", Bool(true)}},
       R"({{"a/c", "b/d"}, ""})"},
      {"empty list", ListOf({}), {{"insertingString", Text("-")}}, R"("")"},
      {"texts in another text form", ListOf({Descriptor::Atom(code::kUtf8, "\xc3\xa9"), Text("b")}),
       {{"insertingString", Text("-")}}, R"("é-b")"},
      {"a lone text direct parameter", Text("solo"), {{"insertingString", Text("-")}},
       R"("solo")"},
  };
  for (const auto& c : cases) {
    Reply r = h.Run("TVRJoinStrings", c.direct, c.args);
    EXPECT_EQ(Shown(r), c.expected) << c.name;
  }
}

// 1142 covers both a wrong first element and lists of differing length, so the number alone does
// not tell them apart and the message is checked too. After a first text, a stray item gives 1144;
// after a first list, a later item that is no list gives 1143.
TEST(JoinStrings, ErrorsNameTheProblem) {
  Harness h;
  struct {
    const char* name;
    Descriptor direct;
    bool sublists;
    int number;
    // Rows that break two rules fix the order of the checks: {a}, {b, c}, 1 must report the
    // differing length before it reaches the number in third place.
    const char* message;
  } cases[] = {
      {"sublists with a text item", ListOf({Texts({"a"}), Text("b")}), true, 1141,
       "Can't process sublists because one or more element is not a list."},
      {"first column element is a number", ListOf({Int(1), Texts({"a"})}), false, 1142,
       "Expected string, found integer."},
      {"first column element is a record", ListOf({RecordOf({{"k", Value::Int(1)}}), Text("a")}),
       false, 1142, "Expected string, found record."},
      {"first column element is a real", ListOf({Real(1.5)}), false, 1142,
       "Expected string, found real."},
      {"first column element is a boolean", ListOf({Bool(true)}), false, 1142,
       "Expected string, found boolean."},
      {"first column element is missing value", ListOf({D(Value::MissingValue())}), false, 1142,
       "Expected string, found missing value."},
      {"first column element is a date", ListOf({D(Value::DateAt(0))}), false, 1142,
       "Expected string, found date."},
      {"later element is not a list", ListOf({Texts({"a"}), Text("b")}), false, 1143,
       "Expected string, found text."},
      {"later element is a number", ListOf({Texts({"a"}), Real(2)}), false, 1143,
       "Expected string, found real."},
      {"differing lengths", ListOf({Texts({"a", "b"}), Texts({"c"})}), false, 1142,
       "Can't merge arrays of differing length."},
      {"only the last list differs", ListOf({Texts({"a"}), Texts({"b"}), Texts({"c", "d"})}),
       false, 1142, "Can't merge arrays of differing length."},
      {"length is checked before a later non-list",
       ListOf({Texts({"a"}), Texts({"b", "c"}), Int(1)}), false, 1142,
       "Can't merge arrays of differing length."},
      {"a number among texts", ListOf({Text("a"), Int(2)}), false, 1144,
       "One or more items in a list is not a string."},
      {"a list among texts", ListOf({Text("a"), Texts({"b"})}), false, 1144,
       "One or more items in a list is not a string."},
      {"a number inside a column", ListOf({Texts({"a"}), ListOf({Int(1)})}), false, 1144,
       "One or more items in a list is not a string."},
      {"a failing sublist job", ListOf({Texts({"a"}), ListOf({Text("b"), Int(3)})}), true, 1144,
       "One or more items in a list is not a string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h.Run("TVRJoinStrings", c.direct,
                              {{"insertingString", Text("-")}, {"doSublists", Bool(c.sublists)}}),
                        c.number, c.message);
  }
}

// Only the line feed is the separator, so the carriage return has to stay at the end of "third
// ünï". The text's four line feeds make five pieces, the second and the last of them empty; losing
// either would lose a line feed in the joined text.
TEST(JoinStrings, SplitThenJoinGivesTheTextBack) {
  Harness h;
  std::string text = "first\n\nthird ünï\r\nlast\n";
  Reply split = h.Run("TVRSplitString", Text(text), {{"splittingString", Text("\n")}});
  // Stops here on an error, because the next step dereferences split.result.
  ASSERT_FALSE(split.is_error()) << Describe(split);
  Reply joined = h.Run("TVRJoinStrings", *split.result, {{"insertingString", Text("\n")}});
  EXPECT_EQ(ResultOf(joined).text_utf8(), text);
}


// A long join is filled in pieces on several threads: every separator stands where the
// one pass puts it, also with a run of blanks (left out or not) across the pieces' ends.
TEST(JoinStrings, LongListsJoinAsOnePass) {
  Harness h;
  const std::string separator = " -- separator ü -- ";
  Descriptor list = Descriptor::List();
  std::vector<std::string> texts;
  for (int i = 0; i < 300000; ++i) {
    // The first 150000 texts are empty, one unbroken run of blanks; after that only multiples of 7
    // are. The accented letters make the UTF-8 length differ from the UTF-16 length.
    texts.push_back(i < 150000 || i % 7 == 0 ? "" : "item " + std::to_string(i) + " Ünï");
    list.Append(Text(texts.back()));
  }
  for (bool blanks : {false, true}) {
    std::string want;
    // A flag is needed because an empty `want` does not mean that nothing was joined yet: with
    // blanks kept, the first text is empty and the second must still be preceded by a separator.
    bool first = true;
    for (const std::string& t : texts) {
      if (blanks && t.empty()) continue;
      if (!first) want += separator;
      want += t;
      first = false;
    }
    Reply r = h.Run("TVRJoinStrings", list,
                    {{"insertingString", Text(separator)}, {"ignoringBlanks", Bool(blanks)}});
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of several megabytes.
    EXPECT_TRUE(ResultOf(r).text_utf8() == want) << "ignoring blanks " << blanks;
  }
}

}  // namespace
}  // namespace tovrin::testing
