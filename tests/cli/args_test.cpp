/*
 * Turns argument lists into events through the client's command-line parser, and compares either
 * one parameter of the event or the error text with what a case expects. A probe command
 * registered in the dictionary supplies arguments of many types, so the parser can be tried
 * without running anything. Parse feeds the words and a pretended standard input to
 * ParseCommandLine, and Parsed::Param prints one parameter of the resulting event. The last tests
 * read the help generated from the same dictionary, then send events through the in-process
 * backend with RoundTrip.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/call_json.h"
#include "cli/help.h"
#include "cli/transport.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::cli {
namespace {

// A command of every argument type, for the parser alone (it never runs).
class ProbeCommand : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override { return std::nullopt; }
};

// A namespace-scope object, so the lambda is handed over during static initialisation, before a
// test looks the command up by name.
const DictionaryRows kProbeRows([](Dictionary& d) {
  // EnumCode puts the byte 0xE5 after the first letter: the second code is 0x61E56535, which the
  // cases below see printed as aÂe5. The term with a blank is there to show that both
  // natural-order and "natural order" are accepted on the command line.
  d.AddEnumeration({.name = "probe order",
                    .enumerators = {{.term = "plain", .code = EnumCode('a', 'e', '1')},
                                    {.term = "natural order", .code = EnumCode('a', 'e', '5')}}});
  // Options are spelt from the terms with hyphens, and the key is accepted too: --case-sensitive
  // and --caseSensitive set the same argument. Two arguments of type kAnything carry a hint that
  // changes how a bare word is read: place turns a relative path into a file, and modes turns an
  // enumerator's term into its constant. A new argument also changes the help text that ClientHelp
  // searches.
  d.AddCommand({
      .class_name = "TVRClientProbeForTests",
      .term = "client probe for tests",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("Prob"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything},
      .args = {{.key = "label", .term = "label", .code = FourCCOf("Plab"), .type = ArgType::kText},
               {.key = "count", .term = "count", .code = FourCCOf("Pcnt"), .type = ArgType::kInteger},
               {.key = "caseSensitive", .term = "case sensitive", .code = FourCCOf("Pcas"), .type = ArgType::kBoolean},
               {.key = "sortingMode", .term = "sorting mode", .code = FourCCOf("Psrt"),
                .type = ArgType::kEnumeration, .enumeration = "probe order"},
               {.key = "inFile", .term = "in file", .code = FourCCOf("Pfil"), .type = ArgType::kFile},
               {.key = "names", .term = "names", .code = FourCCOf("Pnms"), .type = ArgType::kListOfText},
               {.key = "items", .term = "items", .code = FourCCOf("Pitm"), .type = ArgType::kListOfAnything},
               {.key = "when", .term = "when", .code = FourCCOf("Pwhn"), .type = ArgType::kDate},
               {.key = "files", .term = "files", .code = FourCCOf("Pfls"), .type = ArgType::kListOfFiles},
               {.key = "place", .term = "place", .code = FourCCOf("Ppla"), .type = ArgType::kAnything,
                .names_files = true},
               {.key = "modes", .term = "modes", .code = FourCCOf("Pmds"), .type = ArgType::kAnything,
                .enumeration = "probe order"}},
      .result = "nothing",
      .help = "Parser probe.",
      .make = MakeCommand<ProbeCommand>,
      .test_only = true,
  });
});

// What one call of Parse leaves behind. The event in inv is worth reading after ok has been found
// true; the error text is what the usage tests compare.
struct Parsed {
  bool ok = false;
  std::string error;
  Invocation inv;
  // Prints the parameter with the given four-character code, where ---- stands for the direct
  // parameter. The marks <absent> and <nothing> keep a parameter that was not set apart from one
  // that does not unpack to a value.
  std::string Param(const char* code4) const {
    FourCC code;
    FourCCFromUtf8(code4, &code);
    // The lookup gives a pointer, null when the event has no such parameter.
    const Descriptor* d = inv.event.params.Find(code);
    if (!d) return "<absent>";
    // Shown as the value, with the descriptor's type for atoms.
    auto v = Unpack(*d);
    // The type in front tells apart values that could be confused: the word 42 gives long 42, and
    // the same word in quotes gives utxt "42". Lists and other forms that are not atoms get no
    // prefix, so a list prints as {1, 2}.
    return (d->form() == Descriptor::Form::kAtom ? FourCCToUtf8(d->type()) + " " : std::string()) +
           (v ? FormatValue(*v) : "<nothing>");
  }
};

// Parses one command line in a fixed setting, so that no result depends on the folder or the input
// the test program was started with. The words begin after the program name.
Parsed Parse(std::vector<std::string> args, std::string stdin_text = "") {
  ParseContext ctx;
  // Relative paths are resolved against this folder, and its blank shows that paths are not split:
  // ../a b.txt becomes /a b.txt.
  ctx.cwd = "/work dir";
  // The text is captured by value, and its validity is the result of the call. That false result
  // is what leads to the message about standard input that is not UTF-8.
  ctx.read_stdin = [stdin_text](std::string* out) {
    *out = stdin_text;
    // Receives the converted text and is then dropped; what counts is whether the conversion
    // succeeds.
    std::u16string check;
    return Utf8ToUtf16(stdin_text, &check);
  };
  Parsed p;
  // A failed parse is not reported here, because the usage tests expect it. Callers check ok
  // themselves.
  p.ok = ParseCommandLine(args, ctx, &p.inv, &p.error);
  return p;
}

TEST(ClientArgs, ReadsEachArgumentByItsDeclaredType) {
  // The args follow the command word, which the loop adds. The code picks the parameter to look
  // at, and want is its form as Param prints it.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    const char* want;
  } cases[] = {
      {"number direct", {"42"}, "----", "long 42"},
      {"word direct is text", {"hello"}, "----", "utxt \"hello\""},
      {"quoted number is text", {"\"42\""}, "----", "utxt \"42\""},
      {"version-like word is text", {"1.5.3"}, "----", "utxt \"1.5.3\""},
      {"list direct", {"{1, \"a\", {b:true}}"}, "----", "{1, \"a\", {b:true}}"},
      {"negative number is no option", {"-5"}, "----", "long -5"},
      {"relative file value", {"file \"x.txt\""}, "----", "furl file \"/work dir/x.txt\""},
      {"after -- anything is positional", {"--", "--label"}, "----", "utxt \"--label\""},
      {"text taken as written", {"x", "--label", "{1, 2"}, "Plab", "utxt \"{1, 2\""},
      {"text with =", {"x", "--label=a=b"}, "Plab", "utxt \"a=b\""},
      {"integer option", {"x", "--count", "7"}, "Pcnt", "long 7"},
      {"key works as option name", {"x", "--caseSensitive", "false"}, "Pcas", "fals false"},
      {"bare boolean is true", {"x", "--case-sensitive"}, "Pcas", "true true"},
      {"option words ignore ASCII case", {"x", "--Case-Sensitive", "false"}, "Pcas", "fals false"},
      {"boolean before direct", {"--case-sensitive", "x"}, "----", "utxt \"x\""},
      {"enumerator by term", {"x", "--sorting-mode", "natural-order"}, "Psrt", "enum «constant aÂe5»"},
      {"enumerator with blank", {"x", "--sorting-mode", "natural order"}, "Psrt", "enum «constant aÂe5»"},
      {"enumerator by code", {"x", "--sorting-mode", "aÂe1"}, "Psrt", "enum «constant aÂe1»"},
      {"enumerator by hex code", {"x", "--sorting-mode", "0x61E56535"}, "Psrt", "enum «constant aÂe5»"},
      {"file as a path", {"x", "--in-file", "../a b.txt"}, "Pfil", "furl file \"/a b.txt\""},
      {"file as a URL", {"x", "--in-file", "file:///etc/hosts"}, "Pfil", "furl file \"/etc/hosts\""},
      {"one text makes a list", {"x", "--names", "solo"}, "Pnms", "{\"solo\"}"},
      {"repeated texts", {"x", "--names", "a", "--names", "{b}"}, "Pnms", "{\"a\", \"{b}\"}"},
      {"one list value", {"x", "--items", "{1, 2}"}, "Pitm", "{1, 2}"},
      {"repeated items", {"x", "--items", "1", "--items", "two"}, "Pitm", "{1, \"two\"}"},
      {"plain date", {"x", "--when", "2024-03-05 14:07:09Z"}, "Pwhn", "ldt  date"},
      {"files from paths and a list", {"x", "--files", "a", "--files", "{\"/b\", file \"c\"}"}, "Pfls",
       "{file \"/work dir/a\", file \"/b\", file \"/work dir/c\"}"},
      {"stdin text", {"-"}, "----", "utxt \"from stdin\\n\""},
      {"file-or-path word is a path", {"x", "--place", "notes.txt"}, "Ppla",
       "furl file \"/work dir/notes.txt\""},
      {"file-or-path up a folder", {"x", "--place", "../a/./b"}, "Ppla", "furl file \"/a/b\""},
      {"absolute path stays as written", {"x", "--place", "/etc/hosts"}, "Ppla", "utxt \"/etc/hosts\""},
      {"colon path stays as written", {"x", "--place", "Root:home:me"}, "Ppla", "utxt \"Root:home:me\""},
      {"XML text stays as written", {"x", "--place", "<?xml version=\"1.0\"?><a/>"}, "Ppla",
       "utxt \"<?xml version=\\\"1.0\\\"?><a/>\""},
      {"several paths make a list", {"x", "--place", "a", "--place", "/b"}, "Ppla",
       "{file \"/work dir/a\", \"/b\"}"},
      {"paths in a list", {"x", "--place", "{\"a\", \"/b\", 3}"}, "Ppla",
       "{file \"/work dir/a\", \"/b\", 3}"},
      {"client options after the command", {"x", "--json", "--count", "2", "--lines"}, "Pcnt", "long 2"},
      // A value that names enumerators: by term, or several by repeating the option.
      {"value naming constants", {"x", "--modes", "natural-order"}, "Pmds", "enum «constant aÂe5»"},
      {"repeated constants", {"x", "--modes", "plain", "--modes", "natural-order"}, "Pmds",
       "{«constant aÂe1», «constant aÂe5»}"},
      {"a written list is taken as written", {"x", "--modes", "{\"plain\", 2}"}, "Pmds",
       "{\"plain\", 2}"},
  };
  for (const auto& c : cases) {
    // The command word is the dictionary term with hyphens for blanks.
    std::vector<std::string> args = {"client-probe-for-tests"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Parsed p = Parse(args, "from stdin\n");
    // Stops the test at the first line that does not parse, since the checks after it read the
    // event.
    ASSERT_TRUE(p.ok) << c.name << ": " << p.error;
    std::string got = p.Param(c.code);
    // Keeps the type and the word date: the type "ldt " has four characters with its trailing
    // blank, then come the separating blank and four letters, nine in all.
    if (std::string(c.code) == "Pwhn") got = got.substr(0, 9);  // local time varies
    EXPECT_EQ(got, c.want) << c.name;
    // Shows that options mixed into the line, such as --json and --lines, left the chosen command
    // as it was.
    EXPECT_EQ(p.inv.event.event_id, FourCCOf("Prob")) << c.name;
  }
}

// Messages are compared whole, so a change of wording in the parser has to be made here as well.
// Positions in value errors count from 1 and point just past an unfinished value: {1, 2 has five
// characters and the error is at character 6. A hint appears for a near miss such as
// natrual-order, but not for random, nor for the unknown command fnid-text.
TEST(ClientArgs, UsageErrors) {
  // Here args holds the full line, command word included, because several errors arise before a
  // command is known.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"no command", {"--json"}, "no command given (tovrin --help lists the commands)"},
      {"unknown command", {"frobnicate"}, "unknown command “frobnicate” (tovrin --help lists the commands)"},
      {"unknown client option", {"--frob", "quit"}, "unknown option --frob (tovrin --help lists the options)"},
      {"unknown option", {"client-probe-for-tests", "--nope", "1"},
       "client-probe-for-tests has no option --nope (see tovrin client-probe-for-tests --help)"},
      {"option without value", {"client-probe-for-tests", "--count"},
       "--count needs a value (see tovrin client-probe-for-tests --help)"},
      {"option twice", {"client-probe-for-tests", "--count", "1", "--count", "2"}, "--count is given twice"},
      {"two direct words", {"client-probe-for-tests", "a", "b"},
       "client-probe-for-tests takes one direct parameter; quote it to pass blanks, or write a list as {…}"},
      {"broken value", {"client-probe-for-tests", "{1, 2"},
       "cannot read the direct parameter as a value: expected “,” or “}” after a list item (at character 6)"},
      {"broken file value", {"client-probe-for-tests", "x", "--in-file", "file \"a"},
       "cannot read --in-file as a value: unterminated text: expected a closing \" (at character 8)"},
      {"unknown enumerator", {"client-probe-for-tests", "x", "--sorting-mode", "random"},
       "--sorting-mode takes one of: plain, natural-order (or a four-character code written "
       "«constant xxxx» or 0xHHHHHHHH)"},
      {"misspelt enumerator", {"client-probe-for-tests", "x", "--sorting-mode", "natrual-order"},
       "--sorting-mode takes one of: plain, natural-order (or a four-character code written "
       "«constant xxxx» or 0xHHHHHHHH) (did you mean natural-order?)"},
      {"four letters are no code unless declared", {"client-probe-for-tests", "x", "--sorting-mode", "plan"},
       "--sorting-mode takes one of: plain, natural-order (or a four-character code written "
       "«constant xxxx» or 0xHHHHHHHH) (did you mean plain?)"},
      {"a constant once", {"client-probe-for-tests", "x", "--sorting-mode", "plain", "--sorting-mode", "plain"},
       "--sorting-mode is given twice"},
      {"misspelt command", {"fnid-text"},
       "unknown command “fnid-text” (tovrin --help lists the commands)"},
      {"misspelt option", {"client-probe-for-tests", "--cuont", "1"},
       "client-probe-for-tests has no option --cuont; did you mean --count? (see tovrin "
       "client-probe-for-tests --help)"},
      {"misspelt client option", {"--no-lanch", "quit"},
       "unknown option --no-lanch (did you mean --no-launch?) (tovrin --help lists the options)"},
      {"misspelt client option after the command", {"client-probe-for-tests", "x", "--jsno"},
       "client-probe-for-tests has no option --jsno; did you mean --json? (see tovrin "
       "client-probe-for-tests --help)"},
      {"misspelt command in help", {"help", "client-probe-for-test"},
       "help takes a command name, --markdown or --man [tovrin|tovrind] (did you mean "
       "client-probe-for-tests?)"},
      {"lines-in beside a direct parameter", {"--lines-in", "client-probe-for-tests", "x"},
       "--lines-in reads the direct parameter, or the argument given as -; here the direct "
       "parameter is given and no - is"},
      {"stdin twice", {"client-probe-for-tests", "-", "--label", "-"}, "only one argument can read standard input (-)"},
      {"bad timeout", {"--timeout", "0", "quit"}, "--timeout needs a number of seconds greater than 0"},
      {"get without path", {"get"}, "get takes a property path: tovrin get quitWhenIdle"},
      {"get of nothing", {"get", "noSuchThing"}, "Can’t get noSuchThing: no such property."},
      {"call needs --json", {"call"}, "call reads JSON requests: tovrin call --json"},
  };
  // Checks that fail do not stop the loop, so one run shows all the rows whose messages differ.
  for (const auto& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_EQ(p.error, c.error) << c.name;
  }
}

// A lone - word reads standard input; joined to its option with = it is the text "-".
TEST(ClientArgs, DashReadsStandardInputUnlessJoinedWithEquals) {
  // Both texts, "in" and "-", are short and distinct, so want shows at once whether standard input
  // was read or the dash was kept.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    const char* want;
  } cases[] = {
      {"option value reads stdin", {"x", "--label", "-"}, "Plab", "utxt \"in\""},
      {"joined option value is literal", {"x", "--label=-"}, "Plab", "utxt \"-\""},
      {"joined literal beside stdin", {"-", "--label=-"}, "----", "utxt \"in\""},
      {"joined literal list item", {"x", "--names=-", "--names", "b"}, "Pnms", "{\"-\", \"b\"}"},
      {"stdin list item", {"x", "--names", "a", "--names", "-"}, "Pnms", "{\"a\", \"in\"}"},
      {"joined literal value", {"x", "--items=-"}, "Pitm", "utxt \"-\""},
      {"stdin value is text", {"x", "--items", "-"}, "Pitm", "utxt \"in\""},
      {"joined literal file", {"x", "--in-file=-"}, "Pfil", "furl file \"/work dir/-\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"client-probe-for-tests"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The input has no newline at its end; the parser keeps one when it is there, as the stdin
    // case of the first test shows.
    Parsed p = Parse(args, "in");
    ASSERT_TRUE(p.ok) << c.name << ": " << p.error;
    EXPECT_EQ(p.Param(c.code), c.want) << c.name;
  }
  // A constant is never read from standard input.
  Parsed e = Parse({"client-probe-for-tests", "x", "--sorting-mode", "-"}, "plain");
  // Standard input holds a valid term here, so success would mean that it had been read. The dash
  // itself is looked up as a constant and refused.
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, "--sorting-mode takes one of: plain, natural-order (or a four-character code "
                     "written «constant xxxx» or 0xHHHHHHHH)");
  // Only one argument reads standard input, and a literal - is not one of them.
  Parsed p = Parse({"client-probe-for-tests", "-", "--label", "-"}, "in");
  // Two lone dashes ask for the same input twice, which is an error even though the first could be
  // served.
  EXPECT_FALSE(p.ok);
  // The same line with joined dashes parses: one dash reads the input and the other two are
  // literal text.
  p = Parse({"client-probe-for-tests", "-", "--label=-", "--names=-"}, "in");
  EXPECT_TRUE(p.ok) << p.error;
  // Standard input that is not UTF-8 is refused for every kind of argument.
  for (const char* opt : {"--label", "--items", "--in-file", "--when"}) {
    // The byte 0xFF cannot occur in UTF-8, so the reader set up in Parse returns false.
    p = Parse({"client-probe-for-tests", "x", opt, "-"}, "\xff");
    EXPECT_FALSE(p.ok) << opt;
    // The message is the same for a text, a value, a file and a date, so a bad input is not blamed
    // on the type of the argument.
    EXPECT_EQ(p.error, "standard input is not valid UTF-8 text") << opt;
  }
}

// Covers client options before the command, both joined with = and as a separate word, and the
// lines that map to events of their own rather than to a dictionary command.
TEST(ClientArgs, ClientOptionsPropertiesAndQuit) {
  Parsed p = Parse({"--local", "--no-launch", "--json", "--lines", "--socket=/s", "--timeout", "1.5",
                    "echo-for-tests", "1"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.inv.options.local && p.inv.options.no_launch && p.inv.options.json && p.inv.options.lines);
  EXPECT_EQ(p.inv.options.socket, "/s");
  // Seconds on the command line become whole milliseconds: 1.5 gives 1500.
  EXPECT_EQ(p.inv.options.timeout_ms, 1500);

  // Setting a property becomes a set-data event with the new value in its data parameter. The word
  // true arrives as a boolean, printed as the type true followed by the value true.
  p = Parse({"set", "quitWhenIdle", "true"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.inv.event.event_class, event::kCoreSuite);
  EXPECT_EQ(p.inv.event.event_id, event::kSetData);
  EXPECT_EQ(p.Param("data"), "true true");

  p = Parse({"quit"});
  ASSERT_TRUE(p.ok);
  // Quit is marked by a flag besides being an ordinary event, so code that holds the invocation
  // need not compare event codes.
  EXPECT_TRUE(p.inv.is_quit);
  EXPECT_EQ(p.inv.event.event_class, event::kAppSuite);
  EXPECT_EQ(p.inv.event.event_id, event::kQuit);

  // Help asked for after a command is a successful parse with another action, even when a direct
  // parameter has been given.
  p = Parse({"client-probe-for-tests", "x", "--help"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.inv.action, Invocation::Action::kCommandHelp);
}

// Client options are recognised after the command and its direct parameter too, until a -- ends
// them.
TEST(ClientArgs, ClientOptionsStandAnywhere) {
  Parsed p = Parse({"client-probe-for-tests", "x", "--json", "--timeout", "2", "-0", "--no-launch"});
  ASSERT_TRUE(p.ok) << p.error;
  const ClientOptions& o = p.inv.options;
  // The line has no --lines; -0 alone sets both null_separated and lines.
  EXPECT_TRUE(o.json && o.no_launch && o.null_separated && o.lines);
  EXPECT_EQ(o.timeout_ms, 2000);
  // The options and the timeout's value were taken out of the line, leaving x as the single direct
  // word.
  EXPECT_EQ(p.Param("----"), "utxt \"x\"");
  // After -- they are words like any other.
  p = Parse({"client-probe-for-tests", "--", "--json"});
  ASSERT_TRUE(p.ok) << p.error;
  // After -- the word --json must not switch the option on as well as being the direct text.
  EXPECT_FALSE(p.inv.options.json);
  EXPECT_EQ(p.Param("----"), "utxt \"--json\"");
  // The client commands take them too.
  p = Parse({"get", "quitWhenIdle", "--json", "--local"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.inv.options.json && p.inv.options.local);
  // The --json that call requires is found even with another option in front of it.
  p = Parse({"call", "--local", "--json"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.inv.action, Invocation::Action::kCall);
}

// --lines-in: standard input is a list, one item per line, each read as its argument
// declares; without a -, it is the direct parameter.
TEST(ClientArgs, LinesInReadsAListFromStandardInput) {
  // A line is not read with the full value syntax: for the direct parameter 7 becomes a number,
  // but true stays text and "q" keeps its quotes. A final newline adds no item, \r\n counts as one
  // line end, and an empty line in the middle gives an empty text. Empty input gives an empty
  // list, not a missing parameter.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* input;
    const char* code;
    const char* want;
  } cases[] = {
      {"direct parameter", {"--lines-in", "client-probe-for-tests"}, "a b\n7\n\"q\"\ntrue\n", "----",
       "{\"a b\", 7, \"\\\"q\\\"\", \"true\"}"},
      {"no newline at the end", {"--lines-in", "client-probe-for-tests"}, "a\r\nb", "----", "{\"a\", \"b\"}"},
      {"empty lines stay", {"--lines-in", "client-probe-for-tests"}, "a\n\nb\n", "----",
       "{\"a\", \"\", \"b\"}"},
      {"files relative to the folder", {"client-probe-for-tests", "x", "--files", "-", "--lines-in"},
       "a.txt\n{odd}.txt\n/abs\n", "Pfls",
       "{file \"/work dir/a.txt\", file \"/work dir/{odd}.txt\", file \"/abs\"}"},
      {"texts as written", {"--lines-in", "client-probe-for-tests", "x", "--names", "-"}, "{1}\n2\n", "Pnms",
       "{\"{1}\", \"2\"}"},
      {"NUL-separated", {"-0", "--lines-in", "client-probe-for-tests", "x", "--place", "-"},
       std::string_view("a\nb\0c\0", 6).data(), "Ppla", "{file \"/work dir/a\\nb\", file \"/work dir/c\"}"},
      {"empty input", {"--lines-in", "client-probe-for-tests"}, "", "----", "{}"},
  };
  for (const auto& c : cases) {
    // Building the string from a C string stops at the first NUL, which is right for the rows
    // without one.
    std::string input = c.input;
    // This row needs all six bytes, so they are assigned with their length. The row is found by
    // its name, so renaming it means changing this line too. With NUL as the separator the newline
    // belongs to the first file name, giving two items, "a\nb" and c.
    if (std::string_view(c.name) == "NUL-separated") input.assign("a\nb\0c\0", 6);
    Parsed p = Parse(c.args, input);
    ASSERT_TRUE(p.ok) << c.name << ": " << p.error;
    EXPECT_EQ(p.Param(c.code), c.want) << c.name;
  }
}

// Looks for pieces of the generated text rather than the whole, so the layout around them can
// change. The pieces cover the usage line, an option with its key, an enumerator with its code,
// the result and the class.
TEST(ClientHelp, ComesFromTheDictionary) {
  std::string h = CommandHelp(*FindSubcommand("client-probe-for-tests"));
  for (const char* want : {"usage: tovrin client-probe-for-tests [VALUE] [--label TEXT]",
                           "--sorting-mode CONSTANT   constant, optional   (sortingMode)",
                           "natural-order ('aÂe5')", "--in-file FILE   file, optional",
                           "Result: nothing", "Class: TVRClientProbeForTests"})
    EXPECT_NE(h.find(want), std::string::npos) << want << "\n" << h;
  std::string all = OverviewHelp();
  // One command and one property, to show that the overview draws on both.
  EXPECT_NE(all.find("files-are-equal"), std::string::npos);
  EXPECT_NE(all.find("quitWhenIdle"), std::string::npos);
  // Test-only commands stay out of the reference and the completion.
  EXPECT_EQ(MarkdownReference().find("client-probe-for-tests"), std::string::npos);
  EXPECT_EQ(BashCompletion().find("echo-for-tests"), std::string::npos);
  // A command that is not for tests must be present; otherwise an empty completion would pass the
  // check before it.
  EXPECT_NE(BashCompletion().find("files-are-equal"), std::string::npos);
}

// --local: the command runs in this process through the real dispatcher.
TEST(ClientLocal, RunsCommandsInProcess) {
  // One backend serves all three exchanges below, so the timeout comes last, with nothing sent
  // after it.
  auto backend = MakeLocalBackend();
  Status err;
  // The request takes the path of a JSON call: parsed, turned into an event, sent, and its reply
  // written as JSON again. The items are a number, a character outside the BMP and raw data, which
  // must come back unchanged.
  auto req = json::ParseRequest(R"({"command":"TVREchoForTests","direct":[1,"😀",{"$data":"00"}]})", "/", &err);
  ASSERT_TRUE(req);
  auto ev = RequestToEvent(*req, &err);
  ASSERT_TRUE(ev);
  Reply r;
  std::string error;
  bool timed_out;
  ASSERT_TRUE(RoundTrip(*backend, *ev, 10000, &r, &error, &timed_out)) << error;
  EXPECT_EQ(ResponseJson(r), R"({"result":[1,"😀",{"$data":"00"}]})");

  Parsed p = Parse({"files-are-equal", "/nonexistent"});
  ASSERT_TRUE(p.ok) << p.error;
  // RoundTrip succeeds although the command fails: an error reply is still a reply, and the error
  // is found inside it.
  ASSERT_TRUE(RoundTrip(*backend, p.inv.event, 10000, &r, &error, &timed_out)) << error;
  EXPECT_EQ(ResponseJson(r),
            R"({"error":{"number":1221,"message":"You must specify at least two files to compare."}})");

  p = Parse({"sleep-for-tests", "3000"});
  ASSERT_TRUE(p.ok);
  // The wait of 50 ends long before the command does. RoundTrip then returns false, and timed_out
  // tells this apart from other failures.
  EXPECT_FALSE(RoundTrip(*backend, p.inv.event, 50, &r, &error, &timed_out));
  EXPECT_TRUE(timed_out);
}

}  // namespace
}  // namespace tovrin::cli
