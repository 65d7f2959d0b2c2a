/*
 * Checks how TVRSplitString cuts texts into pieces, with tables of fixed cases and with generated
 * texts. Fixed cases mostly compare the whole reply in the value syntax, or the error number and
 * message. Generated cases unpack the answered list and compare it with pieces cut by a second
 * method: the folded search, by way of PiecesByFoldedSearch, or a plain find loop where matching
 * is exact. A sweep over the characters outside ASCII backs the first comparison by testing the
 * folding rule that the shortcut for plain separators rests on.
 */
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "support/harness.h"
#include "text_convert_test_util.h"
#include "unicode/folded_search.h"

namespace tovrin::testing {
namespace {

struct SplitCase {
  const char* name;
  const char* text;
  // One whole separator, or with byCharacter a set in which any single character cuts: ",;" splits
  // "a,b;c" into three pieces with the option and leaves it whole without.
  const char* separator;
  // Holds the options alone; the loop adds splittingString from the field above.
  Args options;
  const char* expected;  // the result in the value syntax
};

// Every separator found adds one piece, so the three dashes in "a-b--c" give four pieces, with an
// empty one between the neighbours. A text without a match, even an empty text, still answers one
// piece. The byCharacter cases compare exactly although caseMatters is not given: "x" cuts "aXbxc"
// only at the small x. With diacriticals ignored and case kept, É counts as E and so does not
// match "e".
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
    // The expected string is compared as it stands, without Canonical, so its spacing and quoting
    // must be just what Describe prints.
    EXPECT_EQ(Shown(r), c.expected) << c.name;
  }
}

// The shape of the answer follows the direct parameter: a list of texts gives one inner list for
// each text in the same order, and the empty text gives {""} rather than {}.
TEST(SplitString, AListOfTextsAnswersAListOfPieceLists) {
  Harness h;
  Reply r = h.Run("TVRSplitString", Texts({"a b", "c", ""}), {{"splittingString", Text(" ")}});
  EXPECT_EQ(Shown(r), R"({{"a", "b"}, {"c"}, {""}})");
  // A one-item list is still a list of lists.
  r = h.Run("TVRSplitString", Texts({"a b"}), {{"splittingString", Text(" ")}});
  EXPECT_EQ(Shown(r), R"({{"a", "b"}})");
}

// A list is accepted only if its items are texts themselves: one number among them, or a list
// inside the list, refuses the whole request with 1131.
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
  // Leaving out the separator is an error, unlike an empty separator, which is accepted and simply
  // never found.
  EXPECT_EQ(r.error_number, -1715) << Describe(r);
}

// The three conflicts share the number 1132, so the message alone tells them apart. The first case
// sets all three options and thus has every conflict at once; its message shows that 'only first'
// with 'by character' is reported ahead of the others.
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

// The same pair of options answers 1132 for a text. With an empty list there is nothing to split,
// and the reply is an empty list before the conflict is looked at.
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
  // The fold of ẞ is two letters, so cuts made at offsets of the folded text would drift further
  // from the original with every line. The pieces must also keep their original spelling.
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + " Ünïcode ẞ\n";
  Reply r = h.Run("TVRSplitString", Text(text), {{"splittingString", Text("\n")}});
  Value v = ResultOf(r);
  ASSERT_TRUE(v.is_list());
  // Each of the 50000 lines ends with the separator, so one empty piece follows the last. A wrong
  // size stops the test here, before the list is indexed below.
  ASSERT_EQ(v.list().size(), 50001u);
  EXPECT_EQ(v.list()[12345].text_utf8(), "line 12345 Ünïcode ẞ");
  EXPECT_EQ(v.list().back().text_utf8(), "");
}

}  // namespace
}  // namespace tovrin::testing

// ---- splitting without folding the text
// A separator of ASCII non-letters is searched exactly, with the folded search's rules
// applied at each occurrence; these two tests hold that shortcut to the folded search.

namespace tovrin::testing {
namespace {

TEST(SplitString, NoOtherCharacterFoldsIntoTheShortcutsSeparators) {
  // The shortcut's premise: apart from ';' and '`' (canonical singletons of U+037E and
  // U+1FEF), no character outside ASCII folds into an ASCII character that is not a
  // letter, unless a combining mark follows it in the fold (U+2260 is '=' and U+0338),
  // so that a match ending there is refused anyway.
  std::string offenders;
  // Goes through every code point above ASCII; surrogates are skipped because they are not
  // characters on their own.
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::u16string s;
    if (c <= 0xFFFF) {
      s.push_back(char16_t(c));
    } else {
      // Code points above U+FFFF need two UTF-16 units, the lead before the trail.
      s.push_back(char16_t(U16_LEAD(c)));
      s.push_back(char16_t(U16_TRAIL(c)));
    }
    for (bool marks : {false}) {
      std::u16string f = FoldForSearch(s, {.case_insensitive = true, .diacritic_insensitive = marks});
      for (size_t i = 0; i < f.size(); ++i) {
        char16_t u = f[i];
        bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        // Only ASCII non-letters can clash with a shortcut separator, so other units are passed
        // over, as are the two known exceptions. For U+2260 the '=' gets past this line, but the
        // U+0338 behind it counts as a mark, so it is no offender.
        if (u >= 0x80 || letter || u == u';' || u == u'`') continue;
        bool mark_follows = false;
        if (i + 1 < f.size()) {
          UChar32 m = f[i + 1];
          int8_t t = u_charType(m);
          // The combining class alone is not enough: some marks, such as U+0F73, have class 0, so
          // the general category is asked as well.
          mark_follows = u_getCombiningClass(m) != 0 || t == U_NON_SPACING_MARK ||
                         t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
        }
        // With marks ignored the shortcut is not taken, so only the fold that keeps them counts.
        if (!marks && !mark_follows) offenders += " " + std::to_string(c);
      }
    }
  }
  // Offenders are gathered as decimal code points instead of stopping at the first, so one failure
  // lists them all.
  EXPECT_EQ(offenders, "");
}

// The reference result for the comparison below: cuts the text at the ranges of the folded search
// and joins the pieces with '|'. In mode 0 it cuts at all matches, in mode 1 at the first, in mode
// 2 at the last: "a-A-" at "-" gives "a|A|", "a|A-" and "a-A|".
std::u16string PiecesByFoldedSearch(std::u16string_view text, std::u16string_view sep,
                                    int which) {
  FoldedText hay(text, {.case_insensitive = true});
  std::vector<TextRange> found;
  if (which == 0) found = hay.FindAll(sep);
  if (which == 1)
    if (auto r = hay.FindFirst(sep)) found.push_back(*r);
  if (which == 2)
    if (auto r = hay.FindLast(sep)) found.push_back(*r);
  std::u16string out;
  size_t at = 0;
  // The ranges index the original text, not its fold, and must come in ascending order without
  // overlap, since each piece runs from the end of the previous range to the start of this one.
  for (const TextRange& r : found) {
    out += text.substr(at, r.location - at);
    out += u'|';
    at = r.end();
  }
  // The rest is added even when empty, so a match at the very end leaves a closing '|', and no
  // match returns the whole text.
  out += text.substr(at);
  return out;
}

TEST(SplitString, SplittingAgreesWithTheFoldedSearch) {
  Harness h;
  // Marks can land right behind a separator, where a match has to be refused, and U+2260 and
  // U+226E fold to '=' and '<' with a mark. None of these strings contains '|', so the joined
  // pieces stay unambiguous.
  const std::u16string alphabet[] = {u"a", u"A", u"-", u"\n", u"=", u"\u0301", u"\u0338",
                                     u"\u2260", u"\u00e9", u"\u00df", u"\U0001F600", u" ",
                                     u"\r", u"\u0345", u"\u0344", u"\u0f73", u"\u226e", u"<"};
  // Separators of the shortcut, and (letters, marks) of the folded search itself.
  const std::u16string separators[] = {u"-",  u"\n", u"-\n", u"--",     u"=",  u"\r\n", u" - ",
                                       u"<",  u"a",  u"A-",  u"\u00e9", u"ss", u"e\u0301"};
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The product wraps at 32 bits by design of such generators; the low 8 bits are dropped because
  // they repeat after short periods.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 400; ++round) {
    std::u16string text;
    for (int k = int(next() % 24); k > 0; --k) text += alphabet[next() % std::size(alphabet)];
    std::u16string sep = separators[next() % std::size(separators)];
    int which = int(next() % 3);
    Args args = {{"splittingString", D(Value::Text(sep))}};
    // Mode 0 adds neither option and so asks for every occurrence.
    if (which == 1) args.emplace_back("onlyFirst", Bool(true));
    if (which == 2) args.emplace_back("onlyLast", Bool(true));
    Reply r = h.Run("TVRSplitString", D(Value::Text(text)), args);
    Value v = ResultOf(r);
    ASSERT_TRUE(v.is_list()) << Describe(r);
    std::u16string got;
    for (size_t i = 0; i < v.list().size(); ++i) {
      if (i) got += u'|';
      got += v.list()[i].text();
    }
    ASSERT_EQ(ToUtf8(got), ToUtf8(PiecesByFoldedSearch(text, sep, which)))
        << "text ‹" << ToUtf8(text) << "› separator ‹" << ToUtf8(sep) << "› mode " << which;
  }
}

}  // namespace
}  // namespace tovrin::testing

namespace tovrin::testing {
namespace {

// With caseMatters on and no marks in the alphabet, a match is plain equality of units, so
// u16string::find can serve as the reference. The 200 rounds take each length from 0 to 40 at
// least four times.
TEST(SplitString, ExactCutsAgreeWithAPlainSearchAtEveryLength) {
  // The exact search scans in blocks of 8 units: occurrences at block edges, overlapping
  // candidates and texts of every length up to a few blocks against a plain loop.
  Harness h;
  // The array also holds the closing zero, hence the 3 written out below: std::size would be 4 and
  // could put a null into the text.
  const char16_t alphabet[] = u"a-=";
  const std::u16string separators[] = {u"-", u"--", u"-=", u"a-", u"=a-"};
  uint32_t seed = 99;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 200; ++round) {
    std::u16string text;
    for (int k = round % 41; k > 0; --k) text += alphabet[next() % 3];
    const std::u16string& sep = separators[next() % std::size(separators)];
    std::vector<std::u16string> want;
    size_t start = 0;
    // Searching goes on behind the whole match, so overlapping candidates are dropped: "a---a" at
    // "--" matches at 1, goes on at 3 and gives "a" and "-a". The loop ends because no separator
    // here is empty.
    for (size_t at; (at = text.find(sep, start)) != std::u16string::npos; start = at + sep.size())
      want.push_back(text.substr(start, at - start));
    want.push_back(text.substr(start));
    Reply r = h.Run("TVRSplitString", D(Value::Text(text)),
                    {{"splittingString", D(Value::Text(sep))}, {"caseMatters", Bool(true)}});
    Value v = ResultOf(r);
    ASSERT_TRUE(v.is_list()) << Describe(r);
    std::vector<std::u16string> got;
    for (const Value& piece : v.list()) got.push_back(piece.text());
    ASSERT_EQ(got, want) << "text ‹" << ToUtf8(text) << "› separator ‹" << ToUtf8(sep) << "›";
  }
}

}  // namespace
}  // namespace tovrin::testing
