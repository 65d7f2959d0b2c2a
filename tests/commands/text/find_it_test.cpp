/*
 * Exercises TVRFindIt in its two modes: searching, which answers lists of matches or of the pieces
 * between them, and replacing, which answers the changed text. The tables compare whole replies as
 * value syntax, so nesting and empty strings are checked together with the contents. Further tests
 * cover the option letters, the reading of files in two encodings, and the error numbers with
 * their order of precedence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/value_syntax.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// The reply in the value syntax, for comparing whole shapes at once.
std::string Shape(const Reply& r) {
  // An error or an empty reply has no value to format, so it is described instead and the failed
  // comparison shows the cause.
  if (r.is_error() || !r.result) return Describe(r);
  return FormatValue(ResultOf(r));
}

// With capture number -1 each match gives a list that starts with the whole match, and a group
// that took no part is an empty string. Inverting keeps empty pieces at both ends: "x*" matches
// emptily at offsets 0 to 3 of "abc", and these four cuts leave five pieces. A capture number
// above the group count gives an error only once something matches, so "zzz" answers an empty list
// here.
TEST(FindIt, SearchShapes) {
  Harness h;
  struct Case {
    const char* name;
    const char* pattern;
    Descriptor in;
    Args extra;
    const char* expected;
  } cases[] = {
      {"whole matches", "b.", Text("abcbd"), {}, R"({"bc", "bd"})"},
      {"no match", "z", Text("abc"), {}, "{}"},
      {"group k", "(a)(b)", Text("abab"), {{"captureNumber", Int(2)}}, R"({"b", "b"})"},
      {"all groups, one took no part", "(a)|(b)", Text("b"), {{"captureNumber", Int(-1)}},
       R"({{"b", "", "b"}})"},
      {"invert around matches", "b", Text("abc"), {{"invertFlag", Bool(true)}}, R"({"a", "c"})"},
      {"invert, the match is all", "b", Text("b"), {{"invertFlag", Bool(true)}}, R"({"", ""})"},
      {"invert, no match", "b", Text("ccc"), {{"invertFlag", Bool(true)}}, R"({"ccc"})"},
      {"invert, empty matches", "x*", Text("abc"), {{"invertFlag", Bool(true)}},
       R"({"", "a", "b", "c", ""})"},
      {"invert ignores the capture number", "(b)", Text("abc"),
       {{"invertFlag", Bool(true)}, {"captureNumber", Int(5)}}, R"({"a", "c"})"},
      {"list gives a list per item", "a", ListOf({Text("aa"), Text("b")}), {}, R"({{"a", "a"}, {}})"},
      {"empty list", "a", ListOf({}), {}, "{}"},
      {"empty list, invalid pattern never compiled", "(", ListOf({}), {}, "{}"},
      {"capture above the count, nothing matches", "(a)", Text("zzz"), {{"captureNumber", Int(3)}}, "{}"},
      {"non-BMP characters count two units", "b", Text("😀b😀"), {{"invertFlag", Bool(true)}},
       R"({"😀", "😀"})"},
  };
  for (auto& tc : cases) {
    Args args = {{"stringToSearch", tc.in}};
    // The row's own parameters follow the searched value, so rows in replace or error tests are
    // not needed to vary the mode here.
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    EXPECT_EQ(Shape(h.Run("TVRFindIt", Text(tc.pattern), args)), tc.expected) << tc.name;
  }
}

// Leaving the options out means multi-line matching. Any options text, even an empty one, replaces
// that default, which is why "i" alone no longer finds "^b" on the second line. Unknown letters
// and repeats are ignored, so "zmmi!" acts as "mi".
TEST(FindIt, OptionLetters) {
  Harness h;
  const Descriptor two_lines = Text("a\nb");
  struct Case {
    const char* name;
    const char* pattern;
    // Here nullopt leaves the parameter out, which is not the same as passing an empty text.
    std::optional<const char*> options;
    Descriptor in;
    const char* expected;
  } cases[] = {
      {"no options: multi-line", "^b", std::nullopt, two_lines, R"({"b"})"},
      {"i alone turns multi-line off", "^b", "i", two_lines, "{}"},
      {"m", "^b", "m", two_lines, R"({"b"})"},
      {"i folds case", "B", "i", Text("abc"), R"({"b"})"},
      {"I is not i", "B", "I", Text("abc"), "{}"},
      {"empty options: no flag", "^b", "", two_lines, "{}"},
      {"s: dot matches line ends", "a.b", "s", two_lines, R"({"a\nb"})"},
      {"no s: dot stops at line ends", "a.b", "m", two_lines, "{}"},
      {"x: comments", "a b # c", "x", Text("ab"), R"({"ab"})"},
      {"letters anywhere, repeated", "^B", "zmmi!", two_lines, R"({"b"})"},
  };
  for (auto& tc : cases) {
    Args args = {{"stringToSearch", tc.in}};
    if (tc.options) args.push_back({"regExOptions", Text(*tc.options)});
    EXPECT_EQ(Shape(h.Run("TVRFindIt", Text(tc.pattern), args)), tc.expected) << tc.name;
  }
}

// The presence of replacementPattern selects this mode, so an empty template is still a
// replacement and deletes the matches. Values without text are kept, even a number on its own,
// which search mode refuses with 1011. In a template a backslash makes the dollar literal: "$2 \\$
// $1" turns "one two" into "two $ one".
TEST(FindIt, ReplaceModeKeepsTheShape) {
  Harness h;
  TempDir dir;
  std::string file = dir.Write("in.txt", "one two\n");
  struct Case {
    const char* name;
    const char* pattern;
    Descriptor in;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"text", "b", Text("abcb"), "X", R"("aXcX")"},
      {"empty template deletes", "b", Text("abcb"), "", R"("ac")"},
      {"groups and literal dollar", "(\\w+) (\\w+)", Text("one two"), "$2 \\$ $1", R"("two $ one")"},
      {"nested list, other values kept", "b",
       ListOf({Text("ab"), Int(3), ListOf({Text("b")})}), "X", R"({"aX", 3, {"X"}})"},
      {"file answers its text", "o", FileArg(file), "0", R"("0ne tw0\n")"},
      {"a number alone comes back", "b", Int(7), "X", "7"},
  };
  for (auto& tc : cases) {
    Reply r = h.Run("TVRFindIt", Text(tc.pattern),
                    {{"stringToSearch", tc.in}, {"replacementPattern", Text(tc.replacement)}});
    EXPECT_EQ(Shape(r), tc.expected) << tc.name;
  }
  // Replacing in a file answers the new text without writing it back.
  EXPECT_EQ(ReadFile(file), "one two\n");
}

TEST(FindIt, SearchesFilesAsText) {
  Harness h;
  TempDir dir;
  std::string utf8 = dir.Write("u.txt", "caf\xc3\xa9 ok");
  std::string roman = dir.Write("r.txt", "caf\x8e ok");  // é in Mac OS Roman
  // No encoding is passed, so the command must work it out for each file. The lone byte 8E is not
  // valid UTF-8, and that file is read as Mac OS Roman. The dot has to take the é as one character
  // in both.
  EXPECT_EQ(Shape(h.Run("TVRFindIt", Text("caf."), {{"stringToSearch", ListOf({FileArg(utf8), FileArg(roman)})}})),
            R"({{"café"}, {"café"}})");
}

// An empty pattern is reported before a bad capture number. A searched value of the wrong kind
// gives 1011, but a wrong item inside a list gives 1012. An unreadable file gives 1012 when
// searching and 1015 when replacing. Pattern faults and a template naming a missing group share
// 1018.
TEST(FindIt, ErrorsAndTheirOrder) {
  Harness h;
  TempDir dir;
  std::string missing = dir / "missing.txt";
  const char* k1011 =
      "The in parameter is neither a string nor a list of strings, or a file or files that can't be read.";
  const char* k1012 =
      "The in parameter list contains an item that is neither a string nor a list of strings, or a file that can't be read.";
  struct Case {
    const char* name;
    // With nullopt the command runs without a direct parameter, which must answer like an empty
    // pattern.
    std::optional<Descriptor> pattern;
    Args args;
    int number;
    const char* message;  // nullptr: only the number is checked
  } cases[] = {
      {"no pattern", std::nullopt, {{"stringToSearch", Text("a")}}, 1014,
       "Direct parameter cannot be an empty string."},
      {"empty pattern before the capture number", Text(""),
       {{"stringToSearch", Text("a")}, {"captureNumber", Int(-2)}}, 1014,
       "Direct parameter cannot be an empty string."},
      {"capture below -1", Text("a"), {{"stringToSearch", Text("a")}, {"captureNumber", Int(-2)}},
       1013, "The capture number must be -1 or more."},
      {"in is a number", Text("a"), {{"stringToSearch", Int(3)}}, 1011, k1011},
      {"in is missing", Text("a"), {}, 1011, k1011},
      {"nested list in search mode", Text("a"),
       {{"stringToSearch", ListOf({Text("a"), ListOf({Text("b")})})}}, 1012, k1012},
      {"unreadable file in search mode", Text("a"), {{"stringToSearch", FileArg(missing)}}, 1012,
       nullptr},
      {"unreadable file in replace mode", Text("a"),
       {{"stringToSearch", FileArg(missing)}, {"replacementPattern", Text("b")}}, 1015, nullptr},
      {"bad pattern, search", Text("(ab"), {{"stringToSearch", Text("ab")}}, 1018, nullptr},
      {"bad pattern, invert", Text("(ab"),
       {{"stringToSearch", Text("ab")}, {"invertFlag", Bool(true)}}, 1018, nullptr},
      {"bad pattern, replace", Text("[a"),
       {{"stringToSearch", Text("ab")}, {"replacementPattern", Text("x")}}, 1018, nullptr},
      {"template names a missing group", Text("a"),
       {{"stringToSearch", Text("ab")}, {"replacementPattern", Text("$3")}}, 1018, nullptr},
      {"capture above the count", Text("(a)"),
       {{"stringToSearch", Text("a")}, {"captureNumber", Int(3)}}, 1019, "No such capture number"},
      {"first list item fails, later results dropped", Text("(a)"),
       {{"stringToSearch", ListOf({Text("a"), Int(1)})}, {"captureNumber", Int(1)}}, 1012, k1012},
  };
  for (auto& tc : cases) {
    Reply r = h.Run("TVRFindIt", tc.pattern, tc.args);
    EXPECT_EQ(r.error_number, tc.number) << tc.name << ": " << Describe(r);
    // A failure carries no partial result, not even in the last row, where the first list item had
    // already matched.
    EXPECT_FALSE(r.result) << tc.name;
    if (tc.message) EXPECT_EQ(ErrorText(r), tc.message) << tc.name;
  }
}

TEST(FindIt, EngineFaultsAreDescribedInWords) {
  Harness h;
  Reply r = h.Run("TVRFindIt", Text("(ab"), {{"stringToSearch", Text("ab")}});
  // Offset 3 is the end of the pattern "(ab", where the open parenthesis is found to have no
  // partner. The ICU error name follows the words.
  EXPECT_EQ(ErrorText(r),
            "Invalid regular expression: mismatched parentheses, at offset 3 of the pattern "
            "(U_REGEX_MISMATCHED_PAREN).");
  Reply file = h.Run("TVRFindIt", Text("a"), {{"stringToSearch", FileArg("/nonexistent/x.txt")}});
  // Only the file name is looked for, so the rest of the message is left open.
  EXPECT_NE(ErrorText(file).find("x.txt"), std::string::npos) << Describe(file);
}

}  // namespace
}  // namespace tovrin::testing
