// Every example shown in `tovrin COMMAND --help` and docs/commands.md, run through the
// real client against the real daemon, each in a fresh folder of sample files: it must
// succeed and print exactly what it shows. The desktop's commands run on a private Xvfb.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/daemon_fixture.h"
#include "e2e/desktop_fixture.h"
#include "formats/json/json_codec.h"

namespace tovrin::e2e {
namespace {

// The sample files the examples name (scripting/dictionary.h lists them).
constexpr const char* kSampleFiles = R"(mkdir -p photos
printf 'Buy milk\nCall Anna\nBook flights\n' > notes.txt
cp notes.txt notes-copy.txt
printf 'water the plants\n' > todo.txt
printf 'jpeg1' > photos/beach.jpg
printf 'jpeg22' > photos/city.jpg
printf 'png' > photos/map.png
printf '<rss><channel><item><title>First post</title></item><item><title>Second post</title></item></channel></rss>\n' > feed.xml
printf '<?xml version="1.0"?>\n<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">\n<xsl:output method="text"/>\n<xsl:template match="/"><xsl:for-each select="//title"><xsl:value-of select="."/>;</xsl:for-each></xsl:template>\n</xsl:stylesheet>\n' > titles.xsl
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>volume</key><integer>7</integer><key>muted</key><false/></dict></plist>\n' > prefs.plist
printf 'return 6 * 7\n' > answer.lua
)";

// Without an output only a clean run is checked. An output that is present but empty is still
// compared, so the command must then print nothing.
struct Example {
  std::string command, line;
  std::optional<std::string> output;
};

struct Command {
  std::string term;
  bool needs_display = false;
  std::vector<Example> examples;
};

// rc stays -1 when the shell could not be started or was ended by a signal; out holds standard
// output only.
struct Shell {
  int rc = -1;
  std::string out;
};

Shell Sh(const std::string& cmd) {
  Shell r;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  // pclose gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512, which
  // WEXITSTATUS turns back into 2.
  int st = ::pclose(f);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const Value* Field(const Value& record, const char* label) {
  if (!record.is_record()) return nullptr;
  // Each byte of the label becomes one UTF-16 unit, which is right for ASCII labels only.
  std::u16string l(label, label + std::strlen(label));
  return record.record().Find(RecordKey(l));
}

// A missing field and one that is not text both give an empty string; where that difference
// matters, as for an example's output, Field is asked instead.
std::string Text(const Value& record, const char* label) {
  const Value* v = Field(record, label);
  return v && v->is_text() ? v->text_utf8() : std::string();
}

// The commands the client shows, with their examples, from `tovrin help --dictionary`.
std::vector<Command> Commands() {
  Shell s = Sh("'" + BinaryPath("tovrin") + "' help --dictionary");
  EXPECT_EQ(s.rc, 0);
  std::string error;
  auto dict = json::Parse(s.out, "/", &error);
  // An ASSERT_ macro needs a function returning void, so a failure is recorded here and an empty
  // list returned, which the callers' counts then reject.
  EXPECT_TRUE(dict) << error;
  std::vector<Command> out;
  if (!dict) return out;
  const Value* commands = Field(*dict, "commands");
  if (!commands || !commands->is_list()) return out;
  for (const Value& c : commands->list()) {
    Command cmd{Text(c, "term")};
    const Value* nd = Field(c, "needsDisplay");
    // A command without a boolean needsDisplay counts as one that runs without a display.
    cmd.needs_display = nd && nd->is_boolean() && nd->boolean();
    if (const Value* ex = Field(c, "examples"); ex && ex->is_list()) {
      for (const Value& e : ex->list()) {
        Example x{cmd.term, Text(e, "line")};
        if (const Value* o = Field(e, "output"); o && o->is_text()) x.output = o->text_utf8();
        cmd.examples.push_back(std::move(x));
      }
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

// The search goes on behind the inserted text, so replacing "a" with "aa" ends. from must not be
// empty, since an empty string is found at every position.
void Replace(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

// Runs one example in a fresh folder of sample files; `env` is exported first.
void RunExample(const Example& e, const std::string& env) {
  // mkdtemp writes the real name over the six X, in place, so they must stay at the end and base
  // must be read only afterwards.
  std::string base = ::testing::TempDir() + "tovrin-example-XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  // The error file lies beside the sample folder, not in it, so an example that lists its folder
  // does not see it.
  std::string dir = base + "/me", err = base + "/stderr";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(Sh("cd '" + dir + "' && " + kSampleFiles).rc, 0);
  // env is pasted in front of the command and must end with a separator. The line is shell text
  // too, so its quotes are the shell's; empty input ends a command that would read from the
  // terminal.
  Shell r = Sh("cd '" + dir + "' && " + env + "'" + BinaryPath("tovrin") + "' --no-launch " +
               e.line + " </dev/null 2>'" + err + "'");
  std::ifstream in(err);
  std::stringstream errors;
  errors << in.rdbuf();
  EXPECT_EQ(r.rc, 0) << "tovrin " << e.line << "\n" << errors.str();
  EXPECT_EQ(errors.str(), "") << "tovrin " << e.line;
  if (e.output) {
    // The examples show a fixed home: /tmp/tovrin-example-Ab12Cd/me/notes.txt is compared as
    // /home/me/notes.txt.
    Replace(&r.out, dir, "/home/me");
    EXPECT_EQ(r.out, *e.output) << "tovrin " << e.line;
  }
  std::filesystem::remove_all(base);
}

TEST(Examples, EveryCommandHasOneAndEachPrintsWhatItShows) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  std::string env = "export XDG_RUNTIME_DIR='" + d.runtime_dir() + "'; unset DISPLAY; ";
  auto commands = Commands();
  // With a short or empty list the loop below would pass having checked little or nothing.
  ASSERT_GT(commands.size(), 40u);
  for (const Command& c : commands) {
    EXPECT_FALSE(c.examples.empty()) << c.term << " has no example";
    if (c.needs_display) continue;  // run on a display below
    for (const Example& e : c.examples) RunExample(e, env);
  }
}

class DesktopExamples : public DesktopTest {};

TEST_F(DesktopExamples, TheDesktopCommandsPrintWhatTheyShow) {
  ASSERT_DESKTOP();
  // XAUTHORITY is dropped because it would name the cookies of the surrounding session, not of the
  // private server.
  std::string env = "export XDG_RUNTIME_DIR='" + daemon_->runtime_dir() +
                    "'; unset XAUTHORITY; export DISPLAY=" + xvfb_->display() + "; ";
  size_t run = 0;
  for (const Command& c : Commands()) {
    if (!c.needs_display) continue;
    for (const Example& e : c.examples) {
      RunExample(e, env);
      ++run;
    }
  }
  EXPECT_GT(run, 0u);
}

}  // namespace
}  // namespace tovrin::e2e
