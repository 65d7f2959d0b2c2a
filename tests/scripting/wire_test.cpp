#include "scripting/wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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


// A large message taken over decodes to what its copy decodes to, texts, other atoms and
// nesting alike; its texts outlive the message, each other and their copies; and a bad
// message taken over is refused as the copy is.
TEST(Wire, TakenOverMessagesDecodeAsCopies) {
  Descriptor list = Descriptor::List();
  for (int i = 0; i < 60000; ++i) {
    std::u16string t = u"line " + std::u16string(size_t(i % 50), u'é') + u" end";
    list.Append(Descriptor::Text(t));
    if (i % 7 == 0) list.Append(Descriptor::Long(i));
    if (i % 11 == 0) list.Append(Descriptor::AtomFrom(FourCCOf("abcd"), std::string(40, 'x')));
    if (i % 1000 == 0) {
      Descriptor inner = Descriptor::List();
      inner.Append(Descriptor::Text(std::u16string(5000, u'z')));
      list.Append(inner);
    }
  }
  const std::string frame = wire::EncodeReply(7, Reply::Result(list));
  ASSERT_GT(frame.size(), size_t(1) << 20);
  std::string error;
  auto copied = wire::DecodePayload(std::string_view(frame).substr(4), &error);
  ASSERT_TRUE(copied) << error;
  std::vector<Descriptor> kept;
  {
    auto taken = wire::DecodePayload(frame.substr(4), &error);
    ASSERT_TRUE(taken) << error;
    EXPECT_EQ(taken->transaction, 7u);
    ASSERT_EQ(taken->reply, copied->reply);
    const Descriptor* result = taken->reply.Find(code::kDirect);
    ASSERT_TRUE(result);
    for (size_t i = 0; i < result->count(); i += 97) kept.push_back(result->item(i));
  }
  const Descriptor* want = copied->reply.Find(code::kDirect);
  for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], want->item(k * 97)) << k;

  std::string bad = frame.substr(4, frame.size() - 5);  // one byte short
  EXPECT_FALSE(wire::DecodePayload(std::move(bad), &error));
  EXPECT_FALSE(wire::DecodePayloadSharing(std::string("\2\0\0\0\0\0\0\0\0\2", 10), &error));
}


// Texts are read as char16_t, so a text kept inside a taken-over message must lie at an
// even address; the 9-byte atom headers put every other one at an odd offset, and those
// are copied instead.
TEST(Wire, TakenOverTextsLieAtEvenAddresses) {
  Descriptor list = Descriptor::List();
  for (int i = 0; i < 40000; ++i) list.Append(Descriptor::Text(std::u16string(size_t(16 + i % 7), u'a' + i % 26)));
  const std::string frame = wire::EncodeReply(3, Reply::Result(list));
  ASSERT_GT(frame.size(), size_t(1) << 20);
  std::string error;
  auto taken = wire::DecodePayload(frame.substr(4), &error);
  ASSERT_TRUE(taken) << error;
  const Descriptor* result = taken->reply.Find(code::kDirect);
  ASSERT_TRUE(result);
  ASSERT_EQ(*result, list);
  size_t odd = 0;
  for (size_t i = 0; i < result->count(); ++i)
    odd += reinterpret_cast<uintptr_t>(result->item(i).data().data()) % alignof(char16_t);
  EXPECT_EQ(odd, 0u) << "of " << result->count() << " texts";
  // Nor does a text of a block of its own (longer than fits in the descriptor).
  for (size_t units : {20u, 100u, 3000u, 70000u}) {
    Descriptor own = Descriptor::Text(std::u16string(units, u'q'));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(own.data().data()) % alignof(char16_t), 0u) << units;
  }
}

// Long and empty atoms, lists of atoms and of lists, records nested in lists and lists in
// records, an empty list and record.
Descriptor MixedList() {
  Descriptor list = Descriptor::List();
  for (int i = 0; i < 3000; ++i) {
    list.Append(Descriptor::Text(std::u16string(size_t(i % 40), u'é')));
    if (i % 100 == 0) list.Append(Descriptor::AtomFrom(FourCCOf("abcd"), std::string(70000, char('a' + i % 26))));
    if (i % 250 == 0) {
      Descriptor rec = Descriptor::Record();
      rec.Set(FourCCOf("kkkk"), Descriptor::Long(i));
      Descriptor inner = Descriptor::List();
      inner.Append(Descriptor::Text(u"inner"));
      inner.Append(Descriptor::List());
      rec.Set(FourCCOf("llll"), inner);
      list.Append(rec);
    }
  }
  return list;
}

// Encoded a part at a time, byte for byte the whole encoding, whatever the parts' size
// (long data cut anywhere); `in_parts`: more than one part when the budget is smaller
// than the frame.
template <typename Encoder>
void ExpectPartsMakeTheWhole(const std::string& want, const std::function<Encoder()>& make,
                             const std::string& what, bool in_parts = true) {
  for (size_t budget : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
    Encoder encoder = make();
    std::string got;
    size_t parts = 0;
    while (encoder.Next(budget, &got)) ++parts;
    EXPECT_TRUE(got == want) << what << ", budget " << budget << ": " << got.size() << " bytes for "
                             << want.size();
    if (in_parts && budget < want.size()) {
      EXPECT_GT(parts, 0u) << what << ", budget " << budget;
    }
  }
}

TEST(Wire, EventEncodedInPartsIsTheWholeFrame) {
  const Descriptor list = MixedList();
  Event ev;
  ev.event_class = FourCCOf("tvrn");
  ev.event_id = FourCCOf("bJoi");
  ev.attributes = Descriptor::Record();
  ev.attributes.Set(FourCCOf("prog"), Descriptor::Boolean(true));
  ev.params = Descriptor::Record();
  ev.params.Set(code::kDirect, list);
  ev.params.Set(FourCCOf("bIns"), Descriptor::Text(u"\n"));
  ev.params.Set(FourCCOf("emty"), Descriptor::Record());
  ExpectPartsMakeTheWhole<wire::EventEncoder>(wire::EncodeEvent(42, ev),
                                              [&] { return wire::EventEncoder(42, ev); }, "event");
}

// The same for replies: a long list, a long text, a small result, none, an error, and a
// result too deeply nested to be sent (answered by the same error as the whole encoding).
// A reply without a result is a few bytes, made at once.
TEST(Wire, ReplyEncodedInPartsIsTheWholeFrame) {
  Descriptor deep = Descriptor::List();
  for (uint32_t i = 0; i < wire::kMaxDepth; ++i) {
    Descriptor outer = Descriptor::List();
    outer.Append(std::move(deep));
    deep = std::move(outer);
  }
  const std::pair<const char*, Reply> cases[] = {
      {"list", Reply::Result(MixedList())},
      {"long text", Reply::Result(Descriptor::Text(std::u16string(300000, u'\n')))},
      {"small", Reply::Result(Descriptor::Long(7))},
      {"no result", Reply::Result(std::nullopt)},
      {"error", Reply::Error(-1728, u"Can\u2019t get that.")},
      {"too deep", Reply::Result(deep)},
  };
  for (const auto& [what, reply] : cases) {
    const std::string want = wire::EncodeReply(9, reply);
    ExpectPartsMakeTheWhole<wire::ReplyEncoder>(want, [&] { return wire::ReplyEncoder(9, reply); },
                                                what, reply.result && &reply != &cases[5].second);
  }
  std::string error;
  auto m = wire::DecodePayload(std::string_view(wire::EncodeReply(9, cases[5].second)).substr(4), &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(wire::ReplyFromDescriptor(m->reply).error_number, -1702);
}

}  // namespace
}  // namespace tovrin::testing
