// Long texts decoded and files read in pieces on several threads must give exactly what
// one pass gives, whichever bytes the pieces' cuts fall on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "scripting/file_read.h"
#include "scripting/parallel.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// A text of whole units repeated to more than 16 MB, and the UTF-16 one pass gives for
// it, made from the units' own (short, one-piece) decoding.
struct Repeated {
  std::string utf8;
  std::u16string utf16;
};
Repeated Repeat(const std::string& unit, bool strict) {
  std::u16string one;
  if (strict)
    EXPECT_TRUE(Utf8ToUtf16(unit, &one));
  else
    one = FromUtf8(unit);
  Repeated r;
  while (r.utf8.size() < (size_t(17) << 20)) {
    r.utf8 += unit;
    r.utf16 += one;
  }
  return r;
}

TEST(TextPieces, LongUtf8DecodesAsOnePass) {
  ASSERT_GT(PieceCount(size_t(17) << 20, size_t(4) << 20), 1u) << "needs several threads";
  // Units of odd lengths, so that the cuts fall inside sequences of every length.
  struct Case {
    std::string unit;
    bool valid;
  } cases[] = {
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n", true},  // 1, 2, 3 and 4 bytes
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x81z", true},         // astral pairs
      {"plain ascii line of text\n", true},
      {"ok \xe2\x82 cut short ", false},                   // a truncated sequence
      {"\x80\x80\x80 loose continuation bytes", false},
      {"\xed\xa0\x80 surrogate, \xc0\x80 overlong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Repeated lenient = Repeat(c.unit, false);
    EXPECT_TRUE(FromUtf8(lenient.utf8) == lenient.utf16);
    std::u16string strict;
    EXPECT_EQ(Utf8ToUtf16(lenient.utf8, &strict), c.valid);
    if (c.valid) EXPECT_TRUE(strict == lenient.utf16);
  }
  // One bad byte far into a long valid text.
  Repeated r = Repeat("abc\xc3\xa9\n", true);
  r.utf8[r.utf8.size() - 1000] = '\xff';
  std::u16string out;
  EXPECT_FALSE(Utf8ToUtf16(r.utf8, &out));
}

// ASCII runs are widened many bytes at a time: a text decodes the same wherever its first
// non-ASCII byte falls within or after those runs (a character, or a byte that is ill-formed).
TEST(TextPieces, AsciiRunsDecodeWhereverTheFirstOtherByteFalls) {
  std::string ascii;
  for (int i = 0; i < 70; ++i) ascii += char(0x20 + (i * 7) % 95);
  for (size_t len : {size_t(15), size_t(16), size_t(17), size_t(33), size_t(70)}) {
    std::string plain = ascii.substr(0, len);
    std::u16string want16(plain.begin(), plain.end());
    std::u16string out;
    ASSERT_TRUE(Utf8ToUtf16(plain, &out));
    EXPECT_TRUE(out == want16) << len;
    for (size_t at = 0; at <= len; ++at) {
      SCOPED_TRACE(std::to_string(len) + " at " + std::to_string(at));
      std::string text = plain.substr(0, at) + "\xc3\xa9" + plain.substr(at);
      std::u16string want = want16.substr(0, at) + u"é" + want16.substr(at);
      ASSERT_TRUE(Utf8ToUtf16(text, &out));
      EXPECT_TRUE(out == want);
      EXPECT_TRUE(FromUtf8(text) == want);
      text = plain.substr(0, at) + "\xff" + plain.substr(at);
      EXPECT_FALSE(Utf8ToUtf16(text, &out));
      EXPECT_TRUE(FromUtf8(text) == want16.substr(0, at) + u"\ufffd" + want16.substr(at));
    }
  }
}

TEST(TextPieces, LargeFileReadInPartsEqualsTheFile) {
  std::string path = ::testing::TempDir() + "tovrin_text_pieces_" + std::to_string(::getpid());
  std::string bytes;
  for (int i = 0; bytes.size() < (size_t(20) << 20) + 7; ++i) bytes += std::to_string(i) + ",";
  for (size_t size : {size_t(0), size_t(5), bytes.size()}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, size, f);
    std::fclose(f);
    FileBytes got;
    ASSERT_EQ(ReadFileBytes(path, &got), 0);
    EXPECT_TRUE(got.view() == std::string_view(bytes).substr(0, size)) << size << " bytes";
    EXPECT_EQ(ReadFileBytes(path, &got, size ? size - 1 : 0), size ? EFBIG : 0);
  }
  std::remove(path.c_str());
  FileBytes none;
  EXPECT_EQ(ReadFileBytes(path, &none), ENOENT);
  EXPECT_EQ(ReadFileBytes(::testing::TempDir(), &none), EISDIR);
}

}  // namespace
}  // namespace tovrin
