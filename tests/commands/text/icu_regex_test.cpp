#include "commands/text/icu_regex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scripting/text.h"
#include "support/harness.h"

namespace tovrin {
namespace {

TEST(LineLocalPattern, OnlyPatternsThatStayWithinALine) {
  struct Case {
    const char* pattern;
    uint32_t flags;
    bool line_local;
  } cases[] = {
      {R"((ERROR|WARN) \[[a-z]+\] user=[A-Za-z]+[0-9]{2,} .*(timeout|refused))", UREGEX_MULTILINE, true},
      {R"(\d+\.\d*|\w+)", 0, true},
      {R"(\bword\b)", UREGEX_UWORD, true},
      {R"(^start)", UREGEX_MULTILINE, true},
      {R"((?:ab)+(?<name>c)\1)", 0, true},
      {R"(a.b)", 0, true},
      {R"(a.b)", UREGEX_DOTALL, false},       // . takes line feeds
      {R"(^start)", 0, false},                // start of the whole text only
      {R"(end$)", UREGEX_MULTILINE, false},
      {R"(a\sb)", 0, false},                  // \s takes a line feed
      {R"(a\nb)", 0, false},
      {"a\nb", 0, false},
      {R"([^a]+)", 0, false},                 // a negated set takes a line feed
      {R"([\s]+)", 0, false},
      {R"([[:alpha:]])", 0, false},
      {R"([:Cc:])", 0, false},
      {R"(\p{L}+)", 0, false},
      {R"(\x{0A})", 0, false},
      {R"((?=x)a)", 0, false},                // look-around
      {R"((?<=x)a)", 0, false},
      {R"((?s)a.b)", 0, false},               // inline flags
      {R"(\Ga)", 0, false},
      {R"(a\z)", 0, false},
      {R"(a b)", UREGEX_COMMENTS, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(LineLocalPattern(FromUtf8(tc.pattern), tc.flags), tc.line_local) << tc.pattern;
  }
}

TEST(LinePieces, CutJustAfterLineFeedsAndCoverTheText) {
  std::u16string text;
  for (int i = 0; i < 400000; ++i) text += u"line " + FromUtf8(std::to_string(i)) + u" x\n";
  text += u"no final line feed";
  auto pieces = LinePieces(text);
  ASSERT_GT(pieces.size(), 1u) << "the text should be long enough for several pieces";
  size_t at = 0;
  for (const auto& [b, e] : pieces) {
    EXPECT_EQ(b, at);
    EXPECT_LT(b, e);
    if (e < text.size()) EXPECT_EQ(text[e - 1], u'\n');
    at = e;
  }
  EXPECT_EQ(at, text.size());
}

// Replacing in pieces must give exactly what one pass gives, empty matches included.
TEST(RegexReplaceAll, PiecesGiveWhatOnePassGives) {
  std::u16string text;
  for (int i = 0; i < 140000; ++i)
    text += (i % 7 == 0) ? u"\n" : u"ERROR [db] user=Zoë" + FromUtf8(std::to_string(i)) + u" timeout 😀\n";
  ASSERT_GT(LinePieces(text).size(), 1u);
  const char16_t* patterns[] = {u"(ERROR|WARN) \\[[a-z]+\\] user=\\w+ (timeout)", u"x*", u"^",
                                u"\\b", u"[0-9]+"};
  for (const char16_t* p : patterns) {
    std::u16string error;
    auto compiled = CompileRegex(p, UREGEX_MULTILINE, &error);
    ASSERT_TRUE(compiled) << ToUtf8(error);
    ASSERT_TRUE(LineLocalPattern(p, UREGEX_MULTILINE)) << ToUtf8(p);
    auto one = RegexReplaceAll(*compiled, text, u"<$0>", &error, false);
    auto pieces = RegexReplaceAll(*compiled, text, u"<$0>", &error, true);
    ASSERT_TRUE(one && pieces);
    EXPECT_TRUE(*one == *pieces) << ToUtf8(p) << ": " << one->size() << " vs " << pieces->size();
  }
}

// ICU's own replaceAll over the whole text, the reference for the pieces.
std::u16string IcuReplaceAll(const icu::RegexPattern& p, const std::u16string& text,
                             const char16_t* tmpl) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = AliasText(text);
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(input, status));
  icu::UnicodeString out = m->replaceAll(icu::UnicodeString(tmpl), status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return std::u16string(out.getBuffer(), size_t(out.length()));
}

// Every line begins and ends with a match of most patterns below, so the matches meet
// the pieces' edges on both sides; the replacements are longer, shorter and empty.
TEST(RegexReplaceAll, PiecesAtMatchEdgesGiveWhatIcuGives) {
  std::u16string text;
  for (int i = 0; i < 300000; ++i)
    text += i % 5 == 0 ? u"\n" : u"WARN" + FromUtf8(std::to_string(i)) + u" é😀 refused\n";
  ASSERT_GT(LinePieces(text).size(), 1u);
  struct Case {
    const char16_t* pattern;
    const char16_t* tmpl;
  } cases[] = {
      {u"^WARN([0-9]+)", u"$1"},    // at each piece's first unit
      {u"(refused)", u"<$1>"},      // just before the line feed that ends a piece
      {u"x*", u"-"},                // empty matches, one at each piece's end
      {u"^", u"> "},                // empty, at each line's start
      {u"\\b", u"|"},               // empty, on both sides of words
      {u".+", u"\\$"},              // whole lines, each now a literal dollar
      {u"[0-9]+", u""},             // removed
      {u"no such text", u"?"},      // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.pattern));
    std::u16string error;
    auto compiled = CompileRegex(c.pattern, UREGEX_MULTILINE, &error);
    ASSERT_TRUE(compiled) << ToUtf8(error);
    ASSERT_TRUE(LineLocalPattern(c.pattern, UREGEX_MULTILINE));
    std::u16string want = IcuReplaceAll(*compiled, text, c.tmpl);
    for (bool line_local : {false, true}) {
      auto got = RegexReplaceAll(*compiled, text, c.tmpl, &error, line_local);
      ASSERT_TRUE(got) << ToUtf8(error);
      EXPECT_TRUE(*got == want) << (line_local ? "pieces" : "one pass") << ": " << got->size()
                                << " units, ICU " << want.size();
    }
  }
}

TEST(FindIt, LongTextsSearchedInPiecesAnswerInOrder) {
  testing::Harness h;
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "n" + std::to_string(i) + ";\n";
  // Every number, in order, across every piece boundary.
  Reply r = h.Run("TVRFindIt", testing::Text("[0-9]+"), {{"stringToSearch", testing::Text(text)}});
  Value v = testing::ResultOf(r);
  ASSERT_TRUE(v.is_list());
  ASSERT_EQ(v.list().size(), 300000u);
  for (int i = 0; i < 300000; i += 9973) EXPECT_EQ(v.list()[size_t(i)].text_utf8(), std::to_string(i));
  // Inverted: one more piece than matches, the pieces between them exact.
  Reply inv = h.Run("TVRFindIt", testing::Text("[0-9]+"),
                    {{"stringToSearch", testing::Text(text)}, {"invertFlag", testing::Bool(true)}});
  Value pieces = testing::ResultOf(inv);
  ASSERT_EQ(pieces.list().size(), 300001u);
  EXPECT_EQ(pieces.list()[0].text_utf8(), "n");
  EXPECT_EQ(pieces.list()[150000].text_utf8(), ";\nn");
  EXPECT_EQ(pieces.list()[300000].text_utf8(), ";\n");
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(RegexReplaceAll, RefusesResultsBeyondTheBound) {
  std::u16string error;
  auto p = CompileRegex(u"a", 0, &error);
  ASSERT_TRUE(p);
  bool too_long = false;
  EXPECT_FALSE(RegexReplaceAll(*p, u"aaaa", u"$0$0$0", &error, false, 11, &too_long));
  EXPECT_TRUE(too_long);
  EXPECT_TRUE(error.empty());
  too_long = false;
  auto fits = RegexReplaceAll(*p, u"aaaa", u"$0$0$0", &error, false, 12, &too_long);
  ASSERT_TRUE(fits);
  EXPECT_FALSE(too_long);
  EXPECT_EQ(fits->size(), 12u);
}

}  // namespace
}  // namespace tovrin
