/*
 * Checks how ParseOptions turns a command line and the environment into Options, and what it says
 * when it refuses. Two tables cover accepted and refused command lines; both first clear
 * TOVRIN_MAX_MESSAGE, which would otherwise feed into the result. A further test sets the
 * variables itself to show which source wins, and the last one looks for key phrases in the usage
 * text.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "daemon/options.h"
#include "scripting/wire.h"

namespace tovrin::daemon {
namespace {

TEST(DaemonOptions, CommandLineTable) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool quit_when_idle;
    std::string socket;
    // 0 means that neither an option nor the environment set a limit. Suffixes are powers of 1024,
    // so "8M" is 8 << 20, or 8388608.
    uint32_t max_message;
    // Defaults to 0, the value expected when --workers is not given, so most rows leave it out.
    int workers = 0;
  } cases[] = {
      {"nothing", {}, false, "", 0},
      {"idle quit", {"--quit-when-idle"}, true, "", 0},
      {"foreground is accepted", {"--foreground", "--quit-when-idle"}, true, "", 0},
      {"socket, separate value", {"--socket", "/run/x/s"}, false, "/run/x/s", 0},
      {"socket, joined value", {"--socket=/run/x/s"}, false, "/run/x/s", 0},
      {"max message bytes", {"--max-message", "4096"}, false, "", 4096},
      {"max message with suffix", {"--max-message=8M"}, false, "", 8u << 20},
      {"max message 4 GiB - 1", {"--max-message", "4294967295"}, false, "", 4294967295u},
      {"workers", {"--workers", "3"}, false, "", 0, 3},
      {"workers joined", {"--workers=1024"}, false, "", 0, 1024},
  };
  ::unsetenv("TOVRIN_MAX_MESSAGE");
  for (const auto& tc : cases) {
    // Fresh for each row, so a value parsed for one command line cannot show up in the next.
    Options o;
    std::string err;
    ASSERT_TRUE(ParseOptions(tc.args, &o, &err)) << tc.name << ": " << err;
    EXPECT_EQ(o.quit_when_idle, tc.quit_when_idle) << tc.name;
    EXPECT_EQ(o.socket_path, tc.socket) << tc.name;
    EXPECT_EQ(o.max_message, tc.max_message) << tc.name;
    EXPECT_EQ(o.workers, tc.workers) << tc.name;
  }
}

TEST(DaemonOptions, RefusedCommandLinesSayWhy) {
  // The message ends with the argument as it was typed, so "4G" is quoted and not its value. 4G is
  // 4294967296, one more than the largest uint32_t, and 63 is one below the lower limit; in "12KB"
  // the K is a valid suffix but nothing may follow it.
  const std::string byte_count = "--max-message must be a byte count from 64 to 4294967295 (K, M, G allowed), not ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"socket must be absolute", {"--socket", "s"}, "--socket needs an absolute path"},
      {"socket needs a value", {"--socket"}, "option --socket needs a value"},
      {"max message 4 GiB is too big", {"--max-message", "4G"}, byte_count + "\"4G\""},
      {"max message too small", {"--max-message", "63"}, byte_count + "\"63\""},
      {"max message not a number", {"--max-message", "lots"}, byte_count + "\"lots\""},
      {"max message trailing junk", {"--max-message", "12KB"}, byte_count + "\"12KB\""},
      {"flag with a value", {"--quit-when-idle=yes"}, "unknown option --quit-when-idle=yes"},
      {"unknown option", {"--daemonize"}, "unknown option --daemonize"},
      {"stray argument", {"serve"}, "unknown option serve"},
      {"workers zero", {"--workers", "0"}, "--workers must be a number of threads from 1 to 1024, not \"0\""},
      {"workers too many", {"--workers", "1025"}, "--workers must be a number of threads from 1 to 1024, not \"1025\""},
      {"workers not a number", {"--workers", "few"}, "--workers must be a number of threads from 1 to 1024, not \"few\""},
  };
  ::unsetenv("TOVRIN_MAX_MESSAGE");
  for (const auto& tc : cases) {
    Options o;
    std::string err;
    EXPECT_FALSE(ParseOptions(tc.args, &o, &err)) << tc.name;
    EXPECT_EQ(err, tc.error) << tc.name;
  }
}

// The environment belongs to the whole process, so each variable is removed again after its
// checks. ParseOptions has to read it anew on every call, as the values change between calls.
TEST(DaemonOptions, EnvironmentAndItsPrecedence) {
  ::setenv("TOVRIN_MAX_MESSAGE", "1M", 1);
  Options o;
  std::string err;
  ASSERT_TRUE(ParseOptions({}, &o, &err)) << err;
  EXPECT_EQ(o.max_message, 1u << 20);
  // The variable still says 1M here, so both sources compete.
  ASSERT_TRUE(ParseOptions({"--max-message", "2048"}, &o, &err)) << err;
  EXPECT_EQ(o.max_message, 2048u) << "the option wins over the environment";
  ::setenv("TOVRIN_MAX_MESSAGE", "huge", 1);
  EXPECT_FALSE(ParseOptions({}, &o, &err));
  // The message must name the variable, since the user typed no option that could be at fault.
  EXPECT_NE(err.find("TOVRIN_MAX_MESSAGE"), std::string::npos) << err;
  ::unsetenv("TOVRIN_MAX_MESSAGE");

  ::setenv("TOVRIN_TEST_IDLE_QUIT_MS", "250", 1);
  ASSERT_TRUE(ParseOptions({}, &o, &err)) << err;
  EXPECT_EQ(o.test_idle_quit_ms, 250u);
  ::setenv("TOVRIN_TEST_IDLE_QUIT_MS", "0", 1);
  // Zero is a number but not an accepted delay, so parsing fails instead of falling back to a
  // default.
  EXPECT_FALSE(ParseOptions({}, &o, &err));
  ::unsetenv("TOVRIN_TEST_IDLE_QUIT_MS");
}

TEST(DaemonOptions, HelpNamesTheTestOnlySetting) {
  std::string help = UsageText();
  EXPECT_NE(help.find("--max-message"), std::string::npos);
  // Taken from the constant in wire, so the help must follow when that default changes.
  EXPECT_NE(help.find(std::to_string(wire::kDefaultMaxMessage)), std::string::npos);
  EXPECT_NE(help.find("Test programs only: TOVRIN_TEST_IDLE_QUIT_MS"), std::string::npos);
}

}  // namespace
}  // namespace tovrin::daemon
