#include "cli/client.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/args.h"
#include "cli/bulk_output.h"
#include "cli/call_json.h"
#include "cli/help.h"
#include "cli/progress_bar.h"
#include "cli/transport.h"
#include "cli/utf.h"
#include "cli/words.h"
#include "formats/json/json_codec.h"
#include "scripting/pack.h"
#include "scripting/runtime_paths.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"
#include "scripting/wire.h"

namespace tovrin::cli {
namespace {

// The last reply of a one-shot command, kept until the process ends (see RunClient).
Reply* g_last_reply = nullptr;

bool ReadAllStdin(std::string* out) {
  out->clear();
  // Read straight into the string: a file at once (one byte more, to see its end without
  // growing), anything else growing by doubling.
  struct stat st;
  if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    off_t at = ::lseek(0, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) out->resize(size_t(st.st_size - at) + 1);
  }
  size_t len = 0;
  for (;;) {
    if (out->size() == len) out->resize(std::max<size_t>(out->size() * 2, 1 << 20));
    ssize_t n = ::read(0, out->data() + len, out->size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      out->resize(len);
      return false;
    }
    if (n == 0) break;
    len += size_t(n);
  }
  out->resize(len);
  // Only checked here; the one conversion is made where the text becomes an argument.
  return IsUtf8(*out);
}

// How many bytes end s[0, n) in a sequence that is not complete (0 when the last one is,
// or when what ends it cannot be the start of a well-formed sequence: the decoder then
// fails on it as it would on the whole).
size_t IncompleteTail(const char* s, size_t n) {
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    return len > back ? back : 0;
  }
  return 0;
}

// Standard input as a text argument. A large file is read and converted a part at a time
// (each part ending where a sequence does, so the units are those of the whole), straight
// into a text with room for it: the file is never held whole in memory beside its text.
bool StdinText(Descriptor* out) {
  constexpr size_t kPart = size_t(16) << 20;
  struct stat st;
  const off_t at = ::lseek(0, 0, SEEK_CUR);
  if (::fstat(0, &st) != 0 || !S_ISREG(st.st_mode) || at < 0 || st.st_size - at < off_t(kPart / 4)) {
    std::string t;
    return ReadAllStdin(&t) && Utf8ToUtxtAtom(t, out);
  }
  std::u16string text;
  text.reserve(size_t(st.st_size - at));  // no more units than bytes (unless it grows)
  std::unique_ptr<char[]> part(new char[kPart]);  // not cleared: reads fill it
  size_t carried = 0;
  for (;;) {
    ssize_t n = ::read(0, part.get() + carried, kPart - carried);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    const size_t have = carried + size_t(n);
    const size_t tail = n == 0 ? 0 : IncompleteTail(part.get(), have);
    if (!AppendUtf8ToUtf16(std::string_view(part.get(), have - tail), &text)) return false;
    std::memmove(part.get(), part.get() + have - tail, tail);
    carried = tail;
    if (n == 0) break;
  }
  *out = Descriptor::TextOwning(std::move(text));
  return true;
}

std::string WorkingDir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  const char* pwd = std::getenv("PWD");
  return pwd && pwd[0] == '/' ? pwd : "/";
}

int g_stdout_errno = 0;  // why writing the answer first failed

bool WriteOut(std::string_view s) {
  if (std::fwrite(s.data(), 1, s.size(), stdout) == s.size()) return true;
  if (!g_stdout_errno) g_stdout_errno = errno;
  return false;
}

void Print(const std::string& s) { WriteOut(s); }

int Usage(const std::string& message) {
  std::fprintf(stderr, "tovrin: %s\n", message.c_str());
  return kExitUsage;
}

// A 'utxt' atom, whose text can be written straight from its data.
bool IsUtxt(const Descriptor& d) {
  return d.form() == Descriptor::Form::kAtom && d.type() == code::kUtxt;
}

// One item of --lines: in JSON with --json, else texts as they are, files as their paths
// and anything else in the value syntax.
void AppendItem(const Descriptor& d, const ClientOptions& o, std::string* out) {
  if (o.json) {
    if (HoldsRecord(d)) {
      auto v = Unpack(d);
      json::AppendValue(v ? WithNamedKeys(std::move(*v)) : Value::MissingValue(), out);
    } else if (!json::AppendUnpacked(d, out)) {
      *out += "null";
    }
    return;
  }
  if (IsUtxt(d)) {
    AppendUtxtAsUtf8(d.data().data(), d.data().size() / 2, out);
    return;
  }
  auto v = Unpack(d);
  if (!v) {
    *out += FormatValue(Value::MissingValue());
  } else if (v->is_text()) {
    AppendUtf8(v->text(), out);
  } else if (v->is_file() && v->path()) {
    *out += *v->path();
  } else {
    *out += FormatValue(WithNamedKeys(std::move(*v)));
  }
}

// A part of a long answer, written to standard output.
bool PrintPart(std::string_view part) { return WriteOut(part); }

// The items of a list, one a line (--lines).
std::string ItemLines(const std::vector<Descriptor>& items, const ClientOptions& o) {
  std::string out;
  const char end = o.null_separated ? '\0' : '\n';
  size_t guess = 0;
  for (const Descriptor& item : items) guess += item.data().size() / 2 + 1;
  out.reserve(guess);
  for (const Descriptor& item : items) {
    AppendItem(item, o, &out);
    out += end;
  }
  return out;
}

// Prints the result as the value Unpack(d) gives would print; nothing when d unpacks to
// nothing. Texts and lists are written from the descriptor, without the value between;
// keyword entries the dictionary names are shown by their names.
void PrintResult(const Descriptor& d, const ClientOptions& o) {
  std::string out;
  const char end = o.null_separated ? '\0' : '\n';
  if (o.lines && d.is_list()) {
    out = ItemLines(d.items(), o);
  } else if (o.lines && !o.json && IsUtxt(d)) {
    WriteUtxtAsUtf8(d.data().data(), d.data().size() / 2, PrintPart);
    out += end;
  } else if (o.lines) {
    AppendItem(d, o, &out);
    out += end;
  } else if (o.json && d.is_list() && !HoldsRecord(d)) {
    // A long list is written a part at a time, never as one string beside the list.
    Print("[");
    WriteItemsAsJson(d.items(), PrintPart);
    out += "]\n";
  } else if (o.json && IsUtxt(d)) {
    WriteUtxtAsJson(d.data().data(), d.data().size() / 2, PrintPart);
    out += '\n';
  } else if (o.json) {
    if (HoldsRecord(d)) {
      auto v = Unpack(d);
      if (!v) return;
      json::AppendValue(WithNamedKeys(std::move(*v)), &out);
    } else if (!json::AppendUnpacked(d, &out)) {
      return;
    }
    out += '\n';
  } else {
    auto v = Unpack(d);
    if (!v) return;
    out = FormatValue(HoldsRecord(d) ? WithNamedKeys(std::move(*v)) : *v);
    out += '\n';
  }
  Print(out);
}

// "find-text" for a dictionary command, else the client command's word.
std::string CommandName(const Invocation& inv) {
  if (inv.spec) return Kebab(inv.spec->term);
  return inv.is_quit ? "quit" : "the request";
}

std::string Seconds(int ms) {
  char buf[32];
  if (ms % 1000 == 0) std::snprintf(buf, sizeof buf, "%d second%s", ms / 1000, ms == 1000 ? "" : "s");
  else std::snprintf(buf, sizeof buf, "%.3g seconds", ms / 1000.0);
  return buf;
}

}  // namespace

int RunClient(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  ParseContext ctx;
  ctx.cwd = WorkingDir();
  ctx.read_stdin = ReadAllStdin;
  ctx.stdin_text = StdinText;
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
    case Invocation::Action::kCompletion:
      Print(inv.page == "zsh" ? ZshCompletion() : inv.page == "fish" ? FishCompletion()
                                                                     : BashCompletion());
      return kExitOk;
    case Invocation::Action::kMan: Print(ManPage(inv.page)); return kExitOk;
    case Invocation::Action::kDictionary: Print(DictionaryJson()); return kExitOk;
    case Invocation::Action::kCall:
    case Invocation::Action::kCommand: break;
  }
  std::string socket = o.socket.empty() ? SocketPath() : o.socket;
  std::unique_ptr<Backend> backend;
  if (o.local) {
    backend = MakeLocalBackend();
  } else if (inv.is_quit) {
    // Quitting a daemon that does not run has nothing to do.
    backend = ConnectIfRunning(socket, &error);
    if (!backend && !error.empty()) {
      std::fprintf(stderr, "tovrin: %s\n", error.c_str());
      return kExitUnreachable;
    }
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
  // A bar only where someone sees it (or where it was asked for), and progress asked of
  // the daemon only then: a command run with its standard error elsewhere gets none.
  std::unique_ptr<ProgressBar> bar;
  const bool stderr_terminal = ::isatty(2);
  if (inv.spec && (o.progress == 1 || (o.progress < 0 && stderr_terminal))) {
    inv.event.attributes.Set(wire::kProgressAttribute, Descriptor::Boolean(true));
    bar = std::make_unique<ProgressBar>(2, stderr_terminal, CommandName(inv));
  }
  // With --lines the items of a list come as they are found (enumerate-folder streams
  // them), and the reply holds the rest.
  if (inv.spec && o.lines) inv.event.attributes.Set(wire::kStreamAttribute, Descriptor::Boolean(true));
  if (bar || o.lines) {
    backend->on_progress = [&bar, &o](uint64_t, const Progress& p) {
      if (!p.found.empty()) {
        if (bar) bar->Clear();
        Print(ItemLines(p.found, o));
        std::fflush(stdout);
        if (std::ferror(stdout) && errno == EPIPE) {
          // Nobody reads on (… | head): end as a pipeline's writer does, and the daemon
          // stops the walk when this connection closes.
          bar.reset();
          ::signal(SIGPIPE, SIG_DFL);
          ::raise(SIGPIPE);
        }
      }
      if (bar) bar->Update(p);
    };
  }
  Reply reply;
  bool timed_out = false;
  bool reached = RoundTrip(*backend, std::move(inv.event), o.timeout_ms, &reply, &error, &timed_out);
  bar.reset();  // erased before the result or an error is printed
  if (!reached) {
    if (timed_out) {
      std::fprintf(stderr, "tovrin: error %d: AppleEvent timed out.\n", kTimedOut);
      std::fprintf(stderr, "tovrin: %s gave no answer within %s; %s\n", CommandName(inv).c_str(),
                   Seconds(o.timeout_ms).c_str(),
                   o.local ? "the command was abandoned with this process"
                           : "this client leaves, and the Tovrin daemon cancels the command "
                             "when it next checks (it may still be working on it until then)");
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
  if (reply.result) PrintResult(*reply.result, o);
  // The process ends now: a big result is left for the exit to drop rather than freed
  // one descriptor at a time (it stays reachable, so leak checkers keep quiet).
  g_last_reply = new Reply(std::move(reply));
  return kExitOk;
}

int StdoutWriteError() { return g_stdout_errno; }

}  // namespace tovrin::cli
