/*
 * Runs script values and JSON text through the codec in both directions and compares what comes
 * out. Two routes are covered: Format and Parse work on Values, while AppendUnpacked and
 * ParsePacked go straight between Descriptors and text; MakeDescriptor and Unpack cross from one
 * route to the other. Hand-written tables pin exact output, error texts and error positions. The
 * larger generated inputs have no literal answer, so there the value route supplies what the
 * packed route must give. Requests have their own table, since their failures carry a number as
 * well as a message.
 */
#include "formats/json/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::json {
namespace {

// Takes the pairs by value so that each value can be moved into the record. Labels are given in
// the spelling the JSON shows, so a code label is written «pnam», guillemets included.
Value Rec(std::vector<std::pair<std::u16string, Value>> entries) {
  Record r;
  for (auto& [k, v] : entries) r.Set(RecordKey(k), std::move(v));
  return Value::RecordOf(std::move(r));
}

TEST(JsonCodec, EveryKindRoundTripsInTheDocumentedForm) {
  std::u16string lone = u"a";
  lone.push_back(char16_t(0xD800));
  struct Case {
    const char* name;
    // Dates count seconds from 2001-01-01 00:00 UTC: 8464 days of 86400 seconds plus 50829 seconds
    // for 14:07:09 make 731340429, which is 2024-03-05T14:07:09Z.
    Value value;
    // Serves both as the exact output wanted and as the input read back, so one entry binds the
    // writer and the reader to the same spelling.
    const char* json;
  } cases[] = {
      {"text", Value::TextUtf8("héllo \"q\" \\ /"), "\"héllo \\\"q\\\" \\\\ /\""},
      {"controls", Value::TextUtf8(std::string("\n\t\x01", 3)), "\"\\n\\t\\u0001\""},
      {"non-BMP", Value::TextUtf8("😀"), "\"😀\""},
      {"unpaired surrogate", Value::Text(lone), "\"a\\ud800\""},
      {"integer", Value::Int(-7), "-7"},
      {"wide integer", Value::Int(12345678901LL, IntWidth::kSigned64), "12345678901"},
      {"unsigned 64", Value::Int(int64_t(UINT64_MAX), IntWidth::kUnsigned64), "18446744073709551615"},
      {"whole real", Value::Real(2.0), "2.0"},
      {"real", Value::Real(0.1), "0.1"},
      {"negative zero", Value::Real(-0.0), "-0.0"},
      {"exponent real", Value::Real(1e300), "1e+300"},
      {"inf", Value::Real(INFINITY), "{\"$real\":\"inf\"}"},
      {"-inf", Value::Real(-INFINITY), "{\"$real\":\"-inf\"}"},
      {"nan", Value::Real(NAN), "{\"$real\":\"nan\"}"},
      {"booleans", Value::ListOf({Value::Boolean(true), Value::Boolean(false)}), "[true,false]"},
      {"missing value", Value::MissingValue(), "null"},
      {"date", Value::DateAt(731340429), "{\"$date\":\"2024-03-05T14:07:09.000Z\"}"},
      {"file", Value::FileAtPath("/tmp/a b/ü.txt"), "{\"$file\":\"/tmp/a b/ü.txt\"}"},
      {"data", Value::Bytes(std::string("\x0a\x0b\x00\xff", 4)), "{\"$data\":\"0a0b00ff\"}"},
      {"enum", Value::Pass(Descriptor::TypeCode(code::kEnum, EnumCode('a', 'e', '5'))), "{\"$enum\":\"aÂe5\"}"},
      {"enum in hex", Value::Pass(Descriptor::TypeCode(code::kEnum, 0x01020304)), "{\"$enum\":\"0x01020304\"}"},
      {"other descriptor", Value::Pass(Descriptor::Atom(FourCCOf("abcd"), "\x01\x02")),
       "{\"$desc\":{\"type\":\"abcd\",\"data\":\"0102\"}}"},
      {"nested", Value::ListOf({Value::ListOf({}), Rec({{u"a", Value::ListOf({Value::Int(1)})}})}), "[[],{\"a\":[1]}]"},
      {"record", Rec({{u"«pnam»", Value::TextUtf8("p")}, {u"name", Value::Int(1)}}), "{\"«pnam»\":\"p\",\"name\":1}"},
      {"record shaped like a tag", Rec({{u"$date", Value::TextUtf8("x")}}), "{\"$record\":{\"$date\":\"x\"}}"},
      {"tag label among others", Rec({{u"$date", Value::Int(1)}, {u"b", Value::Int(2)}}), "{\"$date\":1,\"b\":2}"},
      {"$record label alone", Rec({{u"$record", Value::Int(1)}}), "{\"$record\":{\"$record\":1}}"},
      {"empty record", Rec({}), "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.value), c.json) << c.name;
    std::string error;
    // The second argument is the folder that relative “$file” paths start from. The file case here
    // has an absolute path, so "/" does not show in the result.
    auto back = Parse(c.json, "/", &error);
    ASSERT_TRUE(back) << c.name << ": " << error;
    // Writing the parsed value again catches a loss that comparing numbers would hide: -0.0 and
    // 0.0 are equal as doubles, but their texts differ.
    EXPECT_EQ(Format(*back), c.json) << c.name;
    // A NaN is unequal even to itself, so for that case the comparison of texts above has to do.
    if (!c.value.is_real() || !std::isnan(c.value.real())) EXPECT_TRUE(*back == c.value) << c.name;
    // The packed shortcuts agree with packing and unpacking the values.
    auto packed = ParsePacked(c.json, "/", &error);
    ASSERT_TRUE(packed) << c.name << ": " << error;
    EXPECT_TRUE(*packed == *MakeDescriptor(*back)) << c.name;
    std::string unpacked;
    ASSERT_TRUE(AppendUnpacked(*packed, &unpacked)) << c.name;
    // The reference is the text of the unpacked value, not c.json, so this asks that the two
    // routes agree and does not claim that packing keeps the spelling of each kind.
    EXPECT_EQ(unpacked, Format(*Unpack(*packed))) << c.name;
  }
}

// An item that unpacks to nothing keeps its place in a list as null, so the items after it do not
// move up. The same descriptor on its own has no place to keep, and there the call fails instead.
TEST(JsonCodec, UnpackedListItemsThatUnpackToNothingAreNull) {
  Descriptor l = Descriptor::List();
  l.Append(Descriptor::Atom(code::kLdt, "bad"));  // wrong size: unpacks to nothing
  l.Append(Descriptor::Text(u"x"));
  std::string out;
  ASSERT_TRUE(AppendUnpacked(l, &out));
  EXPECT_EQ(out, "[null,\"x\"]");
  EXPECT_EQ(out, Format(*Unpack(l)));
  // Emptied so that the last check can show that a failing call appends nothing.
  out.clear();
  EXPECT_FALSE(AppendUnpacked(Descriptor::Atom(code::kLdt, "bad"), &out));
  EXPECT_EQ(out, "");
}

// A 'utf8' atom is written from its bytes; it must give the JSON of the text it unpacks to,
// ill-formed bytes (decoded leniently) included.
TEST(JsonCodec, Utf8AtomsAreWrittenAsTheirText) {
  // Besides escapes and multi-byte characters these hold the ways UTF-8 goes wrong: a lead byte
  // without its follower, an encoded surrogate, an overlong form, a sequence cut short, a byte
  // that UTF-8 never uses, and F4 90 80 80, which would decode to 0x110000, one past the last code
  // point.
  const char* cases[] = {"", "plain", "q\"b\\s\n\r\t\b\f\x01\x1f\x7f", "é東京😀\xE2\x80\xA8",
                         "bad \xC3 lead", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong",
                         "\xF4\x90\x80\x80 too high", "cut \xE6\x9D", "\xFF"};
  for (const char* c : cases) {
    Descriptor d = Descriptor::AtomFrom(code::kUtf8, c);
    std::string out;
    ASSERT_TRUE(AppendUnpacked(d, &out)) << c;
    // Ill-formed bytes in a descriptor still give text, whereas the same kinds of bytes inside
    // JSON text make Parse fail, as RejectsMalformedText shows. The two rules must not be merged.
    EXPECT_EQ(out, Format(*Unpack(d))) << c;
  }
}

// These inputs are spelt in ways the writer does not use for the same value, so the test compares
// values and never formats back to the input.
TEST(JsonCodec, ReadsOtherSpellings) {
  struct Case {
    const char* name;
    const char* json;
    // The integer cases sit just past a limit: 2147483648 is one more than a signed 32-bit integer
    // holds and becomes kSigned64; 9223372036854775808 is one more than a signed 64-bit one holds
    // and is kept as the bits of INT64_MIN marked kUnsigned64. In the last case the bytes 61 00 62
    // hold one whole two-byte unit, so 62 is dropped and "a" remains.
    Value want;
  } cases[] = {
      {"escaped pair", "\"\\ud83d\\ude00\"", Value::TextUtf8("😀")},
      {"escaped slash", "\"a\\/b\"", Value::TextUtf8("a/b")},
      {"date with offset", "{\"$date\":\"2024-03-05T15:07:09+01:00\"}", Value::DateAt(731340429)},
      {"date with fraction", "{\"$date\":\"2024-03-05T14:07:09.250Z\"}", Value::DateAt(731340429.25)},
      {"relative file", "{\"$file\":\"x/../y.txt\"}", Value::FileAtPath("/base/y.txt")},
      {"file URL", "{\"$file\":\"file:///a%20b\"}", Value::File("file:///a%20b")},
      {"real tag with number", "{\"$real\":3}", Value::Real(3)},
      {"upper-case hex", "{\"$data\":\"0A\"}", Value::Bytes("\x0a")},
      {"enum in hex", "{\"$enum\":\"0x61E56535\"}", Value::Pass(Descriptor::TypeCode(code::kEnum, EnumCode('a', 'e', '5')))},
      {"2^31 is wide", "2147483648", Value::Int(2147483648LL, IntWidth::kSigned64)},
      {"beyond int64 is unsigned", "9223372036854775808", Value::Int(INT64_MIN, IntWidth::kUnsigned64)},
      {"exponent makes a real", "1e2", Value::Real(100)},
      {"tag inside $record is read", "{\"$record\":{\"when\":{\"$date\":\"2001-01-01T00:00:00Z\"}}}",
       Rec({{u"when", Value::DateAt(0)}})},
      {"later key wins", "{\"a\":1,\"a\":2}", Rec({{u"a", Value::Int(2)}})},
      {"blanks", " \t\r\n[ 1 , 2 ] \n", Value::ListOf({Value::Int(1), Value::Int(2)})},
      {"a text descriptor's stray last byte is dropped", "{\"$desc\":{\"type\":\"utxt\",\"data\":\"610062\"}}",
       Value::Pass(Descriptor::Atom(code::kUtxt, std::string("a\0", 2)))},
  };
  for (const auto& c : cases) {
    std::string error;
    // With this base "x/../y.txt" must come out as /base/y.txt, the ".." already resolved. The
    // file URL is absolute and takes nothing from the base.
    auto v = Parse(c.json, "/base", &error);
    ASSERT_TRUE(v) << c.name << ": " << error;
    EXPECT_TRUE(*v == c.want) << c.name << ": got " << Format(*v) << ", want " << Format(c.want);
  }
}

TEST(JsonCodec, RejectsMalformedText) {
  // One bracket more than the limit, closed again so that depth is the sole fault. The expected
  // position 101 is the first bracket past a limit of 100, so a new kMaxValueDepth needs a new
  // text in the table.
  std::string deep(kMaxValueDepth + 1, '[');
  deep += std::string(kMaxValueDepth + 1, ']');
  struct Case {
    const char* name;
    std::string json;
    // Positions count from 1, and a text that ends too soon is reported one past its end: the four
    // characters of an unterminated "abc give 5. Numbers out of range and bad tags are reported
    // where the number or the tagged object begins, not at the digit or string at fault.
    const char* error;
  } cases[] = {
      {"empty", "", "unexpected end of the JSON text (at character 1)"},
      {"trailing garbage", "[1] x", "unexpected text after the JSON value (at character 5)"},
      {"two values", "1 2", "unexpected text after the JSON value (at character 3)"},
      {"trailing comma", "[1,]", "expected a JSON value (at character 4)"},
      {"trailing comma in object", "{\"a\":1,}", "expected a member name (at character 8)"},
      {"leading zero", "01", "unexpected text after the JSON value (at character 2)"},
      {"bare fraction", "1.", "expected digits after the decimal point (at character 3)"},
      {"leading dot", ".5", "expected a JSON value (at character 1)"},
      {"plus sign", "+1", "expected a JSON value (at character 1)"},
      {"bad escape", "\"\\x\"", "unknown escape \\x (at character 3)"},
      {"short \\u", "\"\\u12\"", "expected four hexadecimal digits after \\u (at character 4)"},
      {"raw newline", "\"a\nb\"", "control character in a string (at character 3)"},
      {"invalid UTF-8", "\"\xff\"", "string is not valid UTF-8 (at character 2)"},
      {"overlong UTF-8", "\"\xc0\xaf\"", "string is not valid UTF-8 (at character 2)"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "string is not valid UTF-8 (at character 2)"},
      {"unterminated", "\"abc", "unterminated string (at character 5)"},
      {"huge integer", "18446744073709551616", "number out of range (at character 1)"},
      {"huge real", "1e400", "number out of range (at character 1)"},
      {"too deep", deep, "arrays and objects nest too deeply (at character 101)"},
      {"misspelt literal", "nul", "expected a JSON value (at character 1)"},
      {"single quotes", "'a'", "expected a JSON value (at character 1)"},
      {"bad date", "{\"$date\":\"yesterday\"}", "“$date” takes an ISO 8601 date such as \"2024-03-05T14:07:09Z\" (at character 1)"},
      {"odd hex", "{\"$data\":\"abc\"}", "“$data” takes pairs of hexadecimal digits (at character 1)"},
      {"short enum", "{\"$enum\":\"abc\"}", "“$enum” takes four Mac OS Roman characters or \"0xHHHHHHHH\" (at character 1)"},
      {"enum outside Mac Roman", "{\"$enum\":\"ab😀c\"}", "“$enum” takes four Mac OS Roman characters or \"0xHHHHHHHH\" (at character 1)"},
      {"desc without type", "{\"$desc\":{\"data\":\"00\"}}", "“$desc” takes an object with “type” and “data” (at character 1)"},
      {"real word", "{\"$real\":\"infinity\"}", "“$real” takes \"inf\", \"-inf\", \"nan\" or a number (at character 1)"},
      {"record of a list", "{\"$record\":[1]}", "“$record” takes an object (at character 1)"},
      {"empty file", "{\"$file\":\"\"}", "“$file” takes a path (at character 1)"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto v = Parse(c.json, "/", &error);
    // The message dereferences v, which is sound because gtest evaluates it only when the check
    // fails, that is when v holds a value.
    EXPECT_FALSE(v) << c.name << " parsed as " << Format(*v);
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(JsonCodec, ParsesRequests) {
  Status err;
  auto r = ParseRequest(
      R"({"command":"TVRFindIt","direct":{"$file":"a.txt"},"args":{"stringToSearch":"x","$date":1}})",
      "/w", &err);
  ASSERT_TRUE(r) << ToUtf8(err.message);
  EXPECT_EQ(r->kind, Request::Kind::kCommand);
  EXPECT_EQ(r->name, "TVRFindIt");
  // Values in a request arrive already packed, so the expected one goes through MakeDescriptor
  // too. The path is "a.txt" resolved against the folder "/w".
  EXPECT_TRUE(*r->direct == *MakeDescriptor(Value::FileAtPath("/w/a.txt")));
  ASSERT_EQ(r->args.size(), 2u);
  // Arguments are kept as a list of pairs in the order written, so they can be checked by index.
  EXPECT_EQ(r->args[0].first, "stringToSearch");
  // "args" is never read as a tagged value, even with a key that looks like a tag.
  EXPECT_EQ(r->args[1].first, "$date");
  EXPECT_TRUE(r->args[1].second == Descriptor::Long(1));

  r = ParseRequest(R"({"set":"quitWhenIdle","to":true})", "/", &err);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Request::Kind::kSet);
  EXPECT_TRUE(*r->to == Descriptor::Boolean(true));

  struct Bad {
    const char* name;
    const char* line;
    // Bad JSON and bad request members give kMalformedRequest. A request that is well formed but
    // holds a value that cannot be made gives -1700, with a different opening to its message.
    int number;
    // For an unknown member the position is that of its value: in {"command":"x","arg":{}} the
    // name starts at 16, but the error says 22. A missing member is noticed at the end, so
    // {"direct":1}, 12 characters long, gives 13.
    const char* message;
  } bad[] = {
      {"array", "[1]", kMalformedRequest, "Malformed JSON request: a request must be a JSON object (at character 1)."},
      {"no verb", "{\"direct\":1}", kMalformedRequest, "Malformed JSON request: a request needs “command”, “get” or “set” (at character 13)."},
      {"two verbs", "{\"get\":\"a\",\"command\":\"b\"}", kMalformedRequest, "Malformed JSON request: a request names one of “command”, “get” or “set” (at character 22)."},
      {"unknown member", "{\"command\":\"x\",\"arg\":{}}", kMalformedRequest, "Malformed JSON request: unknown request member “arg” (at character 22)."},
      {"set without to", "{\"set\":\"quitWhenIdle\"}", kMalformedRequest, "Malformed JSON request: “set” needs “to” (at character 23)."},
      {"command name not a string", "{\"command\":1}", kMalformedRequest, "Malformed JSON request: “command” takes a string (at character 12)."},
      {"args not an object", "{\"command\":\"x\",\"args\":[]}", kMalformedRequest, "Malformed JSON request: “args” takes an object (at character 23)."},
      {"argument twice", "{\"command\":\"x\",\"args\":{\"a\":1,\"a\":2}}", kMalformedRequest, "Malformed JSON request: argument “a” given twice (at character 35)."},
      {"trailing text", "{\"get\":\"a\"} {}", kMalformedRequest, "Malformed JSON request: unexpected text after the request (at character 13)."},
      {"bad tagged value", "{\"command\":\"x\",\"direct\":{\"$data\":\"zz\"}}", -1700, "Can’t make the value: “$data” takes pairs of hexadecimal digits (at character 25)."},
  };
  for (const auto& b : bad) {
    // A fresh Status for each line, so a number or message left by the case before cannot pass for
    // this one's.
    Status e;
    EXPECT_FALSE(ParseRequest(b.line, "/", &e)) << b.name;
    EXPECT_EQ(e.number, b.number) << b.name;
    EXPECT_EQ(ToUtf8(e.message), b.message) << b.name;
  }
}

// Texts survive JSON exactly: every code unit, paired or not.
TEST(JsonCodec, EveryCodeUnitSurvives) {
  std::u16string all;
  // The counter is wider than a code unit because a char16_t would wrap at 0xFFFF and the loop
  // would never end. In this order the surrogates stand unpaired except where 0xDBFF meets 0xDC00,
  // which together form the pair for U+10FC00.
  for (uint32_t u = 0; u < 0x10000; ++u) all.push_back(char16_t(u));
  all += u"😀";
  std::string text = Format(Value::Text(all)), error;
  auto back = Parse(text, "/", &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(back->text() == all);
}

}  // namespace
}  // namespace tovrin::json

namespace tovrin::json {
namespace {

// The packed paths (texts and lists written from descriptors, arrays read straight into
// them) give what the value paths give, across the writer's buffer and for arrays long
// enough to be counted ahead.
TEST(JsonCodec, PackedPathsMatchTheValuePaths) {
  std::u16string mixed;
  for (int k = 0; mixed.size() < 9000; ++k) {
    mixed += u"ab\"\\\n";
    mixed.push_back(char16_t(0xD83D));  // a pair split across the buffer's end at some k
    // Each third round leaves out the low half, so that the high half stands alone before é. Three
    // rounds therefore add 9 + 10 + 10 = 29 units, an odd step that keeps moving the pairs
    // relative to any power-of-two boundary.
    if (k % 3) mixed.push_back(char16_t(0xDE00));
    mixed += u"é€\x01";
  }
  // The lengths lie on both sides of 4096 units and near twice that. The text built above ends at
  // 9009 units, so none of them is shortened by the min below.
  for (size_t len : {0, 1, 4090, 4095, 4096, 4097, 8190, 9000}) {
    std::u16string t = mixed.substr(0, std::min(len, mixed.size()));
    std::string packed;
    ASSERT_TRUE(AppendUnpacked(Descriptor::Text(t), &packed));
    EXPECT_EQ(packed, Format(Value::Text(t))) << len;
  }

  List items;
  // The kinds take turns so that texts, numbers, nested lists, records and nulls all stand next to
  // one another in an array long enough to be counted ahead.
  for (int k = 0; k < 3000; ++k) {
    switch (k % 6) {
      // A count that ignored quotes would take the bracket, comma and quote inside this text for
      // the array's own.
      case 0: items.push_back(Value::TextUtf8("t" + std::to_string(k) + "],\"[{")); break;
      case 1: items.push_back(Value::Int(k)); break;
      case 2: items.push_back(Value::ListOf({Value::TextUtf8("]"), Value::ListOf({})})); break;
      // The cut may fall inside a pair: at k = 15 the text is the first 15 units, and its last is
      // a high surrogate whose low half is left behind.
      case 3: items.push_back(Value::Text(mixed.substr(0, size_t(k % 50)))); break;
      case 4: items.push_back(Rec({{u"a,b", Value::ListOf({Value::Int(1), Value::Int(2)})}})); break;
      default: items.push_back(Value::MissingValue());
    }
  }
  Value list = Value::ListOf(std::move(items));
  std::string text = Format(list), error;
  // The long array is read as the whole document, as an item with another after it, and as a
  // record's member, so finding its end cannot depend on the text stopping there. All three are in
  // the writer's own spelling, which is why the result can be compared byte for byte.
  for (std::string doc : {text, "[" + text + ",[1,2]]", "{\"x\":" + text + ",\"y\":[\"]\"]}"}) {
    auto value = Parse(doc, "/", &error);
    ASSERT_TRUE(value) << error;
    auto packed = ParsePacked(doc, "/", &error);
    ASSERT_TRUE(packed) << error;
    EXPECT_TRUE(*packed == *MakeDescriptor(*value));
    std::string back;
    ASSERT_TRUE(AppendUnpacked(*packed, &back));
    EXPECT_EQ(back, doc);
  }
  // A long array that breaks off is still refused.
  std::string cut = text.substr(0, text.size() - 1);
  // Just the closing bracket is gone: the items are all complete, so counting them correctly is
  // not enough to accept the text.
  EXPECT_FALSE(ParsePacked(cut, "/", &error));
}

// A very long array is read in pieces on several threads: the items, and for text that is
// not well-formed the error and its position, are those of the value path, which reads
// one item after another.
TEST(JsonCodec, AVeryLongArrayReadInPiecesGivesWhatReadingOnGives) {
  // Items that a scan for commas and brackets could misread: brackets, commas and escaped
  // quotes inside texts, nested arrays and records, numbers, nulls, a surrogate pair.
  std::vector<std::string> items;
  size_t bytes = 0;
  // Grows by total size rather than by item count, until about 14 MiB, so the document stays very
  // long even if the items below are changed.
  for (int k = 0; bytes < (size_t(14) << 20); ++k) {
    std::string item;
    switch (k % 7) {
      // The text ends in an escaped backslash directly before its closing quote. A scan that looks
      // just one byte back would think that quote escaped and run on into the next item.
      case 0: item = "\"t" + std::to_string(k) + "],\\\"[{ \\u00e9\\\\\""; break;
      case 1: item = std::to_string(k * 37); break;
      case 2: item = "[\"]\",[],{\"a\":[1,\"}\"]}]"; break;
      // The varying run of x shifts the two-byte and four-byte characters from item to item, so
      // they do not keep landing at the same offset.
      case 3: item = "\"" + std::string(size_t(k % 300), 'x') + "\xc3\xa9\xf0\x9f\x98\x80\""; break;
      case 4: item = "{\"a,b\":[1,2],\"c\":\"]\"}"; break;
      case 5: item = "null"; break;
      default: item = "\"" + std::string(size_t(k % 900), 'y') + "\\n\"";
    }
    // The 2 is a rough allowance for the separator, which join writes as one byte or three.
    bytes += item.size() + 2;
    items.push_back(std::move(item));
  }
  // Builds the document with the item at bad_at replaced by bad. It reads items by reference, so
  // items must not change between calls, or the good and bad documents would differ in more than
  // one place.
  auto join = [&](size_t bad_at, const std::string& bad) {
    std::string doc = "[";
    for (size_t k = 0; k < items.size(); ++k) {
      // Each fifth separator has a blank and a newline after the comma, so a piece may also begin
      // with white space.
      if (k) doc += k % 5 == 0 ? ", \n" : ",";
      doc += k == bad_at ? bad : items[k];
    }
    return doc + "]";
  };
  // No index reaches SIZE_MAX, so nothing is replaced.
  const std::string good = join(SIZE_MAX, "");
  {
    std::string error;
    auto value = Parse(good, "/", &error);
    ASSERT_TRUE(value) << error;
    auto packed = ParsePacked(good, "/", &error);
    ASSERT_TRUE(packed) << error;
    // A piece lost or read twice shows up here as a plain difference in number, before the whole
    // arrays are compared.
    EXPECT_EQ(packed->count(), items.size());
    EXPECT_TRUE(*packed == *MakeDescriptor(*value));
  }
  const size_t n = items.size();
  struct Bad {
    const char* name;
    std::string doc;
  };
  // The damage falls at the start, in the middle and at the end, since the error must not depend
  // on which piece meets it. Some faults surface far from their cause: after the unclosed "[1,2"
  // the remaining items join the inner array, the final bracket closes that one, and the outer
  // array is found open at the end of the text.
  const Bad bad[] = {
      {"a bad literal among the first items", join(500, "tru")},
      {"a bad literal just after them", join(1025, "nul")},
      {"a bad literal in the middle", join(n / 2, "[1,2")},
      {"a control character late on", join(n - 3, "\"a\x01b\"")},
      {"bytes that are not UTF-8 in a piece", join(n / 3, "\"\xc3(\"")},
      {"an unknown escape", join(n / 4 + 1, "\"\\q\"")},
      {"a comma before the bracket", good.substr(0, good.size() - 1) + ",]"},
      {"no closing bracket", good.substr(0, good.size() - 1)},
      {"an item after the bracket", good + ",1]"},
      {"a missing comma", join(n / 2 + 1, "1 2")},
      {"an empty item", join(n / 2 + 2, " ")},
  };
  for (const Bad& b : bad) {
    std::string value_error, packed_error;
    EXPECT_FALSE(Parse(b.doc, "/", &value_error)) << b.name;
    EXPECT_FALSE(ParsePacked(b.doc, "/", &packed_error)) << b.name;
    // The positions depend on the generated items, so the value route's message is the expected
    // one, not a literal.
    EXPECT_EQ(packed_error, value_error) << b.name;
  }
}

}  // namespace
}  // namespace tovrin::json

namespace tovrin::json {
namespace {

// A unit is written the same wherever it falls among plain ASCII, inside or outside the
// blocks of eight that are copied at once (a lone unit is written one at a time).
TEST(JsonCodec, EveryUnitIsWrittenTheSameAtEveryPosition) {
  // Neighbours on either side of each change in spelling: 0x1F and 0x20 where control characters
  // end, 0x7F and 0x80 where ASCII ends, 0x7FF and 0x800 where UTF-8 goes from two bytes to three,
  // and two surrogates that stand alone.
  const char16_t specials[] = {u'"', u'\\', u'\n', 0x01, 0x1F, 0x20, 0x7E, 0x7F, 0x80,
                               0xE9, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFF};
  for (char16_t x : specials) {
    std::string alone = Format(Value::Text(std::u16string(1, x)));
    // Strips the quotes to leave the unit's own spelling: a newline alone is written as four
    // characters, of which the backslash and the n remain.
    std::string inner = alone.substr(1, alone.size() - 2);
    // Whole blocks of eight and lengths one over. With a length of 9, position 8 is the unit left
    // after the block, and positions 0 to 7 are inside it.
    for (size_t len : {8, 9, 16, 17, 24}) {
      for (size_t at = 0; at < len; ++at) {
        std::u16string t(len, u'a');
        t[at] = x;
        std::string want = "\"" + std::string(at, 'a') + inner + std::string(len - at - 1, 'a') + "\"";
        EXPECT_EQ(Format(Value::Text(t)), want) << int(x) << " at " << at << " of " << len;
        std::string packed;
        ASSERT_TRUE(AppendUnpacked(Descriptor::Text(t), &packed));
        EXPECT_EQ(packed, want) << int(x) << " at " << at << " of " << len;
      }
    }
  }
}


// Strings are read sixteen plain bytes at a time: whatever ends a run (a quote, an escape,
// a multi-byte character, a control character, which is refused) reads the same at every
// position of a block, in the packed and the value readers alike.
TEST(JsonCodec, EveryByteIsReadTheSameAtEveryPosition) {
  struct Case {
    const char* json;    // as written inside the string
    std::u16string text;  // what it reads as; empty: refused
  } cases[] = {
      {"\\\"", u"\""}, {"\\\\", u"\\"}, {"\\n", u"\n"}, {"\\u00e9", u"é"}, {"é", u"é"},
      {"€", u"€"}, {"😀", u"😀"}, {"\x7f", u"\x7f"}, {" ", u" "}, {"~", u"~"},
      {"\x01", u""}, {"\x1f", u""}, {"\xff", u""},
  };
  for (const Case& c : cases) {
    // One less than, equal to and one more than a block of sixteen, then the same around two
    // blocks without the exact 32.
    for (size_t len : {15, 16, 17, 31, 33}) {
      for (size_t at = 0; at < len; ++at) {
        std::string json = "[\"" + std::string(at, 'a') + c.json + std::string(len - at - 1, 'b') + "\"]";
        std::string error;
        auto packed = ParsePacked(json, "/", &error);
        auto value = Parse(json, "/", &error);
        // An empty text marks input that must be refused. No case can therefore expect an empty
        // result.
        if (c.text.empty()) {
          EXPECT_FALSE(packed) << c.json << " at " << at << " of " << len;
          EXPECT_FALSE(value) << c.json << " at " << at << " of " << len;
          continue;
        }
        std::u16string want = std::u16string(at, u'a') + c.text + std::u16string(len - at - 1, u'b');
        ASSERT_TRUE(packed && value) << c.json << " at " << at << " of " << len << ": " << error;
        ASSERT_EQ(packed->count(), 1u);
        EXPECT_TRUE(packed->item(0) == Descriptor::Text(want)) << c.json << " at " << at << " of " << len;
        EXPECT_TRUE(value->list()[0].text() == want) << c.json << " at " << at << " of " << len;
      }
    }
  }
}

}  // namespace
}  // namespace tovrin::json
