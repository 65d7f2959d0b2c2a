// Atom data on both sides of the inline limit: copies, moves and assignments keep each
// descriptor's bytes whole and separate, and the wire codec round-trips them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/wire.h"

namespace tovrin {
namespace {

// The byte at position i is the seed plus i % 61, so neighbours differ and a cut, shifted or
// overwritten copy no longer compares equal. With seed 'A' the run goes from 'A' to '}' and then
// starts again; n = 0 gives an empty string.
std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + char(i % 61));
  return s;
}

TEST(Descriptor, AtomDataSurvivesCopiesMovesAndAssignments) {
  // Sizes 30 to 33 go byte by byte, so a terminator or length byte miscounted at the edge shows
  // up; 0 and 1 are the smallest data and 5000 is far past the edge.
  for (size_t n : {size_t(0), size_t(1), size_t(30), size_t(31), size_t(32), size_t(33), size_t(5000)}) {
    SCOPED_TRACE("data of " + std::to_string(n) + " bytes");
    const std::string want = Bytes(n, 'A');
    Descriptor a = Descriptor::Atom(FourCCOf("abcd"), want);
    EXPECT_EQ(a.data(), want);
    EXPECT_EQ(a.data_size(), n);
    EXPECT_EQ(a.data().c_str()[n], '\0');

    Descriptor copy = a;  // a copy outlives its source
    Descriptor moved = std::move(a);
    // A moved-from descriptor must still accept a new value. The new bytes start at 'a' instead of
    // 'A', so storage still shared with copy or moved would show in the next two checks.
    a = Descriptor::Atom(FourCCOf("wxyz"), Bytes(n, 'a'));
    EXPECT_EQ(copy.data(), want);
    EXPECT_EQ(moved.data(), want);
    EXPECT_EQ(a.data(), Bytes(n, 'a'));
    EXPECT_EQ(copy, moved);
    EXPECT_NE(copy, a);

    moved = moved;  // self-assignment
    EXPECT_EQ(moved.data(), want);
    // The target already holds 40 bytes, so the assignment shrinks it for n = 0 and grows it for n
    // = 5000.
    Descriptor other = Descriptor::Atom(FourCCOf("abcd"), Bytes(40, 'z'));
    other = copy;  // the other way across the limit
    EXPECT_EQ(other.data(), want);
    // Resetting the source must leave other's bytes alone.
    copy = Descriptor();
    EXPECT_EQ(other.data(), want);
    EXPECT_TRUE(copy.data().empty());
  }
}

TEST(Descriptor, AssigningAChildOverItsParentKeepsTheChild) {
  Descriptor l = Descriptor::List();
  l.Append(Descriptor::Atom(FourCCOf("abcd"), Bytes(100, 'q')));
  l.Append(Descriptor::Long(7));
  l = l.item(0);
  EXPECT_FALSE(l.is_list());
  EXPECT_EQ(l.data(), Bytes(100, 'q'));

  Descriptor r = Descriptor::Record();
  r.Set(FourCCOf("kkkk"), Descriptor::Atom(FourCCOf("abcd"), Bytes(3, 'x')));
  // The source is reached through a pointer obtained from the very record being replaced, so the
  // child has to be secured before the old entries are released.
  r = *r.Find(FourCCOf("kkkk"));
  EXPECT_EQ(r.data(), "xyz");
}

TEST(Descriptor, WireRoundTripAcrossTheInlineLimit) {
  Descriptor l = Descriptor::List();
  for (size_t n = 0; n < 70; ++n) l.Append(Descriptor::Atom(FourCCOf("abcd"), Bytes(n, '0')));
  Descriptor r = Descriptor::Record();
  r.Set(FourCCOf("list"), l);
  r.Set(FourCCOf("text"), Descriptor::Text(u"a text longer than the inline room of a descriptor"));
  std::string error;
  auto back = wire::DecodeDescriptor(wire::EncodeDescriptor(r), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, r);
  std::string appended = "xx";
  wire::AppendDescriptor(r, &appended);
  EXPECT_EQ(appended, "xx" + wire::EncodeDescriptor(r));
}

// Atoms made in bulk share blocks: each keeps its own bytes (and the NUL after them)
// whichever of them, their copies and the arena itself go first, across the sizes that
// live inline, in a shared block, and in a block of their own, and across block ends;
// in blocks of one size and in blocks that grow (past the first two of 64 KiB and 1 MiB).
TEST(Descriptor, ArenaAtomsKeepTheirBytesWhicheverGoesFirst) {
  const size_t sizes[] = {0, 5, 31, 32, 33, 200, 8192, 8193, 20000};
  for (size_t largest : {size_t(0), size_t(16) << 20}) {
    SCOPED_TRACE(largest);
    std::vector<Descriptor> made, copies;
    std::vector<std::string> want;
    {
      Descriptor::Arena arena(largest);
      for (int round = 0; round < 300; ++round) {
        for (size_t n : sizes) {
          want.push_back(Bytes(n, char('A' + round % 20)));
          made.push_back(arena.Atom(FourCCOf("abcd"), want.back().data(), n));
        }
      }
      // Some go while the arena still fills its block, some are copied before it ends.
      for (size_t i = 0; i < made.size(); i += 3) made[i] = Descriptor();
      for (size_t i = 1; i < made.size(); i += 3) copies.push_back(made[i]);
    }
    for (size_t i = 1; i < made.size(); i += 3) made[i] = Descriptor();
    size_t c = 0;
    for (size_t i = 0; i < made.size(); ++i) {
      const Descriptor& d = i % 3 == 1 ? copies[c++] : made[i];
      if (i % 3 == 0) continue;
      ASSERT_EQ(d.data(), want[i]) << "atom " << i;
      EXPECT_EQ(d.data().c_str()[want[i].size()], '\0');
      EXPECT_EQ(d.type(), FourCCOf("abcd"));
    }
  }
}

// Slices hold the bytes of their part of the source whatever holds the source's data
// (inside the descriptor, its own block, a string or a text it took over, an arena block),
// outlive the source and each other, and copy, compare and encode as the same bytes
// made afresh would.
TEST(Descriptor, SlicesOutliveTheirSourceAndReadAsCopies) {
  const std::string long_bytes = Bytes(20000, 'a');
  Descriptor::Arena arena;
  std::u16string text(6000, u'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(0x41 + i % 700);
  std::vector<Descriptor> sources = {
      Descriptor::Atom(FourCCOf("abcd"), Bytes(20, 'q')),
      Descriptor::AtomFrom(FourCCOf("abcd"), std::string_view(long_bytes).substr(0, 3000)),
      Descriptor::Atom(FourCCOf("abcd"), long_bytes),
      Descriptor::TextOwning(text),
      arena.Atom(FourCCOf("abcd"), long_bytes.data(), 5000),
  };
  for (size_t s = 0; s < sources.size(); ++s) {
    SCOPED_TRACE("source " + std::to_string(s));
    Descriptor source = sources[s];
    sources[s] = Descriptor();
    const std::string want = source.data();
    std::vector<std::pair<Descriptor, std::string>> slices;
    for (size_t at : {size_t(0), size_t(1), size_t(7)}) {
      for (size_t n : {size_t(0), size_t(5), size_t(31), size_t(32), size_t(33), size_t(1000)}) {
        if (at + n > want.size()) continue;
        slices.emplace_back(source.Slice(at, n), want.substr(at, n));
      }
    }
    Descriptor of_slice = slices.back().first.Slice(2, slices.back().second.size() - 2);
    const std::string of_slice_want = slices.back().second.substr(2);
    source = Descriptor();
    for (auto& [slice, bytes] : slices) {
      ASSERT_EQ(slice.data(), bytes);
      EXPECT_EQ(slice.type(), s == 3 ? code::kUtxt : FourCCOf("abcd"));
      Descriptor copy = slice;
      EXPECT_EQ(copy, Descriptor::AtomFrom(slice.type(), bytes));
      EXPECT_EQ(wire::EncodeDescriptor(copy), wire::EncodeDescriptor(Descriptor::AtomFrom(slice.type(), bytes)));
    }
    slices.clear();
    EXPECT_EQ(of_slice.data(), of_slice_want);
  }
}

TEST(FrameReader, LargeFramesAloneOrAmongOthersComeOutWhole) {
  auto frame = [](const std::string& payload) {
    uint32_t n = uint32_t(payload.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + payload;
  };
  const std::string big = Bytes(3u << 20, 'b'), small = "small";
  wire::FrameReader r;
  std::string got;
  // Alone in the buffer, fed in two parts; then the reader goes on as before.
  std::string f = frame(big);
  r.Feed(f.data(), 1000);
  EXPECT_EQ(r.Next(&got), 0);
  r.Feed(f.data() + 1000, f.size() - 1000);
  ASSERT_EQ(r.Next(&got), 1);
  EXPECT_EQ(got, big);
  EXPECT_EQ(r.buffered(), 0u);
  f = frame(small) + frame(big) + frame(small);
  r.Feed(f.data(), f.size());
  for (const std::string* want : {&small, &big, &small}) {
    ASSERT_EQ(r.Next(&got), 1);
    EXPECT_EQ(got, *want);
  }
  EXPECT_EQ(r.Next(&got), 0);
  // Fed as a socket gives it, a piece at a time, each frame taken as soon as it is whole
  // (the large one's room is taken while it comes, after a small one was taken).
  f = frame(small) + frame(big) + frame(small) + frame(big);
  std::vector<std::string> frames;
  for (size_t at = 0; at < f.size(); at += 65536) {
    r.Feed(f.data() + at, std::min<size_t>(65536, f.size() - at));
    while (r.Next(&got) == 1) frames.push_back(got);
  }
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], small);
  EXPECT_TRUE(frames[1] == big);
  EXPECT_EQ(frames[2], small);
  EXPECT_TRUE(frames[3] == big);
  EXPECT_EQ(r.buffered(), 0u);
  // A frame large enough for its room to be taken on several threads before it fills,
  // of bytes that differ from place to place, behind a small one.
  std::string large(12u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 131 + i / 4093);
  f = frame(small) + frame(large);
  frames.clear();
  for (size_t at = 0; at < f.size(); at += 65536) {
    r.Feed(f.data() + at, std::min<size_t>(65536, f.size() - at));
    while (r.Next(&got) == 1) frames.push_back(got);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], small);
  EXPECT_TRUE(frames[1] == large);
}

}  // namespace
}  // namespace tovrin
