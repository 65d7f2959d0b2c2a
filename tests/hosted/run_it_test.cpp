// TVRRunIt through the real frame: script texts and what they answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/delegate.h"
#include "hosted/script_context.h"
#include "platform/system_log.h"
#include "support/harness.h"
#include "ui/status_item.h"

namespace tovrin::testing {
namespace {

constexpr FourCC kDoReturn = FourCCOf("RIdr");

// The source goes in as the only item of a list because TVRRunIt refuses a bare text as its direct
// parameter. Entries of extra follow doReturn in the argument list, which is how a test hands over
// passingArgument or convertArgument.
Reply RunScript(Harness& h, const std::string& source, bool do_return = true, Args extra = {}) {
  Args args = {{"doReturn", Bool(do_return)}};
  for (auto& a : extra) args.push_back(a);
  return h.Run("TVRRunIt", ListOf({Text(source)}), args);
}

struct Case {
  const char* name;
  const char* script;
  const char* want;  // Describe() of the reply: a value in the value syntax, or "error N: …"
};

// GoogleTest builds a new fixture for each test, so no application state carries over between
// tests through h. Within one test the harness is shared, and a property set by one script is
// still set for the next.
class RunIt : public ::testing::Test {
 protected:
  // The harness member is already constructed when SetUp runs, so DISPLAY is cleared after the
  // harness is built but before the first script.
  void SetUp() override {
    // No display: alerts become journal lines.
    unsetenv("DISPLAY");
  }
  void RunCases(const std::vector<Case>& cases, bool do_return = true) {
    for (const Case& c : cases) {
      std::string want = c.want;
      // Both sides are compared as text, so a wanted value is first put into the form Describe()
      // writes. Errors and "no result" are not in the value syntax and are compared as they stand.
      // The rfind at position 0 matches only a prefix, so a value that contains "error " further
      // in still goes through Canonical().
      if (want.rfind("error ", 0) != 0 && want != "no result") want = Canonical(want);
      EXPECT_EQ(Describe(RunScript(h, c.script, do_return)), want) << c.name << ": " << c.script;
    }
  }
  Harness h;
};

// Integers too wide for 32 bits come back as reals: 1 << 40 is expected as 1099511627776.0, while
// 1 stays an integer. Nil and a script without a return both mean no result, which differs from
// tovrin.missing, a value that can also sit inside a list. Of several returned values only the
// first counts.
TEST_F(RunIt, ResultsMapToValues) {
  RunCases({
      {"integer", "return 1", "1"},
      {"real", "return 1.5", "1.5"},
      {"wide integer packs as a real", "return 1 << 40", "1099511627776.0"},
      {"boolean", "return true", "true"},
      {"text", "return 'héllo'", R"("héllo")"},
      {"list", "return {1, 'a', {2}}", R"({1, "a", {2}})"},
      {"empty table is a list", "return {}", "{}"},
      {"record", "return {b = 2, a = 'x'}", R"({a:"x", b:2})"},
      {"keyword entry", "return {['«pnam»'] = 'n', own = 1}", R"({«pnam»:"n", own:1})"},
      {"missing value", "return tovrin.missing", "missing value"},
      {"missing value in a list", "return {1, tovrin.missing}", "{1, missing value}"},
      {"date", "return tovrin.date(0)", R"(date "2001-01-01T00:00:00Z")"},
      {"date from text", "return tovrin.date('2024-03-05T14:07:09Z')", R"(date "2024-03-05T14:07:09Z")"},
      {"file", "return tovrin.file('/tmp/x y')", R"(file "/tmp/x y")"},
      {"data", "return tovrin.data('ab')", "«data rdat6162»"},
      {"nothing", "return nil", "no result"},
      {"no return", "local x = 1", "no result"},
      {"first of several results", "return 1, 2", "1"},
  });
}

// A Lua table with no entries cannot show whether a list or a record was meant. A plain {}
// therefore answers as a list, and a script asks for an empty record with tovrin.record{}.
TEST_F(RunIt, EmptyRecordAndEmptyListStayApart) {
  Value rec = ResultOf(RunScript(h, "return tovrin.record{}"));
  EXPECT_TRUE(rec.is_record() && rec.record().empty()) << KindName(rec);
  Value list = ResultOf(RunScript(h, "return {}"));
  EXPECT_TRUE(list.is_list() && list.list().empty()) << KindName(list);
}

// An error table keeps its own number, while error text and runtime errors get -2700 with the
// chunk name and line in front. Values that cannot be converted fail with -1700 after the script
// itself has succeeded. In the holes case two entries are present, so the keys would have to be 1
// and 2, but they are 1 and 3. The escape \255 is the byte 0xFF, which occurs nowhere in valid
// UTF-8.
TEST_F(RunIt, ErrorsOfTheScript) {
  RunCases({
      {"numbered error", "error{number = 42, message = 'boom'}", "error 42: boom"},
      {"error text", "error('bad thing')", "error -2700: script:1: bad thing"},
      {"runtime error", "local t = nil\nreturn t.x", "error -2700: script:2: attempt to index a nil value (local 't')"},
      {"cancel", "tovrin.cancel()", "error -128: User canceled."},
      {"syntax error", "return +", "error -2740: script:1: unexpected symbol near '+'"},
      {"text that is not UTF-8", "return 'a\\255'", "error -1700: Can’t make a string that is not UTF-8 into text."},
      {"function", "return print", "error -1700: Can’t make a function into a script value."},
      {"mixed keys", "return {1, x = 2}", "error -1700: Can’t make a table with both string and other keys into a script value."},
      {"holes", "return {1, nil, 3}", "error -1700: Can’t make a table whose keys are not 1 to 2 into a script value."},
  });
}

// With doReturn off the reply tells only whether the script succeeded: the list {1, 2} is dropped
// for true, and a script error turns into false instead of an error reply.
TEST_F(RunIt, WithoutDoReturnAnswersTrueOrFalse) {
  RunCases({
      {"success", "return {1, 2}", "true"},
      {"failure", "error{number = 42, message = 'boom'}", "false"},
      {"cancel, silently", "tovrin.cancel()", "false"},
  }, /*do_return=*/false);
}

// The shape of the parameter and the kind of its item fail with different messages. A bare text
// and an empty list get the short one, and a list holding the integer 3 gets the longer one that
// names the accepted kinds.
TEST_F(RunIt, DirectParameterChecks) {
  EXPECT_TOVRIN_ERROR(h.Run("TVRRunIt", Text("return 1")), 1001,
                      "The direct parameter must be a single-item list.");
  EXPECT_TOVRIN_ERROR(h.Run("TVRRunIt", ListOf({})), 1001,
                      "The direct parameter must be a single-item list.");
  EXPECT_TOVRIN_ERROR(h.Run("TVRRunIt", ListOf({Int(3)})), 1001,
                      "The direct parameter must be a single-item list containing a script object or a script as text.");
  // A compiled script (its checked source) runs as it is; further items are ignored.
  Descriptor scpt = Descriptor::Atom(code::kScpt, "return 'compiled'");
  EXPECT_EQ(Describe(h.Run("TVRRunIt", ListOf({scpt, Int(1)}), {{"doReturn", Bool(true)}})),
            Canonical(R"("compiled")"));
}

}  // namespace
}  // namespace tovrin::testing

namespace tovrin::testing {
namespace {

// These commands run while TVRRunIt is itself still running, and two cases call TVRRunIt again
// from inside. A failing command raises a Lua error whose value is a table with number and
// message. Caught by pcall it can be inspected, and uncaught it becomes the outer reply with the
// same number, 1001, and not the general -2700.
TEST_F(RunIt, CallsCommandsInProcess) {
  RunCases({
      {"a command's result", "return tovrin.call('TVRMungeList', {3, 1, 2})", "{1, 2, 3}"},
      {"a command's error as a table",
       "local ok, e = pcall(tovrin.call, 'TVRRunIt', 'x')\nreturn {ok, e.number, e.message}",
       R"({false, 1001, "The direct parameter must be a single-item list."})"},
      {"an uncaught command error", "tovrin.call('TVRRunIt', 'x')",
       "error 1001: The direct parameter must be a single-item list."},
      {"an application command by its handler's name, with or without the colon",
       "tovrin.set('progWin.progMessage', 'x')\ntovrin.call('restoreDefaults')\n"
       "local a = tovrin.get('progWin.progMessage')\ntovrin.set('progWin.progMessage', 'y')\n"
       "tovrin.call('restoreDefaults:')\nreturn {a, tovrin.get('progWin.progMessage')}",
       R"({"Processing...", "Processing..."})"},
      {"an unknown command", "tovrin.call('TVRNoSuch')",
       "error -1708: Tovrin doesn’t understand the “TVRNoSuch” command."},
  });
}

// The two arguments show up in the script as the properties passedValue and convertedValue.
// Reading them again after the reply must give no result, so one run cannot see the values of an
// earlier one.
TEST_F(RunIt, PassedValueOnlyDuringTheRun) {
  Reply r = RunScript(h, "return {tovrin.get('passedValue'), tovrin.get('convertedValue')}", true,
                      {{"passingArgument", ListOf({Int(1), Text("a")})}, {"convertArgument", Text("c")}});
  EXPECT_EQ(Describe(r), Canonical(R"({{1, "a"}, "c"})"));
  EXPECT_EQ(Describe(h.Get("passedValue")), "no result");
  EXPECT_EQ(Describe(h.Get("convertedValue")), "no result");
}

}  // namespace
}  // namespace tovrin::testing

namespace tovrin::testing {
namespace {

TEST_F(RunIt, AScriptCallsCommandsOfEveryFamilyAndChecksTheirResults) {
  // The script does its own comparing: same() walks nested lists item by item, and failed collects
  // the 1-based positions of the checks that did not match. Lua's == treats 1 and 1.0 as equal, so
  // these checks do not tell integers from reals.
  const char* script = R"(
local c = tovrin.call
local function same(a, b)
  if type(a) ~= 'table' then return a == b end
  if #a ~= #b then return false end
  for i = 1, #a do if not same(a[i], b[i]) then return false end end
  return true
end
local checks = {
  {c('TVRFindIt', 'b+', {stringToSearch = 'abbbc abc'}), {'bbb', 'b'}},
  {c('TVRSplitString', 'a,b,,c', {splittingString = ','}), {'a', 'b', '', 'c'}},
  {c('TVRJoinStrings', {'x', 'y', 'z'}, {insertingString = '-'}), 'x-y-z'},
  {c('TVRSummarizeNumbers', {1, 2, 3.5}), {6.5, 3.5, 1.0}},
  {c('TVRModifyList', {{1}, {2, 3}}, {flattening = true}), {1, 2, 3}},
  {c('TVRAllLabelsOfRecord', {b = 1, a = 2}), {'a', 'b'}},
  {c('TVRParsedPath', '/tmp/some/file.txt')['«pnam»'], 'file.txt'},
  {c('TVRExtractFromXML', '<?xml version="1.0"?><r><i a="1"/><i a="2"/></r>', {matchingItems = '//i/@a'}), {'2', '1'}},
  {c('TVRDoTrigOn', 0, {usingFunction = 'cos'}), 1.0},
  {c('TVRValueForLabel', 'k', {inRecords = {{k = 'v'}, {k = 'w'}}}), {'v', 'w'}},
  {c('TVRConvertStrings', {'12', '3.5'}, {asReals = true}), {12.0, 3.5}},
  {c('TVRMungeList', {'b', 'a', 'b'}), {'a', 'b', 'b'}},
}
local failed = {}
for i, check in ipairs(checks) do
  if not same(check[1], check[2]) then failed[#failed + 1] = i end
end
return {#checks, failed}
)";
  // The 12 is the number of rows in checks and must change with them. A reply such as {12, {3}}
  // would mean that the third row, TVRJoinStrings, gave a different result.
  EXPECT_EQ(Describe(RunScript(h, script)), Canonical("{12, {}}"));
}

TEST_F(RunIt, ArgumentsReachTheScriptAsLuaValues) {
  // Every kind of value, as the script sees it through passedValue.
  Record rec;
  rec.Set(u"«pnam»", Value::Text(u"n"));
  rec.Set(u"own", Value::Int(1));
  // The script picks items by position, such as v[5] for the date and v[13] for the enum, so a new
  // item belongs at the end or the indices must move too.
  List items = {Value::Int(7), Value::Real(2.5), Value::Text(u"t"), Value::Boolean(true),
                Value::DateAt(60), Value::FileAtPath("/tmp/a b"), Value::Bytes("xy"),
                Value::MissingValue(), Value::RecordOf(rec), Value::Pass(Descriptor::Scalar<int64_t>(code::kComp, int64_t(1) << 40)),
                Value::ListOf({}), Value::RecordOf({}), Value::Pass(Descriptor::TypeCode(code::kEnum, FourCCOf("yes ")))};
  const char* script = R"(
local v = tovrin.get('passedValue')
local out = {}
for i = 1, #v do
  local x = v[i]
  local t = tovrin.type(x)
  if t == 'number' then t = math.type(x) end
  out[i] = t
end
return {out, v[5].seconds, v[6].path, v[7].bytes, v[8] == tovrin.missing, v[9]['«pnam»'], v[9].own,
        v[10], v[13].type, math.type(v[10])}
)";
  Reply r = RunScript(h, script, true, {{"passingArgument", D(Value::ListOf(items))}});
  // Item 10 is an integer inside Lua, as math.type says, yet comes back as the real
  // 1099511627776.0 because it is too wide for 32 bits. Item 11, the empty list, arrives as a
  // plain table, whereas the empty record after it keeps its kind. The enum has no Lua counterpart
  // and stays a descriptor with a type field.
  EXPECT_EQ(Describe(r), Canonical(R"({{"integer", "float", "string", "boolean", "date", "file",
      "data", "missing", "record", "integer", "table", "record", "descriptor"}, 60.0, "/tmp/a b", "xy",
      true, "n", 1, 1099511627776.0, "enum", "integer"})"));
}

TEST_F(RunIt, WideIntegersAndRecordsRoundTrip) {
  // The script hands back what it was given: the same values come out.
  List items = {Value::Int(int64_t(1) << 40, IntWidth::kSigned64), Value::Int(-5),
                Value::DateAt(123), Value::FileAtPath("/tmp/r"), Value::Bytes(std::string("\0\1", 2))};
  Reply r = RunScript(h, "return tovrin.get('convertedValue')", true, {{"convertArgument", D(Value::ListOf(items))}});
  EXPECT_EQ(Describe(r), Describe(Reply::Result(D(Value::ListOf(items)))));
}

TEST_F(RunIt, AnErrorAlertWithoutADisplayIsAJournalLine) {
  std::vector<std::string> lines;
  ScopedSystemLogCapture capture([&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(Describe(RunScript(h, "error{number = 42, message = 'boom'}", false)), "false");
  EXPECT_EQ(Describe(RunScript(h, "tovrin.cancel()", false)), "false");
  // Two scripts fail but only one line is expected: the error is reported, and the cancel answers
  // false without a word.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Tovrin error: boom (42)");
}

TEST_F(RunIt, AnErrorInsideTheErrorHandlerIsTheExceptionPath) {
  std::vector<std::string> lines;
  ScopedSystemLogCapture capture([&](const std::string& l) { lines.push_back(l); });
  // The error value is a table whose __tostring raises an error of its own, so the second failure
  // happens while the message for the first is being made.
  const char* script = "error(setmetatable({}, {__tostring = function() error('no text') end}))";
  EXPECT_EQ(Describe(RunScript(h, script, true)),
            "error 1002: Tovrin Script exception: LuaErrorHandlerError, script:1: no text");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Exception thrown: LuaErrorHandlerError, script:1: no text");
  // The application ends half a second after answering.
  EXPECT_FALSE(h.host().terminate_requested());
  EXPECT_TRUE(h.host().RunUntil([&] { return h.host().terminate_requested(); }, 3000));
}

}  // namespace
}  // namespace tovrin::testing

namespace tovrin::testing {
namespace {

// The status item shows "running" while a script runs (seen from inside, at its event
// pump) and "idle" once it has answered, whatever the script's outcome.
TEST_F(RunIt, StatusImageRunsWithTheScriptWhenTheMenuShows) {
  // StatusItems::Get() hands out a shared object that outlives the fixture, so the test takes its
  // menu item away again at the end.
  ui::StatusItems& items = ui::StatusItems::Get();
  items.ShowMenuItem();
  h.host().delegate().set_status_menu_showing(true);
  ui::StatusImage seen = ui::StatusImage::kIdle;
  // The hook runs when fordEvent() pumps events in the middle of a script and notes the image at
  // that moment. It captures locals by reference, so it has to be removed before the test returns.
  int hook = hosted::AddPumpHook([&] { seen = items.image(); });
  const struct {
    const char* script;
    bool do_return;
  } cases[] = {
      {"tovrin.ObjectWithFords():fordEvent() return 1", true},
      {"tovrin.ObjectWithFords():fordEvent() error{number = 42, message = 'm'}", true},
      {"tovrin.ObjectWithFords():fordEvent() error{number = 42, message = 'm'}", false},
      {"tovrin.ObjectWithFords():fordEvent() tovrin.cancel()", false},
  };
  for (const auto& c : cases) {
    // Without this reset, a kRunning left by the previous case would let a script pass whose pump
    // never ran the hook.
    seen = ui::StatusImage::kIdle;
    RunScript(h, c.script, c.do_return);
    EXPECT_EQ(seen, ui::StatusImage::kRunning) << c.script;
    EXPECT_EQ(items.image(), ui::StatusImage::kIdle) << c.script;
  }
  hosted::RemovePumpHook(hook);
  h.host().delegate().set_status_menu_showing(false);
  items.RemoveMenuItem();
}

}  // namespace
}  // namespace tovrin::testing
