// Progress of long commands: the messages on the wire only for an event that asks for
// them, and the client's bar on standard error only when that is a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "e2e/daemon_fixture.h"
#include "scripting/dictionary.h"
#include "scripting/file_url.h"

namespace tovrin::e2e {
namespace {

namespace fs = std::filesystem;

struct ClientRun {
  int status = -1;
  std::string out, err;
};

// Runs build/tovrin with standard output on a pipe and standard error on a pipe or,
// with err_terminal, on a pseudo-terminal of 100 columns.
ClientRun RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env,
              bool err_terminal) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (err_terminal) {
    err[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || ::grantpt(err[0]) != 0 || ::unlockpt(err[0]) != 0) return {};
    err[1] = ::open(::ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    ::ioctl(err[1], TIOCSWINSZ, &ws);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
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
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ClientRun r;
  int fds[2] = {out[0], err[0]};
  long long deadline = NowMs() + 60000;
  while ((fds[0] >= 0 || fds[1] >= 0) && NowMs() < deadline) {
    struct pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    ::poll(p, 2, 100);
    for (int k = 0; k < 2; ++k) {
      if (fds[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[k], buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, size_t(n));
      } else {  // end of a pipe; EIO once a terminal's last user closed it
        ::close(fds[k]);
        fds[k] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  int status;
  if (fds[0] >= 0 || fds[1] >= 0) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A folder of `files` files of `mib` MiB each under base.
std::string MakeTree(const std::string& base, int files, int mib) {
  std::string dir = base + "/tree";
  fs::create_directories(dir);
  std::string block(1 << 20, 'x');
  for (int f = 0; f < files; ++f) {
    std::ofstream o(dir + "/file" + std::to_string(f));
    for (int i = 0; i < mib; ++i) o << block;
  }
  return dir;
}

// Every file copy of the daemon waits ms first (0: none).
Event HoldEvent(int ms) {
  return MakeCommandEvent(*Dictionary::Get().FindByClass("TVRHoldFileCopiesForTests"), Descriptor::Long(ms), {});
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.ready()) << d_.Log();
    char tmpl[] = "/tmp/tovrin-progress-e2e-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    src_ = MakeTree(base_, 3, 24);
    fs::create_directories(base_ + "/dst");
    // Each file's copy waits a while first, so that the copy lasts long enough for the
    // bar (which waits a quarter of a second) on any machine.
    RawClient c(d_.socket_path());
    auto hold = c.Call(HoldEvent(400));
    ASSERT_TRUE(hold && !hold->is_error());
  }
  void TearDown() override {
    RawClient c(d_.socket_path());
    c.Call(HoldEvent(0));
    fs::remove_all(base_);
  }
  Event CopyEvent(const std::string& into) {
    return MakeCommandEvent(*Dictionary::Get().FindByClass("TVRManageFile"), Descriptor::Text(FromUtf8(src_)),
                            {{"copyingInto", Descriptor::Atom(code::kFurl, FileUrlFromPath(into))}});
  }
  DaemonProcess d_;
  std::string base_, src_;
};

// Old clients never ask and never see a progress message; one that asks sees byte
// counts with the total before its reply, and nothing after it.
TEST_F(ProgressTest, OnTheWireOnlyWhenAsked) {
  for (bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "asked" : "not asked");
    std::string into = base_ + (ask ? "/dst/asked" : "/dst/plain");
    fs::create_directories(into);
    Event ev = CopyEvent(into);
    if (ask) ev.attributes.Set(wire::kProgressAttribute, Descriptor::Boolean(true));
    RawClient c(d_.socket_path());
    ASSERT_EQ(c.SendEvent(ev), 1u);
    std::vector<tovrin::Progress> seen;
    bool replied = false;
    while (!replied) {
      auto m = c.Read(30000);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->transaction, 1u);
      if (m->kind == wire::Kind::kProgress) {
        seen.push_back(wire::ProgressFromDescriptor(m->progress));
      } else {
        ASSERT_EQ(m->kind, wire::Kind::kReply);
        EXPECT_FALSE(wire::ReplyFromDescriptor(m->reply).is_error());
        replied = true;
      }
    }
    // Nothing follows the reply: the next message is the answer to a new event.
    auto echo = c.Call(EchoEvent(Descriptor::Long(5)));
    ASSERT_TRUE(echo);
    if (!ask) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_GE(seen.size(), 2u);
    int64_t last = -1;
    for (const auto& p : seen) {
      EXPECT_EQ(p.unit, tovrin::Progress::Unit::kBytes);
      EXPECT_EQ(p.total, 72 << 20);
      EXPECT_GE(p.done, last);
      EXPECT_LE(p.done, p.total);
      last = p.done;
    }
  }
}

TEST_F(ProgressTest, BarOnATerminalOnly) {
  std::string out_line = "{file \"" + base_ + "/dst/";
  {
    fs::create_directories(base_ + "/dst/tty");
    ClientRun r = RunClient({"manage-file", src_, "--copying-into", base_ + "/dst/tty"}, d_.ClientEnv(), true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out_line + "tty/tree\"}\n");
    // Redrawn in place, with the percentage, the amounts and the total, then erased.
    EXPECT_NE(r.err.find("\rmanage-file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("% ["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 72.0 MiB"), std::string::npos) << r.err;
    ASSERT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << r.err;
    // Within the terminal's width, never wrapping.
    size_t at = 0;
    while ((at = r.err.find('\r', at)) != std::string::npos) {
      size_t next = r.err.find('\033', at);
      EXPECT_LT(next - at - 1, 100u);
      ++at;
    }
  }
  {
    fs::create_directories(base_ + "/dst/pipe");
    ClientRun r = RunClient({"manage-file", src_, "--copying-into", base_ + "/dst/pipe"}, d_.ClientEnv(), false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out_line + "pipe/tree\"}\n");
    EXPECT_EQ(r.err, "");
  }
  {
    // A timeout's message starts on a line of its own, and the copy it gave up on is
    // cancelled and removed.
    fs::create_directories(base_ + "/dst/gave-up");
    ClientRun r = RunClient({"--timeout", "0.9", "manage-file", src_, "--copying-into", base_ + "/dst/gave-up"},
                      d_.ClientEnv(), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\rmanage-file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r\033[Ktovrin: error -1712: AppleEvent timed out."), std::string::npos) << r.err;
    long long until = NowMs() + 10000;
    while (!fs::is_empty(base_ + "/dst/gave-up") && NowMs() < until) ::usleep(20000);
    EXPECT_TRUE(fs::is_empty(base_ + "/dst/gave-up"));
  }
}

// Streaming a walk's items: with 'strm' the progress messages carry the items found so far
// and the reply the rest, which together are exactly the list a plain request answers;
// 'prog' alone counts them and carries none.
TEST(StreamedItems, TogetherTheyAreThePlainAnswer) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  char tmpl[] = "/tmp/tovrin-stream-e2e-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  for (int f = 0; f < 40; ++f) {
    std::string dir = root + "/d" + std::to_string(f) + (f % 7 == 0 ? " é" : "");
    fs::create_directories(dir);
    for (int i = 0; i < 150; ++i) std::ofstream(dir + "/file " + std::to_string(i) + ".txt");
  }
  const CommandSpec* walk = Dictionary::Get().FindByClass("TVREnumerateFolder");
  ASSERT_TRUE(walk);
  Event ev = MakeCommandEvent(*walk, Descriptor::Text(FromUtf8(root)), {{"doRecursion", Descriptor::Boolean(true)}});
  RawClient c(d.socket_path());
  auto plain = c.Call(ev);
  ASSERT_TRUE(plain && plain->result && plain->result->is_list());
  const std::vector<Descriptor>& all = plain->result->items();
  ASSERT_EQ(all.size(), 40u * 151);

  struct Case {
    const char* name;
    bool prog, strm;
  } cases[] = {{"progress", true, false}, {"streamed", false, true}, {"both", true, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Event asked = ev;
    if (tc.prog) asked.attributes.Set(wire::kProgressAttribute, Descriptor::Boolean(true));
    if (tc.strm) asked.attributes.Set(wire::kStreamAttribute, Descriptor::Boolean(true));
    uint64_t t = c.SendEvent(asked);
    std::vector<Descriptor> got;
    size_t reports = 0, reply_items = 0;
    for (;;) {
      auto m = c.Read(20000);
      ASSERT_TRUE(m);
      ASSERT_EQ(m->transaction, t);
      if (m->kind == wire::Kind::kProgress) {
        ++reports;
        tovrin::Progress p = wire::ProgressFromDescriptor(m->progress);
        EXPECT_EQ(p.unit, tovrin::Progress::Unit::kItems);
        if (tc.strm) EXPECT_EQ(p.done, int64_t(got.size() + p.found.size()));
        else EXPECT_TRUE(p.found.empty());
        EXPECT_GT(p.done, 0);
        EXPECT_LE(p.done, int64_t(all.size()));
        got.insert(got.end(), p.found.begin(), p.found.end());
        continue;
      }
      Reply r = wire::ReplyFromDescriptor(m->reply);
      ASSERT_TRUE(r.result && r.result->is_list());
      reply_items = r.result->items().size();
      got.insert(got.end(), r.result->items().begin(), r.result->items().end());
      break;
    }
    // The first item goes out as soon as it is found, before the walk ends.
    EXPECT_GE(reports, 1u);
    if (tc.strm) EXPECT_LT(reply_items, all.size());
    ASSERT_EQ(got.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(got[i] == all[i]) << "item " << i;
  }

  // The client's --lines prints the streamed items as the plain answer's paths, in order.
  std::string want;
  for (const Descriptor& item : all) {
    std::string url(item.data().begin(), item.data().end());
    want += *PathFromFileUrl(url) + "\n";
  }
  ClientRun r = RunClient({"enumerate-folder", root, "--recursively", "true", "--lines"}, d.ClientEnv(), false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == want) << r.out.substr(0, 400);
  EXPECT_EQ(r.err, "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tovrin::e2e
