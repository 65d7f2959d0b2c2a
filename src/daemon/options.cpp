/*
 * Turns the daemon's arguments and environment into one Options value, and builds the texts for
 * help and version. ParseOptions fills a local Options, first from the environment and then from
 * the arguments left to right, so a later setting overwrites an earlier one. The first error
 * returns at once with a message, and the caller's struct is written only after everything has
 * parsed. Byte counts from either source go through ParseByteCount, so both obey the same limits.
 */
#include "daemon/options.h"

#include <cstdlib>

#include "scripting/dictionary.h"
#include "scripting/wire.h"

namespace tovrin::daemon {

bool ParseByteCount(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > (uint64_t(1) << 40)) return false;
  }
  // Text that does not begin with a digit ends here: "K", "-5" and " 64" all fail.
  if (i == 0) return false;
  if (i < text.size()) {
    // The suffix must be the last character, so "64KB" is refused.
    if (i + 1 != text.size()) return false;
    switch (text[i]) {
      case 'K': case 'k': v <<= 10; break;
      case 'M': case 'm': v <<= 20; break;
      case 'G': case 'g': v <<= 30; break;
      default: return false;
    }
  }
  // Tests the scaled count, not the digits: 1K gives 1024 and passes, while 4G gives 4294967296,
  // one more than 32 bits hold. Zero fails too, so a parsed count is never mistaken for the 0 that
  // selects the default.
  if (v < 64 || v > UINT32_MAX) return false;
  *out = uint32_t(v);
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  // A variable set to nothing counts as unset. A bad value fails the whole parse, even when
  // --max-message or --help is on the command line, because the arguments are read later.
  if (const char* env = std::getenv("TOVRIN_MAX_MESSAGE"); env && *env) {
    if (!ParseByteCount(env, &o.max_message)) {
      *error = "TOVRIN_MAX_MESSAGE must be a byte count from 64 to 4294967295 (K, M, G allowed), not \"" +
               std::string(env) + "\"";
      return false;
    }
  }
  // Test programs only: shortens the 60-second idle-quit interval so tests need not wait.
  if (const char* env = Dictionary::TestBuild() ? std::getenv("TOVRIN_TEST_IDLE_QUIT_MS") : nullptr;
      env && *env) {
    char* end = nullptr;
    unsigned long ms = std::strtoul(env, &end, 10);
    // A number too large for strtoul comes back as ULONG_MAX, which the upper bound refuses, so
    // errno need not be read.
    if (*end != '\0' || ms == 0 || ms > 3600000) {
      *error = "TOVRIN_TEST_IDLE_QUIT_MS must be milliseconds from 1 to 3600000";
      return false;
    }
    o.test_idle_quit_ms = unsigned(ms);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--name=value" and "--name value" both work for the options that take a value.
    std::string name = a, value;
    bool has_value = false;
    // Splits at the first "=" only: "--socket=/run/a=b" gives the value "/run/a=b". "--socket="
    // has an empty value and does not take the next argument.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    // Advances i past the value, so the loop does not read it as an option. Whatever follows is
    // taken, even text that starts with "--".
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // Options without a value test has_value, so "--quit-when-idle=1" falls through to the unknown
    // option error.
    if (name == "--quit-when-idle" && !has_value) {
      o.quit_when_idle = true;
    } else if (name == "--mode") {
      if (!take_value()) return false;
      // main dereferences the result of ModeFromOption without testing it, so any letter accepted
      // here must be one that function knows.
      if (value != "Y" && value != "y" && value != "N" && value != "n") {
        *error = "--mode takes Y (status menu, quit when idle) or N (quit when idle), not \"" + value + "\"";
        return false;
      }
      o.mode = value;
    } else if (name == "--foreground" && !has_value) {
      // tovrind never forks into the background; the option is accepted for scripts
      // and service managers that pass it.
    } else if (name == "--socket") {
      if (!take_value()) return false;
      // An empty path must not get through: in Options it means none was given, and main would use
      // SocketPath().
      if (value.empty() || value[0] != '/') {
        *error = "--socket needs an absolute path";
        return false;
      }
      o.socket_path = value;
    } else if (name == "--max-message") {
      if (!take_value()) return false;
      if (!ParseByteCount(value, &o.max_message)) {
        *error = "--max-message must be a byte count from 64 to 4294967295 (K, M, G allowed), not \"" +
                 value + "\"";
        return false;
      }
    } else if (name == "--workers") {
      if (!take_value()) return false;
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 1024) {
        *error = "--workers must be a number of threads from 1 to 1024, not \"" + value + "\"";
        return false;
      }
      o.workers = int(n);
    } else if ((name == "--help" || name == "-h") && !has_value) {
      // Parsing goes on, so a bad option after --help is still an error.
      o.help = true;
    } else if (name == "--version" && !has_value) {
      o.version = true;
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  *out = std::move(o);
  return true;
}

std::string UsageText() {
  std::string s =
      "Usage: tovrind [OPTIONS]\n"
      "The Tovrin daemon: serves the commands of the tovrin client on a Unix socket.\n"
      "\n"
      "  --mode Y|N           launch mode: Y shows the status menu and quits 60 seconds\n"
      "                       after the most recent command, N only quits so; the same\n"
      "                       as a \"-Y\" or \"-N\" in the program's name (tovrind-N)\n"
      "  --quit-when-idle     the same as --mode N\n"
      "  --foreground         accepted for compatibility; tovrind never forks\n"
      "  --socket PATH        listen on PATH (default: $TOVRIN_SOCKET, else\n"
      "                       $XDG_RUNTIME_DIR/tovrin/socket, else /tmp/tovrin-$UID/socket)\n"
      "                       its folder is created 0700 and must be this user's alone\n"
      "  --max-message BYTES  refuse messages longer than BYTES (default " +
      std::to_string(wire::kDefaultMaxMessage) +
      ";\n"
      "                       K, M, G suffixes; also $TOVRIN_MAX_MESSAGE)\n"
      "  --workers N          run commands' work on at most N threads, shared fairly by\n"
      "                       the clients (default: $TOVRIN_WORKERS, else twice the\n"
      "                       number of cores, from 8 to 64)\n"
      "  --help               show this help\n"
      "  --version            show the version\n"
      "\n"
      "Socket activation: with LISTEN_FDS/LISTEN_PID set (systemd), tovrind serves the\n"
      "socket it is handed and creates none. SIGTERM and SIGINT end it after running\n"
      "commands have answered, as `tovrin quit` does.\n";
  // Same condition as in ParseOptions, so the variable is listed only in builds that read it.
  if (Dictionary::TestBuild())
    s += "\nTest programs only: TOVRIN_TEST_IDLE_QUIT_MS=N shortens the idle-quit interval to N ms.\n";
  return s;
}

std::string VersionText() { return std::string("tovrind ") + TOVRIN_VERSION + "\n"; }

}  // namespace tovrin::daemon
