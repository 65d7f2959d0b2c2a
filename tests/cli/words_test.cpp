// Nearest words for typos, and readable names of keyword entries.
#include "cli/words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "cli/call_json.h"
#include "formats/json/json_codec.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::cli {
namespace {

// The naming tests below depend on these rows: «Psiz» reads as probeSize and «Pnam» as probeName,
// in both directions. The code zzzz gets no row here, so it can stand for an unknown code.
const DictionaryRows kNamedRows([](Dictionary& d) {
  d.AddRecordType({.name = "probe info",
                   .code = FourCCOf("PInf"),
                   .fields = {{"probeSize", FourCCOf("Psiz"), ArgType::kInteger, ""},
                              {"probeName", FourCCOf("Pnam"), ArgType::kText, ""}}});
});

// A near spelling is found by edit distance, while a beginning counts only if a single word has
// it. So sort gets no suggestion, since sort-list and sort-list-of-files both begin with it, yet
// enum gives enumerate-folder although it is many edits away.
TEST(ClientWords, NearestWordForATypo) {
  const std::vector<std::string> words = {"find-text", "modify-string", "sort-list",
                                          "sort-list-of-files", "enumerate-folder"};
  // An empty want means that no word may be suggested.
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {
      {"fnid-text", "find-text"},         // swapped neighbours count one
      {"find-txt", "find-text"},
      {"FIND-TEXT", ""},                  // the same word in other case is no typo
      {"sort-lst", "sort-list"},
      {"enum", "enumerate-folder"},       // the beginning of only one word
      {"sort", ""},                       // the beginning of two
      {"xyz", ""},
      {"modfy-strng", "modify-string"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Nearest(c.typed, words), c.want) << c.typed;
  // Two replacements (k to s, e to i) and one added g make 3.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  // A swap of neighbours is one edit; replacements alone would make it two.
  EXPECT_EQ(EditDistance("ab", "ba"), 1u);
  // The hint starts with a space, so it can follow a message directly, and the last argument is
  // put in front of the suggested word.
  EXPECT_EQ(DidYouMean("sort-lsit", words, "--"), " (did you mean --sort-list?)");
}

// A text that does not parse fails the test without ending it, and a missing value is returned so
// that the caller never dereferences an empty optional.
Value Parsed(const char* text) {
  std::string why;
  auto v = ParseValue(text, "/", &why);
  EXPECT_TRUE(v) << text << ": " << why;
  return v ? *v : Value::MissingValue();
}

TEST(ClientWords, KeywordEntriesByTheirDictionaryNames) {
  // The value_or fallbacks turn a lookup that finds nothing into an ordinary mismatch.
  EXPECT_EQ(KeywordName(FourCCOf("Psiz")).value_or("?"), "probeSize");
  EXPECT_EQ(KeywordOfName("probeName").value_or(0), FourCCOf("Pnam"));
  EXPECT_FALSE(KeywordName(FourCCOf("zzzz")));
  struct Case {
    const char* name;
    const char* in;
    const char* named;
  } cases[] = {
      {"named codes", "{«Psiz»:1, «zzzz»:2, other:3}", "{probeSize:1, «zzzz»:2, other:3}"},
      {"at any depth", "{{«Pnam»:\"a\"}, {x:{«Psiz»:2}}}", "{{probeName:\"a\"}, {x:{probeSize:2}}}"},
      {"a label taken keeps the code", "{«Psiz»:1, probeSize:2}", "{«Psiz»:1, probeSize:2}"},
  };
  for (const auto& c : cases) {
    // The third row must stay unchanged both ways: renaming «Psiz» would make a second probeSize
    // entry, and turning probeSize back into its code would make a second «Psiz».
    Value named = WithNamedKeys(Parsed(c.in));
    EXPECT_EQ(FormatValue(named), c.named) << c.name;
    // The names read back as the keywords.
    EXPECT_EQ(FormatValue(WithKeywordKeys(named)), FormatValue(Parsed(c.in))) << c.name;
  }
}

// call --json: commands by their command-line word, arguments by option name,
// enumerators by term, names on request, the id echoed.
TEST(ClientCallJson, TakesTheCommandLineWords) {
  // Runs both steps from a request line to an event. They share one err, so the caller sees the
  // status of whichever step failed, and an empty optional stands for either failure.
  auto event_of = [](const char* line, Status* err) -> std::optional<Event> {
    auto req = json::ParseRequest(line, "/base", err);
    if (!req) return std::nullopt;
    return RequestToEvent(std::move(*req), err);
  };
  // Looks a parameter up by its four-character code and shows it in the value syntax. A parameter
  // that cannot be unpacked also reads as <absent>.
  auto param = [](const Event& ev, const char* code) {
    FourCC c = 0;
    FourCCFromUtf8(code, &c);
    const Descriptor* d = ev.params.Find(c);
    auto v = d ? Unpack(*d) : std::nullopt;
    return v ? FormatValue(*v) : std::string("<absent>");
  };
  Status err;
  auto ev = event_of(R"({"command":"client-probe-for-tests","direct":"x","args":{"sorting-mode":"natural order","count":2}})", &err);
  ASSERT_TRUE(ev) << ToUtf8(err.message);
  EXPECT_EQ(ev->event_id, FourCCOf("Prob"));
  EXPECT_EQ(param(*ev, "Psrt"), "«constant aÂe5»");
  EXPECT_EQ(param(*ev, "Pcnt"), "2");
  // The command's and the argument's own names work as well as the hyphenated words, and $enum
  // gives the enumerator's code directly instead of its term.
  ev = event_of(R"({"command":"TVRClientProbeForTests","args":{"sortingMode":{"$enum":"aÂe1"}}})", &err);
  ASSERT_TRUE(ev);
  EXPECT_EQ(param(*ev, "Psrt"), "«constant aÂe1»");
  // names: labels that are dictionary names become keyword entries, in names mode only.
  ev = event_of(R"({"command":"client-probe-for-tests","names":true,"direct":{"probeSize":1}})", &err);
  ASSERT_TRUE(ev);
  // The direct value is filed under the code ----, and the label has become the keyword «Psiz».
  EXPECT_EQ(param(*ev, "----"), "{«Psiz»:1}");
  ev = event_of(R"({"command":"client-probe-for-tests","direct":{"probeSize":1}})", &err);
  ASSERT_TRUE(ev);
  // Without names the same label stays a plain user label.
  EXPECT_EQ(param(*ev, "----"), "{probeSize:1}");

  // Each line must be refused with exactly this number and message. Counted from one, character 64
  // is the brace just after the second count's value, and character 24 is the 1 given to names.
  // One key written twice is reported with its place, but two spellings of one argument (inFile
  // and in-file) without it. The code Pcnt is refused as an argument name although the parameter
  // is stored under it.
  struct Bad {
    const char* line;
    int number;
    const char* message;
  } bad[] = {
      {R"({"command":"client-probe-for-tests","args":{"sorting-mode":"natural-ordr"}})", -1700,
       "Can’t make “natural-ordr” into type constant (did you mean “natural-order”?)."},
      {R"({"command":"client-probe-for-tests","args":{"cuont":1}})", -1701,
       "TVRClientProbeForTests has no argument “cuont”. (did you mean count?)"},
      {R"({"command":"client-probe-for-tests","args":{"count":1,"count":2}})", -2740,
       "Malformed JSON request: argument “count” given twice (at character 64)."},
      {R"({"command":"client-probe-for-tests","args":{"Pcnt":2}})", -1701,
       "TVRClientProbeForTests has no argument “Pcnt”."},
      {R"({"command":"client-probe-for-tests","args":{"inFile":"/a","in-file":"/b"}})", -2740,
       "Malformed JSON request: argument “inFile” given twice."},
      {R"({"command":"no-such-thing"})", -1708, "Tovrin doesn’t understand the “no-such-thing” message."},
      {R"({"command":"client-probe-for-test"})", -1708,
       "Tovrin doesn’t understand the “client-probe-for-test” message. (did you mean "
       "client-probe-for-tests?)"},
      {R"({"command":"x","names":1})", -2740, "Malformed JSON request: “names” takes true or false (at character 24)."},
  };
  for (const auto& b : bad) {
    // A fresh Status for each row, so that an error left by the row before cannot satisfy the
    // checks.
    Status e;
    EXPECT_FALSE(event_of(b.line, &e)) << b.line;
    EXPECT_EQ(e.number, b.number) << b.line;
    EXPECT_EQ(ToUtf8(e.message), b.message) << b.line;
  }
  // A value that names enumerators (one, or a list) takes their terms too; a code
  // written as text is left for the command, and a typo is refused.
  ev = event_of(R"({"command":"client-probe-for-tests","args":{"modes":"natural-order"}})", &err);
  ASSERT_TRUE(ev) << ToUtf8(err.message);
  // The hyphenated term gives the same enumerator as “natural order” with a space did above.
  EXPECT_EQ(param(*ev, "Pmds"), "«constant aÂe5»");
  ev = event_of(R"({"command":"client-probe-for-tests","args":{"modes":["plain","natural order","aÂe1"]}})", &err);
  ASSERT_TRUE(ev) << ToUtf8(err.message);
  // The two terms became enumerators, but the code written as text is still a string, unlike the
  // $enum form above.
  EXPECT_EQ(param(*ev, "Pmds"), "{«constant aÂe1», «constant aÂe5», \"aÂe1\"}");
  // One misspelled item refuses the whole request, even though the item before it is a valid term.
  EXPECT_FALSE(event_of(R"({"command":"client-probe-for-tests","args":{"modes":["plain","natral-order"]}})", &err));
  EXPECT_EQ(ToUtf8(err.message), "Can’t make “natral-order” into type constant (did you mean “natural-order”?).");
  // A string that is no term and near none stays a string for the command to judge.
  ev = event_of(R"({"command":"client-probe-for-tests","args":{"sorting-mode":"zzzzzzzz"}})", &err);
  ASSERT_TRUE(ev);
  EXPECT_EQ(param(*ev, "Psrt"), "\"zzzzzzzz\"");

  Reply r;
  r.result = Descriptor::Long(5);
  // The id is passed as JSON text and written as it stands, so an object stays an object and is
  // not quoted.
  EXPECT_EQ(ResponseJson(r, "{\"n\":[1]}"), R"({"id":{"n":[1]},"result":5})");
  // A reply with neither result nor error still answers with its id.
  EXPECT_EQ(ResponseJson(Reply(), "7"), R"({"id":7})");
  auto rec = MakeDescriptor(Parsed("{«Psiz»:3}"));
  ASSERT_TRUE(rec);
  r.result = *rec;
  // With no id given, the response has no id member at all.
  EXPECT_EQ(ResponseJson(r), R"({"result":{"«Psiz»":3}})");
  EXPECT_EQ(ResponseJson(r, "", true), R"({"result":{"probeSize":3}})");
}

// A response written in blocks as it is made is byte for byte the line ResponseJson makes.
TEST(CallJsonResponse, WrittenInBlocksIsTheWholeLine) {
  auto rec = MakeDescriptor(Parsed("{«Psiz»:3}"));
  ASSERT_TRUE(rec);
  Descriptor inner = Descriptor::List();
  inner.Append(Descriptor::Text(u"é"));
  // A high surrogate with no low one after it, which is not valid UTF-16. The array has no
  // terminator, so its length has to be passed along with it below.
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b'};
  // One item for each shape the writer has to handle: non-ASCII text, escapes, a broken surrogate,
  // numbers, an enumerator, raw bytes and a nested list.
  std::vector<Descriptor> kinds = {
      Descriptor::Text(u"/tmp/tree/Übersicht-08/Ølberg_014/résumé7.md"),
      Descriptor::Text(u"quote \" back \\ line \n tab \t bell \a 😀"),
      Descriptor::Text(std::u16string_view(lone, 3)),
      Descriptor::Long(-7),
      Descriptor::Double(0.5),
      Descriptor::TypeCode(code::kEnum, FourCCOf("abcd")),
      Descriptor::AtomFrom(FourCCOf("zzzz"), "\x01\x02"),
      inner,
  };
  Descriptor plain = Descriptor::List(), with_record = Descriptor::List();
  // The eight kinds repeat 7,500 times each, so every shape turns up at many different offsets of
  // the output.
  for (size_t i = 0; i < 60000; ++i) plain.Append(kinds[i % kinds.size()]);
  // This list differs from plain only in its last item, a record whose key depends on the names
  // flag.
  with_record = plain;
  with_record.Append(*rec);
  Descriptor short_list = Descriptor::List();
  short_list.Append(kinds[0]);
  // A long text, a surrogate pair across the end of one of its parts.
  std::u16string long_text;
  while (long_text.size() < (size_t(2) << 20) + 3) long_text += u"quote \" back \\ line \n é 😀 ";
  // The high half goes to index 1,048,575 and the low half to 1,048,576, so the pair straddles the
  // boundary at 2^20 units.
  long_text[(size_t(1) << 20) - 1] = 0xD83D;
  long_text[size_t(1) << 20] = 0xDE00;
  std::vector<Reply> replies = {Reply::Result(Descriptor::TextOwning(long_text)),
                                Reply::Result(Descriptor::Text(u"short \"text\"")),
                                Reply::Result(plain), Reply::Result(with_record),
                                Reply::Result(short_list), Reply::Result(Descriptor::List()),
                                Reply::Result(Descriptor::Long(5)), Reply(),
                                Reply::Error(-1708, u"No “x” here.")};
  for (const Reply& r : replies) {
    for (const std::string id : {"", "7", "{\"n\":[1]}"}) {
      for (bool names : {false, true}) {
        // WriteResponse takes a descriptor, so each combination gets its own temporary file, which
        // disappears when closed.
        FILE* f = std::tmpfile();
        ASSERT_TRUE(f);
        ASSERT_TRUE(WriteResponse(r, id, names, fileno(f)));
        // Seeking to the end gives the length; the offset must then go back to the start, or the
        // read would find nothing.
        std::string got(size_t(::lseek(fileno(f), 0, SEEK_END)), '\0');
        ::lseek(fileno(f), 0, SEEK_SET);
        ASSERT_EQ(::read(fileno(f), got.data(), got.size()), ssize_t(got.size()));
        std::fclose(f);
        // The newline that ends the line is added by WriteResponse and is not part of
        // ResponseJson's text.
        std::string want = ResponseJson(r, id, names) + "\n";
        ASSERT_EQ(got.size(), want.size()) << "id " << id << " names " << names;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which can be
        // megabytes long.
        EXPECT_TRUE(got == want) << "id " << id << " names " << names;
      }
    }
  }
  // A failing output is reported, not ignored.
  Reply big = Reply::Result(plain);
  // No open file has descriptor -1, so writing to it must fail.
  EXPECT_FALSE(WriteResponse(big, "", false, -1));
}

}  // namespace
}  // namespace tovrin::cli
