#include "scripting/wire.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::testing {
namespace {

// A record as the bytes may carry it: keywords in the given order, repeats and all.
std::string RecordBytes(const std::vector<std::pair<FourCC, int32_t>>& entries) {
  Descriptor r = Descriptor::Record();
  for (const auto& [key, v] : entries) r.mutable_entries().emplace_back(key, Descriptor::Long(v));
  return wire::EncodeDescriptor(r);
}

// A repeated keyword replaces the earlier entry's value and keeps its place, for short
// records (scanned) and long ones (indexed) alike.
TEST(Wire, RepeatedKeywordReplacesTheEarlierEntry) {
  for (uint32_t distinct : {3u, 40u}) {
    std::vector<std::pair<FourCC, int32_t>> in;
    for (int round = 0; round < 2; ++round)
      for (uint32_t k = 0; k < distinct; ++k) in.emplace_back(FourCCOf("k000") + k, int32_t(round * 1000 + k));
    std::string error;
    auto d = wire::DecodeDescriptor(RecordBytes(in), &error);
    ASSERT_TRUE(d) << error;
    ASSERT_EQ(d->entries().size(), distinct);
    for (uint32_t k = 0; k < distinct; ++k) {
      EXPECT_EQ(d->entries()[k].first, FourCCOf("k000") + k);
      EXPECT_EQ(d->entries()[k].second, Descriptor::Long(int32_t(1000 + k))) << "entry " << k;
    }
  }
}

// Two hundred thousand distinct keywords: a check that compared each with every earlier
// one would take billions of steps here.
TEST(Wire, LongRecordsDecodeInLinearTime) {
  std::vector<std::pair<FourCC, int32_t>> in;
  for (int32_t k = 0; k < 200000; ++k) in.emplace_back(FourCC(0x10000000u + uint32_t(k)), k);
  std::string error;
  auto d = wire::DecodeDescriptor(RecordBytes(in), &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->entries().size(), 200000u);
  EXPECT_EQ(d->entries().back().second, Descriptor::Long(199999));
}

}  // namespace
}  // namespace tovrin::testing
