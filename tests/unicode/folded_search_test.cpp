/*
 * Checks that a search which ignores case or diacritics reports ranges in the original UTF-16
 * text, whose length can differ from that of its folded form. A FoldedText is built from the text
 * and its options, then asked for all, the first or the last occurrences of a needle, while
 * ReplaceFolded searches and substitutes in one call. Tables fix the exact ranges and results, and
 * one test holds the three ways of searching against each other on the same text.
 */
#include "unicode/folded_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/text.h"

namespace tovrin {
namespace {

// Even kExact is not a comparison of code units: with both flags off, precomposed and decomposed
// forms of a letter still match, as the tables below show.
constexpr FoldOptions kFoldCase{.case_insensitive = true, .diacritic_insensitive = false};
constexpr FoldOptions kExact{.case_insensitive = false, .diacritic_insensitive = false};
constexpr FoldOptions kFoldBoth{.case_insensitive = true, .diacritic_insensitive = true};
constexpr FoldOptions kFoldMarks{.case_insensitive = false, .diacritic_insensitive = true};

// A match must cover whole characters of the original. In "Straße!" the ß at unit 4 folds to "ss",
// so "SS" gives {4, 1}, while "ß" in "STRASSE" gives {4, 2}. A single "s" would be only half of a
// folded ß, so "aßa" has no match.
TEST(FoldedSearch, RangesMapBackIntoTheOriginal) {
  struct Case {
    const char* name;
    std::u16string hay, needle;
    FoldOptions options;
    // Location and length count UTF-16 units of hay, not of the needle: the four-unit "café"
    // covers five units of decomposed text, {0, 5}. With marks ignored, "e" takes a following
    // combining mark along, which gives {2, 2}.
    std::vector<TextRange> expected;
  } cases[] = {
      {"ascii, case folded", u"Cat cat CAT", u"cat", kFoldCase, {{0, 3}, {4, 3}, {8, 3}}},
      {"ascii, exact", u"Cat cat CAT", u"cat", kExact, {{4, 3}}},
      {"sharp s found by ss", u"Straße!", u"SS", kFoldCase, {{4, 1}}},
      {"ss found by sharp s", u"STRASSE", u"ß", kFoldCase, {{4, 2}}},
      {"one s never inside sharp s", u"aßa", u"s", kFoldCase, {}},
      {"precomposed found by decomposed", u"café au lait", u"cafe\u0301", kExact, {{0, 4}}},
      {"decomposed found by precomposed", u"cafe\u0301!", u"café", kExact, {{0, 5}}},
      {"marks count: e is not é", u"é e\u0301 e", u"e", kExact, {{5, 1}}},
      {"marks ignored: e finds é both ways", u"é e\u0301 e", u"e", kFoldMarks,
       {{0, 1}, {2, 2}, {5, 1}}},
      {"case and marks: É finds e", u"xÉx", u"e", kFoldBoth, {{1, 1}}},
      {"marks in either canonical order", u"e\u0301\u0323!", u"e\u0323\u0301", kExact, {{0, 3}}},
      {"non-BMP counts two units", u"😀a😀A", u"a", kFoldCase, {{2, 1}, {5, 1}}},
      {"non-BMP needle", u"x😀y😀", u"😀", kExact, {{1, 2}, {4, 2}}},
      {"non-overlapping", u"aaaa", u"aa", kFoldCase, {{0, 2}, {2, 2}}},
      {"empty needle matches nothing", u"abc", u"", kFoldCase, {}},
      {"needle of only a mark, marks ignored", u"e\u0301", u"\u0301", kFoldMarks, {}},
      {"greek final sigma folds like sigma", u"ΟΔΟΣ οδος", u"οδοσ", kFoldCase, {{0, 4}, {5, 4}}},
  };
  for (const auto& tc : cases) {
    FoldedText hay(tc.hay, tc.options);
    std::vector<TextRange> got = hay.FindAll(tc.needle);
    // Fatal, because the loop below indexes expected by the size of got.
    ASSERT_EQ(got.size(), tc.expected.size()) << tc.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].location, tc.expected[i].location) << tc.name << " #" << i;
      EXPECT_EQ(got[i].length, tc.expected[i].length) << tc.name << " #" << i;
    }
  }
}

TEST(FoldedSearch, FirstAndLastOccurrence) {
  // The words start at units 0, 7 and 15. The first is six units long and the others seven, though
  // all three fold to the same text.
  FoldedText hay(u"Straße strasse STRASSE", kFoldCase);
  auto first = hay.FindFirst(u"strasse");
  auto last = hay.FindLast(u"strasse");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*first, (TextRange{0, 6}));
  EXPECT_EQ(*last, (TextRange{15, 7}));
  // Unit 1 lies inside the first word, whose match starts before it, so the search moves on to 7.
  // A start beyond the 22 units of the text, such as 100 below, finds nothing and is not an error.
  auto from = hay.FindFirst(u"strasse", 1);
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, (TextRange{7, 7}));
  EXPECT_FALSE(hay.FindLast(u"nope"));
  EXPECT_FALSE(hay.FindFirst(u"strasse", 100));
}

// Marks of different combining classes that canonical ordering moves (U+0596 before the
// two U+0594), at the start of both needle and text: every way of looking must agree.
TEST(FoldedSearch, ReorderedMarksAtAMatchBoundaryAreFoundEveryWay) {
  // The text fuzzer's input (fuzz/seeds/text_edit_fuzz/marks_reordered_at_start): options
  // byte, then needle and text split at the first 0xFF byte, read as UTF-8.
  const std::string needle_bytes = "\xd6\x94\xd6\x94\xd6\x96\x9d\xd6";
  // The zero bytes are appended as a counted std::string, because a literal converted from a char
  // pointer would end at its first zero.
  const std::string text_bytes =
      "\xd6\x94\xd6\x94\xd6\x96\x94\xd6+\xff\xff\xff\xff\xff\xff\xfc\x96#\xd6+\x13\x13+\xff'\xff" +
      std::string(84, '\0') + "\xff\xff\xff\xff\xff\x13\x12\xff\xff";
  struct Case {
    const char* name;
    std::u16string needle, hay;
  } cases[] = {
      {"the fuzzer's input", FromUtf8(needle_bytes), FromUtf8(text_bytes)},
      {"marks alone, then a base", u"\u0594\u0594\u0596", u"\u0594\u0594\u0596x"},
      {"marks written in canonical order", u"\u0596\u0594\u0594", u"\u0594\u0594\u0596x"},
      {"after a base character", u"a\u0594\u0596", u"ba\u0596\u0594c"},
      {"a second occurrence later", u"\u0594\u0596", u"\u0594\u0596 x \u0596\u0594"},
  };
  for (const auto& tc : cases) {
    // Both options keep marks significant. If marks were ignored, the needles made only of marks
    // would match nothing and the check for a non-empty result would fail.
    for (FoldOptions options : {kExact, kFoldCase}) {
      FoldedText hay(tc.hay, options);
      std::vector<TextRange> all = hay.FindAll(tc.needle);
      auto first = hay.FindFirst(tc.needle);
      auto last = hay.FindLast(tc.needle);
      ASSERT_FALSE(all.empty()) << tc.name;
      ASSERT_TRUE(first) << tc.name;
      ASSERT_TRUE(last) << tc.name;
      EXPECT_EQ(*first, all.front()) << tc.name;
      EXPECT_EQ(*last, all.back()) << tc.name;
      // Each range found must fold to the same text as the needle, so a range that drops a mark at
      // its edge, or takes in one too many, fails here.
      std::u16string want = FoldForSearch(tc.needle, options);
      for (const TextRange& r : all) {
        EXPECT_EQ(FoldForSearch(std::u16string_view(tc.hay).substr(r.location, r.length), options), want)
            << tc.name;
        // The start position is inclusive: searching from a match's own location must return that
        // same match.
        EXPECT_EQ(hay.FindFirst(tc.needle, r.location), r) << tc.name << " from " << r.location;
      }
    }
  }
}

TEST(FoldedSearch, ReplaceKeepsWhatWasNotFound) {
  struct Case {
    const char* name;
    std::u16string text, find, replacement;
    FoldOptions options;
    Occurrence which;
    std::u16string expected;
  } cases[] = {
      {"every", u"Cat cat", u"cat", u"dog", kFoldCase, Occurrence::kEvery, u"dog dog"},
      {"case matters", u"Cat cat", u"cat", u"dog", kExact, Occurrence::kEvery, u"Cat dog"},
      {"first", u"Cat cat", u"cat", u"dog", kFoldCase, Occurrence::kFirst, u"dog cat"},
      {"last", u"Cat cat", u"cat", u"dog", kFoldCase, Occurrence::kLast, u"Cat dog"},
      {"sharp s replaced whole", u"Maße", u"ss", u"-", kFoldCase, Occurrence::kEvery, u"Ma-e"},
      {"decomposed mark taken along", u"cafe\u0301s", u"e", u"E", kFoldMarks, Occurrence::kEvery,
       u"cafEs"},
      {"nothing found", u"abc", u"x", u"y", kFoldCase, Occurrence::kLast, u"abc"},
      {"empty find", u"abc", u"", u"y", kFoldCase, Occurrence::kEvery, u"abc"},
  };
  for (const auto& tc : cases) {
    auto replaced = ReplaceFolded(tc.text, tc.find, tc.replacement, tc.options, tc.which);
    // Finding nothing, or an empty find text, still returns a value holding the unchanged text; an
    // empty optional is a refusal.
    ASSERT_TRUE(replaced) << tc.name;
    EXPECT_EQ(ToUtf8(*replaced), ToUtf8(tc.expected)) << tc.name;
  }
}

TEST(FoldedSearch, ReplaceRefusesResultsBeyondTheBound) {
  // Four matches of three characters each make 12. A bound of 11 refuses the whole result instead
  // of cutting it short, and 12 is accepted, so the bound is inclusive.
  EXPECT_FALSE(ReplaceFolded(u"aaaa", u"a", u"xyz", kFoldCase, Occurrence::kEvery, 11));
  auto fits = ReplaceFolded(u"aaaa", u"a", u"xyz", kFoldCase, Occurrence::kEvery, 12);
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, u"xyzxyzxyzxyz");
}

}  // namespace
}  // namespace tovrin
