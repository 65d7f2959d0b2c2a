/*
 * Checks that a text ordering gives the same answer by direct comparison and by byte-wise sort
 * keys. One test sorts small lists both ways and compares each result with a written-out order;
 * the other takes pairs of awkward texts and also checks the route of a primary key followed by a
 * tie-break. The fixture pins ICU's process-wide default locale around each test, so orderings are
 * built only after that has happened.
 */
#include "unicode/text_ordering.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scripting/text.h"

namespace tovrin {
namespace {

class TextOrderingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode e = U_ZERO_ERROR;
    // Must be read before the default is replaced, or TearDown would restore en_US and leak it
    // into later tests in the same process.
    saved_ = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), e);
  }
  void TearDown() override {
    UErrorCode e = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, e);
  }
  icu::Locale saved_;
};

// Uses a stable sort, so texts that the ordering wrongly treats as equal stay in input order and
// show up as a mismatch: in {"x", "X"}, a tie would leave "x" first.
std::vector<std::string> SortedBy(FourCC mode, std::vector<std::string> in, bool by_key) {
  TextOrdering o(mode);
  std::vector<std::u16string> t;
  for (auto& s : in) t.push_back(FromUtf8(s));
  if (by_key) {
    std::stable_sort(t.begin(), t.end(),
                     [&](const auto& a, const auto& b) { return o.SortKey(a) < o.SortKey(b); });
  } else {
    std::stable_sort(t.begin(), t.end(),
                     [&](const auto& a, const auto& b) { return o.Compare(a, b) < 0; });
  }
  std::vector<std::string> out;
  for (auto& s : t) out.push_back(ToUtf8(s));
  return out;
}

TEST_F(TextOrderingTest, ModesOrderMixedCaseAccentedAndNumberedTexts) {
  // Plain mode must place é between e and f: decomposed it starts with e, while its composed code
  // point U+00E9 would fall after z (U+007A). As text, "file10" precedes "file2" because 1 is
  // below 2; natural mode reads 10 and 2 and reverses them.
  struct Case {
    const char* name;
    FourCC mode;
    std::vector<std::string> in, want;
  } cases[] = {
      {"plain: capitals first", kOrderPlain, {"b", "a", "A", "B"}, {"A", "B", "a", "b"}},
      {"plain: decomposed accent before z", kOrderPlain, {"é", "z", "e", "f"}, {"e", "é", "f", "z"}},
      {"plain: decomposed equals composed order", kOrderPlain, {"e\u0301", "f", "e"},
       {"e", "e\u0301", "f"}},
      {"localized: accent beside its letter", kOrderLocalized, {"f", "é", "e"}, {"e", "é", "f"}},
      {"localized: lower before upper", kOrderLocalized, {"B", "a", "A", "b"},
       {"a", "A", "b", "B"}},
      {"case-insensitive: case tie-break", kOrderCaseInsensitive, {"b", "a", "B", "A"},
       {"A", "a", "B", "b"}},
      {"case-insensitive: accent after case", kOrderCaseInsensitive, {"é", "z", "E", "e"}, {"E", "e", "é", "z"}},
      {"default: case ignored, tie-break", kDefaultTextOrdering, {"b", "a", "A"}, {"A", "a", "b"}},
      {"default: Ab vs aB", kDefaultTextOrdering, {"aB", "ab", "Ab", "AB"},
       {"AB", "Ab", "aB", "ab"}},
      {"default: accents", kDefaultTextOrdering, {"cote", "côte", "Coté", "coté"},
       {"cote", "Coté", "coté", "côte"}},
      {"default: digits as text", kDefaultTextOrdering, {"file2", "file10"}, {"file10", "file2"}},
      {"natural: digits by value", kOrderNatural, {"file10", "File2", "file1"},
       {"file1", "File2", "file10"}},
      {"natural: case tie-break", kOrderNatural, {"x", "X"}, {"X", "x"}},
      {"unknown code acts as plain", FourCCOf("zzzz"), {"b", "B", "a"}, {"B", "a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SortedBy(c.mode, c.in, false), c.want) << c.name << " (Compare)";
    EXPECT_EQ(SortedBy(c.mode, c.in, true), c.want) << c.name << " (SortKey)";
  }
}

TEST_F(TextOrderingTest, KeysAgreeWithCompareOnTrickyTexts) {
  std::vector<std::u16string> texts = {
      u"", u"a", u"A", u"a\u0000b", u"a\u0001", u"a\u0000", u"\U0001F600", u"\uFFFD",
      u"\xD800", u"ß", u"ss", u"SS", u"10", u"9", u"e\u0301", u"\u00E9", u"abc", u"ABC"};
  // Keys longer than most: a long text, and short texts of a ligature that expands to
  // eighteen letters.
  texts.push_back(std::u16string(300, u'x') + u"A");
  // Differs from the text before it only in the case of the 301st character, so a key cut short
  // would tie where Compare does not.
  texts.push_back(std::u16string(300, u'x') + u"a");
  texts.push_back(std::u16string(60, u'\uFDFA'));
  // Shares its first 59 ligatures with the previous text, so the expanded forms part only after 59
  // * 18 = 1062 letters.
  texts.push_back(std::u16string(59, u'\uFDFA') + u"a");
  for (FourCC mode : {kOrderPlain, kOrderLocalized, kOrderCaseInsensitive,
                      kOrderLocalizedCaseInsensitive, kOrderNatural}) {
    TextOrdering o(mode);
    for (const auto& a : texts) {
      // Visits each pair in both directions and each text against itself, so reversed signs and
      // self-equality are covered too.
      for (const auto& b : texts) {
        int c = o.Compare(a, b);
        std::string ka = o.SortKey(a), kb = o.SortKey(b);
        // std::string compares bytes as unsigned and counts embedded zeros, so key bytes of 0x80
        // and above sort after the lower ones.
        int k = ka < kb ? -1 : (ka > kb ? 1 : 0);
        // Only the sign of Compare matters, so it is reduced to -1, 0 or 1 first.
        EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), k)
            << FourCCToUtf8(mode) << ": " << ToUtf8(a) << " vs " << ToUtf8(b);
        std::string pa, pb;
        o.AppendPrimaryKey(a, &pa);
        o.AppendPrimaryKey(b, &pb);
        int p = pa < pb ? -1 : (pa > pb ? 1 : 0);
        // The tie-break may decide only when the primary keys are equal; otherwise it could
        // override a stronger difference.
        if (p == 0) p = o.TieBreak(a, b);
        EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), p < 0 ? -1 : (p > 0 ? 1 : 0))
            << FourCCToUtf8(mode) << " primary key and tie-break: " << ToUtf8(a) << " vs " << ToUtf8(b);
        // Only canonically equivalent texts tie.
        if (c == 0) {
          EXPECT_EQ(TextOrdering(kOrderPlain).Compare(a, b), 0) << ToUtf8(a) << " / " << ToUtf8(b);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovrin
