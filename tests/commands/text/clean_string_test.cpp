/*
 * Runs the TVRCleanString command on small inputs and compares the described reply with a literal
 * written in the value syntax. A table pins how each switch changes the text, one or two switch
 * states per row. A second test covers lists, files and failures, where the error number matters
 * more than the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "scripting/value_syntax.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// Absent is a state of its own for a switch. For dashesSpaced it leaves "a — b" alone, while true
// spaces the dash and false closes it up; for emptyLines and curledQuotes absent gives the same
// result as true.
TEST(CleanString, Pipeline) {
  Harness h;
  struct Case {
    const char* name;
    const char* text;
    Args switches;
    const char* expected;
  } cases[] = {
      {"double hyphen to em dash", "a--b", {}, R"("a—b")"},
      {"dashes spaced", "a--b", {{"dashesSpaced", Bool(true)}}, R"("a — b")"},
      {"dashes spaced, no doubled spaces", "a — b", {{"dashesSpaced", Bool(true)}}, R"("a — b")"},
      {"dashes unspaced", "a  —   b", {{"dashesSpaced", Bool(false)}}, R"("a—b")"},
      {"dashes absent: left alone", "a — b", {}, R"("a — b")"},
      {"surplus spaces", "  two   spaces  ", {}, R"("two spaces")"},
      {"CR LF always to CR, LF stays", "a\r\nb\nc", {}, R"("a\rb\nc")"},
      {"LF like CR", "a\r\nb\nc", {{"LFLikeCR", Bool(true)}}, R"("a\rb\rc")"},
      {"spaces trimmed at CR line ends", "a  \r  b", {}, R"("a\rb")"},
      {"tabs like spaces", "a\t\tb", {{"tabsLikeSpaces", Bool(true)}}, R"("a b")"},
      {"tabs stay", "a\tb", {}, R"("a\tb")"},
      {"one-letter tags removed", "<b>x</b><br>", {{"tagsRemoved", Bool(true)}}, R"("x</b><br>")"},
      {"en dash before digits", "pages 3-5, -1", {{"endashesBeforeNumerals", Bool(true)}},
       R"("pages 3–5, –1")"},
      {"hyphens stay without the switch", "3-5", {}, R"("3-5")"},
      {"empty lines kept when absent", "a\r\r\rb", {}, R"("a\r\r\rb")"},
      {"empty lines kept when true", "a\r\r\rb", {{"emptyLines", Bool(true)}}, R"("a\r\r\rb")"},
      {"empty lines removed when false", "a\r\n\r\n\r\nb", {{"emptyLines", Bool(false)}}, R"("a\rb")"},
      {"quotes curled by default", "say \"hi\" 'now'", {}, R"("say “hi” ‘now’")"},
      {"quotes curled when true", "\"hi\"", {{"curledQuotes", Bool(true)}}, R"("“hi”")"},
      {"quotes straight when false", "\"hi\"", {{"curledQuotes", Bool(false)}}, R"("\"hi\"")"},
  };
  for (auto& tc : cases) {
    EXPECT_EQ(Describe(h.Run("TVRCleanString", Text(tc.text), tc.switches)), Canonical(tc.expected)) << tc.name;
  }
}

TEST(CleanString, WalkAndErrors) {
  Harness h;
  TempDir dir;
  std::string file = dir.Write("f.txt", "a--b");
  // The number passes through, the nested list keeps its depth, and the file item is replaced by
  // the cleaned text of the file.
  EXPECT_EQ(Describe(h.Run("TVRCleanString", ListOf({Text("x--y"), Int(4), ListOf({FileArg(file)})}))),
            Canonical(R"({"x—y", 4, {"a—b"}})"));
  // Cleaning a file only answers its text; the contents on disk must stay as written.
  EXPECT_EQ(ReadFile(file), "a--b");
  Reply missing = h.Run("TVRCleanString", FileArg(dir / "gone.txt"));
  EXPECT_EQ(missing.error_number, 1261) << Describe(missing);
  EXPECT_NE(ErrorText(missing).find("gone.txt"), std::string::npos) << Describe(missing);
  // No direct parameter at all is an error, not an empty result.
  EXPECT_EQ(h.Run("TVRCleanString").error_number, -1715);
}

}  // namespace
}  // namespace tovrin::testing
