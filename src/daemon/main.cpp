// tovrind: the Tovrin daemon. Serves the dictionary's commands to this user's processes
// on a Unix socket; see docs/protocol.md for the bytes and `tovrind --help` for options.
#include <fcntl.h>
#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/delegate.h"
#include "app/glib_host.h"
#include "app/shell/launch.h"
#include "daemon/options.h"
#include "daemon/server.h"
#include "scripting/runtime_paths.h"

namespace {

// A daemon started by a client has no business with its terminal input, and a closed
// standard descriptor must not be handed out again as a socket.
void SetUpStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int n = ::open("/dev/null", O_RDWR);
      if (n >= 0 && n != fd) {
        ::dup2(n, fd);
        ::close(n);
      }
    }
  }
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) {
    ::dup2(null, 0);
    if (null != 0) ::close(null);
  }
}

gboolean OnSignal(gpointer host) {
  static_cast<tovrin::GlibHost*>(host)->Terminate();
  return G_SOURCE_CONTINUE;
}

void AddSignal(tovrin::GlibHost& host, int sig) {
  GSource* s = g_unix_signal_source_new(sig);
  g_source_set_callback(s, OnSignal, &host, nullptr);
  g_source_attach(s, host.context());
  g_source_unref(s);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin;
  std::vector<std::string> args(argv + 1, argv + argc);
  daemon::Options opts;
  std::string error;
  if (!daemon::ParseOptions(args, &opts, &error)) {
    std::fprintf(stderr, "tovrind: %s\nTry 'tovrind --help'.\n", error.c_str());
    return 2;
  }
  if (opts.help) {
    std::fputs(daemon::UsageText().c_str(), stdout);
    return 0;
  }
  if (opts.version) {
    std::fputs(daemon::VersionText().c_str(), stdout);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  SetUpStandardDescriptors();
  // A fixed threshold: blocks of 1 MiB or more (the buffers of a large message) are
  // mapped on their own and go back to the system when freed. With glibc's sliding
  // threshold they would end up in a worker's arena, which is never trimmed from the top.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Each worker thread has an arena of its own, and malloc_trim never shrinks the top of
  // such an arena: only a free that merges into the top does. Small blocks freed into the
  // fast bins merge only when the arena is next consolidated (by malloc_trim itself), so a
  // burst of listings left megabytes of free top resident in each arena. Without fast
  // bins every free merges at once and shrinks the top; with no top pad the arena keeps
  // no spare 128 KiB above it either (the thread caches still serve the quick frees).
  ::mallopt(M_MXFAST, 0);
  ::mallopt(M_TOP_PAD, 0);

  GlibHost host;
  host.PollBrieflyBeforeSleeping();
  if (opts.workers > 0) host.pool().set_max_threads(opts.workers);
  if (opts.test_idle_quit_ms) host.delegate().set_quit_interval_ms_for_tests(opts.test_idle_quit_ms);
  daemon::Server server(host, {opts.socket_path.empty() ? SocketPath() : opts.socket_path,
                               opts.max_message});
  if (!server.Start(&error)) {
    std::fprintf(stderr, "tovrind: %s\n", error.c_str());
    return 1;
  }
  AddSignal(host, SIGTERM);
  AddSignal(host, SIGINT);
  // `tovrin quit`, a signal and the idle-quit timer all end here: stop taking commands,
  // let the running ones answer, then leave the loop.
  host.on_terminate = [&] { server.Shutdown([&] { host.Quit(); }); };
  // The launch mode: the program's name split at "-", with --mode as one more component.
  shell::LaunchMode mode = shell::ModeFromName(argc > 0 ? argv[0] : "tovrind");
  if (!opts.mode.empty()) {
    shell::LaunchMode m = *shell::ModeFromOption(opts.mode);
    if (mode != shell::LaunchMode::kIdleQuitWithMenu) mode = m;
  }
  if (opts.quit_when_idle && mode == shell::LaunchMode::kNormal) mode = shell::LaunchMode::kIdleQuit;
  shell::Shell::Launch(host, mode);
  host.Run();
  return 0;
}
