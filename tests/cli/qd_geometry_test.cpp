// Rectangles and points: the QuickDraw byte layout in the descriptor, the list form in
// the value syntax and JSON, the wire, and conversion of a declared rectangle or point.
#include "scripting/qd_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "formats/json/json_codec.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/value_syntax.h"
#include "scripting/wire.h"

namespace tovrin {
namespace {

// Two lower-case digits for each byte. The loop variable is unsigned so that bytes from 0x80 up
// give an index from 0 to 15: 0xA0 becomes a0.
std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

TEST(QdGeometry, DescriptorsKeepTheQuickDrawFieldOrder) {
  // top 22, left -1440, bottom 900, right 0: four little-endian 16-bit values.
  Descriptor r = RectangleDescriptor(QdRect{.top = 22, .left = -1440, .bottom = 900, .right = 0});
  EXPECT_EQ(r.type(), code::kQdrt);
  // Low byte first: -1440 is 0xFA60 in 16 bits and appears as 60fa, and 900 is 0x0384 and appears
  // as 8403.
  EXPECT_EQ(Hex(r.data()), "160060fa84030000");
  // vertical 828, horizontal 1440 (dimensions: height then width).
  Descriptor p = PointDescriptor(QdPoint{.v = 828, .h = 1440});
  EXPECT_EQ(p.type(), code::kQDpt);
  // The vertical value comes first: 828 is 0x033C, giving 3c03, then 1440 is 0x05A0, giving a005.
  EXPECT_EQ(Hex(p.data()), "3c03a005");
  EXPECT_EQ(RectangleOf(r), (QdRect{22, -1440, 900, 0}));
  EXPECT_EQ(PointOf(p), (QdPoint{828, 1440}));
  // A wrong size is no rectangle: it stays an opaque descriptor.
  EXPECT_FALSE(RectangleOf(Descriptor::Atom(code::kQdrt, "1234")));
  EXPECT_FALSE(PointOf(Descriptor::Atom(code::kQDpt, "123456")));
  // A descriptor of another type has no list form.
  EXPECT_FALSE(GeometryAsList(Descriptor::Long(4)));
}

// Out-of-range values stop at the nearest limit instead of wrapping, and NaN becomes 0.
TEST(QdGeometry, CoordinatesTruncateTowardZeroAndClampTo16Bits) {
  struct Case { double in; int16_t out; } cases[] = {
      {1439.9, 1439}, {-0.7, 0}, {-22.5, -22}, {40000, 32767}, {-40000, -32768}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(QdCoordinate(c.in), c.out) << c.in;
}

// The list order puts horizontal before vertical, unlike the stored bytes: a top of 22 and a left
// of 1440 print as 1440, 22.
TEST(QdGeometry, ShownAsListsLeftTopRightBottomAndHorizontalVertical) {
  Value rect = Value::Pass(RectangleDescriptor(QdRect{.top = 22, .left = 1440, .bottom = 850, .right = 2880}));
  Value point = Value::Pass(PointDescriptor(QdPoint{.v = 828, .h = 1440}));
  EXPECT_EQ(FormatValue(rect), "{1440, 22, 2880, 850}");
  EXPECT_EQ(FormatValue(point), "{1440, 828}");
  EXPECT_EQ(json::Format(rect), "[1440,22,2880,850]");
  EXPECT_EQ(json::Format(point), "[1440,828]");
  // Inside records and lists, and through the packed path of JSON output.
  Record r;
  r.Set(RecordKey(u"tovrinBounds"), rect);
  EXPECT_EQ(FormatValue(Value::RecordOf(r)), "{tovrinBounds:{1440, 22, 2880, 850}}");
  std::string out;
  // This output is made from the packed descriptor, so it must recognise the geometry types
  // without Values.
  ASSERT_TRUE(json::AppendUnpacked(*MakeDescriptor(Value::ListOf({rect, point})), &out));
  EXPECT_EQ(out, "[[1440,22,2880,850],[1440,828]]");
}

// The hex digits may be upper or lower case, as the two literals show, and the stored bytes are
// the same.
TEST(QdGeometry, WrittenAsDataTheyStayDescriptorsAndCrossTheWire) {
  std::string err;
  std::optional<Value> v = ParseValue("«data qdrt160060FA84030000»", "/", &err);
  ASSERT_TRUE(v) << err;
  ASSERT_TRUE(v->is_descriptor());
  EXPECT_EQ(RectangleOf(v->descriptor()), (QdRect{22, -1440, 900, 0}));
  std::optional<Value> j = json::Parse(R"({"$desc": {"type": "QDpt", "data": "3c03a005"}})", "/", &err);
  ASSERT_TRUE(j) << err;
  EXPECT_EQ(PointOf(j->descriptor()), (QdPoint{828, 1440}));

  Descriptor list = Descriptor::List();
  list.Append(RectangleDescriptor(QdRect{1, 2, 3, 4}));
  list.Append(PointDescriptor(QdPoint{-5, 6}));
  std::optional<Descriptor> back = wire::DecodeDescriptor(wire::EncodeDescriptor(list), &err);
  ASSERT_TRUE(back) << err;
  // Compares the whole list, so types, bytes and order must all survive encoding.
  EXPECT_EQ(*back, list);
}

TEST(QdGeometry, DeclaredRectangleAndPointArgumentsTakeDescriptorsOrLists) {
  ArgSpec rect{.key = "r", .type = ArgType::kRectangle};
  ArgSpec point{.key = "p", .type = ArgType::kPoint};
  Status err;
  auto list = [](std::initializer_list<double> xs) {
    List l;
    // Whole numbers are passed as integers and the rest as reals, so 2.5 reaches the conversion as
    // a fraction.
    for (double x : xs) l.push_back(x == int(x) ? Value::Int(int64_t(x)) : Value::Real(x));
    return *MakeDescriptor(Value::ListOf(l));
  };
  std::optional<Value> r = ConvertArgument(list({10, 20, 30, 40}), rect, &err);
  ASSERT_TRUE(r);
  // The list 10, 20, 30, 40 is read as left, top, right, bottom, so 20 ends up in the top field.
  EXPECT_EQ(RectangleOf(r->descriptor()), (QdRect{.top = 20, .left = 10, .bottom = 40, .right = 30}));
  std::optional<Value> p = ConvertArgument(list({7, 8}), point, &err);
  ASSERT_TRUE(p);
  EXPECT_EQ(PointOf(p->descriptor()), (QdPoint{.v = 8, .h = 7}));
  Descriptor kept = RectangleDescriptor(QdRect{1, 2, 3, 4});
  // A descriptor that already has the declared type passes through unchanged.
  EXPECT_EQ(ConvertArgument(kept, rect, &err)->descriptor(), kept);

  // Arguments are held to stricter rules than QdCoordinate: 2.5 and 40000 are refused here, not
  // truncated or clamped. The type has to match as well, so a point does not serve as a rectangle.
  struct Bad { const char* name; Descriptor d; const ArgSpec* spec; } bad[] = {
      {"three numbers", list({1, 2, 3}), &rect},
      {"a fraction", list({1, 2.5}), &point},
      {"beyond 16 bits", list({1, 40000}), &point},
      {"a text", Descriptor::Text(u"1, 2"), &point},
      {"a point for a rectangle", PointDescriptor(QdPoint{1, 2}), &rect},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ConvertArgument(b.d, *b.spec, &err)) << b.name;
    EXPECT_EQ(err.number, -1700) << b.name;
  }
}

}  // namespace
}  // namespace tovrin
