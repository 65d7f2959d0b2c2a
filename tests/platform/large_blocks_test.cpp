// Large allocations go through their own mappings: they hold their bytes, grow and
// shrink like any other, are freed by every form of delete, and leave small ones alone.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace tovrin {
namespace {

long ResidentKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(LargeBlocks, BigAndSmallBlocksKeepTheirBytesThroughEveryFormOfDelete) {
  std::vector<std::string> big, small;
  for (int i = 0; i < 6; ++i) {
    big.emplace_back((size_t(9) << 20) + size_t(i) * 4097, char('a' + i));
    small.emplace_back(100 + size_t(i), char('A' + i));
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(big[size_t(i)].find_first_not_of(char('a' + i)), std::string::npos);
    EXPECT_EQ(small[size_t(i)], std::string(100 + size_t(i), char('A' + i)));
  }
  std::u16string grown;  // grows across the limit, block by block
  for (int i = 0; i < (12 << 20) / 16; ++i) grown += u"0123456789abcdef";
  EXPECT_EQ(grown.size(), size_t(12) << 20);
  EXPECT_EQ(grown.substr(grown.size() - 16), u"0123456789abcdef");
  grown.clear();
  grown.shrink_to_fit();

  char* a = new char[size_t(20) << 20];
  a[0] = 1;
  a[(size_t(20) << 20) - 1] = 2;
  delete[] a;
  void* b = ::operator new(size_t(10) << 20, std::nothrow);
  ASSERT_NE(b, nullptr);
  ::operator delete(b, std::nothrow);
  auto* c = new std::vector<int>(3 << 20, 7);
  EXPECT_EQ(c->back(), 7);
  delete c;
}

TEST(LargeBlocks, AFreedLargeBlockLeavesTheProcessAtOnce) {
  long before = ResidentKiB();
  {
    std::string s(size_t(256) << 20, 'x');  // touched whole
    EXPECT_GT(ResidentKiB(), before + 200 * 1024);
  }
  EXPECT_LT(ResidentKiB(), before + 32 * 1024);
}

}  // namespace
}  // namespace tovrin
