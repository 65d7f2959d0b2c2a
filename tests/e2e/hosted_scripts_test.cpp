// Hosted scripts end to end: the real client's run-it and call --json against a real
// daemon; a script stopped when its client goes away or the daemon is asked to quit,
// with the requests that waited behind it answered afterwards; memory exhaustion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/daemon_fixture.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin::e2e {
namespace {

// The run-it event built by hand (the end-to-end tests link no command classes).
Event RunItEvent(const std::string& source, bool do_return = true) {
  Event ev;
  ev.event_class = FourCCOf("Tovr");
  ev.event_id = FourCCOf("RunI");
  // The script travels as the one item of a list; CallJson below shows that bare text is answered
  // with error 1001.
  Descriptor list = Descriptor::List();
  list.Append(Descriptor::Text(FromUtf8(source)));
  ev.params.Set(code::kDirect, std::move(list));
  // With false the reply holds true in place of the script's own value, as the run without
  // --do-return below shows.
  ev.params.Set(FourCCOf("RIdr"), Descriptor::Boolean(do_return));
  return ev;
}

// Turns a reply into one line that a test can compare whole. Errors are looked at before the
// result, and text is put in quotes so that "7" and 7 stay different.
std::string Shown(const std::optional<Reply>& r) {
  if (!r) return "(no reply)";
  if (r->is_error()) return "error " + std::to_string(r->error_number) + ": " + ToUtf8(r->error_message);
  if (!r->result) return "no result";
  auto v = Unpack(*r->result);
  if (!v) return "(unpackable)";
  if (v->is_text()) return "\"" + v->text_utf8() + "\"";
  if (v->is_integer()) return std::to_string(v->integer().value);
  if (v->is_boolean()) return v->boolean() ? "true" : "false";
  return KindName(*v);
}

// A status of -1 means the client was killed at the deadline; its output is then left empty.
struct ClientRun {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The client with args, standard input from `input`; waits at most timeout_ms.
ClientRun Client(const DaemonProcess& d, const std::vector<std::string>& args, const std::string& input = "",
           const std::string& cwd = "", int timeout_ms = 30000) {
  // The file names are fixed for each daemon, so runs against the same daemon must follow one
  // another; each run overwrites the files of the last.
  std::string in = d.base_dir() + "/client.in", out = d.base_dir() + "/client.out",
              err = d.base_dir() + "/client.err";
  std::ofstream(in) << input;
  std::vector<std::string> argv_s = {BinaryPath("tovrin")};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = d.ClientEnv();
  // These arrays point into argv_s and env_s, which must not change until execve has run. Building
  // them before the fork leaves the child with little more than system calls to make.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // 126 tells a failed change of folder from 127, a failed exec.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ClientRun r;
  int status = 0;
  long long deadline = NowMs() + timeout_ms;
  // WNOHANG makes waitpid return 0 while the client still runs, so the loop can watch the
  // deadline. After a kill the blocking waitpid reaps the child.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (NowMs() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return r;
    }
    ::usleep(5000);
  }
  // A death by signal is reported the way shells do it: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

class HostedScripts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d_.ready()) << d_.Log(); }
  DaemonProcess d_;
};

TEST_F(HostedScripts, RunItReadsTheScriptFromAFileOrStandardInput) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // client starts. The script adds 1 to 10, hence the 55 expected below, and its relative name
  // resolves through the client's working folder.
  std::ofstream(d_.base_dir() + "/s.lua") << "local n = 0\nfor i = 1, 10 do n = n + i end\nreturn {n, 'ok'}\n";
  ClientRun r = Client(d_, {"run-it", "s.lua", "--do-return", "true"}, "", d_.base_dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{55, \"ok\"}\n");

  r = Client(d_, {"run-it", "-", "--do-return", "true"}, "return tovrin.call('TVRMungeList', {'b', 'a'})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"a\", \"b\"}\n");

  r = Client(d_, {"run-it", "-"}, "return 1");
  EXPECT_EQ(r.out, "true\n");

  r = Client(d_, {"run-it", "-", "--do-return", "true", "--passing-argument", "{1, 2}"},
             "return #tovrin.get('passedValue')");
  EXPECT_EQ(r.out, "2\n") << r.err;

  r = Client(d_, {"run-it", "-", "--do-return", "true"}, "error{number = 42, message = 'boom'}");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "tovrin: error 42: boom\n");

  r = Client(d_, {"run-it", "no-such.lua"}, "", d_.base_dir());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no-such.lua"), std::string::npos) << r.err;
}

TEST_F(HostedScripts, CallJson) {
  // Three requests on three lines give three replies in the same order: a value, a syntax error
  // and a refused parameter. An error does not end the session.
  ClientRun r = Client(d_, {"call", "--json"},
                 "{\"command\": \"TVRRunIt\", \"direct\": [\"return {x = 1}\"], \"args\": {\"doReturn\": true}}\n"
                 "{\"command\": \"TVRRunIt\", \"direct\": [\"return +\"]}\n"
                 "{\"command\": \"TVRRunIt\", \"direct\": \"return 1\"}\n");
  EXPECT_EQ(r.out,
            "{\"result\":{\"x\":1}}\n"
            "{\"error\":{\"number\":-2740,\"message\":\"script:1: unexpected symbol near '+'\"}}\n"
            "{\"error\":{\"number\":1001,\"message\":\"The direct parameter must be a single-item list.\"}}\n")
      << r.err;
}

TEST_F(HostedScripts, AnEndlessScriptStopsWhenItsClientGoesAndTheWaitingRequestIsAnswered) {
  // Held by pointer so that the connection can be closed in the middle of the test.
  auto runner = std::make_unique<RawClient>(d_.socket_path());
  ASSERT_NE(runner->SendEvent(RunItEvent("while true do end")), 0u);
  ::usleep(200000);
  // While the script holds the daemon, a second client connects and asks; it waits.
  RawClient other(d_.socket_path());
  ASSERT_TRUE(other.connected());
  uint64_t tx = other.SendEvent(EchoEvent(Descriptor::Long(7)));
  // An empty read here and the matching transaction further down together show that the request
  // was delayed, not dropped.
  EXPECT_FALSE(other.Read(300)) << "answered while the script ran";
  runner.reset();  // the script's client goes away
  std::optional<wire::Message> m = other.Read(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->transaction, tx);
  // And the daemon serves the next command as usual.
  EXPECT_EQ(Shown(other.Call(RunItEvent("return 'next'"))), "\"next\"");
}

TEST_F(HostedScripts, QuitStopsARunningScriptWithCancel) {
  RawClient runner(d_.socket_path());
  // If pcall could catch the stop, the script would go on and return 'caught', and the reply would
  // carry no error -128.
  uint64_t tx = runner.SendEvent(RunItEvent("local ok = pcall(function() while true do end end)\nreturn 'caught'"));
  ::usleep(200000);
  RawClient quitter(d_.socket_path());
  // Sent without waiting, so that the script's reply can be read first; the quit's own answer is
  // collected from its connection afterwards.
  uint64_t qtx = quitter.SendEvent(QuitEvent());
  std::optional<wire::Message> m = runner.Read(5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->transaction, tx);
  // The script could not catch the stop.
  const Descriptor* errn = m->reply.Find(code::kErrn);
  ASSERT_TRUE(errn);
  EXPECT_EQ(errn->ScalarAs<int32_t>(), -128);
  std::optional<wire::Message> q = quitter.Read(5000);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->transaction, qtx);
  EXPECT_EQ(d_.WaitForExit(10000), 0);
}

TEST_F(HostedScripts, MemoryExhaustionTakesTheExceptionPathAndTheDaemonQuitsHalfASecondAfterAnswering) {
  // The daemon may grow to what it has now and 256 MiB more.
  long vm_kib = 0;
  {
    // The limit is set relative to the size this process has now, since a fixed figure could
    // already be below it. The number after "VmSize:" is in KiB.
    std::ifstream status("/proc/" + std::to_string(d_.pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stol(line.substr(7));
  }
  ASSERT_GT(vm_kib, 0);
  // RLIMIT_AS counts bytes: a daemon at 100000 KiB gets (100000 + 262144) * 1024 = 370835456.
  rlimit lim{rlim_t(vm_kib + 256 * 1024) * 1024, rlim_t(vm_kib + 256 * 1024) * 1024};
  ASSERT_EQ(::prlimit(d_.pid(), RLIMIT_AS, &lim, nullptr), 0) << std::strerror(errno);

  RawClient runner(d_.socket_path());
  // Each entry holds more than 4 KiB and stays reachable through t, so collecting garbage cannot
  // free it; some 65000 entries use up 256 MiB.
  std::optional<Reply> r = runner.Call(
      RunItEvent("local t = {}\nfor i = 1, math.huge do t[i] = string.rep('x', 4096) .. i end"), 60000);
  EXPECT_EQ(Shown(r), "error 1002: Tovrin Script exception: LuaMemoryError, not enough memory") << d_.Log();
  // Read once the reply has arrived, a little after the daemon sent it, so the half second is
  // checked as 400 ms.
  long long answered = NowMs();
  // Nobody asks for a quit here: the daemon ends by itself, and still with code 0.
  EXPECT_EQ(d_.WaitForExit(10000), 0) << d_.Log();
  EXPECT_GE(NowMs() - answered, 400);
}

}  // namespace
}  // namespace tovrin::e2e
