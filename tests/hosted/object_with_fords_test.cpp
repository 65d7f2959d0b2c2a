// The conversion object of hosted scripts: every operation through a real run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hosted/object_with_fords.h"
#include "hosted/script_context.h"
#include "platform/hfs_path.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// Scripts meet a plain folder, an application folder and a file, the three kinds whose colon paths
// differ. Run puts the script together and gives back the described reply, so a case is one script
// and one text.
class ObjectWithFords : public ::testing::Test {
 protected:
  // The results of mkdir are not looked at, so a folder that already exists is no failure. The
  // outer folder has to come before those inside it.
  void SetUp() override {
    ::mkdir(dir_.path().c_str(), 0700);
    ::mkdir((dir_ / "plain").c_str(), 0700);
    ::mkdir((dir_ / "Some.app").c_str(), 0700);
    dir_.Write("f.txt", "x");
  }
  // The script runs with `f` (a conversion object) and `dir` (the fixture folder) set.
  std::string Run(const std::string& body) {
    std::string script = "local f = tovrin.ObjectWithFords()\nlocal dir = " + Quote(dir_.path()) + "\n" + body;
    return Describe(h_.Run("TVRRunIt", ListOf({Text(script)}), {{"doReturn", Bool(true)}}));
  }
  // Nothing is escaped, so the text must hold no single quote, backslash or line break.
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }
  // The result already carries the quotes of the value syntax and can be compared with a described
  // reply directly.
  std::string Hfs(const std::string& name, bool colon) {
    return "\"" + HfsPathFromPosixPath(dir_ / name, colon) + "\"";
  }
  Harness h_;
  TempDir dir_;
};

// Some.app is a folder on disk, yet the ordinary conversion gives it no colon, as for a file; only
// the Full form adds one. For a URL, ford answers as fordNSURLToHFSPath does. A web address or a
// plain text gives no result.
TEST_F(ObjectWithFords, HfsPathsOfUrls) {
  struct Case {
    const char* script;
    std::string want;
  } cases[] = {
      {"return f:fordNSURLToHFSPath(tovrin.url(dir .. '/plain'))", Hfs("plain", true)},
      {"return f:fordNSURLToHFSPath(tovrin.url(dir .. '/Some.app'))", Hfs("Some.app", false)},
      {"return f:fordNSURLToHFSPathFull(tovrin.url(dir .. '/Some.app'))", Hfs("Some.app", true)},
      {"return f:fordNSURLToHFSPath(tovrin.url(dir .. '/f.txt'))", Hfs("f.txt", false)},
      {"return f:fordNSURLToHFSPathFull(tovrin.url(dir .. '/f.txt'))", Hfs("f.txt", false)},
      // A folder that cannot be looked at gets no colon.
      {"return f:fordNSURLToHFSPath(tovrin.url(dir .. '/gone'))", Hfs("gone", false)},
      {"return f:fordNSURLToHFSPath(tovrin.url('http://example.com/a'))", "no result"},
      {"return f:ford(tovrin.url(dir .. '/plain'))", Hfs("plain", true)},
      {"return f:fordNSURLToHFSPath('not a url')", "no result"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.want) << c.script;
}

TEST_F(ObjectWithFords, UrlsFromPathsFilesAndAliases) {
  // The final colon carries meaning: with it the URL ends in a slash, and with it cut off the URL
  // ends in "plain". The path of the URL has no trailing slash even when the colon was there.
  std::string plain_hfs = HfsPathFromPosixPath(dir_ / "plain", true);
  // HOME may be unset, and a null pointer must not be added to a string, so the expected text
  // falls back to an empty home.
  const char* home = std::getenv("HOME");
  // Alias data may be a file URL or a POSIX path, and both forms give the same kind of URL. A
  // value that is already a URL comes back equal, while a number or an unrelated descriptor gives
  // no result.
  struct Case {
    std::string script;
    std::string want;
  } cases[] = {
      {"local u = f:fordHFSPathToNSURL('" + plain_hfs + "')\nreturn {u.path, u.url:sub(-1)}",
       "{\"" + (dir_ / "plain") + "\", \"/\"}"},
      {"return f:fordHFSPathToNSURL('" + plain_hfs.substr(0, plain_hfs.size() - 1) + "').url:sub(-5)",
       "\"plain\""},
      {"return f:fordHFSPathToNSURL('NoSuchVolumeAnywhere:a:b')", "no result"},
      {"return f:fordAnyToURL('~/x').path", std::string("\"") + (home ? home : "") + "/x\""},
      {"return f:fordAnyToURL('/tmp/a b').url", "\"file:///tmp/a%20b\""},
      {"return f:fordAnyToURL('" + plain_hfs + "').path", "\"" + (dir_ / "plain") + "\""},
      {"return f:fordAnyToURL(tovrin.file('/tmp/q')).path", "\"/tmp/q\""},
      {"return f:fordAnyToURL(tovrin.descriptor('alis', 'file:///tmp/al')).path", "\"/tmp/al\""},
      {"return f:fordAnyToURL(tovrin.descriptor('long', '\\0\\0\\0\\1'))", "no result"},
      {"return f:fordAnyToURL(42)", "no result"},
      {"local u = tovrin.url('/tmp/u')\nreturn f:fordAnyToURL(u) == u", "true"},
      {"return f:fordFileToNSURL(tovrin.file('/tmp/ff')).path", "\"/tmp/ff\""},
      {"return f:fordAliasToNSURL(tovrin.descriptor('alis', '/tmp/posix')).path", "\"/tmp/posix\""},
      {"return f:ford(tovrin.file('/tmp/fd')).path", "\"/tmp/fd\""},
      {"return f:ford(tovrin.descriptor('furl', 'file:///tmp/fu')).path", "\"/tmp/fu\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.want) << c.script;
}

// ford picks the conversion from the type of its argument and swaps the two date kinds: a date
// becomes an instant and an instant a date. Seconds count from the start of 2001, so 100 is
// 00:01:40 on that day and -86400 is the day before.
TEST_F(ObjectWithFords, DatesDataAndOtherValues) {
  // The constant in the 'ldt ' case is the 35430 days from 1904 to 2001 times 86400 seconds.
  // Adding 60 must therefore give 60.0 on the scale of 2001. fordDeep goes down through nested
  // lists and records, converting the date, file and instant at their different depths.
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {"local i = f:ford(tovrin.date(100))\nreturn {tostring(i), i.seconds}",
       R"({"2001-01-01T00:01:40.000Z", 100.0})"},
      {"return f:ford(tovrin.instant(100))", R"(date "2001-01-01T00:01:40Z")"},
      {"return f:fordNSDateToASDate(tovrin.instant(-86400))", R"(date "2000-12-31T00:00:00Z")"},
      {"return f:fordASDateToNSDate(tovrin.date(5)).seconds", "5.0"},
      // 'ldt ' descriptors: seconds since 1904.
      {"return f:ford(tovrin.descriptor('ldt ', string.pack('=i8', 3061152000 + 60))).seconds", "60.0"},
      {"local d = f:ford(tovrin.bytes('ab'))\nreturn {d.type, d.data}", R"({"tdta", "ab"})"},
      {"return f:fordNSDataToASData(tovrin.bytes('q')).type", R"("tdta")"},
      {"return f:ford(tovrin.descriptor('tdta', 'xy')).bytes", R"("xy")"},
      {"return f:fordASDataToNSData(tovrin.descriptor('rdat', 'q')).bytes", R"("q")"},
      // Anything else comes back as it is.
      {"return {f:ford('text'), f:ford(5), f:ford(tovrin.descriptor('long', '\\1\\0\\0\\0')).type}",
       R"({"text", 5, "long"})"},
      {"return f:ford(tovrin.data('d'))", "«data rdat64»"},
      {"local r = f:fordDeep({tovrin.date(0), {x = tovrin.file('/tmp'), y = {tovrin.instant(1)}}})\n"
       "return {tostring(r[1]), r[2].x.path, r[2].y[1]}",
       R"({"2001-01-01T00:00:00.000Z", "/tmp", date "2001-01-01T00:00:01Z"})"},
      {"local l = f:fordListItems({tovrin.file('/a'), 1})\nreturn {l[1].path, l[2]}", R"({"/a", 1})"},
      {"local r = f:fordRecordValues(tovrin.record{a = tovrin.file('/b')})\nreturn r.a.path", R"("/b")"},
      {"return f:fordRecordValues(tovrin.record{})", "{}"},
      {"return f:fordListItems(7) == nil", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.script), Canonical(c.want)) << c.script;
}

TEST_F(ObjectWithFords, DateStringInTheCurrentZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be good once setenv has
  // changed the variable.
  std::string old = saved ? saved : "";
  // Two zones on either side of UTC show that the text is read as local time; a fixed offset could
  // match one of them at most.
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ::setenv("TZ", zone, 1);  // read by each call
    // Digit runs are taken in order as year, month, day, hour, minute and second, whatever stands
    // between them. A leading minus is only a separator, and numbers after the sixth are dropped,
    // so 1:2:3:4:5 ends as 01:02:03. Zeros for year, month and day count as 1.
    struct Case {
      const char* script;
      const char* want;
    } cases[] = {
        {"return f:fordDateString('2012-05-17 13:45') == tovrin.date('2012-05-17 13:45:00')", "true"},
        {"return f:fordDateString('on 2012/5/17 at 13h45m') == tovrin.date('2012-05-17 13:45:00')", "true"},
        {"return f:fordDateString('-2012-05-17 1:2:3:4:5') == tovrin.date('2012-05-17 01:02:03')", "true"},
        {"return f:fordDateString('0-0-0') == f:fordDateString('no digits')", "true"},
        {"return f:fordDateString('0-0-0') == f:fordDateString('1-1-1 0:0:0')", "true"},
        {"return f:fordDateString(12)", "no result"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.want) << zone << ": " << c.script;
  }
  // Year 1 lands on 0001-01-01 local time.
  ::setenv("TZ", "UTC", 1);
  // In UTC the local time and the time marked Z are the same moment, so the seconds can be
  // compared directly.
  EXPECT_EQ(Run("return f:fordDateString('').seconds == tovrin.date('0001-01-01T00:00:00Z').seconds"), "true");
  // An unset TZ is removed again, not set to empty text, because an empty TZ means UTC and not the
  // system's own zone.
  if (saved) ::setenv("TZ", old.c_str(), 1); else ::unsetenv("TZ");
}

// The list must hold exactly a name, a number and a degrees flag; the name ignores case, and 1
// counts as true. The flag applies to the input, even for inverses: atan of 1 degree is
// atan(0.01745), about 0.01745, and times 1000 and rounded down that is 17. Inputs outside a
// function's domain, such as acos of 2, give no result.
TEST_F(ObjectWithFords, Trig) {
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {"return f:fordTrig{'SIN', 90, true}", "1.0"},
      {"return f:fordTrig{'cos', 0, false}", "1.0"},
      {"return f:fordTrig{'atan', 1, 1} * 1000 // 1", "17.0"},  // degrees for inverses too
      {"return f:fordTrig{'Log10', 1000, false}", "3.0"},
      {"return f:fordTrig{'log', -1, false}", "no result"},
      {"return f:fordTrig{'acos', 2, false}", "no result"},
      {"return f:fordTrig{'sin', 1}", "no result"},
      {"return f:fordTrig{'sin', 1, false, 4}", "no result"},
      {"return f:fordTrig{'sec', 1, false}", "no result"},
      {"return f:fordTrig{1, 1, false}", "no result"},
      {"return f:fordTrig('sin')", "no result"},
  };
  // Building a std::string makes this compare the characters and not the two pointers. "no result"
  // is not in the value syntax, so it bypasses Canonical.
  for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.want == std::string("no result") ? c.want : Canonical(c.want)) << c.script;
}

TEST_F(ObjectWithFords, ClassesAndTheEventPump) {
  EXPECT_EQ(Run("return {f:theClass('NSURL') == NSURL, f:theClass('NSDate') == NSDate, "
                "f:theClass('NSData') ~= nil, f:theClass('NSNothing') == nil}"),
            Canonical("{true, true, true, true}"));
  EXPECT_EQ(Run("return NSURL.fileURLWithPath('/tmp/n').url"), Canonical(R"("file:///tmp/n")"));
  int pumped = 0;
  // The hook holds a reference to pumped, so it has to be removed before the test returns. The
  // checks in between do not stop the test, so the removal is always reached.
  int hook = hosted::AddPumpHook([&] { ++pumped; });
  EXPECT_EQ(Run("f:fordEvent()\nf:fordEvent()\nreturn 1"), "1");
  hosted::RemovePumpHook(hook);
  // Exactly two means that each fordEvent runs the hook once and that nothing else in the run
  // does.
  EXPECT_EQ(pumped, 2);
}

}  // namespace
}  // namespace tovrin::testing
