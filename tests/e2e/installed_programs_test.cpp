// What `cmake --install` puts in place carries none of the test-only commands or seams,
// even from a build with the tests: the programs are installed from this build folder
// into a scratch prefix, and there the client knows none of the commands, the daemon
// refuses their events and reads no test setting, and no program holds one of their
// rows. The programs of test-bin/ are the control: they have every one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/daemon_fixture.h"
#include "support/harness.h"

namespace tovrin::e2e {
namespace {

using testing::ReadFile;

// The hyphenated terms under the test-only heading of `tovrin help`.
std::vector<std::string> TestOnlyTerms(const std::string& help) {
  std::vector<std::string> terms;
  size_t at = help.find("\nTest-only commands");
  if (at == std::string::npos) return terms;
  std::istringstream lines(help.substr(help.find('\n', at + 1) + 1));
  std::string line;
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    std::istringstream words(line);
    std::string term;
    words >> term;
    terms.push_back(term);
  }
  return terms;
}

// The class names of test-only rows found in a program's bytes.
// (TVR…ForTests, a literal of the row.)
std::set<std::string> TestOnlyClassNames(const std::string& program) {
  std::string bytes = ReadFile(program);
  std::set<std::string> found;
  for (size_t at = bytes.find("ForTests"); at != std::string::npos; at = bytes.find("ForTests", at + 1)) {
    size_t start = at;
    while (start > 0 && std::isalpha(static_cast<unsigned char>(bytes[start - 1]))) --start;
    // The linker may put other letters (a four-character code) right before the name.
    size_t tvr = bytes.rfind("TVR", at);
    if (tvr != std::string::npos && tvr >= start) found.insert(bytes.substr(tvr, at + 8 - tvr));
  }
  return found;
}

class InstalledPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tovrin-install-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    prefix_ = new std::string(tmpl);
    ShellRun r = Shell(ShellQuote(TOVRIN_CMAKE_COMMAND) + " --install " + ShellQuote(TOVRIN_BINARY_DIR) +
                       " --prefix " + ShellQuote(*prefix_) + " 2>&1");
    install_log_ = new std::string(r.out);
    installed_ = r.status == 0;
  }
  static void TearDownTestSuite() {
    if (prefix_) Shell("rm -rf " + ShellQuote(*prefix_));
    delete prefix_;
    delete install_log_;
    prefix_ = install_log_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << *install_log_; }
  static std::string Installed(const char* program) { return *prefix_ + "/bin/" + program; }

  static inline std::string* prefix_ = nullptr;
  static inline std::string* install_log_ = nullptr;
  static inline bool installed_ = false;
};

TEST_F(InstalledPrograms, ClientKnowsNoTestOnlyCommand) {
  std::vector<std::string> terms = TestOnlyTerms(Shell(ShellQuote(BinaryPath("tovrin")) + " help").out);
  ASSERT_GE(terms.size(), 4u) << "the test client lists its test-only commands";
  ShellRun help = Shell(ShellQuote(Installed("tovrin")) + " help");
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(TestOnlyTerms(help.out), std::vector<std::string>{}) << help.out;
  for (const std::string& term : terms) {
    SCOPED_TRACE(term);
    EXPECT_EQ(Shell(ShellQuote(Installed("tovrin")) + " --local " + term + " 1 2>&1").status, 2);
  }
  EXPECT_EQ(Shell(ShellQuote(BinaryPath("tovrin")) + " --local echo-for-tests 1").out, "1\n");
}

// The unit starts the daemon of this prefix; the manual pages and the completions lie
// where man, bash-completion, zsh and fish look under it.
TEST_F(InstalledPrograms, UnitsManualPagesAndCompletionsFollowThePrefix) {
  std::ifstream unit(*prefix_ + "/lib/systemd/user/tovrin.service");
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("\nExecStart=" + Installed("tovrind") + " --mode N\n"), std::string::npos)
      << text.str();
  for (const char* f : {"/lib/systemd/user/tovrin.socket", "/share/man/man1/tovrin.1",
                        "/share/man/man8/tovrind.8", "/share/bash-completion/completions/tovrin",
                        "/share/zsh/site-functions/_tovrin",
                        "/share/fish/vendor_completions.d/tovrin.fish"})
    EXPECT_TRUE(std::filesystem::exists(*prefix_ + f)) << f;
}

TEST_F(InstalledPrograms, DaemonRefusesTheEventsOfTestOnlyCommands) {
  struct Case {
    std::string program;
    bool served;
  } cases[] = {{BinaryPath("tovrind"), true}, {Installed("tovrind"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    DaemonProcess d({.program = c.program});
    ASSERT_TRUE(d.ready()) << d.Log();
    RawClient client(d.socket_path());
    for (const Event& ev : {EchoEvent(Descriptor::Long(7)), SleepEvent(1)}) {
      std::optional<Reply> r = client.Call(ev, 5000);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->error_number, c.served ? 0 : -1708);
    }
  }
}

// The environment seams of the tests are read by the test daemon alone: the installed one
// keeps its real idle-quit interval and does not name the setting in its help.
TEST_F(InstalledPrograms, DaemonReadsNoTestSeam) {
  struct Case {
    std::string program;
    bool seams;
  } cases[] = {{BinaryPath("tovrind"), true}, {Installed("tovrind"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(Shell(ShellQuote(c.program) + " --help").out.find("TOVRIN_TEST_IDLE_QUIT_MS") != std::string::npos,
              c.seams);
    DaemonProcess d({.args = {"--quit-when-idle"}, .program = c.program,
                     .env = {{"TOVRIN_TEST_IDLE_QUIT_MS", "100"}}});
    ASSERT_TRUE(d.ready()) << d.Log();
    EXPECT_EQ(d.WaitForExit(3000).has_value(), c.seams) << d.Log();
  }
}

TEST_F(InstalledPrograms, NoProgramHoldsATestOnlyRow) {
  std::set<std::string> rows = TestOnlyClassNames(BinaryPath("tovrind"));
  EXPECT_TRUE(rows.count("TVREchoForTests") && rows.count("TVRShowAboutForTests"))
      << "the scan finds the rows of the test daemon";
  for (const char* program : {"tovrind", "tovrin", "tovrin-ui"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(TestOnlyClassNames(Installed(program)), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace tovrin::e2e
