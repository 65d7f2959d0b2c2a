#include "cli/client.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "cli/args.h"
#include "cli/call_json.h"
#include "cli/help.h"
#include "cli/json_codec.h"
#include "cli/transport.h"
#include "scripting/pack.h"
#include "scripting/runtime_paths.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::cli {
namespace {

bool ReadAllStdin(std::string* out) {
  out->clear();
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
  }
  std::u16string check;
  return Utf8ToUtf16(*out, &check);
}

std::string WorkingDir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  const char* pwd = std::getenv("PWD");
  return pwd && pwd[0] == '/' ? pwd : "/";
}

void Print(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

int Usage(const std::string& message) {
  std::fprintf(stderr, "tovrin: %s\n", message.c_str());
  return kExitUsage;
}

std::string Item(const Value& v, const ClientOptions& o) {
  if (o.json) return json::Format(v);
  if (v.is_text()) return v.text_utf8();
  return FormatValue(v);
}

void PrintResult(const Value& v, const ClientOptions& o) {
  std::string out;
  if (o.lines && v.is_list()) {
    for (const Value& item : v.list()) out += Item(item, o) + "\n";
  } else if (o.lines) {
    out = Item(v, o) + "\n";
  } else if (o.json) {
    out = json::Format(v) + "\n";
  } else {
    out = FormatValue(v) + "\n";
  }
  Print(out);
}

}  // namespace

int RunClient(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  ParseContext ctx;
  ctx.cwd = WorkingDir();
  ctx.read_stdin = ReadAllStdin;
  Invocation inv;
  std::string error;
  if (!ParseCommandLine(args, ctx, &inv, &error)) return Usage(error);
  const ClientOptions& o = inv.options;
  switch (inv.action) {
    case Invocation::Action::kVersion:
      Print(std::string("tovrin ") + kVersion + "\n");
      return kExitOk;
    case Invocation::Action::kHelp: Print(OverviewHelp()); return kExitOk;
    case Invocation::Action::kCommandHelp: Print(CommandHelp(*inv.spec)); return kExitOk;
    case Invocation::Action::kMarkdown: Print(MarkdownReference()); return kExitOk;
    case Invocation::Action::kCompletion: Print(BashCompletion()); return kExitOk;
    case Invocation::Action::kCall:
    case Invocation::Action::kCommand: break;
  }
  std::string socket = o.socket.empty() ? SocketPath() : o.socket;
  std::unique_ptr<Backend> backend;
  if (o.local) {
    backend = MakeLocalBackend();
  } else if (inv.is_quit) {
    // Quitting a daemon that does not run has nothing to do.
    backend = ConnectIfRunning(socket);
    if (!backend) return kExitOk;
  } else {
    backend = ConnectToDaemon(socket, !o.no_launch, &error);
    if (!backend) {
      std::fprintf(stderr, "tovrin: %s\n", error.c_str());
      return kExitUnreachable;
    }
  }
  if (inv.action == Invocation::Action::kCall) {
    int status = RunCallJson(*backend, o, ctx.cwd, 0, 1);
    return status;
  }
  Reply reply;
  bool timed_out = false;
  if (!RoundTrip(*backend, inv.event, o.timeout_ms, &reply, &error, &timed_out)) {
    if (timed_out) {
      std::fprintf(stderr, "tovrin: error %d: AppleEvent timed out.\n", kTimedOut);
      std::fflush(stderr);
      ::_exit(kExitCommandError);  // a command still running in-process is abandoned
    }
    if (inv.is_quit) return kExitOk;  // the daemon went away before it could answer
    std::fprintf(stderr, "tovrin: %s\n", error.c_str());
    return kExitUnreachable;
  }
  if (reply.is_error()) {
    std::fprintf(stderr, "tovrin: error %d: %s\n", reply.error_number,
                 ToUtf8(reply.error_message).c_str());
    return kExitCommandError;
  }
  if (reply.result) {
    if (auto v = Unpack(*reply.result)) PrintResult(*v, o);
  }
  return kExitOk;
}

}  // namespace tovrin::cli
