/*
 * Drives the TVRMungeText command through a Harness with texts, lists and files, and checks what
 * its operations return. Munge builds the call, Options turns codes into a list, and most tables
 * compare Describe of the reply with Canonical of an expected value. The later tests need no
 * written answer for most of their inputs: they compare a file with its decoded text, or the
 * command with an ICU transliterator run over the whole text. Files are written to a TempDir that
 * belongs to the test.
 */
#include <gtest/gtest.h>
#include <unicode/translit.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scripting/fourcc.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// The modifications by their enumerator codes, as a script sends them.
constexpr FourCC kUpper = EnumCode('b', 'e', '1'), kLower = EnumCode('b', 'e', '2'),
                 kCapitalize = EnumCode('b', 'e', '3'), kTrim = EnumCode('b', 'e', '4'),
                 kPad = EnumCode('b', 'e', '5'), kUrlEncode = EnumCode('b', 'e', '6'),
                 kUrlEncodeAll = EnumCode('b', 'e', '7'), kUrlDecode = EnumCode('b', 'e', '8'),
                 kXmlEscape = EnumCode('b', 'e', '9'), kMd5 = EnumCode('b', 'e', 'a'),
                 kTransform = EnumCode('b', 'e', 'b'), kCsv = EnumCode('b', 'e', 'c'),
                 kCurlQuotes = EnumCode('b', 'e', 'd'), kStraightenQuotes = EnumCode('b', 'e', 'e'),
                 kHexToAny = EnumCode('b', 'e', 'f'), kXmlUnescape = EnumCode('b', 'e', 'g'),
                 kToXmlDecimal = EnumCode('b', 'e', 'h'), kToXmlHex = EnumCode('b', 'e', 'i'),
                 kStandardizePath = EnumCode('b', 'e', 'j'), kTsv = EnumCode('b', 'e', 'k'),
                 kTidySpaces = EnumCode('b', 'e', 'l'), kRemoveBlankLines = EnumCode('b', 'e', 'm');

// The reply in the value syntax, for comparing whole shapes at once.
Descriptor Options(std::vector<FourCC> codes) {
  // Keeps the order of the codes, which matters because the command applies them one after
  // another: upper then lower turns "Ab" into "ab".
  std::vector<Descriptor> items;
  for (FourCC c : codes) items.push_back(Enum(c));
  return ListOf(items);
}

// `options` is passed on as it is, so a test can give a list from Options, a single Enum, a term
// as text, or a wrong kind on purpose. The entries of `extra` follow it in the argument list.
Reply Munge(Harness& h, Descriptor direct, Descriptor options, Args extra = {}) {
  Args args = {{"stringMungeOption", std::move(options)}};
  args.insert(args.end(), extra.begin(), extra.end());
  return h.Run("TVRMungeText", std::move(direct), args);
}

// Each operation works on the result of the one before, and an unknown code is skipped without an
// error. A CSV parse ends the chain: upper, CSV, lower on "a,b" keeps the capitals, since lower is
// never reached.
TEST(MungeText, OperationsOnOneText) {
  Harness h;
  // Padding is measured in UTF-16 units, and the pad string is repeated and cut to fit. "a" padded
  // to 6 with "xy" needs five units and gets xyxyx; the emoji takes two units, so a length of 3
  // leaves room for one dash. A length shorter than the text cuts it.
  struct Case {
    const char* name;
    const char* text;
    // Capitalizing looks at the first character of a word as spaces, tabs and line breaks delimit
    // it, so "(hi)" stays as it is because it starts with a bracket. Unescaping XML is a single
    // pass: "&amp;amp;" becomes "&amp;" and is not read again.
    std::vector<FourCC> ops;
    Args extra;
    const char* expected;  // value syntax
  } cases[] = {
      {"upper, full mapping", "straße 𐐨", {kUpper}, {}, R"("STRASSE 𐐀")"},
      {"lower", "ÀB 𐐀", {kLower}, {}, R"("àb 𐐨")"},
      {"capitalize words", "hello wORLD\tǆx ßa\nοδος", {kCapitalize}, {},
       "\"Hello World\\tǅx Ssa\\nΟδος\""},
      {"capitalize keeps punctuation first", "(hi) it's", {kCapitalize}, {}, R"("(hi) It's")"},
      {"trim white space and line breaks", " \t\n a b \u2028\r\n", {kTrim}, {}, R"("a b")"},
      {"pad with the defaults", "abc", {kPad}, {}, R"("abc                 ")"},
      {"pad with a pad string", "abc", {kPad}, {{"padLength", Int(5)}, {"padString", Text("xy")}},
       R"("abcxy")"},
      {"pad repeats the pad string", "a", {kPad}, {{"padLength", Int(6)}, {"padString", Text("xy")}},
       R"("axyxyx")"},
      {"pad cuts", "abcdefg", {kPad}, {{"padLength", Int(3)}}, R"("abc")"},
      {"pad to zero", "abc", {kPad}, {{"padLength", Int(0)}}, R"("")"},
      {"pad counts UTF-16 units", "😀", {kPad}, {{"padLength", Int(3)}, {"padString", Text("-")}},
       R"("😀-")"},
      {"url encode", "a b/é%", {kUrlEncode}, {}, R"("a%20b/%C3%A9%25")"},
      {"url encode all", "a b/é?x=1&y", {kUrlEncodeAll}, {}, R"("a%20b%2F%C3%A9%3Fx%3D1%26y")"},
      {"url decode", "a%20b%2F%C3%A9+", {kUrlDecode}, {}, R"("a b/é+")"},
      {"url round trip", "ü 😀 \"<x>\"", {kUrlEncodeAll, kUrlDecode}, {}, R"("ü 😀 \"<x>\"")"},
      {"xml escape", "<a href=\"x\">Tom & Jerry's</a>", {kXmlEscape}, {},
       R"("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;")"},
      {"xml unescape", "&lt;&#233;&#xE9;&#X1F600;&amp;amp;&apos;&quot;&gt;", {kXmlUnescape}, {},
       R"("<éé😀&amp;'\">")"},
      {"xml unescape leaves what it does not know", "&nbsp; &#; &#xD800; & &#99999999;",
       {kXmlUnescape}, {}, R"("&nbsp; &#; &#xD800; & &#99999999;")"},
      {"md5", "abc", {kMd5}, {}, R"("900150983cd24fb0d6963f7d28e17f72")"},
      {"md5 of the UTF-8 bytes", "é", {kMd5}, {}, R"("66ddcd97cfdeabb2f6fb8a999b4bc76f")"},
      {"named transform", "café Ærø", {kTransform}, {{"transformName", Text("Latin-ASCII")}},
       R"("cafe AEro")"},
      {"compound transform", "café", {kTransform},
       {{"transformName", Text("NFD; [:Nonspacing Mark:] Remove; Upper")}}, R"("CAFE")"},
      {"transform in reverse", "A", {kTransform},
       {{"transformName", Text("Hex-Any")}, {"transformInverse", Bool(true)}}, R"("\\u0041")"},
      {"hex to text", "\\u0041\\u00E9", {kHexToAny}, {}, R"("Aé")"},
      {"to xml decimal", "é abc", {kToXmlDecimal}, {}, R"("&#233; abc")"},
      {"to xml hex", "é abc", {kToXmlHex}, {}, R"("&#xE9; abc")"},
      {"curl quotes", "'the '80s'", {kCurlQuotes}, {}, R"("‘the ’80s’")"},
      {"curl double quotes", "\"hi\" said <b>\"x\"", {kCurlQuotes}, {}, R"("“hi” said <b>“x”")"},
      {"straighten quotes", "‘a’ “b”", {kStraightenQuotes}, {}, R"("'a' \"b\"")"},
      {"tidy spaces", "  a   b  \n c", {kTidySpaces}, {}, R"("a b\nc")"},
      {"tidy spaces leaves tabs", "\t a", {kTidySpaces}, {}, R"("\t a")"},
      {"remove blank lines", "a\n\n  \nb\n \t", {kRemoveBlankLines}, {}, R"("a\nb")"},
      {"standardize path", "/a/./b//c/../d/", {kStandardizePath}, {}, R"("/a/b/d")"},
      {"standardize above the root", "/../x", {kStandardizePath}, {}, R"("/x")"},
      {"standardize keeps relative ..", "a/../b", {kStandardizePath}, {}, R"("a/../b")"},
      {"options in list order", "Ab", {kUpper, kLower}, {}, R"("ab")"},
      {"unknown codes skipped", "ab", {FourCCOf("zzzz"), kUpper}, {}, R"("AB")"},
      {"parse ends the processing", "a,b\nc", {kUpper, kCsv, kLower}, {}, R"({{"A", "B"}, {"C"}})"},
  };
  // Both sides are brought to one printed form, so the expected values may be written freely in
  // the value syntax.
  for (auto& tc : cases) {
    EXPECT_EQ(Describe(Munge(h, Text(tc.text), Options(tc.ops), tc.extra)), Canonical(tc.expected))
        << tc.name;
  }
}

TEST(MungeText, StandardizePathExpandsTheTilde) {
  Harness h;
  // The tilde is expanded from HOME, so a known value replaces whatever the environment holds. It
  // applies to the whole process and stays set after this test.
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(Describe(Munge(h, Text("~/x/./y"), Options({kStandardizePath}))), Canonical(R"("/home/tester/x/y")"));
  EXPECT_EQ(Describe(Munge(h, Text("~"), Options({kStandardizePath}))), Canonical(R"("/home/tester")"));
  // An unknown user name leaves the path as it was; the row relies on the machine having no such
  // user.
  EXPECT_EQ(Describe(Munge(h, Text("~no-such-user-here/x"), Options({kStandardizePath}))),
            Canonical(R"("~no-such-user-here/x")"));
}

// A comma ends a field, and a field starts only when something follows on the row. So "a,b," has
// two fields and a lone comma has one empty field, while "a,,b" has three. A quote in the middle
// of a field switches quoting on, which makes the comma in a"b,c"d part of the text and gives the
// single field ab,cd.
TEST(MungeText, Csv) {
  Harness h;
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"white space after a comma skipped, before it kept", "a, b ,x", R"({{"a", "b ", "x"}})"},
      {"white space at the row start kept", " a,b", R"({{" a", "b"}})"},
      {"trailing comma adds no field", "a,b,", R"({{"a", "b"}})"},
      {"a lone comma is one empty field", ",", R"({{""}})"},
      {"empty fields in the middle", "a,,b", R"({{"a", "", "b"}})"},
      {"quoted commas and line breaks", "\"x,y\",\"l1\r\nl2\"\nz", R"({{"x,y", "l1\r\nl2"}, {"z"}})"},
      {"doubled quote in quotes", "\"say \"\"hi\"\"\",b", R"({{"say \"hi\"", "b"}})"},
      {"quote in an unquoted field switches", "a\"b,c\"d", R"({{"ab,cd"}})"},
      {"blank lines and CR LF make no rows", "a\r\n\r\n\nb\r\n", R"({{"a"}, {"b"}})"},
      {"unterminated quote ends with the text", "a,\"bc\nd", R"({{"a", "bc\nd"}})"},
      {"unicode line separators end rows", "a\u2028b\u0085c", R"({{"a"}, {"b"}, {"c"}})"},
      {"empty text", "", "{}"},
  };
  // The code goes in as a single Enum, not in a list, and a parse still answers a list of rows.
  for (auto& tc : cases)
    EXPECT_EQ(Describe(Munge(h, Text(tc.text), Enum(kCsv))), Canonical(tc.expected)) << tc.name;
}

// Differs from the CSV rules in three ways: a trailing tab does add an empty field, so "c", tab,
// tab is three fields; an empty line is a row with one empty field instead of no row; and quotes
// are ordinary characters.
TEST(MungeText, Tsv) {
  Harness h;
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"fields, empty ones kept", "a\tb\nc\t\t", R"({{"a", "b"}, {"c", "", ""}})"},
      {"CR LF is one break", "a\r\nb\rc", R"({{"a"}, {"b"}, {"c"}})"},
      {"a final break starts no row", "a\n", R"({{"a"}})"},
      {"an empty paragraph is one empty field", "a\n\nb", R"({{"a"}, {""}, {"b"}})"},
      {"quotes mean nothing", "\"a\tb\"", R"({{"\"a", "b\""}})"},
      {"empty text", "", "{}"},
  };
  for (auto& tc : cases)
    EXPECT_EQ(Describe(Munge(h, Text(tc.text), Enum(kTsv))), Canonical(tc.expected)) << tc.name;
}

TEST(MungeText, WalksListsAndFiles) {
  Harness h;
  TempDir dir;
  std::string file = dir.Write("in.txt", "from a file");
  // The answer keeps the shape of the input: nested lists stay nested, the number passes through,
  // and a file is replaced by its changed text.
  EXPECT_EQ(Describe(Munge(h, ListOf({Text("a"), Int(3), ListOf({Text("b"), FileArg(file)})}), Enum(kUpper))),
            Canonical(R"({"A", 3, {"B", "FROM A FILE"}})"));
  // The changed text goes only into the reply; the file on disk must stay as written.
  EXPECT_EQ(ReadFile(file), "from a file");
  // No option: a text comes back unchanged, a file as its text.
  EXPECT_EQ(Describe(h.Run("TVRMungeText", Text("Same"))), Canonical(R"("Same")"));
  EXPECT_EQ(Describe(h.Run("TVRMungeText", FileArg(file))), Canonical(R"("from a file")"));
  // One code, not in a list; a code given as its term.
  EXPECT_EQ(Describe(Munge(h, Text("x"), Enum(kUpper))), Canonical(R"("X")"));
  // The term is looked up by its name, so a text can stand in for the enumerator.
  EXPECT_EQ(Describe(Munge(h, Text("x"), Text("upper case"))), Canonical(R"("X")"));
  // A value of another kind comes back unchanged.
  EXPECT_EQ(Describe(Munge(h, Real(2.5), Enum(kUpper))), Canonical("2.5"));
}

// One failing item fails the whole call. In the list "ok", "%E9" the first item decodes well, but
// the second gives the byte E9, which is not UTF-8 on its own, and the reply is error 1029 with no
// result.
TEST(MungeText, Errors) {
  Harness h;
  TempDir dir;
  struct Case {
    const char* name;
    Descriptor direct;
    Descriptor options;
    Args extra;
    int number;
    // Null where only the number is checked.
    const char* message;
  } cases[] = {
      {"transform without a name", Text("a"), Enum(kTransform), {}, 1024,
       "No 'ICU transform' parameter specified."},
      {"transform that ICU cannot make", Text("a"), Enum(kTransform),
       {{"transformName", Text("No-Such-Transform")}}, 1025,
       "ICU transform failed. Invalid transform specified?"},
      {"unreadable file", FileArg(dir / "missing"), Enum(kUpper), {}, 1026, nullptr},
      {"unreadable file in a list", ListOf({Text("a"), FileArg(dir / "missing")}), Enum(kUpper), {},
       1026, nullptr},
      {"negative pad length", Text("abc"), Enum(kPad), {{"padLength", Int(-1)}}, 1027,
       "The pad length must be 0 or more."},
      {"pad length beyond reason", Text("abc"), Enum(kPad), {{"padLength", Int(2000000000)}}, 1027,
       "The pad length must be 16777216 or less."},
      {"empty pad string while padding", Text("abc"), Enum(kPad),
       {{"padLength", Int(5)}, {"padString", Text("")}}, 1028,
       "The pad string can’t be empty when the text needs padding."},
      {"url decode of a malformed escape", Text("100%"), Enum(kUrlDecode), {}, 1029,
       "The text can’t be URL-decoded: it holds a malformed percent escape or escaped bytes that aren’t UTF-8."},
      {"url decode of bytes that are not UTF-8, in a list", ListOf({Text("ok"), Text("%E9")}),
       Enum(kUrlDecode), {}, 1029, nullptr},
      {"an option that is not a code", Text("a"), ListOf({RecordOf({{"a", Value::Int(1)}})}), {},
       -1700, nullptr},
  };
  for (auto& tc : cases) {
    Reply r = Munge(h, tc.direct, tc.options, tc.extra);
    EXPECT_EQ(r.error_number, tc.number) << tc.name << ": " << Describe(r);
    // An error must come without a partial result, also when earlier list items succeeded.
    EXPECT_FALSE(r.result) << tc.name;
    if (tc.message) EXPECT_EQ(ErrorText(r), tc.message) << tc.name;
  }
  // An empty pad string is fine when nothing needs padding.
  EXPECT_EQ(Describe(Munge(h, Text("abc"), Enum(kPad), {{"padLength", Int(2)}, {"padString", Text("")}})),
            Canonical(R"("ab")"));
}

}  // namespace
}  // namespace tovrin::testing

namespace tovrin::testing {
namespace {

// The digest of a file's text is taken from its bytes when they are UTF-8; it must be what
// the digest of the decoded text would be, whatever the file holds.
TEST(MungeText, Md5OfFilesEqualsMd5OfTheirText) {
  Harness h;
  TempDir dir;
  // One byte less than 4 MiB of "a" puts the first byte of the two-byte é last in the first 4 MiB
  // and its second byte just after. Judging the blocks separately would take the character for
  // broken UTF-8.
  std::string straddle(size_t(4 << 20) - 1, 'a');
  straddle += "\xc3\xa9 then \xf0\x9f\x98\x80 more";
  struct Case {
    const char* name;
    std::string bytes;
    // Bytes that are not UTF-8 as a whole are read as Mac OS Roman, so 8E is é. "abc" followed by
    // C3 ends inside a character, fails as UTF-8, and its last byte becomes the square root sign.
    std::string text;  // the file's text, in UTF-8
  } cases[] = {
      {"utf-8", "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a character across the block boundary", straddle, straddle},
      {"mac roman", "caf\x8e", "caf\xc3\xa9"},
      {"utf-8 cut off at the end reads as mac roman", "abc\xc3", "abc\xe2\x88\x9a"},
      {"empty", "", ""},
  };
  for (const auto& tc : cases) {
    // The loop variable must stay a reference into the array, since its address gives the row's
    // index and with it a distinct file name.
    std::string file = dir.Write(std::string("f") + std::to_string(&tc - cases), tc.bytes);
    Reply from_file = Munge(h, FileArg(file), Enum(kMd5));
    Reply from_text = Munge(h, Text(tc.text), Enum(kMd5));
    EXPECT_EQ(Describe(from_file), Describe(from_text)) << tc.name;
  }
  std::string file = dir.Write("abc", "abc");
  // The digest is a text like other results, so the next operation sees it and turns its hex
  // letters into capitals.
  EXPECT_EQ(Describe(Munge(h, FileArg(file), Options({kMd5, kUpper}))),
            Canonical(R"("900150983CD24FB0D6963F7D28E17F72")"));
  EXPECT_EQ(Munge(h, FileArg(dir / "missing"), Enum(kMd5)).error_number, 1026);
}

// A parse of one text builds its rows straight as descriptors; inside a list as values.
// Both must answer the same rows.
TEST(MungeText, RowsAreTheSameAloneAndInAList) {
  Harness h;
  // The second row's first field is a quoted d followed by a doubled quote, which reads as d and
  // one quote character. The final CR LF adds no row.
  const char* csv = "a,\"b,c\"\n\"d\"\"\",e\r\n";
  Value alone = ResultOf(Munge(h, Text(csv), Enum(kCsv)));
  Value listed = ResultOf(Munge(h, ListOf({Text(csv)}), Enum(kCsv)));
  // A list input gives one entry per item, so the rows sit one level deeper. The check stops the
  // test before that entry is read.
  ASSERT_TRUE(listed.is_list() && listed.list().size() == 1);
  EXPECT_EQ(FormatValue(alone), FormatValue(listed.list()[0]));
  // Checked against a written value too, because two equal results could both be wrong.
  EXPECT_EQ(FormatValue(alone), Canonical(R"({{"a", "b,c"}, {"d\"", "e"}})"));
}


// A file's rows are cut straight from its UTF-8 bytes, a block at a time; they must be the
// rows its decoded text gives, whatever the file holds and wherever the blocks end.
TEST(MungeText, RowsOfAFileAreTheRowsOfItsText) {
  Harness h;
  TempDir dir;
  struct Case {
    const char* name;
    // Several literals are split because a hex escape swallows every hex digit that follows it: A0
    // directly before the letter c would be read as one number. Some rows hold near misses that
    // share leading bytes with a blank or a line break but are neither, such as C2 A1 beside C2
    // A0, and E2 80 AA beside E2 80 A8.
    std::string bytes;
  } cases[] = {
      {"quotes and doubled quotes", "a,\"b,\"\"c\"\"\",d\"e\n\"\"\"\",\"\"\n"},
      {"CR LF, blank lines, a final break", "a,b\r\n\r\n\nc\r\n"},
      {"line breaks inside quotes", "\"l1\r\nl2\n\nl3\",x\n\"open\nto the end"},
      {"blanks after commas", "a,\t b,\xC2\xA0" "c,\xE3\x80\x80" "d,\xE2\x80\x83 e, \xC2\xA1" "f"},
      {"unicode line breaks", "a\xE2\x80\xA8" "b\xC2\x85" "c\xE2\x80\xA9" "d\xE2\x80\xAA" "e"},
      {"non-ASCII and astral", "東京,Montréal,\"𐐀😀\",ø\n\xF0\x9F\x98\x80,\"\xF0\x9F\x98\x80\n\""},
      {"a byte order mark", "\xEF\xBB\xBF" "id,name\n1,x"},
      {"not UTF-8: read as Mac OS Roman", "caf\x8E,\"\xA5\n\x85\",b\n"},
      {"cut off at the end", "a,b\n\xE6\x9D"},
      {"long fields", std::string(5000, 'x') + ",\"" + std::string(70000, 'y') + "\"\n"},
      {"tabs", "a\tb\t\n\n\tc\r\nd\re\xC2\x85" "f\xE2\x80\xA9g\xE2\x80\xA8h\n"},
      {"empty file", ""},
  };
  // Longer than one block, its line feeds in runs and inside quotes so that blocks end in
  // the middle of both.
  std::string big;
  // Grows to just over 9 MiB. The run of "z" is 0 to 12 long and the counter gains digits, so the
  // records differ in length and a fixed block size cuts them at changing places.
  for (int k = 0; big.size() < (9u << 20); ++k)
    big += "r" + std::to_string(k) + ", \"q\n\r\n" + std::to_string(k % 7) + "\",é\xE2\x80\xA8\n\r\n\t\"\"x,\n" +
           std::string(size_t(k % 13), 'z') + "\t\n\r";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"longer than a block", big});
  for (const Case& tc : all) {
    std::string file = dir.Write("f" + std::to_string(&tc - all.data()), tc.bytes);
    std::u16string text;
    // The fallback is for the whole file: one bad byte anywhere makes Mac OS Roman characters of
    // its non-ASCII bytes. The assignment replaces whatever the failed conversion left in `text`.
    if (!Utf8ToUtf16(tc.bytes, &text)) text = MacRomanToUtf16(tc.bytes);
    // Both parsers get the same files, so the CSV rows also test TSV with quotes and the tab row
    // tests CSV with tabs.
    for (FourCC op : {kCsv, kTsv}) {
      Reply from_file = Munge(h, FileArg(file), Enum(op));
      Reply from_text = Munge(h, D(Value::Text(text)), Enum(op));
      ASSERT_FALSE(from_file.is_error()) << tc.name;
      EXPECT_TRUE(FormatValue(ResultOf(from_file)) == FormatValue(ResultOf(from_text)))
          << tc.name << (op == kCsv ? " (csv)" : " (tsv)");
    }
  }
}

// A long text goes through a transform in runs of lines (so that it can be stopped between
// them); the result is the one the whole text gives in one piece.
TEST(MungeText, LongTextsTransformAsAWhole) {
  Harness h;
  std::u16string text;
  // The size counts UTF-16 units. The repeated block mixes Greek, Han, kana, Cyrillic, Latin and
  // two kinds of escape, so the four transforms below find something to change, and it has LF, CR
  // LF and blank lines as places to cut.
  while (text.size() < 150000)
    text += u"Σίσυφος σοφός σ\n漢字かな交じり文 Привет \\u0041\\u00e9 &#x41; café ß\r\nend of a line σ\n\n";
  struct Case {
    FourCC op;
    // The set in front of Hex/XML limits it to characters outside space to tilde. Line breaks are
    // among them, so a line feed becomes &#xA; and the result has no lines left.
    const char16_t* id;  // the transform the operation stands for
  } cases[] = {{kTransform, u"Any-Latin"}, {kTransform, u"Latin-Greek"}, {kHexToAny, u"Hex-Any"},
               {kToXmlHex, u"[^\\x20-\\x7e]-Hex/XML"}};
  for (const auto& c : cases) {
    UParseError where;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(icu::UnicodeString(c.id), UTRANS_FORWARD, where, status));
    // Must hold before `t` is used, as createInstance gives no transliterator when it fails.
    ASSERT_TRUE(U_SUCCESS(status));
    // A copy, because transliterate rewrites its argument in place and `text` is still to be sent
    // to the command.
    icu::UnicodeString whole(text.data(), int32_t(text.size()));
    t->transliterate(whole);
    Args extra;
    // Only the general transform takes a name; the other two operations imply theirs.
    if (c.op == kTransform) extra.push_back({"transformName", D(Value::Text(std::u16string(c.id)))});
    Reply r = Munge(h, D(Value::Text(text)), Options({c.op}), extra);
    ASSERT_FALSE(r.is_error()) << Describe(r);
    Value v = ResultOf(r);
    ASSERT_TRUE(v.is_text());
    EXPECT_TRUE(v.text() == std::u16string(whole.getBuffer(), size_t(whole.length()))) << ToUtf8(std::u16string(c.id));
  }
}

}  // namespace
}  // namespace tovrin::testing
