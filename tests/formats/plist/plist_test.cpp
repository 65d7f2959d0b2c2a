/*
 * Checks a property-list codec from three sides: values it wrote itself, inputs put together by
 * hand, and files exchanged with Python's plistlib. Values mostly go through Bytes to be
 * serialized and through Parse to come back, and are then compared with the original or with a
 * literal that V turns into a value. The tables of bad input look for a piece of the error text,
 * so a rewording in the codec shows up here. Awkward and the Python fixture hold the same record
 * in two languages and have to be changed together.
 */
#include "formats/plist/plist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "commands/records/record_test_support.h"
#include "scripting/text.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

using plist::Format;

// A failed Serialize is recorded as a test failure but does not stop the caller, which goes on
// with whatever out holds. Callers therefore assert on the result of parsing those bytes before
// they look into it.
std::string Bytes(const Value& v, Format f) {
  std::string out;
  std::u16string err;
  EXPECT_TRUE(plist::Serialize(v, f, &out, &err)) << ToUtf8(err);
  return out;
}

// Takes no format: XML, binary and the old text format go through this same call, so the codec has
// to tell them apart by their bytes alone.
std::optional<Value> Parse(std::string_view bytes, std::u16string* err) {
  return plist::Parse(bytes, err);
}

// The values libraries get wrong most often, in one record.
Value Awkward() {
  // The keys and values here are repeated in kPythonFixture, and the plistlib tests compare the
  // two, so a key added on one side only makes them fail.
  Record r;
  r.Set(u"neg", Value::Int(-5));
  // Both ends of the signed range: the magnitude of the minimum, 2^63, does not fit a signed
  // 64-bit integer, so code that negates before printing or after reading would go wrong here.
  r.Set(u"min64", Value::Int(std::numeric_limits<int64_t>::min(), IntWidth::kSigned64));
  r.Set(u"max64", Value::Int(std::numeric_limits<int64_t>::max(), IntWidth::kSigned64));
  // The bits are the same 64 ones as for a signed -1; only the width tells the two apart, so a
  // codec that drops the width changes the number.
  r.Set(u"umax", Value::Int(-1, IntWidth::kUnsigned64));  // 2^64 - 1
  r.Set(u"small", Value::Int(200));
  // This is 2^32, whose lower 32 bits are all zero: cut to 32 bits it would come back as 0.
  r.Set(u"big32", Value::Int(4294967296LL, IntWidth::kSigned64));
  r.Set(u"pi", Value::Real(3.25));
  // 0.1 has no exact binary form, so the XML writer must print enough digits for the reader to
  // arrive at the same double.
  r.Set(u"tenth", Value::Real(0.1));
  r.Set(u"inf", Value::Real(HUGE_VAL));
  r.Set(u"ok", Value::Boolean(true));
  r.Set(u"no", Value::Boolean(false));
  // Dates count seconds from 2001-01-01 UTC, which is 978307200 in Unix time: 731340429 +
  // 978307200 = 1709647629. A whole second is used because XML drops fractions and the round trip
  // would then differ.
  r.Set(u"date", Value::DateAt(731340429.0));  // 2024-03-05 14:07:09 UTC
  std::string all;
  // Includes zero bytes and bytes that are not valid UTF-8, so data handled as a C string or as
  // text would be cut or altered.
  for (int i = 0; i < 256; ++i) all += char(i);
  r.Set(u"data", Value::Bytes(all));
  r.Set(u"empty_data", Value::Bytes(""));
  r.Set(u"é😀 key", Value::Text(u"naïve 日本 😀"));
  // Besides & and <, this holds ]]>, which XML does not allow as plain text and which would end a
  // CDATA section, and a tab and a line feed that must not be trimmed or folded.
  r.Set(u"markup", Value::Text(u"a & b < c > d ]]> e\tf\ng"));
  r.Set(u"nested", V("{{{{deep:true}}}}"));
  r.Set(u"empty_list", Value::ListOf({}));
  r.Set(u"empty_dict", Value::RecordOf({}));
  // The guillemets are part of the key and must come back as ordinary characters.
  r.Set(u"«pnam»", Value::Text(u"keyword"));
  return Value::RecordOf(std::move(r));
}

TEST(PlistCodec, RoundTripsInBothFormats) {
  for (Format f : {Format::kXml, Format::kBinary}) {
    const char* name = f == Format::kXml ? "xml" : "binary";
    Value v = Awkward();
    std::u16string err;
    auto back = Parse(Bytes(v, f), &err);
    ASSERT_TRUE(back) << name << ": " << ToUtf8(err);
    // Compares the whole record at once, so a lost, extra or changed entry in either format is
    // caught here, and the failure prints what was read.
    EXPECT_TRUE(SameValue(*back, v)) << name << ": " << FormatValue(*back);
    // Widths survive: 2^64 - 1 is not -1.
    const Value* umax = back->record().Find(u"umax");
    // Asserts before the pointer is used: a missing key gives null, and the checks below would
    // otherwise dereference it.
    ASSERT_TRUE(umax && umax->is_integer()) << name;
    EXPECT_EQ(umax->integer().width, IntWidth::kUnsigned64) << name;
    EXPECT_EQ(umax->integer().unsigned_value(), ~0ull) << name;
  }
}

TEST(PlistCodec, DatesKeepFractionsInBinaryAndWholeSecondsInXml) {
  // The fractions .75 and .5 are exact in binary floating point, so the doubles can be compared
  // with plain equality below. The second date is 35430 days of 86400 seconds, plus half a second,
  // before 2001.
  Value d = Value::ListOf({Value::DateAt(731340429.75), Value::DateAt(-3061152000.5)});
  std::u16string err;
  auto bin = Parse(Bytes(d, Format::kBinary), &err);
  ASSERT_TRUE(bin) << ToUtf8(err);
  EXPECT_EQ(bin->list()[0].date().seconds, 731340429.75);
  EXPECT_EQ(bin->list()[1].date().seconds, -3061152000.5);
  std::string xml = Bytes(d, Format::kXml);
  // The .75 is dropped, not rounded up to 14:07:10.
  EXPECT_NE(xml.find("<date>2024-03-05T14:07:09Z</date>"), std::string::npos) << xml;
  // Rounded down, also before the epoch: 1904-01-01 00:00:00 less half a second.
  EXPECT_NE(xml.find("<date>1903-12-31T23:59:59Z</date>"), std::string::npos) << xml;
  // Fractions that another writer put in XML are read.
  auto frac = Parse(
      "<plist version=\"1.0\"><array><date>2024-03-05T14:07:09.25Z</date></array></plist>", &err);
  ASSERT_TRUE(frac) << ToUtf8(err);
  EXPECT_EQ(frac->list()[0].date().seconds, 731340429.25);

  // Beyond year 9999 XML has no way to write the date; binary has.
  Value far = Value::ListOf({Value::DateAt(253402300800.0 - 978307200.0)});
  // 253402300800 is the Unix time of 10000-01-01 00:00:00 UTC; less 978307200 it becomes
  // 252423993600 seconds from 2001, the first second that XML must refuse.
  std::string out;
  EXPECT_FALSE(plist::Serialize(far, Format::kXml, &out, &err));
  EXPECT_NE(ToUtf8(err).find("outside the years 1 to 9999"), std::string::npos) << ToUtf8(err);
  auto far_back = Parse(Bytes(far, Format::kBinary), &err);
  ASSERT_TRUE(far_back) << ToUtf8(err);
  EXPECT_TRUE(ValuesEqual(*far_back, far));
  // The last second of year 9999 is still written.
  std::string last = Bytes(Value::ListOf({Value::DateAt(253402300799.0 - 978307200.0)}), Format::kXml);
  // One second less than the refused date, so the two checks together pin the limit exactly.
  EXPECT_NE(last.find("<date>9999-12-31T23:59:59Z</date>"), std::string::npos) << last;
}

TEST(PlistCodec, XmlKeepsCarriageReturnsAndRefusesWhatXmlCannotHold) {
  std::u16string err;
  // XML parsers turn a literal carriage return, alone or before a line feed, into one line feed.
  // Written raw, this text would come back as a, b and c with single line feeds between them, so
  // the writer has to escape the carriage returns.
  auto back = Parse(Bytes(V("{\"a\r\nb\rc\"}"), Format::kXml), &err);
  ASSERT_TRUE(back) << ToUtf8(err);
  EXPECT_EQ(back->list()[0].text(), u"a\r\nb\rc");

  struct Case {
    const char* name;
    std::u16string text;
    const char* code;
  } cases[] = {
      {"control character", u"bell\u0007", "U+0007"},
      {"unpaired high surrogate", std::u16string(u"x") + char16_t(0xD83D), "U+D83D"},
      {"unpaired low surrogate", std::u16string(1, char16_t(0xDE00)), "U+DE00"},
      {"noncharacter", u"\uFFFE", "U+FFFE"},
  };
  for (const auto& tc : cases) {
    Value v = Value::ListOf({Value::Text(tc.text)});
    std::string out;
    EXPECT_FALSE(plist::Serialize(v, Format::kXml, &out, &err)) << tc.name;
    EXPECT_NE(ToUtf8(err).find(tc.code), std::string::npos) << tc.name << ": " << ToUtf8(err);
    // The text sits inside a list, so the fault is met after the start of the document; a failed
    // Serialize must still leave no partial output.
    EXPECT_TRUE(out.empty()) << tc.name;
    // The binary format holds the same text exactly.
    auto bin = Parse(Bytes(v, Format::kBinary), &err);
    ASSERT_TRUE(bin) << tc.name;
    EXPECT_EQ(bin->list()[0].text(), tc.text) << tc.name;
  }
}

TEST(PlistCodec, RefusesValuesAPropertyListCannotHoldAndSaysWhere) {
  // The message is compared in full, so its wording and the position are both pinned. Positions
  // count from 1 and name the enclosing key: in {a:{1, file ...}} the file is item 2 of “a”.
  struct Case {
    const char* name;
    Value value;
    const char* message;
  } cases[] = {
      {"missing value", V("{missing value}"),
       "Property list invalid for format: property lists cannot contain missing value (at item "
       "1)."},
      {"nested file", V("{a:{1, file \"/tmp/x\"}}"),
       "Property list invalid for format: property lists cannot contain file \"/tmp/x\" "
       "(at item 2 of “a”)."},
  };
  // Both formats must refuse in the same words. Binary does have a null object, and the reader
  // accepts it as missing value, but the writer may not produce it.
  for (const auto& tc : cases)
    for (Format f : {Format::kXml, Format::kBinary}) {
      std::string out;
      std::u16string err;
      EXPECT_FALSE(plist::Serialize(tc.value, f, &out, &err)) << tc.name;
      EXPECT_EQ(ToUtf8(err), tc.message) << tc.name;
    }
}

TEST(PlistCodec, LargeDictsAndDuplicateKeys) {
  Record big;
  // The dict, its 1000 keys and 1000 values make more than 256 objects, so references in the
  // binary form no longer fit one byte, and the entry count no longer fits in the dict's marker.
  for (int i = 0; i < 1000; ++i) big.Set(FromUtf8("key" + std::to_string(i)), Value::Int(i));
  for (Format f : {Format::kXml, Format::kBinary}) {
    std::u16string err;
    auto back = Parse(Bytes(Value::RecordOf(big), f), &err);
    ASSERT_TRUE(back) << ToUtf8(err);
    EXPECT_EQ(back->record().size(), 1000u);
    EXPECT_TRUE(ValuesEqual(*back->record().Find(u"key999"), Value::Int(999)));
  }
  // A key given twice keeps the later value, in a small dict and past the index threshold.
  std::string xml = "<plist><dict>";
  // Gives k0 to k39 the value 1; the next line repeats k3 with 2 and k30 with 3. Of 42 entries
  // read, 40 must remain, with the later values for those two keys.
  for (int i = 0; i < 40; ++i) xml += "<key>k" + std::to_string(i) + "</key><integer>1</integer>";
  xml += "<key>k3</key><integer>2</integer><key>k30</key><integer>3</integer></dict></plist>";
  std::u16string err;
  auto dup = Parse(xml, &err);
  ASSERT_TRUE(dup) << ToUtf8(err);
  EXPECT_EQ(dup->record().size(), 40u);
  EXPECT_TRUE(ValuesEqual(*dup->record().Find(u"k3"), Value::Int(2)));
  EXPECT_TRUE(ValuesEqual(*dup->record().Find(u"k30"), Value::Int(3)));
}

TEST(PlistCodec, ReadsXmlVariants) {
  // The expected column is script source that V evaluates, so the input is checked as a value and
  // not as text.
  struct Case {
    const char* name;
    const char* xml;
    const char* expected;
  } cases[] = {
      {"bare root without <plist>", "<array><integer>1</integer></array>", "{1}"},
      {"hex integer and white space", "<array><integer> 0x1F </integer></array>", "{31}"},
      {"reals", "<array><real>-1.5e3</real><real>+2</real><real>.5</real></array>",
       "{-1500.0, 2.0, 0.5}"},
      {"entities and character references",
       "<array><string>&lt;&amp;&gt;&#233;&#x1F600;&quot;&apos;</string></array>",
       "{\"<&>é😀\\\"'\"}"},
      {"CDATA", "<array><string><![CDATA[<b>]]></string></array>", "{\"<b>\"}"},
      {"comments and processing instructions", "<?xml version=\"1.0\"?><!-- c --><plist><array>"
                                               "<!-- c --><true/></array></plist>",
       "{true}"},
      {"empty string", "<array><string/><string></string></array>", "{\"\", \"\"}"},
      {"base64 across lines", "<array><data>\n  AAEC\n  Aw==\n</data></array>",
       "{«data rdat00010203»}"},
      {"partial dates", "<array><date>2024-03-05</date></array>", "{date \"2024-03-05 00:00:00\"}"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF<array><string>é</string></array>", "{\"é\"}"},
  };
  // XML dates are in UTC, while the expected date literal names no zone. Fixing the zone makes
  // both mean the same moment on any machine. The setting stays in force for later tests in the
  // same process.
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the changed TZ at once.
  tzset();
  for (const auto& tc : cases) {
    std::u16string err;
    auto v = Parse(tc.xml, &err);
    ASSERT_TRUE(v) << tc.name << ": " << ToUtf8(err);
    EXPECT_TRUE(SameValue(*v, V(tc.expected))) << tc.name << ": " << FormatValue(*v);
  }
  // UTF-16 with a byte order mark, as some editors save it.
  std::string utf16 = "\xFF\xFE";
  // Follows each character with a zero byte, which is its little-endian UTF-16 form as long as the
  // text stays ASCII: '7' becomes 37 00, in line with the FF FE mark in front.
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><array><integer>7</integer></array>")) {
    utf16 += c;
    utf16 += '\0';
  }
  std::u16string err;
  auto v = Parse(utf16, &err);
  ASSERT_TRUE(v) << ToUtf8(err);
  EXPECT_TRUE(SameValue(*v, V("{7}")));
}

TEST(PlistCodec, RejectsMalformedXmlWithADescription) {
  std::string deep;
  // One array more than the reader takes; the 100-level twin below must parse, so the two fix the
  // limit from both sides.
  for (int i = 0; i < 101; ++i) deep += "<array>";
  for (int i = 0; i < 101; ++i) deep += "</array>";
  std::string ok_deep;
  for (int i = 0; i < 100; ++i) ok_deep += "<array>";
  for (int i = 0; i < 100; ++i) ok_deep += "</array>";
  std::u16string err;
  EXPECT_TRUE(Parse(ok_deep, &err)) << "100 levels are allowed: " << ToUtf8(err);

  // Entities that multiply: a is 10 characters, b is ten of a, c is eight of b, 800 in all. The
  // size is harmless; the point is that declaring entities is refused before they can be expanded.
  const char* laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<plist><string>&c;</string></plist>";
  // Several rows sit just past a limit: 18446744073709551616 is 2^64, one above the largest
  // unsigned value, and -9223372036854775809 is one below the smallest signed one. The
  // undefined-entity row carries an ordinary DOCTYPE, and its error must be about &nope; and not
  // about that declaration.
  struct Case {
    const char* name;
    std::string xml;
    const char* fragment;  // part of the description
  } cases[] = {
      {"plain text", "hello, world", "there is more after the top-level value (line 1)"},
      {"empty", "", "it holds no value"},
      {"unknown element", "<plist><foo/></plist>", "unknown element <foo>"},
      {"unclosed", "<plist><dict><key>a</key><string>x</string>", "(line 1)"},
      {"key without value", "<dict><key>a</key></dict>", "a key in a dict has no value"},
      {"two keys", "<dict><key>a</key><key>b</key></dict>", "two keys in a row"},
      {"value without key", "<dict><string>x</string></dict>", "has no key"},
      {"key in array", "<array><key>a</key></array>", "key stands inside an array"},
      {"text outside values", "<array>stray</array>", "text stands outside a value element"},
      {"element in a string", "<array><string><b/></string></array>", "inside <string>"},
      {"bad integer", "<array><integer>12a</integer></array>", "“12a” is not an integer"},
      {"integer beyond 64 bits", "<array><integer>18446744073709551616</integer></array>",
       "is not an integer of at most 64 bits"},
      {"negative beyond 64 bits", "<array><integer>-9223372036854775809</integer></array>",
       "is not an integer"},
      {"empty integer", "<array><integer/></array>", "is not an integer"},
      {"bad real", "<array><real>1.2.3</real></array>", "is not a real number"},
      {"bad date", "<array><date>2024-13-01T00:00:00Z</date></array>", "is not a date"},
      {"bad base64", "<array><data>AB$C</data></array>", "not valid base64"},
      {"two top-level values", "<plist><array/><array/></plist>", "more than one top-level value"},
      {"no value", "<plist></plist>", "holds no value"},
      {"too deep", deep, "nest deeper than 100 levels"},
      {"entity declarations", laughs, "declares entities"},
      {"undefined entity", "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
                           "<plist><string>&nope;</string></plist>",
       "&nope;"},
      {"not well formed", "<array><string>a</array>", "line 1"},
      {"invalid UTF-8", "<array><string>\xC3\x28</string></array>", "(line"},
  };
  for (const auto& tc : cases) {
    auto v = Parse(tc.xml, &err);
    EXPECT_FALSE(v) << tc.name << ": " << (v ? FormatValue(*v) : "");
    std::string e = ToUtf8(err);
    // Looks for a fragment only, leaving the rest of the sentence free to change.
    EXPECT_NE(e.find(tc.fragment), std::string::npos) << tc.name << ": " << e;
  }
}

TEST(PlistCodec, ReadsTheOldTextFormat) {
  // This format has no number type, so a bare 3 arrives as the text "3". In the escapes row \U00e9
  // is a UTF-16 unit in hexadecimal and \101 is octal, 65, the letter A. A strings file has no
  // outer braces and still gives a record.
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"dict, array, bare and quoted strings",
       "{ name = \"Ann Lee\"; tags = (a, \"b c\", 3); empty = (); nested = { x = y; }; }",
       "{name:\"Ann Lee\", tags:{\"a\", \"b c\", \"3\"}, empty:{}, nested:{x:\"y\"}}"},
      {"escapes", "(\"tab\\tnl\\n\\\"q\\\" \\U00e9 \\101\")", "{\"tab\\tnl\\n\\\"q\\\" é A\"}"},
      {"data", "(<0a0b 0C>)", "{«data rdat0A0B0C»}"},
      {"comments", "// top\n( /* one */ 1, 2, ) // trailing comma", "{\"1\", \"2\"}"},
      {"strings file", "\"greeting\" = \"hello\";\nfarewell = bye;", "{greeting:\"hello\", farewell:\"bye\"}"},
      {"last entry without semicolon", "{a = 1}", "{a:\"1\"}"},
      {"non-ASCII UTF-8", "(\"日本 😀\")", "{\"日本 😀\"}"},
  };
  for (const auto& tc : cases) {
    std::u16string err;
    auto v = Parse(tc.text, &err);
    ASSERT_TRUE(v) << tc.name << ": " << ToUtf8(err);
    EXPECT_TRUE(SameValue(*v, V(tc.expected))) << tc.name << ": " << FormatValue(*v);
  }
  // Parentheses open arrays here, so this is 101 nested arrays and must meet the same limit of 100
  // levels as XML.
  std::string deep(101, '(');
  deep += std::string(101, ')');
  struct Bad {
    const char* name;
    std::string text;
    const char* fragment;
  } bad[] = {
      {"unclosed dict", "{ a = 1;", "a dict is not closed"},
      {"missing =", "{ a 1; }", "not followed by “=”"},
      {"missing ;", "{ a = 1 b = 2; }", "not followed by “;”"},
      {"unclosed array", "(1, 2", "an array is not closed"},
      {"missing comma", "(1 2)", "not separated by “,”"},
      {"unclosed string", "(\"abc)", "quoted string is not closed"},
      {"unclosed comment", "( /* x", "comment is not closed"},
      {"odd data", "(<abc>)", "odd number of digits"},
      {"bad data", "(<zz>)", "other than hexadecimal"},
      {"stray character", "(1, ;)", "cannot start a value"},
      {"too deep", deep, "nest deeper than 100 levels"},
      {"not UTF-8", "(\xC3\x28)", "no text property list in UTF-8"},
      {"line numbers", "{\n a = 1;\n b 2;\n}", "(line 3)"},
  };
  for (const auto& tc : bad) {
    std::u16string err;
    auto v = Parse(tc.text, &err);
    EXPECT_FALSE(v) << tc.name;
    EXPECT_NE(ToUtf8(err).find(tc.fragment), std::string::npos) << tc.name << ": " << ToUtf8(err);
  }
}

// A binary property list put together object by object (1-byte offsets and references
// unless the sizes say otherwise), for inputs no writer makes.
std::string Bplist(const std::vector<std::string>& objects, uint64_t top = 0, int ref_size = 1,
                   uint64_t count_override = 0, uint64_t table_override = 0) {
  // The header is 8 bytes and offsets count from the start of the file, so object 0 is at offset
  // 8.
  std::string b = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(b.size());
    b += o;
  }
  uint64_t table = b.size();
  // Keeps only the low byte of an offset, so the objects must all start below 256. The deepest
  // input here has 101 two-byte arrays, which puts its last object at 8 + 202 = 210.
  for (uint64_t off : offsets) b += char(off);
  // Writes a number as 8 bytes, highest first, as the trailer needs it.
  auto be = [&](uint64_t v) {
    for (int i = 7; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
  };
  // The trailer is 32 bytes: 6 unused, the offset size, the reference size, then object count, top
  // object and table position at 8 bytes each. The reader finds it from the end of the file, so
  // nothing may follow it.
  b.append(6, '\0');
  b += char(1);
  // Changes only what the trailer claims; the references inside the objects stay as the caller
  // wrote them.
  b += char(ref_size);
  // An override of 0 means the true value, here and for the table position, so these parameters
  // cannot forge a zero.
  be(count_override ? count_override : objects.size());
  be(top);
  be(table_override ? table_override : table);
  return b;
}

TEST(PlistCodec, ReadsBinaryObjectsOtherWritersMake) {
  // The high half of a marker byte is the type and, for integers, the low half is the power of two
  // of the length: 0x10 has 2^0 = 1 byte and 0x14 below has 2^4 = 16.
  std::string s16 = "\x10\x05";                         // int 5 in one byte
  std::string i16 = std::string("\x14", 1) + std::string(8, '\xFF') + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 8);  // -2 in 16 bytes
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  // 3FC00000 is 1.5 in single precision.
  std::string f32 = std::string("\x22\x3F\xC0\x00\x00", 5);  // 1.5 as a float
  std::string uid = "\x80\x07";
  // The null object is a single zero byte; built from a plain literal the string would be empty.
  std::string null1 = std::string(1, '\0');
  std::string set = "\xC3\x01\x02\x03";  // a set of the objects 1, 2, 3
  // Object 0 is the top one and the bytes after its marker are object numbers: A3 01 02 03 is an
  // array of objects 1, 2 and 3. In the shared row the top array names object 1 three times, and
  // each mention must yield its own {5}.
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"one-byte integer, 16-byte negative, float", Bplist({"\xA3\x01\x02\x03", s16, i16, f32}),
       "{5, -2, 1.5}"},
      {"UID as CF$UID", Bplist({"\xA1\x01", uid}), "{{|CF$UID|:7}}"},
      {"null as missing value", Bplist({"\xA1\x01", null1}), "{missing value}"},
      {"set as list", Bplist({set, s16, "\x09", "\x51z"}), "{5, true, \"z\"}"},
      {"shared objects are copied", Bplist({"\xA3\x01\x01\x01", "\xA1\x02", s16}),
       "{{5}, {5}, {5}}"},
      {"Latin-1 in an ASCII string", Bplist({"\xA1\x01", "\x52\xE9t"}), "{\"ét\"}"},
  };
  for (const auto& tc : cases) {
    std::u16string err;
    auto v = Parse(tc.bytes, &err);
    ASSERT_TRUE(v) << tc.name << ": " << ToUtf8(err);
    EXPECT_TRUE(SameValue(*v, V(tc.expected))) << tc.name << ": " << FormatValue(*v);
  }
}

TEST(PlistCodec, RejectsDamagedBinaryWithADescription) {
  std::string s16 = "\x10\x05";
  // 2^24 levels of sharing: 24 arrays, each holding the next one twice.
  std::vector<std::string> doubling;
  // Array i names object i + 1 twice, and object 24 is the integer. The file has just 25 objects,
  // yet reading it out in full would give 2^24 = 16777216 integers, so the reader must limit the
  // expansion and not only the depth.
  for (int i = 0; i < 24; ++i) doubling.push_back(std::string("\xA2") + char(i + 1) + char(i + 1));
  doubling.push_back(s16);
  std::vector<std::string> deep;
  // A chain of 101 arrays, each holding the next, with an empty array at the end. No object
  // repeats, so only the depth limit can refuse it.
  for (int i = 0; i < 101; ++i) deep.push_back(std::string("\xA1") + char(i + 1));
  deep.push_back(std::string("\xA0"));
  // Sizes claimed by the file must be held against its real length before they are used: AF 13
  // announces a count in 8 bytes, here 2^63 - 1. The cut-short integer wants 8 bytes and has one,
  // and the trailer behind it must not fill it up. The 128-bit row is exactly 2^64.
  struct Case {
    const char* name;
    std::string bytes;
    const char* fragment;
  } cases[] = {
      {"too short", "bplist00", "too short"},
      {"other version", "bplist15" + std::string(40, '\0'), "version “15”"},
      {"count larger than the file", Bplist({"\xA0"}, 0, 1, 1ull << 60), "object count"},
      {"table outside the file", Bplist({"\xA0"}, 0, 1, 0, 1ull << 40), "offset table"},
      {"top object missing", Bplist({"\xA0"}, 5), "top object"},
      {"reference past the end", Bplist({"\xA1\x09"}), "past the last object"},
      {"array claims more than the file", Bplist({"\xAF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}),
       "claims more entries"},
      {"data claims more than the file", Bplist({"\x4F\x12\x7F\xFF\xFF\xFF"}), "claims more data"},
      {"string claims more than the file", Bplist({"\x6F\x11\xFF\xFF"}), "claims more text"},
      {"cycle", Bplist({std::string("\xA1\x00", 2)}), "contains itself"},
      {"indirect cycle", Bplist({"\xA1\x01", std::string("\xA1\x00", 2)}), "contains itself"},
      {"non-string key", Bplist({"\xD1\x01\x01", s16}), "key that is not a string"},
      {"unknown marker", Bplist({"\xA1\x01", "\x70"}), "unknown type"},
      {"integer of an unknown size", Bplist({"\xA1\x01", "\x15"}), "unknown size"},
      {"cut-short integer", Bplist({"\xA1\x01", "\x13\x01"}), "cut short"},
      {"128-bit beyond 64 bits", Bplist({"\xA1\x01", std::string("\x14\x00\x00\x00\x00\x00\x00\x00\x01", 9) + std::string(8, '\0')}),
       "beyond 64 bits"},
      {"too deep", Bplist(deep), "nest deeper than 100 levels"},
      {"shared objects expanding beyond reason", Bplist(doubling), "expand to more values"},
      {"damaged trailer", Bplist({"\xA0"}, 0, 9), "trailer"},
  };
  for (const auto& tc : cases) {
    std::u16string err;
    auto v = Parse(tc.bytes, &err);
    EXPECT_FALSE(v) << tc.name;
    std::string e = ToUtf8(err);
    EXPECT_NE(e.find(tc.fragment), std::string::npos) << tc.name << ": " << e;
    // rfind from position 0 tests for a prefix: whichever stage finds the damage, the error must
    // open with this sentence, which also shows that the binary reader was chosen.
    EXPECT_EQ(e.rfind("The binary property list couldn’t be read: ", 0), 0u) << tc.name << ": " << e;
  }
}

TEST(PlistCodec, EveryTruncationFailsCleanly) {
  Value v = Awkward();
  for (Format f : {Format::kXml, Format::kBinary}) {
    std::string whole = Bytes(v, f);
    // Binary: every length (the trailer is gone, or moved). XML: every 97th byte.
    size_t step = f == Format::kBinary ? 1 : 97;
    // Starts at 0, so empty input is covered, and stops before the full length, which is the one
    // that must parse.
    for (size_t n = 0; n < whole.size(); n += step) {
      std::u16string err;
      // The cut is a view into whole, so the missing bytes still lie behind it in memory and no
      // zero marks the end. A reader that ignores the length would succeed here.
      auto r = Parse(std::string_view(whole).substr(0, n), &err);
      // The first few bytes of "bplist00" read as a bare string of the text format.
      if (r && r->is_text() && n < 6) continue;
      EXPECT_FALSE(r) << (f == Format::kXml ? "xml" : "binary") << " cut at " << n;
      // A refusal without a reason counts as a failure too.
      EXPECT_FALSE(err.empty()) << n;
    }
  }
}

// ---------------------------------------------------------------- Python's plistlib

std::string RunPython(const TempDir& dir, const std::string& script) {
  std::string path = dir.Write("check.py", script);
  std::string out = dir / "python.out";
  // Standard error joins the output, so a traceback or a missing interpreter shows up in the text
  // that the test compares and prints.
  int rc = std::system(("python3 " + path + " > " + out + " 2>&1").c_str());
  std::string text = ReadFile(out);
  // Callers compare the whole text, so this added line makes a failing script fail the test even
  // if it printed what was expected. The number is the status from std::system, not always the
  // script's own exit code.
  if (rc != 0) text += "\n(exit " + std::to_string(rc) + ")";
  return text;
}

// The same values as Awkward(), in Python; the XML date has no fraction in either.
const char* kPythonFixture = R"(
import plistlib, datetime, sys
expected = {
  "neg": -5, "min64": -9223372036854775808, "max64": 9223372036854775807,
  "umax": 18446744073709551615, "small": 200, "big32": 4294967296,
  "pi": 3.25, "tenth": 0.1, "inf": float("inf"), "ok": True, "no": False,
  "date": datetime.datetime(2024, 3, 5, 14, 7, 9),
  "data": bytes(range(256)), "empty_data": b"",
  "é😀 key": "naïve 日本 😀", "markup": "a & b < c > d ]]> e\tf\ng",
  "nested": [[[{"deep": True}]]], "empty_list": [], "empty_dict": {},
  "«pnam»": "keyword",
}
)";

TEST(PlistCodec, ReadsFilesWrittenByPlistlib) {
  TempDir dir;
  // The script finds its folder from argv[0], the path of check.py, and so puts its files where
  // the test looks for them. The fixture becomes a std::string first because two C strings cannot
  // be joined with +.
  std::string out = RunPython(dir, std::string(kPythonFixture) + R"(
d = sys.argv[0].rsplit("/", 1)[0]
with open(d + "/py.plist", "wb") as f: plistlib.dump(expected, f, fmt=plistlib.FMT_XML)
with open(d + "/py.bplist", "wb") as f: plistlib.dump(expected, f, fmt=plistlib.FMT_BINARY)
print("written")
)");
  // Asserted because the loop below needs both files.
  ASSERT_EQ(out, "written\n");
  for (const char* name : {"py.plist", "py.bplist"}) {
    std::u16string err;
    auto bytes = plist::ReadWholeFile(dir / name, &err);
    ASSERT_TRUE(bytes) << ToUtf8(err);
    auto v = Parse(*bytes, &err);
    ASSERT_TRUE(v) << name << ": " << ToUtf8(err);
    EXPECT_TRUE(SameValue(*v, Awkward())) << name << ": " << FormatValue(*v);
  }
}

TEST(PlistCodec, WritesFilesPlistlibReads) {
  TempDir dir;
  Value v = Awkward();
  // A fraction of a second that XML drops and binary keeps.
  v.record().Set(u"date", Value::DateAt(731340429.5));
  v.record().Set(u"markup", Value::Text(u"a & b < c > d ]]> e\tf\ng"));
  // plistlib reads XML with a parser that folds raw carriage returns, so this shows that the
  // writer's escaping also holds for a foreign reader.
  v.record().Set(u"crlf", Value::Text(u"x\r\ny"));
  std::u16string err;
  ASSERT_TRUE(plist::WriteFileAtomically(dir / "ours.plist", Bytes(v, Format::kXml), &err));
  ASSERT_TRUE(plist::WriteFileAtomically(dir / "ours.bplist", Bytes(v, Format::kBinary), &err));
  // The script looks for differences in both directions, wrong or absent keys and keys that should
  // not be there, and prints them. The half second is expected only from the binary file. In the
  // raw string, \r\n reaches Python as an escape for Python to read.
  std::string out = RunPython(dir, std::string(kPythonFixture) + R"(
d = sys.argv[0].rsplit("/", 1)[0]
expected["crlf"] = "x\r\ny"
for name, date in (("ours.plist", datetime.datetime(2024, 3, 5, 14, 7, 9)),
                   ("ours.bplist", datetime.datetime(2024, 3, 5, 14, 7, 9, 500000))):
    with open(d + "/" + name, "rb") as f: got = plistlib.load(f)
    want = dict(expected, date=date)
    bad = [k for k in want if got.get(k) != want[k]] + [k for k in got if k not in want]
    print(name, "ok" if not bad else "differs: " + repr([(k, got.get(k), want.get(k)) for k in bad]))
)");
  EXPECT_EQ(out, "ours.plist ok\nours.bplist ok\n");
}

}  // namespace
}  // namespace tovrin::testing
