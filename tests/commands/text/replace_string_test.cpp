/*
 * Runs TVRReplaceString through a Harness and checks which occurrences it replaces, how it treats
 * files and which requests it refuses. The text to find is the direct parameter; the text to
 * search and the replacement are named arguments. Successful replies are put into the value syntax
 * by Describe and compared with a Canonical expected string, while refusals are checked by error
 * number and, in places, by their text.
 */
#include <gtest/gtest.h>

#include <string>

#include "scripting/value_syntax.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// Matches are taken from the left, and the search goes on behind each one: in "aaaaa" the pair
// "aa" is found at 0 and 2 and the last "a" stays, giving "bba". A match must also cover whole
// characters: ß folds to "ss", so "STRASSE" finds "Straße", but a lone "s" cannot match half of
// it.
TEST(ReplaceString, Occurrences) {
  Harness h;
  struct Case {
    const char* name;
    const char* find;
    Descriptor in;
    const char* replacement;
    Args flags;
    // Written in the value syntax, which has escapes of its own: the raw string holds two
    // backslashes where the replacement text holds one.
    const char* expected;
  } cases[] = {
      {"case-insensitive by default", "cat", Text("Cat cat"), "dog", {}, R"("dog dog")"},
      {"case matters", "cat", Text("Cat cat"), "dog", {{"caseMatters", Bool(true)}}, R"("Cat dog")"},
      {"only first", "cat", Text("Cat cat"), "dog", {{"onlyFirst", Bool(true)}}, R"("dog cat")"},
      {"only last", "cat", Text("Cat cat"), "dog", {{"onlyLast", Bool(true)}}, R"("Cat dog")"},
      {"only first, none found", "x", Text("Cat cat"), "dog", {{"onlyFirst", Bool(true)}}, R"("Cat cat")"},
      {"non-overlapping, left to right", "aa", Text("aaaaa"), "b", {}, R"("bba")"},
      {"empty find changes nothing", "", Text("abc"), "x", {}, R"("abc")"},
      {"replacement taken literally", "a", Text("a"), "$0\\1", {}, R"("$0\\1")"},
      {"sharp s folds to ss", "STRASSE", Text("Die Straße."), "Weg", {}, R"("Die Weg.")"},
      {"ss found in sharp s never by halves", "s", Text("Maß"), "z", {}, R"("Maß")"},
      {"decomposed accent matches precomposed", "e\u0301", Text("café"), "E", {{"caseMatters", Bool(true)}},
       R"("cafE")"},
      {"diacritics count by default", "cafe", Text("café cafe"), "X", {}, R"("café X")"},
      {"diacritics ignored", "cafe", Text("café cafe\u0301"), "X", {{"diacriticalFlag", Bool(true)}},
       R"("X X")"},
      {"non-BMP text", "😀", Text("a😀b😀"), "-", {}, R"("a-b-")"},
      {"nested list, other values kept", "b", ListOf({Text("ab"), Int(3), ListOf({Text("B")})}), "X", {},
       R"({"aX", 3, {"X"}})"},
  };
  for (auto& tc : cases) {
    Args args = {{"stringToSearch", tc.in}, {"replacementPattern", Text(tc.replacement)}};
    args.insert(args.end(), tc.flags.begin(), tc.flags.end());
    EXPECT_EQ(Describe(h.Run("TVRReplaceString", Text(tc.find), args)), Canonical(tc.expected)) << tc.name;
  }
}

TEST(ReplaceString, FilesAreReadNotChanged) {
  Harness h;
  TempDir dir;
  std::string file = dir.Write("f.txt", "one cat\n");
  Reply r = h.Run("TVRReplaceString", Text("cat"),
                  {{"stringToSearch", FileArg(file)}, {"replacementPattern", Text("dog")}});
  EXPECT_EQ(Describe(r), Canonical(R"("one dog\n")"));
  // The new text is in the reply alone, so the file on disk must still have the old word.
  EXPECT_EQ(ReadFile(file), "one cat\n");
  // The missing file comes second, after a text that could be replaced, yet the whole request
  // fails instead of answering a partial list.
  Reply missing = h.Run("TVRReplaceString", Text("cat"),
                        {{"stringToSearch", ListOf({Text("cat"), FileArg(dir / "nope")})},
                         {"replacementPattern", Text("dog")}});
  EXPECT_EQ(missing.error_number, 1061) << Describe(missing);
  EXPECT_NE(ErrorText(missing).find("nope"), std::string::npos) << Describe(missing);
}

TEST(ReplaceString, Refusals) {
  Harness h;
  Reply both = h.Run("TVRReplaceString", Text("a"),
                     {{"stringToSearch", Text("a")}, {"replacementPattern", Text("b")},
                      {"onlyFirst", Bool(true)}, {"onlyLast", Bool(true)}});
  EXPECT_TOVRIN_ERROR(both, 1062, "The 'only last' option can't be used with the 'only first' option.");
  // A required parameter left out answers -1715. The three requests omit the replacement, the text
  // to search and the direct parameter in turn.
  EXPECT_EQ(h.Run("TVRReplaceString", Text("a"), {{"stringToSearch", Text("a")}}).error_number, -1715);
  EXPECT_EQ(h.Run("TVRReplaceString", Text("a"), {{"replacementPattern", Text("a")}}).error_number, -1715);
  EXPECT_EQ(h.Run("TVRReplaceString", std::nullopt,
                  {{"stringToSearch", Text("a")}, {"replacementPattern", Text("a")}})
                .error_number,
            -1715);
}

}  // namespace
}  // namespace tovrin::testing
