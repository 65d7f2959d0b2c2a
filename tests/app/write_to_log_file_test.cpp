/*
 * Runs the log-writing command through a test harness and checks what it leaves in files of a
 * temporary directory. Log builds the arguments and runs one command; the test then reads the file
 * back and compares it, by regex where the time stamp varies. A style record passed to Log holds
 * for that command, while h.Set changes the settings that later commands fall back on. The
 * concurrency test dispatches its events directly, because Log would wait for each reply.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "support/harness.h"

namespace tovrin::testing {
namespace {

constexpr const char* kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// Without a style the logStyle argument is left out altogether, so the line is formed by the
// application's settings.
Reply Log(Harness& h, const std::string& file, std::vector<Descriptor> values,
          std::optional<Descriptor> style = std::nullopt) {
  Args args{{"usingFile", FileArg(file)}};
  if (style) args.emplace_back("logStyle", *style);
  return h.Run("TVRWriteToLogFile", ListOf(std::move(values)), args);
}

TEST(WriteToLogFile, DefaultLineThenAppends) {
  Harness h;
  TempDir dir;
  std::string f = dir / "a.log";
  ASSERT_FALSE(Log(h, f, {Text("a"), Text("b")}).is_error());
  ASSERT_FALSE(Log(h, f, {Text("c")}).is_error());
  std::string s = ReadFile(f);
  // regex_match has to cover the whole file, so a second call that overwrote the first line would
  // fail here.
  EXPECT_TRUE(std::regex_match(s, std::regex(std::string(kStamp) + " a b\r" + kStamp + " c\r"))) << s;
}

// In the first case the widths 5 and 2 fill "abc" with two blanks and cut "defg" to "de"; "h" has
// no width and stays whole. With the separating blanks this gives "abc   de h". In the second, the
// emoji uses up both units of width 2, so the "x" is cut.
TEST(WriteToLogFile, PaddingOverridesAndTemplates) {
  Harness h;
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> style;
    std::vector<const char*> values;
    std::string expected;  // regex of the whole line
  } cases[] = {
      {"padding cuts and fills",
       {{"logPaddingList", Value::ListOf({Value::Int(5), Value::Int(2)})}, {"logStringFormat", Value::TextUtf8("<values>")}},
       {"abc", "defg", "h"}, "abc   de h\r"},
      {"units are UTF-16: an astral character is two",
       {{"logPaddingList", Value::ListOf({Value::Int(2)})}, {"logStringFormat", Value::TextUtf8("<values>")}},
       {"😀x"}, "😀\r"},
      {"negative width leaves the value",
       {{"logPaddingList", Value::ListOf({Value::Int(-3)})}, {"logStringFormat", Value::TextUtf8("<values>")}},
       {"abc"}, "abc\r"},
      {"separator override only", {{"logValueSeparator", Value::TextUtf8(",")}}, {"a", "b"},
       std::string(kStamp) + " a,b\r"},
      {"template without values", {{"logStringFormat", Value::TextUtf8("[<time>]")}}, {"a"},
       "\\[" + std::string(kStamp) + "\\]\r"},
      {"values made by the time replacement are replaced too",
       {{"logStringFormat", Value::TextUtf8("<time>"), }, {"logDateFormat", Value::TextUtf8("'<values>'")}},
       {"v"}, "v\r"},
      {"empty list", {{"logStringFormat", Value::TextUtf8("x<values>y")}, {"logParagraphSeparator", Value::TextUtf8("\n")}},
       {}, "xy\n"},
      {"field given by keyword code", {{"«LgVS»", Value::TextUtf8("|")}}, {"a", "b"},
       std::string(kStamp) + " a\\|b\r"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string f = dir / ("case" + std::to_string(n++) + ".log");
    std::vector<Descriptor> values;
    for (const char* v : c.values) values.push_back(Text(v));
    Reply r = Log(h, f, values, RecordOf(c.style));
    ASSERT_FALSE(r.is_error()) << c.name << ": " << Describe(r);
    std::string s = ReadFile(f);
    EXPECT_TRUE(std::regex_match(s, std::regex(c.expected))) << c.name << ": got «" << s << "»";
  }
  // The next command uses the application's settings again.
  std::string f = dir / "after.log";
  // No style is passed this time, so an override left over from the cases above would show in this
  // line.
  Log(h, f, {Text("a"), Text("b")});
  EXPECT_TRUE(std::regex_match(ReadFile(f), std::regex(std::string(kStamp) + " a b\r")));
}

TEST(WriteToLogFile, ApplicationSettingsAndFixedTime) {
  Harness h;
  TempDir dir;
  // The expected year below comes from gmtime, so the process's local time is set to UTC; tzset
  // makes the C library take up the new TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_FALSE(h.Set("logDateFormat", Text("yyyy")).is_error());
  ASSERT_FALSE(h.Set("logValueSeparator", Text("-")).is_error());
  std::string f = dir / "s.log";
  Log(h, f, {Text("a"), Text("b")});
  std::time_t t = std::time(nullptr);
  std::string year = std::to_string(1900 + std::gmtime(&t)->tm_year);
  EXPECT_EQ(ReadFile(f), year + " a-b\r");
  EXPECT_EQ(ResultOf(h.Get("logValueSeparator")).text_utf8(), "-");
}

TEST(WriteToLogFile, Errors) {
  Harness h;
  TempDir dir;
  std::string f = dir.Write("keep.log", "old\r");
  // The first value is a valid text, so the unchanged file shows that the list is refused before
  // any part of the line is written.
  EXPECT_TOVRIN_ERROR(Log(h, f, {Text("a"), Int(3)}), 1171, "Unknown object in value list.");
  EXPECT_EQ(ReadFile(f), "old\r") << "nothing written for a non-text value";
  Reply r = Log(h, dir / "no/such/folder/x.log", {Text("a")});
  EXPECT_EQ(r.error_number, 1172) << Describe(r);
  EXPECT_NE(ErrorText(r).find("x.log"), std::string::npos) << ErrorText(r);
}

TEST(WriteToLogFile, ConcurrentLinesArriveWhole) {
  Harness h;
  TempDir dir;
  std::string f = dir / "c.log";
  // 20 writers of 50 lines each, all in flight at once.
  std::atomic<int> done{0}, failed{0};
  const CommandSpec* spec = Dictionary::Get().FindByClass("TVRWriteToLogFile");
  for (int w = 0; w < 20; ++w) {
    for (int i = 0; i < 50; ++i) {
      // Writer 0 logs 200 times "a", writer 19 200 times "t", so a mixture of two writers' texts
      // is recognizable.
      std::string v(200, char('a' + w));
      Event ev = MakeCommandEvent(*spec, ListOf({Text(v), Text(std::to_string(i))}),
                                  {{"usingFile", FileArg(f)},
                                   {"logStyle", RecordOf({{"logParagraphSeparator", Value::TextUtf8("\n")}})}});
      DispatchEvent(ev, h.host(), [&](Reply r) {
        if (r.is_error()) failed++;
        done++;
      });
    }
  }
  // The file is read after all 20 × 50 replies have been counted, failed ones included.
  ASSERT_TRUE(h.host().RunUntil([&] { return done.load() == 1000; }, 60000));
  EXPECT_EQ(failed.load(), 0);
  std::string s = ReadFile(f);
  // The group takes one letter and the back reference demands 199 more of the same, 200 in all.
  std::regex line(std::string(kStamp) + " ([a-t])\\1{199} \\d+");
  size_t start = 0, lines = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    // A last line without its separator counts as torn too.
    ASSERT_NE(end, std::string::npos);
    std::string one = s.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(one, line)) << "torn line: " << one;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 1000u);
}

}  // namespace
}  // namespace tovrin::testing
