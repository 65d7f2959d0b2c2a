#include "unicode/folded_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/text.h"

namespace tovrin {
namespace {

constexpr FoldOptions kFoldCase{.case_insensitive = true, .diacritic_insensitive = false};
constexpr FoldOptions kExact{.case_insensitive = false, .diacritic_insensitive = false};
constexpr FoldOptions kFoldBoth{.case_insensitive = true, .diacritic_insensitive = true};
constexpr FoldOptions kFoldMarks{.case_insensitive = false, .diacritic_insensitive = true};

TEST(FoldedSearch, RangesMapBackIntoTheOriginal) {
  struct Case {
    const char* name;
    std::u16string hay, needle;
    FoldOptions options;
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
    ASSERT_EQ(got.size(), tc.expected.size()) << tc.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].location, tc.expected[i].location) << tc.name << " #" << i;
      EXPECT_EQ(got[i].length, tc.expected[i].length) << tc.name << " #" << i;
    }
  }
}

TEST(FoldedSearch, FirstAndLastOccurrence) {
  FoldedText hay(u"Straße strasse STRASSE", kFoldCase);
  auto first = hay.FindFirst(u"strasse");
  auto last = hay.FindLast(u"strasse");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*first, (TextRange{0, 6}));
  EXPECT_EQ(*last, (TextRange{15, 7}));
  auto from = hay.FindFirst(u"strasse", 1);
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, (TextRange{7, 7}));
  EXPECT_FALSE(hay.FindLast(u"nope"));
  EXPECT_FALSE(hay.FindFirst(u"strasse", 100));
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
    ASSERT_TRUE(replaced) << tc.name;
    EXPECT_EQ(ToUtf8(*replaced), ToUtf8(tc.expected)) << tc.name;
  }
}

TEST(FoldedSearch, ReplaceRefusesResultsBeyondTheBound) {
  EXPECT_FALSE(ReplaceFolded(u"aaaa", u"a", u"xyz", kFoldCase, Occurrence::kEvery, 11));
  auto fits = ReplaceFolded(u"aaaa", u"a", u"xyz", kFoldCase, Occurrence::kEvery, 12);
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, u"xyzxyzxyzxyz");
}

}  // namespace
}  // namespace tovrin
