/*
 * Packs values into descriptors and unpacks them again, checking which type code each kind of
 * value gets and what is changed or dropped on the way. Numbers are chosen by width as well as by
 * size, and records are split into keyword entries and a flat list of user fields. Several cases
 * lose something by design, such as a URL that is not a file or a label without a value, and the
 * tests fix exactly what remains. The text conversions used for string data are checked at the
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// For the wider integer kinds the upper bound is exclusive and the lower one inclusive: 2147483646
// stays a long and 2147483647 becomes a real, while -2147483648 is still a long. The plain width
// keeps 2147483647 as a long. Signed 8-bit integers pack as booleans, so 3 becomes true.
TEST(Pack, NumbersByKindAndWidth) {
  struct Case {
    const char* name;
    Value v;
    FourCC type;
    double value;
  } cases[] = {
      {"narrow max stays long", Value::Int(2147483647), code::kLong, 2147483647},
      {"wide max becomes real", Value::Int(2147483647, IntWidth::kSigned64), code::kDoub, 2147483647},
      {"wide just below", Value::Int(2147483646, IntWidth::kSigned64), code::kLong, 2147483646},
      {"wide min stays long", Value::Int(-2147483648LL, IntWidth::kSigned64), code::kLong, -2147483648.0},
      {"wide below min is real", Value::Int(-2147483649LL, IntWidth::kSigned64), code::kDoub, -2147483649.0},
      {"unsigned32 below bound", Value::Int(5, IntWidth::kUnsigned32), code::kLong, 5},
      {"unsigned32 at bound", Value::Int(2147483647, IntWidth::kUnsigned32), code::kDoub, 2147483647},
      {"unsigned64 huge", Value::Int(int64_t(0xFFFFFFFFFFFFFFFFull), IntWidth::kUnsigned64), code::kDoub,
       18446744073709551615.0},
      {"real", Value::Real(1.5), code::kDoub, 1.5},
      {"int8 positive is true", Value::Int(3, IntWidth::kSigned8), code::kTrue, 0},
      {"int8 zero is false", Value::Int(0, IntWidth::kSigned8), code::kFals, 0},
      {"boolean", Value::Boolean(true), code::kTrue, 0},
  };
  for (const auto& c : cases) {
    auto d = MakeDescriptor(c.v);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->type(), c.type) << c.name;
    if (c.type == code::kLong) EXPECT_EQ(*d->ScalarAs<int32_t>(), int32_t(c.value)) << c.name;
    if (c.type == code::kDoub) EXPECT_EQ(*d->ScalarAs<double>(), c.value) << c.name;
    // A boolean's value is its type code alone, so there must be no data bytes.
    if (c.type == code::kTrue || c.type == code::kFals) EXPECT_TRUE(d->data().empty()) << c.name;
  }
}

TEST(Pack, RecordsSplitKeywordsAndUserFields) {
  Record r;
  // Four units between the guillemets make a keyword, which becomes an entry of its own; other
  // labels go to the user field list.
  r.Set(RecordKey(u"«dnam»"), Value::TextUtf8("disk"));
  r.Set(RecordKey(u"label"), Value::Int(1));
  r.Set(RecordKey(u"«abc»"), Value::Int(2));     // five units: a user field
  r.Set(RecordKey(u"«abcde»"), Value::Int(3));   // seven units: a user field
  r.Set(RecordKey(u"web"), Value::File("http://example.invalid/"));  // non-file URL: dropped
  Descriptor d = MakeDescriptorForDictionary(r);
  ASSERT_TRUE(d.Find(FourCCOf("dnam")));
  const Descriptor* usrf = d.Find(code::kUsrf);
  ASSERT_TRUE(usrf);
  // User fields lie flat as label, value, label, value, so label, «abc» and «abcde» make six
  // items.
  ASSERT_EQ(usrf->count(), 6u);  // three label/value pairs; the URL entry is gone
  auto back = Unpack(d);
  ASSERT_TRUE(back && back->is_record());
  // One keyword and three user fields come back; the dropped URL leaves no empty entry behind.
  EXPECT_EQ(back->record().size(), 4u);
  EXPECT_TRUE(back->record().Find(RecordKey(u"«dnam»")));
  EXPECT_TRUE(back->record().Find(RecordKey(u"label")));
  EXPECT_TRUE(back->record().Find(RecordKey(u"«abc»")));
}

TEST(Pack, ListsKeepNullItemsAndReplaceUnknownKinds) {
  List l{Value::File("http://example.invalid/"), Value::TextUtf8("x")};
  Descriptor d = MakeDescriptorForArray(l);
  ASSERT_EQ(d.count(), 2u);
  // In a list the same URL turns into a null item instead of disappearing, so the positions of
  // later items stay as they were.
  EXPECT_EQ(d.item(0).type(), code::kNull);
  EXPECT_EQ(Unpack(Descriptor::List())->list().size(), 0u);
}

TEST(Pack, PclsKeyCoercesTheRecordToItsClass) {
  Record r;
  // The key is built from a property descriptor here and not from text, and must still be
  // recognised as the class key. Its value then becomes the type of the packed record, in place of
  // the generic record type.
  r.Set(RecordKey::FromDescriptor(Descriptor::TypeCode(code::kProp, code::kPcls)),
        Value::Pass(Descriptor::TypeCode(code::kType, FourCCOf("cobj"))));
  r.Set(RecordKey(u"«pnam»"), Value::TextUtf8("n"));
  Descriptor d = MakeDescriptorForDictionary(r);
  EXPECT_EQ(d.type(), FourCCOf("cobj"));
  EXPECT_TRUE(d.Find(FourCCOf("pnam")));
}

TEST(Unpack, ScalarTable) {
  struct Case {
    const char* name;
    Descriptor d;
    Value expected;
  } cases[] = {
      {"bool byte 2", Descriptor::Scalar<uint8_t>(code::kBool, 2), Value::Boolean(true)},
      {"bool byte 0", Descriptor::Scalar<uint8_t>(code::kBool, 0), Value::Boolean(false)},
      {"shor", Descriptor::Scalar<int16_t>(code::kShor, -5), Value::Int(-5)},
      {"ushr", Descriptor::Scalar<uint16_t>(code::kUshr, 65535), Value::Int(65535)},
      {"magn is wide", Descriptor::Scalar<uint32_t>(code::kMagn, 4000000000u),
       Value::Int(4000000000LL, IntWidth::kUnsigned32)},
      {"comp", Descriptor::Scalar<int64_t>(code::kComp, -7), Value::Int(-7, IntWidth::kSigned64)},
      {"sing widened", Descriptor::Scalar<float>(code::kSing, 0.5f), Value::Real(0.5)},
      {"ldbl as double", Descriptor::Scalar<long double>(code::kLdbl, 2.25L), Value::Real(2.25)},
      {"type TEXT is missing", Descriptor::TypeCode(code::kType, code::kTEXT), Value::MissingValue()},
      {"msng", Descriptor::MissingValue(), Value::MissingValue()},
      {"null", Descriptor(), Value::MissingValue()},
      {"TEXT is Mac Roman", Descriptor::Atom(code::kTEXT, "caf\x8e"), Value::TextUtf8("café")},
      {"utf8", Descriptor::Atom(code::kUtf8, "\xc3\xa9"), Value::TextUtf8("é")},
      {"ldt", Descriptor::Scalar<int64_t>(code::kLdt, kLongDateTimeOffset + 60), Value::DateAt(60)},
      {"rdat", Descriptor::Atom(code::kRdat, std::string("\0\1", 2)), Value::Bytes(std::string("\0\1", 2))},
  };
  for (const auto& c : cases) {
    auto v = Unpack(c.d);
    ASSERT_TRUE(v) << c.name;
    EXPECT_TRUE(*v == c.expected) << c.name;
    // The width is checked separately because it decides how the number packs again: 2147483647 is
    // a long in the plain width and a real as a 64-bit integer.
    if (c.expected.is_integer()) EXPECT_EQ(v->integer().width, c.expected.integer().width) << c.name;
  }
}

TEST(Unpack, ClassRecordGetsMissingPcls) {
  Descriptor d = Descriptor::Record(FourCCOf("cobj"));
  d.Set(FourCCOf("pnam"), Descriptor::Text(u"x"));
  auto v = Unpack(d);
  ASSERT_TRUE(v && v->is_record());
  // A record with a class of its own but no class entry gets one on unpacking, with a missing
  // value; the class code itself is not copied into it.
  const Value* pcls = v->record().Find(RecordKey(u"«pcls»"));
  ASSERT_TRUE(pcls);
  EXPECT_TRUE(pcls->is_missing());
}

TEST(Unpack, OddUserFieldListLosesItsLastItem) {
  Descriptor u = Descriptor::List();
  u.Append(Descriptor::Text(u"a"));
  u.Append(Descriptor::Long(1));
  // With three items only "a" and 1 form a pair. The last label has no value, so it is dropped
  // without failing the whole record.
  u.Append(Descriptor::Text(u"orphan"));
  Descriptor r = Descriptor::Record();
  r.Set(code::kUsrf, u);
  auto v = Unpack(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->record().size(), 1u);
}

TEST(Unpack, DatesRoundTripExactly) {
  // The second value is negative, 97 years of 365 days before the reference date. These are whole
  // seconds that a double holds exactly, so the comparison can be exact.
  for (double s : {0.0, -86400.0 * 365 * 97, 1e9, 7.0}) {
    auto d = MakeDescriptor(Value::DateAt(s));
    auto back = Unpack(*d);
    ASSERT_TRUE(back && back->is_date());
    EXPECT_EQ(back->date().seconds, s);
  }
}

TEST(Unpack, TextNumberDateClasses) {
  int k = 0;
  UnpackTextNumberDate(Descriptor::Text(u"a"), &k);
  EXPECT_EQ(k, kClassText);
  UnpackTextNumberDate(Descriptor::Long(1), &k);
  EXPECT_EQ(k, kClassNumber);
  UnpackTextNumberDate(Descriptor::Scalar<int64_t>(code::kLdt, 0), &k);
  EXPECT_EQ(k, kClassDate);
  // A list is none of the three classes, so it comes back as the untouched descriptor, with the
  // class set to other and no error.
  auto v = UnpackTextNumberDate(Descriptor::List(), &k);
  EXPECT_EQ(k, kClassOther);
  EXPECT_TRUE(v->is_descriptor());
}

TEST(Text, Utf8StrictAndMacRomanFallback) {
  std::u16string out;
  EXPECT_TRUE(Utf8ToUtf16("\xf0\x9f\x98\x80", &out));  // one astral character: two units
  EXPECT_EQ(out.size(), 2u);
  // In order: an overlong form of zero, an encoded surrogate, a code point above U+10FFFF, a
  // three-byte sequence cut short and a lone continuation byte.
  for (const char* bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"})
    EXPECT_FALSE(Utf8ToUtf16(bad, &out)) << bad;
  // Byte db must give the euro sign and not the older currency sign.
  EXPECT_EQ(ToUtf8(MacRomanToUtf16("\xa5\xdb")), "•€");
}

}  // namespace
}  // namespace tovrin
