/*
 * Compares the client's own UTF-8 and UTF-16 conversions with the core's, using chosen edge cases
 * and then random input. The core's result is taken as the expected one, so no converted bytes are
 * written out here. Both directions are covered: UTF-8 to the bytes of a text descriptor, and
 * those bytes back to UTF-8.
 */
#include "cli/utf.h"

#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace tovrin::cli
