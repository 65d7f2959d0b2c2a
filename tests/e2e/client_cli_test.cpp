// The real client against the real daemon: auto-start, exit statuses, error output,
// `call --json` round trips of every value kind, --local, standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "e2e/daemon_fixture.h"
#include "scripting/text.h"

namespace tovrin::e2e {
namespace {

// What one client run left behind. The default status of -1 is also what a run returns when its
// pipes could not be made.
struct Outcome {
  int status = -1;  // exit code, 128 + signal, or -1 when it had to be killed
  std::string out, err;
};

// Runs build/tovrin with args and env, feeding input on standard input.
// With stdin_file, standard input is that file instead (input is then not used).
Outcome RunTovrin(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& input = "", const std::string& cwd = "", int timeout_ms = 30000,
              const std::string& stdin_file = "") {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
  std::string exe = BinaryPath("tovrin");
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!stdin_file.empty()) {
      int fd = ::open(stdin_file.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, in[0]) < 0) ::_exit(125);
    }
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  Outcome r;
  size_t written = 0;
  if (input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  long long deadline = NowMs() + timeout_ms;
  int open_outputs = 2;
  while (open_outputs > 0 && NowMs() < deadline) {
    struct pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    ::poll(p, in[1] >= 0 ? 3 : 2, 100);
    char buf[65536];
    for (int k = 0; k < 2; ++k) {
      if (p[k].fd < 0 || !(p[k].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, size_t(n));
      } else {
        ::close(p[k].fd);
        (k == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
    if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR))) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += size_t(n);
      if (n < 0 || written == input.size()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  for (int fd : {in[1], out[0], err[0]})
    if (fd >= 0) ::close(fd);
  if (open_outputs > 0) ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  if (open_outputs > 0) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string Describe(const Outcome& r) {
  return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// The pid of the process serving a Unix socket, or -1.
pid_t PeerPid(const std::string& socket_path) {
  // Finds the daemon without being told its pid: the kernel reports the credentials of the process
  // at the other end of a connected Unix socket. If nothing accepts the connection, the answer
  // stays -1.
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  pid_t pid = -1;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  ::close(s);
  return pid;
}

// Declared ahead of its definition because PrivateRuntime's destructor polls it.
bool Alive(pid_t pid);

// A private runtime folder with no daemon in it; whatever daemon a client starts there
// is ended when the test ends, even on failure.
class PrivateRuntime {
 public:
  // Builds the environment for the clients: the test's own, minus the two variables that could
  // lead to a daemon outside this folder, plus a runtime folder of its own. RunTovrin passes
  // exactly this list and nothing else.
  PrivateRuntime() {
    char tmpl[] = "/tmp/tovrin-client-e2e-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    runtime_ = base_ + "/run";
    ::mkdir(runtime_.c_str(), 0700);
    for (char** e = environ; *e; ++e) {
      // The lengths include the equals sign, so a longer name that merely begins the same way is
      // kept.
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) == 0 || std::strncmp(*e, "TOVRIN_SOCKET=", 14) == 0)
        continue;
      env_.emplace_back(*e);
    }
    env_.push_back("XDG_RUNTIME_DIR=" + runtime_);
  }
  // The daemon was started by some client, so it is looked up through its socket. It is asked to
  // quit, given up to 300 × 10 ms = 3 s, and then killed. The folder goes last, since without the
  // socket in it the daemon could be neither found nor asked.
  ~PrivateRuntime() {
    pid_t pid = PeerPid(socket_path());
    if (pid > 0) {
      RunTovrin({"quit"}, env_);
      for (int i = 0; i < 300 && Alive(pid); ++i) ::usleep(10000);
      if (Alive(pid)) ::kill(pid, SIGKILL);
    }
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  const std::vector<std::string>& env() const { return env_; }
  std::string socket_path() const { return runtime_ + "/tovrin/socket"; }
  const std::string& base() const { return base_; }

 private:
  std::string base_, runtime_;
  std::vector<std::string> env_;
};

// Running and not a zombie (a daemon that exited may wait for its reaper a while).
bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the pid exists. A zombie passes that test too,
  // so the state has to be read from /proc.
  if (::kill(pid, 0) != 0) return false;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char state = '?';
  // Skips the pid and the name in parentheses: "123 (tovrin) S" gives S. A line that does not
  // parse leaves '?', which counts as alive.
  if (std::fscanf(f, "%*d (%*[^)]) %c", &state) != 1) state = '?';
  std::fclose(f);
  return state != 'Z';
}

// lstat does not follow links, so even a dangling link at the path counts as something left there.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

TEST(ClientDaemon, StartsTheDaemonOnFirstUseAndQuitsIt) {
  PrivateRuntime rt;
  ASSERT_FALSE(Exists(rt.socket_path()));
  Outcome r = RunTovrin({"echo-for-tests", "{1, \"a\"}"}, rt.env());
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, "{1, \"a\"}\n");
  EXPECT_EQ(r.err, "");
  pid_t first = PeerPid(rt.socket_path());
  ASSERT_GT(first, 0) << "no daemon serves the socket after the first command";

  r = RunTovrin({"echo-for-tests", "2"}, rt.env());
  EXPECT_EQ(r.out, "2\n") << Describe(r);
  // The same pid for both commands shows that the second client joined the running daemon.
  EXPECT_EQ(PeerPid(rt.socket_path()), first) << "a second daemon was started";

  r = RunTovrin({"quit"}, rt.env());
  EXPECT_EQ(r.status, 0) << Describe(r);
  // The quit command may return before the process is gone, so its end is polled for up to 3 s.
  for (int i = 0; i < 300 && Alive(first); ++i) ::usleep(10000);
  EXPECT_FALSE(Alive(first)) << "the daemon did not end after quit";
  // Quitting when nothing runs succeeds quietly and starts nothing.
  r = RunTovrin({"quit"}, rt.env());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(PeerPid(rt.socket_path()), -1);
}

TEST(ClientDaemon, NoLaunchWithoutADaemonExitsThree) {
  PrivateRuntime rt;
  Outcome r = RunTovrin({"--no-launch", "echo-for-tests", "1"}, rt.env());
  EXPECT_EQ(r.status, 3) << Describe(r);
  EXPECT_EQ(r.out, "");
  // The message is compared whole, with the system's text for a missing file: nothing has created
  // the socket in this fresh folder.
  EXPECT_EQ(r.err, "tovrin: no Tovrin daemon answers at " + rt.socket_path() +
                       " (No such file or directory) and --no-launch was given\n");
  EXPECT_FALSE(Exists(rt.socket_path()));
}

TEST(ClientDaemon, LocalRunsWithoutAnyDaemon) {
  PrivateRuntime rt;
  Outcome r = RunTovrin({"--local", "--no-launch", "echo-for-tests", "{x:date \"2024-03-05 14:07:09\"}"},
                    [&] {
                      // env() is const, so a copy is extended. The date has no zone of its own,
                      // and fixing TZ keeps the run independent of the machine's zone.
                      auto e = rt.env();
                      e.push_back("TZ=UTC");
                      return e;
                    }());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, "{x:date \"2024-03-05 14:07:09\"}\n");
  EXPECT_FALSE(Exists(rt.socket_path()));
  // Requests on standard input work without a daemon as well: one JSON request per line, one JSON
  // response per line.
  r = RunTovrin({"--local", "call", "--json"}, rt.env(), "{\"command\":\"TVREchoForTests\",\"direct\":[1]}\n");
  EXPECT_EQ(r.out, "{\"result\":[1]}\n") << Describe(r);
}

// No worker thread can be started (the process limit is reached): the command answers
// its -2700 once, nothing queued runs later, and both the daemon and --local end
// normally instead of hanging or aborting.
TEST(ClientFaults, NoWorkerThreadGivesInternalErrorAndQuitStillWorks) {
  const std::string expected =
      "tovrin: error -2700: Internal error: no worker thread could be started "
      "(Resource temporarily unavailable)\n";
  {
    PrivateRuntime rt;
    auto env = rt.env();
    env.push_back("TOVRIN_TEST_NO_THREADS=1");
    // With --local the client does the work itself, so the variable in its own environment takes
    // effect. The 10 s limit turns a hang into status -1.
    Outcome r = RunTovrin({"--local", "echo-for-tests", "5"}, env, "", "", 10000);
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(r.err, expected);
    r = RunTovrin({"--local", "call", "--json"}, env,
                  "{\"command\":\"TVREchoForTests\",\"direct\":1}\n"
                  "{\"get\":\"quitWhenIdle\"}\n",
                  "", 10000);
    // A failed command sets status 1 when given as arguments, but under call --json the error is
    // an ordinary response and the status stays 0. The property request on the second line is
    // answered although no worker can start.
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out,
              "{\"error\":{\"number\":-2700,\"message\":\"Internal error: no worker thread could be "
              "started (Resource temporarily unavailable)\"}}\n{\"result\":false}\n")
        << Describe(r);
  }
  DaemonProcess d({.env = {{"TOVRIN_TEST_NO_THREADS", "1"}}});
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient c(d.socket_path());
  // Asking three times shows that a refusal leaves both the connection and the daemon usable.
  for (int i = 0; i < 3; ++i) {
    std::optional<Reply> r = c.Call(SleepEvent(10), 5000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_number, -2700);
    EXPECT_EQ(ToUtf8(r->error_message),
              "Internal error: no worker thread could be started (Resource temporarily unavailable)");
  }
  // Main-thread work is unaffected, and quit ends the daemon at once.
  std::optional<Reply> g = c.Call(GetQuitWhenIdleEvent(), 5000);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->is_error());
  ASSERT_TRUE(c.Call(QuitEvent(), 5000));
  EXPECT_EQ(d.WaitForExit(3000), std::optional<int>(0)) << d.Log();
  // A ghost of a refused command would have run after its refusal and answered again.
  EXPECT_EQ(d.Log().find("resumed twice"), std::string::npos) << d.Log();
}

// A client that goes away takes its work with it: the queued commands never run and
// the running ones stop, so a quit right after does not wait for them.
TEST(ClientFaults, WorkOfAClientThatWentAwayIsCancelled) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  {
    RawClient gone(d.socket_path());
    std::string batch;
    // 200 commands of a minute each, sent in one write under transactions 1 to 200, so that some
    // are running and others may still be queued when the block ends and the client goes away.
    for (uint64_t t = 1; t <= 200; ++t) batch += wire::EncodeEvent(t, SleepEvent(60000));
    ASSERT_TRUE(gone.Send(batch));
    ::usleep(200 * 1000);  // taken up and running
  }
  RawClient c(d.socket_path());
  long long t0 = NowMs();
  // Bounds far below the minute the gone client's commands would take, so a loaded
  // machine does not matter.
  std::optional<Reply> quick = c.Call(EchoEvent(Descriptor::Long(1)), 15000);
  ASSERT_TRUE(quick);
  EXPECT_LT(NowMs() - t0, 15000);
  ASSERT_TRUE(c.Call(QuitEvent(), 15000));
  // The limit of 20 s is well under the 60 s that even one surviving command would sleep.
  EXPECT_EQ(d.WaitForExit(20000), std::optional<int>(0)) << "the gone client's commands kept running";

  // A client that only shut down its sending side still gets its replies.
  DaemonProcess d2;
  ASSERT_TRUE(d2.ready()) << d2.Log();
  RawClient half(d2.socket_path());
  ASSERT_TRUE(half.SendEvent(7, SleepEvent(300)));
  ::shutdown(half.fd(), SHUT_WR);
  // Shutting down the sending side looks like the end of input to the daemon, much as a vanished
  // client does, yet the 300 ms command must still finish. The transaction number 7 ties the reply
  // to its request.
  std::optional<wire::Message> m = half.Read(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->transaction, 7u);
  EXPECT_FALSE(wire::ReplyFromDescriptor(m->reply).is_error());
}

// Runs clients against a daemon that the fixture starts itself. googletest makes a new fixture
// object for each test, so a property changed in one test does not reach the next.
class ClientWithDaemon : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a daemon that is not there.
  void SetUp() override { ASSERT_TRUE(d_.ready()) << d_.Log(); }
  Outcome Tovrin(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& cwd = "") {
    return RunTovrin(args, d_.ClientEnv(), input, cwd);
  }
  DaemonProcess d_;
};

// An answer that cannot be written is no success: to a full disk it is exit status 1 and
// the reason on standard error; to a reader that went away (… | head) the client ends as
// any pipeline's writer does, by SIGPIPE. Short answers (written at the exit) and long
// ones (written in parts) alike.
TEST(ClientOutput, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  char tmpl[] = "/tmp/tovrin-output-e2e-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string long_input = dir + "/long.txt";
  {
    std::ofstream f(long_input);
    for (int i = 0; i < 400000; ++i) f << "item" << i << ',';
  }
  struct Run {
    int status = -1;
    std::string err;
  };
  auto run = [&](const std::vector<std::string>& args, int out_fd, const std::string& stdin_file) {
    int err[2];
    Run r;
    if (::pipe2(err, O_CLOEXEC)) return r;
    std::string exe = BinaryPath("tovrin");
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out_fd, 1);
      ::dup2(err[1], 2);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    ::close(err[0]);
    int status;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_file;
  } cases[] = {
      {"a short answer", {"--local", "echo-for-tests", "{\"a\", \"b\"}"}, ""},
      {"a long list in lines", {"--local", "--lines", "split-string", "-", "--splitting-at", ","}, long_input},
      {"a long list in JSON", {"--local", "--json", "split-string", "-", "--splitting-at", ","}, long_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
      Run r = run(c.args, full, c.stdin_file);
      ::close(full);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "tovrin: the answer could not be written to standard output: No space left on device\n");
    }
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);  // nobody reads
    Run r = run(c.args, p[1], c.stdin_file);
    ::close(p[1]);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ClientWithDaemon, ErrorsAndExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* err;
  } cases[] = {
      {"command error", {"files-are-equal", "/one"}, 1, "",
       "tovrin: error 1221: You must specify at least two files to compare.\n"},
      {"usage error", {"files-are-equal", "--nope"}, 2, "",
       "tovrin: files-are-equal has no option --nope (see tovrin files-are-equal --help)\n"},
      {"unknown command", {"nope"}, 2, "", "tovrin: unknown command “nope” (tovrin --help lists the commands)\n"},
      {"bad value", {"echo-for-tests", "{1,"}, 2, "",
       "tovrin: cannot read the direct parameter as a value: expected a value (at character 4)\n"},
      {"timeout", {"--timeout", "0.2", "sleep-for-tests", "5000"}, 1, "",
       "tovrin: error -1712: AppleEvent timed out.\ntovrin: sleep-for-tests gave no answer within "
       "0.2 seconds; this client leaves, and the Tovrin daemon cancels the command when it next "
       "checks (it may still be working on it until then)\n"},
      {"misspelt command", {"sleep-for-test", "1"}, 2, "",
       "tovrin: unknown command “sleep-for-test” (did you mean sleep-for-tests?) (tovrin --help "
       "lists the commands)\n"},
      {"misspelt constant of a direct parameter with a term", {"wait-for-modifiers", "shft"}, 2, "",
       "tovrin: the direct parameter takes one of: shift, option, command, control, caps-lock (or "
       "a four-character code written «constant xxxx» or 0xHHHHHHHH) (did you mean shift?)\n"},
      {"client option after the command", {"echo-for-tests", "{1, 2.5}", "--json"}, 0, "[1,2.5]\n", ""},
      {"lines of files are paths", {"echo-for-tests", "{file \"/a b\", \"t\"}", "--lines"}, 0,
       "/a b\nt\n", ""},
      {"NUL-separated lines", {"-0", "echo-for-tests", "{\"a\", \"b\"}"}, 0, std::string("a\0b\0", 4), ""},
      {"property", {"get", "quitWhenIdle"}, 0, "false\n", ""},
      {"json output", {"--json", "echo-for-tests", "{2.0, date \"2024-03-05T14:07:09Z\"}"}, 0,
       "[2.0,{\"$date\":\"2024-03-05T14:07:09.000Z\"}]\n", ""},
      {"lines output", {"--lines", "echo-for-tests", "{\"a b\", 2, {3}}"}, 0, "a b\n2\n{3}\n", ""},
      {"lines of a text", {"--lines", "echo-for-tests", "plain words"}, 0, "plain words\n", ""},
      {"no result prints nothing", {"set", "quitWhenIdle", "false"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    Outcome r = Tovrin(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// Results are printed as their unpacked values print, whatever kind of text descriptor
// carries them: unpaired surrogates as U+FFFD (or a \u escape in JSON), odd bytes of
// UTF-16 data dropped, other text types converted.
TEST_F(ClientWithDaemon, PrintsEveryKindOfTextResult) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"lines of mixed items", {"--lines", "echo-for-tests", "{\"a\", «data utxt00D8», 1.5, missing value}"},
       "a\n\xEF\xBF\xBD\n1.5\nmissing value\n"},
      {"JSON lines", {"--json", "--lines", "echo-for-tests", "{\"a\\\"b\", 2, {3}}"}, "\"a\\\"b\"\n2\n[3]\n"},
      {"JSON lines of a text", {"--lines", "--json", "echo-for-tests", "plain"}, "\"plain\"\n"},
      {"odd UTF-16 data", {"--lines", "echo-for-tests", "«data utxt00D841»"}, "\xEF\xBF\xBD\n"},
      {"value syntax", {"echo-for-tests", "«data utxt00D8»"}, "\"\xEF\xBF\xBD\"\n"},
      {"JSON of texts", {"--json", "echo-for-tests", "{\"é😀\", «data utxt00D8»}"}, "[\"é😀\",\"\\ud800\"]\n"},
      {"lines of nothing", {"--lines", "echo-for-tests", "{}"}, ""},
      {"other text types", {"--lines", "echo-for-tests", "{«data utf8C3A9», «data TEXT8E»}"}, "é\né\n"},
      {"one other text", {"--lines", "echo-for-tests", "«data utf8C3A9»"}, "é\n"},
  };
  for (const auto& c : cases) {
    Outcome r = Tovrin(c.args);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // A text bigger than any buffer, from standard input and back, unchanged.
  std::string big;
  for (int k = 0; big.size() < 3'000'000; ++k) big += "line " + std::to_string(k) + " é😀\n";
  Outcome r = Tovrin({"--lines", "echo-for-tests", "-"}, big);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(r.out == big + "\n") << r.out.size() << " bytes for " << big.size();
  // Written in blocks of 2^20 code units converted on several threads: surrogate pairs
  // where a block would end, whole blocks of astral characters, and a short last block.
  std::string astral = std::string((1 << 20) - 1, 'a') + "😀" + std::string((1 << 20) - 2, 'b') +
                       "😀😀";
  for (int k = 0; k < 300000; ++k) astral += "😀é";
  astral += "end";
  r = Tovrin({"--lines", "echo-for-tests", "-"}, astral);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(r.out == astral + "\n") << r.out.size() << " bytes for " << astral.size();
}

// A large file on standard input is read and converted a part at a time: sequences across
// the parts' ends, and a bad byte or a cut sequence at the very end, as for the whole.
TEST_F(ClientWithDaemon, LargeFileOnStandardInput) {
  char path[] = "/tmp/tovrin-stdin-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto run = [&](const std::string& content) {
    FILE* f = std::fopen(path, "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return RunTovrin({"--lines", "echo-for-tests", "-"}, d_.ClientEnv(), "", "", 30000, path);
  };
  const size_t part = size_t(16) << 20;
  std::string text;
  size_t end = part;  // where the part being read ends in the file
  for (size_t back : {size_t(1), size_t(2), size_t(3), size_t(4)}) {
    // a four-byte character that starts `back` bytes before a part's end: the bytes of it
    // in that part (none when it fits) are carried into the next one
    text.append(end - back - text.size(), 'a');
    text += "😀é";
    end += part - (back < 4 ? back : 0);
  }
  for (int k = 0; k < 1000; ++k) text += "line " + std::to_string(k) + " € é\n";
  Outcome r = run(text);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == text + "\n") << r.out.size() << " bytes for " << text.size();
  for (const std::string& bad : {text + "\xff", text + "\xf0\x9f\x98", text.substr(0, part + 1)}) {
    r = run(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovrin: standard input is not valid UTF-8 text\n");
  }
  ::unlink(path);
}

TEST_F(ClientWithDaemon, StandardInputAndRelativeFiles) {
  // A lone - stands for standard input, taken as one text with its final newline kept; the value
  // syntax then prints each newline as \n.
  Outcome r = Tovrin({"echo-for-tests", "-"}, "héllo 😀\nline 2\n");
  EXPECT_EQ(r.out, "\"héllo 😀\\nline 2\\n\"\n") << Describe(r);
  // The byte FF cannot occur in UTF-8. The client refuses the input as a usage error, status 2.
  r = Tovrin({"echo-for-tests", "-"}, "\xff\xfe");
  EXPECT_EQ(r.status, 2) << Describe(r);
  EXPECT_EQ(r.err, "tovrin: standard input is not valid UTF-8 text\n");
  r = Tovrin({"echo-for-tests", "file \"sub/x.txt\""}, "", "/tmp");
  EXPECT_EQ(r.out, "file \"/tmp/sub/x.txt\"\n") << Describe(r);
  // File values inside JSON requests are completed from the client's folder in the same way.
  r = Tovrin({"call", "--json"}, "{\"command\":\"TVREchoForTests\",\"direct\":{\"$file\":\"y\"}}\n", "/tmp");
  EXPECT_EQ(r.out, "{\"result\":{\"$file\":\"/tmp/y\"}}\n") << Describe(r);
}

// The direct parameters that name files or folders, and the options that may, take a path
// relative to the client's folder (the daemon's own folder is another); a word that reads
// as another value (true) stays that value.
TEST_F(ClientWithDaemon, RelativePathsInDirectParametersAreTheClientsFolder) {
  char tmpl[] = "/tmp/tovrin-relative-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::filesystem::create_directory(dir + "/sub");
  { FILE* f = std::fopen((dir + "/sub/f.txt").c_str(), "w"); std::fputs("abc", f); std::fclose(f); }
  { FILE* f = std::fopen((dir + "/feed.xml").c_str(), "w");
    std::fputs("<?xml version=\"1.0\"?><r><item><title>A</title></item></r>", f); std::fclose(f); }
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"enumerate-folder", "sub"}, "{file \"" + dir + "/sub/f.txt\"}\n"},
      {{"get-file-info", "sub/f.txt", "--including-only", "size"}, "{name:\"f.txt\", size:3}\n"},
      {{"file-path-from", "./sub", "--adding-posix", "f.txt", "--returning-posix", "true"}, "\"" + dir + "/sub/f.txt\"\n"},
      {{"sort-list-of-files", "{\"sub/f.txt\"}"}, "{file \"" + dir + "/sub/f.txt\"}\n"},
      // Several paths, as a shell's glob gives them, make a list.
      {{"get-file-info", "sub/f.txt", "feed.xml", "--including-only", "size"},
       "{{name:\"f.txt\", size:3}, {name:\"feed.xml\", size:57}}\n"},
      {{"--lines", "extract-from-xml", "feed.xml", "--matching", "//item/title/text()"}, "<output>A</output>\n"},
      {{"manage-file", "sub/f.txt", "--copying-as", "sub/g.txt"}, "{file \"" + dir + "/sub/g.txt\"}\n"},
      {{"manage-file", "sub/g.txt", "--creating-zip-at", "true"}, "{file \"" + dir + "/sub/g.zip\"}\n"},
      {{"manage-file", "sub/f.txt", "--creating-zip-at", "out.zip"}, "{file \"" + dir + "/out.zip\"}\n"},
  };
  for (const auto& c : cases) {
    Outcome r = Tovrin(c.args, "", dir);
    EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
  std::filesystem::remove_all(dir);
}

// Every value kind of the JSON mapping, through the client, the wire, the daemon's
// scripting layer and back. The answer is what unpacking the reply gives: integers that
// do not fit 32 bits travel as wide integers, which pack as reals.
TEST_F(ClientWithDaemon, CallJsonRoundTripsEveryValueKind) {
  // Wide integers come back as reals: 2147483648 is one past the largest 32-bit integer and
  // returns as 2147483648.0. -9007199254740993 is one beyond 2^53 in size, where doubles hold only
  // even integers, so it returns as -9007199254740992.0. The typed long is little-endian: 2a 00 00
  // 00 is 0x2a = 42.
  struct Case {
    const char* name;
    const char* direct;
    const char* result;  // nullptr: the same as direct
  } cases[] = {
      {"text", "\"plain\"", nullptr},
      {"non-BMP text", "\"a😀b𝄞\"", nullptr},
      {"escaped non-BMP", "\"\\ud83d\\ude00\"", "\"😀\""},
      {"unpaired surrogate", "\"x\\udc00\"", nullptr},
      {"controls", "\"\\u0000\\n\\t\\\"\\\\\"", nullptr},
      {"integer", "-2147483648", nullptr},
      {"largest narrow", "2147483647", nullptr},
      {"wide integer", "2147483648", "2147483648.0"},
      {"wide negative", "-9007199254740993", "-9007199254740992.0"},
      {"real", "2.0", nullptr},
      {"fraction", "0.30000000000000004", nullptr},
      {"exponent", "1e-300", nullptr},
      {"inf", "{\"$real\":\"inf\"}", nullptr},
      {"-inf", "{\"$real\":\"-inf\"}", nullptr},
      {"nan", "{\"$real\":\"nan\"}", nullptr},
      {"booleans", "[true,false]", nullptr},
      {"missing value", "null", nullptr},
      {"date", "{\"$date\":\"2024-03-05T14:07:09.000Z\"}", nullptr},
      {"date with offset", "{\"$date\":\"2024-03-05T09:07:09-05:00\"}", "{\"$date\":\"2024-03-05T14:07:09.000Z\"}"},
      {"old date", "{\"$date\":\"1904-01-01T00:00:00.000Z\"}", nullptr},
      {"file", "{\"$file\":\"/tmp/a b/ü.txt\"}", nullptr},
      {"raw data", "{\"$data\":\"00ff10\"}", nullptr},
      {"empty data", "{\"$data\":\"\"}", nullptr},
      {"enumerator", "{\"$enum\":\"aÂe5\"}", nullptr},
      {"pass-through descriptor", "{\"$desc\":{\"type\":\"abcd\",\"data\":\"0102\"}}", nullptr},
      {"typed descriptor unpacks", "{\"$desc\":{\"type\":\"long\",\"data\":\"2a000000\"}}", "42"},
      {"empty list", "[]", nullptr},
      {"nested lists", "[1,[2,[3,[]]],\"x\"]", nullptr},
      {"record", "{\"«pnam»\":\"n\",\"label\":[1,{\"inner\":null}]}", nullptr},
      {"record of tags", "{\"when\":{\"$date\":\"2001-01-01T00:00:00.000Z\"},\"f\":{\"$file\":\"/x\"}}", nullptr},
      {"record shaped like a tag", "{\"$record\":{\"$date\":\"not a date\"}}", nullptr},
      {"empty record", "{}", nullptr},
  };
  // All requests go through a single client run, one to a line, so each answer is matched to its
  // case by position.
  std::string input;
  for (const auto& c : cases)
    input += std::string("{\"command\":\"TVREchoForTests\",\"direct\":") + c.direct + "}\n";
  Outcome r = Tovrin({"call", "--json"}, input);
  ASSERT_EQ(r.status, 0) << Describe(r);
  std::vector<std::string> lines;
  // Collects only lines that end in a newline; an unterminated tail is left out and shows up in
  // the count below.
  for (size_t b = 0, e; (e = r.out.find('\n', b)) != std::string::npos; b = e + 1)
    lines.push_back(r.out.substr(b, e - b));
  // Fatal, because the loop below uses the line number as an index into cases.
  ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
  for (size_t k = 0; k < lines.size(); ++k) {
    const auto& c = cases[k];
    EXPECT_EQ(lines[k], std::string("{\"result\":") + (c.result ? c.result : c.direct) + "}") << c.name;
  }
}

// Replies come back in request order even when a slow request comes first; bad lines
// get an error response and the stream goes on.
TEST_F(ClientWithDaemon, CallJsonKeepsOrderAndSurvivesBadLines) {
  // Thirteen lines, twelve responses: the empty line is skipped without an answer, and the last
  // request is answered although no newline ends it.
  const char* input =
      "{\"command\":\"TVRSleepForTests\",\"direct\":400}\n"
      "{\"command\":\"TVREchoForTests\",\"direct\":\"fast\"}\n"
      "this is not json\n"
      "\n"
      "{\"command\":\"TVRNoSuchCommand\"}\n"
      "{\"command\":\"TVREchoForTests\",\"args\":{\"nope\":1}}\n"
      "{\"command\":\"TVREchoForTests\",\"direct\":123456789012345678901234567890}\n"
      "{\"command\":\"TVRTestForEquality\",\"direct\":[{\"$file\":\"/a\"}]}\n"
      "{\"set\":\"quitWhenIdle\",\"to\":false}\n"
      "{\"get\":\"quitWhenIdle\"}\n"
      "{\"get\":\"noSuchProperty\"}\n"
      "{\"command\":\"TVREchoForTests\"}\n"
      "{\"command\":\"TVREchoForTests\",\"direct\":\"last, without a newline\"}";
  long long start = NowMs();
  Outcome r = Tovrin({"call", "--json"}, input);
  // Errors inside the stream do not affect the exit status.
  ASSERT_EQ(r.status, 0) << Describe(r);
  // {} marks success without a result, as for the set request and the echo without a direct
  // parameter. The out-of-range number is placed at character 39 because the 38 characters up to
  // the colon after "direct" come before it.
  EXPECT_EQ(r.out,
            "{\"result\":400}\n"
            "{\"result\":\"fast\"}\n"
            "{\"error\":{\"number\":-2740,\"message\":\"Malformed JSON request: a request must be a JSON object (at character 1).\"}}\n"
            "{\"error\":{\"number\":-1708,\"message\":\"Tovrin doesn’t understand the “TVRNoSuchCommand” message.\"}}\n"
            "{\"error\":{\"number\":-1701,\"message\":\"TVREchoForTests has no argument “nope”.\"}}\n"
            "{\"error\":{\"number\":-2740,\"message\":\"Malformed JSON request: number out of range (at character 39).\"}}\n"
            "{\"error\":{\"number\":1221,\"message\":\"You must specify at least two files to compare.\"}}\n"
            "{}\n"
            "{\"result\":false}\n"
            "{\"error\":{\"number\":-1728,\"message\":\"Can’t get noSuchProperty: no such property.\"}}\n"
            "{}\n"
            "{\"result\":\"last, without a newline\"}\n");
  // A generous bound: the only deliberate delay in the batch is the first request's 400 ms.
  EXPECT_LT(NowMs() - start, 5000);
}

}  // namespace
}  // namespace tovrin::e2e
