#include <gtest/gtest.h>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

struct SplitCase {
  const char* name;
  const char* text;
  const char* separator;
  Args options;
  const char* expected;  // the result in the value syntax
};

TEST(SplitString, SplitsOneTextByTheRules) {
  Harness h;
  const SplitCase cases[] = {
      {"every occurrence", "a-b--c", "-", {}, R"({"a", "b", "", "c"})"},
      {"only first", "a-b--c", "-", {{"onlyFirst", Bool(true)}}, R"({"a", "b--c"})"},
      {"only last", "a-b--c", "-", {{"onlyLast", Bool(true)}}, R"({"a-b-", "c"})"},
      {"case folded by default", "aXbxc", "x", {}, R"({"a", "b", "c"})"},
      {"case matters", "aXbxc", "x", {{"caseMatters", Bool(true)}}, R"({"aXb", "c"})"},
      {"by character", "a,b;c", ",;", {{"byCharacter", Bool(true)}}, R"({"a", "b", "c"})"},
      {"set is a separator without by character", "a,b;c", ",;", {}, R"({"a,b;c"})"},
      {"by character keeps empty pieces", ",a,,b,", ",", {{"byCharacter", Bool(true)}},
       R"({"", "a", "", "b", ""})"},
      {"by character ignores case", "aXbxc", "x", {{"byCharacter", Bool(true)}},
       R"({"aXb", "c"})"},
      {"by character with an astral character", "a😀b😁c", "😁",
       {{"byCharacter", Bool(true)}}, R"({"a😀b", "c"})"},
      {"no separator in the text", "abc", "-", {}, R"({"abc"})"},
      {"separator at both ends", "-a-", "-", {}, R"({"", "a", ""})"},
      {"separator at both ends, case matters", "-a-", "-", {{"caseMatters", Bool(true)}},
       R"({"", "a", ""})"},
      {"empty separator is never found", "abc", "", {}, R"({"abc"})"},
      {"empty separator, only first", "abc", "", {{"onlyFirst", Bool(true)}}, R"({"abc"})"},
      {"empty separator by character", "abc", "", {{"byCharacter", Bool(true)}}, R"({"abc"})"},
      {"only first not found", "abc", "-", {{"onlyFirst", Bool(true)}}, R"({"abc"})"},
      {"only last at the end", "ab-", "-", {{"onlyLast", Bool(true)}}, R"({"ab", ""})"},
      {"empty text", "", "-", {}, R"({""})"},
      {"only last folds case", "aXbXc", "x", {{"onlyLast", Bool(true)}}, R"({"aXb", "c"})"},
      {"only first with case matters", "aXbxc", "x",
       {{"onlyFirst", Bool(true)}, {"caseMatters", Bool(true)}}, R"({"aXb", "c"})"},
      {"sharp s matches ss", "straße", "SS", {}, R"({"stra", "e"})"},
      {"multi-unit separator", "one<>two<>three", "<>", {}, R"({"one", "two", "three"})"},
      {"diacritics count by default", "café cafe", "é", {}, R"({"caf", " cafe"})"},
      {"ignoring diacriticals", "cafébcafe", "e", {{"ignoreDiacriticals", Bool(true)}},
       R"({"caf", "bcaf", ""})"},
      {"ignoring diacriticals, case matters", "Ébe", "e",
       {{"ignoreDiacriticals", Bool(true)}, {"caseMatters", Bool(true)}}, R"({"Éb", ""})"},
      {"decomposed accent in the text is one character", "cafe\u0301!", "é", {},
       R"({"caf", "!"})"},
  };
  for (const auto& c : cases) {
    Args args = c.options;
    args.emplace_back("splittingString", Text(c.separator));
    Reply r = h.Run("TVRSplitString", Text(c.text), args);
    EXPECT_EQ(Shown(r), c.expected) << c.name;
  }
}

TEST(SplitString, AListOfTextsAnswersAListOfPieceLists) {
  Harness h;
  Reply r = h.Run("TVRSplitString", Texts({"a b", "c", ""}), {{"splittingString", Text(" ")}});
  EXPECT_EQ(Shown(r), R"({{"a", "b"}, {"c"}, {""}})");
  // A one-item list is still a list of lists.
  r = h.Run("TVRSplitString", Texts({"a b"}), {{"splittingString", Text(" ")}});
  EXPECT_EQ(Shown(r), R"({{"a", "b"}})");
}

TEST(SplitString, RefusesWhatItCannotSplit) {
  Harness h;
  const char* not_text = "Direct parameter is neither a string nor a list of strings.";
  struct {
    const char* name;
    Descriptor direct;
  } cases[] = {
      {"number", Int(3)},
      {"record", RecordOf({{"a", Value::Int(1)}})},
      {"list with a number", ListOf({Text("a"), Int(2)})},
      {"nested list", ListOf({Texts({"a"})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h.Run("TVRSplitString", c.direct, {{"splittingString", Text("-")}}), 1131,
                        not_text);
  }
  // The kind of the direct parameter is checked before the options conflict.
  EXPECT_TOVRIN_ERROR(h.Run("TVRSplitString", Int(3),
                            {{"splittingString", Text("-")},
                             {"onlyFirst", Bool(true)},
                             {"onlyLast", Bool(true)}}),
                      1131, not_text);
  // The separator is required.
  Reply r = h.Run("TVRSplitString", Text("a-b"));
  EXPECT_EQ(r.error_number, -1715) << Describe(r);
}

TEST(SplitString, ConflictingOptionsInTheirOrder) {
  Harness h;
  struct {
    const char* name;
    Args flags;
    const char* message;
  } cases[] = {
      {"first and by character",
       {{"onlyFirst", Bool(true)}, {"byCharacter", Bool(true)}, {"onlyLast", Bool(true)}},
       "The 'only first' option can't be used with the 'by character' option."},
      {"last and by character", {{"onlyLast", Bool(true)}, {"byCharacter", Bool(true)}},
       "The 'only last' option can't be used with the 'by character' option."},
      {"last and first", {{"onlyLast", Bool(true)}, {"onlyFirst", Bool(true)}},
       "The 'only last' option can't be used with the 'only first' option."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Args args = c.flags;
    args.emplace_back("splittingString", Text("-"));
    EXPECT_TOVRIN_ERROR(h.Run("TVRSplitString", Text("a-b"), args), 1132, c.message);
  }
  // Options given as false do not conflict.
  Reply r = h.Run("TVRSplitString", Text("a-b"),
                  {{"splittingString", Text("-")},
                   {"onlyFirst", Bool(true)},
                   {"onlyLast", Bool(false)},
                   {"byCharacter", Bool(false)}});
  EXPECT_EQ(Shown(r), R"({"a", "b"})");
}

TEST(SplitString, EmptyListAnswersAtOnceEvenWithConflicts) {
  Harness h;
  Reply r = h.Run("TVRSplitString", ListOf({}),
                  {{"splittingString", Text("-")},
                   {"onlyFirst", Bool(true)},
                   {"onlyLast", Bool(true)}});
  EXPECT_EQ(Shown(r), "{}");
}

TEST(SplitString, LargeTextAtLineBreaksKeepsEveryPiece) {
  Harness h;
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + " Ünïcode ẞ\n";
  Reply r = h.Run("TVRSplitString", Text(text), {{"splittingString", Text("\n")}});
  Value v = ResultOf(r);
  ASSERT_TRUE(v.is_list());
  ASSERT_EQ(v.list().size(), 50001u);
  EXPECT_EQ(v.list()[12345].text_utf8(), "line 12345 Ünïcode ẞ");
  EXPECT_EQ(v.list().back().text_utf8(), "");
}

}  // namespace
}  // namespace tovrin::testing
