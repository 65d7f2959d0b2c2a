// The files generated from the dictionary (the command reference, the completion scripts,
// the manual pages) are current, and the scripts and pages work where they are used: bash
// completion in a bare bash (no bash-completion package), zsh and fish reading theirs,
// groff reading the pages without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/daemon_fixture.h"
#include "support/harness.h"

namespace tovrin::e2e {
namespace {

using testing::ReadFile;

bool Have(const char* program) {
  return Shell(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

const std::string kTovrin = ShellQuote(BinaryPath("tovrin"));
const std::string kSource = TOVRIN_SOURCE_DIR;

TEST(GeneratedFiles, AreWhatTheDictionaryGivesNow) {
  struct Case {
    const char* file;
    const char* args;
  } cases[] = {
      {"docs/commands.md", "help --markdown"},
      {"dist/completion/tovrin.bash", "completion bash"},
      {"dist/completion/_tovrin", "completion zsh"},
      {"dist/completion/tovrin.fish", "completion fish"},
      {"dist/man/tovrin.1", "help --man"},
      {"dist/man/tovrind.8", "help --man tovrind"},
      {"python/tovrin/dictionary.json", "help --dictionary"},
  };
  for (const auto& c : cases) {
    ShellRun r = Shell(kTovrin + " " + c.args);
    ASSERT_EQ(r.status, 0) << c.args;
    EXPECT_TRUE(r.out == ReadFile(kSource + "/" + c.file))
        << c.file << " is stale: run scripts/gen-docs.sh";
  }
}

// Completes the words as bash would hand them to the function, in a bash started without
// any start-up file (so without the bash-completion package's helpers).
std::string BashComplete(const std::string& words, const std::string& cwd = "/") {
  std::string script = "cd " + ShellQuote(cwd) + " && source " +
                       ShellQuote(kSource + "/dist/completion/tovrin.bash") + " && COMP_WORDS=(" +
                       words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tovrin; " +
                       "printf '%s\\n' \"${COMPREPLY[@]}\"";
  return Shell("bash --norc --noprofile -c " + ShellQuote(script)).out;
}

TEST(GeneratedFiles, BashCompletionNeedsOnlyBash) {
  struct Case {
    const char* words;
    const char* want;
  } cases[] = {
      {"tovrin fin", "find-text\n"},
      {"tovrin --js", "--json\n"},
      {"tovrin sort-list x --ordering natural", "natural-order\n"},
      {"tovrin modify-string x --doing upper", "upper-case\n"},  // a value naming constants
      {"tovrin wait-for-modifiers caps", "caps-lock\n"},
      {"tovrin find-text x --replacing", "--replacing-with\n"},
      {"tovrin find-text x --js", "--json\n"},  // client options after the command
      {"tovrin completion z", "zsh\n"},
      {"tovrin get quitWhen", "quitWhenIdle\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BashComplete(c.words), c.want) << c.words;
  // Files complete where the argument names files.
  char tmpl[] = "/tmp/tovrin-completion-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/notes.txt") << "x";
  EXPECT_EQ(BashComplete("tovrin manage-file n", dir), "notes.txt\n");
  EXPECT_EQ(BashComplete("tovrin manage-file x --moving-into n", dir), "notes.txt\n");
  Shell("rm -rf " + ShellQuote(dir));
}

TEST(GeneratedFiles, ZshAndFishReadTheirScripts) {
  if (Have("zsh")) {
    EXPECT_EQ(Shell("zsh -n " + ShellQuote(kSource + "/dist/completion/_tovrin")).status, 0);
  }
  if (!Have("fish")) GTEST_SKIP() << "fish is not installed";
  std::string script = "source " + ShellQuote(kSource + "/dist/completion/tovrin.fish") +
                       "; complete -C 'tovrin sort-list x --ordering natural'";
  ShellRun r = Shell("fish --no-config -c " + ShellQuote(script));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("natural-order\t", 0), 0u) << r.out;
}

TEST(GeneratedFiles, ManualPagesReadCleanly) {
  if (!Have("groff")) GTEST_SKIP() << "groff is not installed";
  for (const char* page : {"dist/man/tovrin.1", "dist/man/tovrind.8"}) {
    ShellRun r = Shell("groff -ww -man -Tutf8 " + ShellQuote(kSource + "/" + page) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.out, "") << page;
  }
  // Every option the daemon knows is in its page.
  ShellRun help = Shell(ShellQuote(BinaryPath("tovrind")) + " --help");
  std::string page = ReadFile(kSource + "/dist/man/tovrind.8");
  std::istringstream lines(help.out);
  std::string line;
  int options = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("  --", 0) != 0) continue;
    std::string opt = line.substr(2, line.find(' ', 2) - 2);
    std::string roff;
    for (char c : opt) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << opt << " is not in tovrind.8";
    ++options;
  }
  EXPECT_GT(options, 3);
}

}  // namespace
}  // namespace tovrin::e2e
