#include "cli/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cli/bulk_output.h"
#include "formats/json/json_codec.h"
#include "scripting/descriptor.h"
#include "scripting/text.h"

namespace tovrin::cli {
namespace {

// The client's conversions must give exactly what the core's give.
void ExpectSameAsCore(const std::string& utf8, const std::string& name) {
  std::u16string u;
  bool ok = Utf8ToUtf16(utf8, &u);
  EXPECT_EQ(IsUtf8(utf8), ok) << name;
  std::string bytes;
  // Both client functions must accept or refuse the same input as the core; the bytes are compared
  // only on success.
  EXPECT_EQ(Utf8ToUtxt(utf8, &bytes), ok) << name;
  if (ok) EXPECT_EQ(bytes, Descriptor::Text(u).data()) << name;
}

TEST(ClientUtf, Utf8ToUtxtAgreesWithTheCore) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"ascii under a block", "abcdefg"},
      {"ascii of blocks", std::string(40, 'x')},
      {"accent after a block", "12345678é"},
      {"accent inside a block", "123é5678abcdefgh"},
      {"non-BMP", "a😀b"},
      {"three bytes", "€uro"},
      {"NUL bytes", std::string("a\0b\0\0\0\0\0\0\0\0\0c", 13)},
      {"lone continuation", "abcdefgh\x80"},
      {"truncated sequence", "abcdefgh\xC3"},
      {"truncated at the end of a block", "abcdefg\xE2\x82"},
      {"overlong", "\xC0\xAF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"surrogate code point", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 lead byte", "\xF5\x80\x80\x80"},
      {"bad continuation", "\xE2\x28\xA1"},
  };
  for (const auto& c : cases) ExpectSameAsCore(c.text, c.name);
}

TEST(ClientUtf, RandomBytesAgreeWithTheCore) {
  // A fixed seed makes every run use the same texts, so a failing round can be repeated.
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "Z", "\n", "é", "€", "😀", "\x80", "\xC3", "\xED\xA0\x80", "\xF4\x8F\xBF\xBF"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    int n = int(rng() % 40);
    // Mostly well-formed text, so that both outcomes are common.
    bool clean = rng() % 2;
    for (int k = 0; k < n; ++k) {
      size_t p = rng() % std::size(pieces);
      // Pieces 6 to 8 are the malformed ones; the last piece is U+10FFFF, the highest valid code
      // point, and stays.
      if (clean && (p == 6 || p == 7 || p == 8)) p = 0;
      s += pieces[p];
    }
    ExpectSameAsCore(s, "round " + std::to_string(round));
  }
}

TEST(ClientUtf, UtxtToUtf8AgreesWithTheCore) {
  std::mt19937 rng(11);
  const char16_t units[] = {u'a', u'\n', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000};
  for (int round = 0; round < 3000; ++round) {
    std::u16string t;
    int n = int(rng() % 24);
    for (int k = 0; k < n; ++k) t.push_back(rng() % 3 ? u'x' : units[rng() % std::size(units)]);
    // Both strings start non-empty to show that the functions append and do not overwrite.
    std::string want = "prefix", got = "prefix";
    AppendUtf8(t, &want);
    std::string bytes = Descriptor::Text(t).data();
    // The length is in UTF-16 units, not bytes.
    AppendUtxtAsUtf8(bytes.data(), t.size(), &got);
    EXPECT_EQ(got, want) << "round " << round;
  }
}


// Long texts are checked and converted in pieces on several threads; the pieces' cuts
// fall wherever the text's length puts them, so multi-byte sequences are everywhere.
TEST(ClientUtf, LongTextsAgreeWithTheCore) {
  std::string text;
  const std::string unit = "ab\xC3\xA9" "c\xE2\x82\xAC" "\xF0\x9F\x98\x80" "d\n";  // 14 bytes
  while (text.size() < (size_t(40) << 20)) text += unit;
  std::u16string want;
  ASSERT_TRUE(Utf8ToUtf16(text, &want));
  EXPECT_TRUE(IsUtf8(text));
  Descriptor atom;
  ASSERT_TRUE(Utf8ToUtxtAtom(text, &atom));
  EXPECT_EQ(atom.type(), code::kUtxt);
  EXPECT_TRUE(atom.data() == Descriptor::Text(want).data());
  // One bad byte anywhere fails the whole text: at the start, in the middle, at the end.
  for (size_t at : {size_t(14), text.size() / 2 / 14 * 14, text.size() - 14}) {  // an 'a' each
    std::string bad = text;
    bad[at] = '\x80';
    EXPECT_FALSE(IsUtf8(bad)) << at;
    EXPECT_FALSE(Utf8ToUtxtAtom(bad, &atom)) << at;
  }
  std::string truncated = text.substr(0, text.size() - 3);  // the end of a four-byte sequence
  EXPECT_FALSE(IsUtf8(truncated));
  EXPECT_FALSE(Utf8ToUtxtAtom(truncated, &atom));
}

// Long answers written in parts give exactly what the whole conversions give, also where a
// surrogate pair or a lone surrogate meets the end of a part.
TEST(ClientBulkOutput, PartsAreTheWholeConversion) {
  std::u16string text;
  const std::u16string unit = u"quote \" back \\ line \n tab \t é € 😀 x";
  while (text.size() < (size_t(3) << 20) + 5) text += unit;
  text[(size_t(1) << 20) - 1] = 0xD83D;  // a pair across the first part's end
  text[size_t(1) << 20] = 0xDE00;
  text[(size_t(2) << 20) - 1] = 0xD800;  // a lone high surrogate there
  text[size_t(2) << 20] = u'y';
  text.back() = 0xDBFF;                  // and at the very end
  std::string got;
  auto collect = [&](std::string_view part) {
    got += part;
    return true;
  };
  const Descriptor atom = Descriptor::Text(text);
  ASSERT_TRUE(WriteUtxtAsUtf8(atom.data().data(), text.size(), collect));
  EXPECT_TRUE(got == ToUtf8(text));
  got.clear();
  ASSERT_TRUE(WriteUtxtAsJson(atom.data().data(), text.size(), collect));
  std::string want;
  json::AppendString(text, &want);
  EXPECT_TRUE(got == want);
  got.clear();
  ASSERT_TRUE(WriteUtxtAsJson(nullptr, 0, collect));
  EXPECT_EQ(got, "\"\"");

  Descriptor list = Descriptor::List();
  for (size_t i = 0; i < 200000; ++i) {
    if (i % 1000 == 0) list.Append(atom);  // items far longer than a part
    list.Append(i % 3 ? Descriptor::Text(unit.substr(0, i % unit.size())) : Descriptor::Long(int32_t(i)));
  }
  got = "[";
  ASSERT_TRUE(WriteItemsAsJson(list.items(), collect));
  got += "]";
  want.clear();
  ASSERT_TRUE(json::AppendUnpacked(list, &want));
  EXPECT_TRUE(got == want);
  // A failing writer ends the output.
  EXPECT_FALSE(WriteItemsAsJson(list.items(), [](std::string_view) { return false; }));
}

// A list of rows (lists of fields) is written in parts measured by the rows' contents,
// as a list of texts is: a few parts are made at once, so a part sized by the rows alone
// (tens of megabytes each) was held several times over beside the answer.
TEST(ClientBulkOutput, PartsOfNestedListsStaySmall) {
  Descriptor rows = Descriptor::List();
  for (int r = 0; r < 60000; ++r) {
    Descriptor row = Descriptor::List();
    Descriptor rec = Descriptor::Record();
    rec.Set(FourCCOf("kkkk"), Descriptor::Text(u"a field of a record " + std::u16string(size_t(r % 9), u'r')));
    for (int f = 0; f < 12; ++f) row.Append(Descriptor::Text(u"field " + std::u16string(size_t(f + r % 5), u'x')));
    row.Append(rec);
    rows.Append(row);
  }
  std::string got = "[";
  size_t largest = 0, parts = 0;
  ASSERT_TRUE(WriteItemsAsJson(rows.items(), [&](std::string_view part) {
    got += part;
    largest = std::max(largest, part.size());
    ++parts;
    return true;
  }));
  got += "]";
  std::string want;
  ASSERT_TRUE(json::AppendUnpacked(rows, &want));
  EXPECT_TRUE(got == want);
  EXPECT_GT(want.size(), size_t(8) << 20);
  EXPECT_LE(largest, size_t(1) << 20) << "in " << parts << " parts";
}

}  // namespace
}  // namespace tovrin::cli
