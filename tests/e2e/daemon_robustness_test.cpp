// Bad peers against the real daemon: each is answered or cut off, and the daemon goes on
// serving everyone else.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "e2e/daemon_fixture.h"

namespace tovrin::e2e {
namespace {

constexpr int kMalformed = -1702;

// A client that connected before the trouble and must still be served after it.
void ExpectServed(RawClient& c, int32_t value, const char* when) {
  auto r = c.Call(EchoEvent(Descriptor::Long(value)), 10000);
  ASSERT_TRUE(r) << when << ": no reply";
  ASSERT_TRUE(r->result) << when;
  EXPECT_EQ(*r->result, Descriptor::Long(value)) << when;
}

TEST(DaemonRobustness, KilledClientAndGarbageLeaveOthersServed) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient bystander(d.socket_path());
  ASSERT_TRUE(bystander.connected());
  ExpectServed(bystander, 1, "before");

  // A client process killed in the middle of a message, with a slow command running.
  std::string frame = wire::EncodeEvent(7, EchoEvent(Descriptor::Text(std::u16string(1000, u'x'))));
  std::string sleep = wire::EncodeEvent(8, SleepEvent(300));
  pid_t child = ::fork();
  if (child == 0) {
    RawClient c(d.socket_path());
    c.Send(sleep);
    c.Send(std::string_view(frame).substr(0, frame.size() / 2));
    ::kill(::getpid(), SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ExpectServed(bystander, 2, "after a client was killed mid-message");

  // Garbage: answered with an error when a transaction id could be read, then closed.
  struct Case {
    const char* name;
    std::string bytes;
    bool error_reply;
  } cases[] = {
      {"text where a frame should be", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"a frame of random bytes",
       [] {
         std::string p = "\x01" + std::string(8, '\x05') + "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\x77\x66";
         uint32_t n = uint32_t(p.size());
         return std::string(reinterpret_cast<char*>(&n), 4) + p;
       }(),
       true},
      {"three bytes and nothing more", "\x10\x00\x00", false},
  };
  for (const auto& tc : cases) {
    RawClient bad(d.socket_path());
    ASSERT_TRUE(bad.connected()) << tc.name;
    ASSERT_TRUE(bad.Send(tc.bytes)) << tc.name;
    if (!tc.error_reply) ::shutdown(bad.fd(), SHUT_WR);
    std::vector<wire::Message> seen;
    EXPECT_TRUE(bad.WaitForClose(5000, &seen)) << tc.name << ": the daemon kept the connection";
    if (tc.error_reply) {
      ASSERT_EQ(seen.size(), 1u) << tc.name;
      Reply r = wire::ReplyFromDescriptor(seen[0].reply);
      EXPECT_EQ(r.error_number, kMalformed) << tc.name;
    } else {
      EXPECT_TRUE(seen.empty()) << tc.name;
    }
    ExpectServed(bystander, 3, tc.name);
  }
  EXPECT_TRUE(d.Running()) << d.Log();
}

TEST(DaemonRobustness, OversizedLengthIsRefusedWithoutAllocatingIt) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient bystander(d.socket_path());
  ExpectServed(bystander, 1, "before");
  long rss_before = d.RssKiB();

  // A length just under 4 GiB, a kind and a transaction id, and a little payload.
  uint32_t n = 0xFFFFFFF0u;
  uint64_t t = 4242;
  std::string bytes(reinterpret_cast<char*>(&n), 4);
  bytes += '\x01';
  bytes.append(reinterpret_cast<char*>(&t), 8);
  bytes += std::string(100, 'z');
  RawClient big(d.socket_path());
  ASSERT_TRUE(big.Send(bytes));
  std::vector<wire::Message> seen;
  EXPECT_TRUE(big.WaitForClose(5000, &seen));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].transaction, t);
  Reply r = wire::ReplyFromDescriptor(seen[0].reply);
  EXPECT_EQ(r.error_number, kMalformed);
  EXPECT_NE(std::u16string_view(r.error_message).find(u"longer than the limit"), std::u16string_view::npos);

  ExpectServed(bystander, 2, "after");
  long rss_after = d.RssKiB();
  EXPECT_LT(rss_after - rss_before, 16 * 1024) << "RSS grew from " << rss_before << " KiB to " << rss_after;
}

// After a large command the daemon gives its memory back, also while the connection
// that sent it stays open.
TEST(DaemonRobustness, IdleMemoryReturnsAfterALargeCommand) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient c(d.socket_path());
  ExpectServed(c, 1, "first");
  Descriptor big = Descriptor::List();
  for (int i = 0; i < 400000; ++i) big.Append(Descriptor::Text(u"item " + std::u16string(1, char16_t(u'a' + i % 26))));
  auto r = c.Call(EchoEvent(big), 60000);
  ASSERT_TRUE(r && r->result);
  EXPECT_EQ(r->result->count(), 400000u);
  long rss = 0;
  long long deadline = NowMs() + 8000;
  while (NowMs() < deadline) {
    rss = d.RssKiB();
    if (rss <= 15 * 1024) break;
    ::usleep(100 * 1000);
  }
  EXPECT_LE(rss, 15 * 1024) << "KiB resident, idle, after one large echo";
  ExpectServed(c, 2, "afterwards");
}

// Many large replies built at once on many worker threads: each thread's malloc arena
// fills with the small blocks of a listing and empties again. Once idle, the daemon
// holds little more than it did before the burst, and does not wait for another large
// message to give the rest back.
TEST(DaemonRobustness, IdleMemoryReturnsAfterManyConcurrentListings) {
  namespace fs = std::filesystem;
  DaemonProcess::Options o;
  o.env = {{"TOVRIN_WORKERS", "32"}};
  DaemonProcess d(o);
  ASSERT_TRUE(d.ready()) << d.Log();
  // 40 folders of 100 files with long names: a reply of some 400 KB each.
  fs::path tree = fs::path(d.base_dir()) / "tree";
  for (int i = 0; i < 40; ++i) {
    fs::path sub = tree / ("folder-" + std::to_string(i));
    fs::create_directories(sub);
    for (int j = 0; j < 100; ++j)
      std::ofstream(sub / ("a-file-with-a-rather-long-name-to-make-the-reply-large-" + std::to_string(j)));
  }
  std::string line = "{\"command\": \"TVREnumerateFolder\", \"direct\": {\"$file\": \"" + tree.string() +
                     "\"}, \"args\": {\"doRecursion\": true, \"returnPosix\": true}}\n";
  auto run = [&](int listings) {
    std::string input = d.base_dir() + "/listings.json";
    {
      std::ofstream f(input);
      for (int i = 0; i < listings; ++i) f << line;
    }
    std::string cmd = "XDG_RUNTIME_DIR='" + d.runtime_dir() + "' '" + BinaryPath("tovrin") +
                      "' --no-launch call --json <'" + input + "' | wc -c";
    FILE* p = ::popen(cmd.c_str(), "r");
    long bytes = 0;
    if (p && std::fscanf(p, "%ld", &bytes) != 1) bytes = 0;
    if (p) ::pclose(p);
    return bytes;
  };
  // Waits up to timeout_ms for the resident size to fall to at most limit KiB; the last one read.
  auto settle = [&](long limit, int timeout_ms) {
    long rss = d.RssKiB();
    for (long long end = NowMs() + timeout_ms; rss > limit && NowMs() < end; rss = d.RssKiB())
      ::usleep(100 * 1000);
    return rss;
  };
  // One listing first, so that the libraries and the caches it needs are in.
  long one = run(1);
  ASSERT_GT(one, 300000) << d.Log();
  ::usleep(1500 * 1000);
  long before = d.RssKiB();

  ASSERT_EQ(run(200), 200 * one) << d.Log();
  long after = settle(before + 2048, 5000);
  EXPECT_LE(after, before + 2048) << "KiB resident, idle, after 200 concurrent listings (" << before
                                  << " KiB before them)";
  EXPECT_TRUE(d.Running()) << d.Log();
}

TEST(DaemonRobustness, MaxMessageOptionSetsTheLimit) {
  DaemonProcess::Options o;
  o.args = {"--max-message", "4096"};
  DaemonProcess d(o);
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient c(d.socket_path());
  ExpectServed(c, 1, "a small message");
  uint64_t t = c.SendEvent(EchoEvent(Descriptor::Text(std::u16string(3000, u'y'))));  // 6000+ bytes
  std::vector<wire::Message> seen;
  EXPECT_TRUE(c.WaitForClose(5000, &seen));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].transaction, t);
  EXPECT_EQ(wire::ReplyFromDescriptor(seen[0].reply).error_message,
            u"The message is longer than the limit of 4096 bytes.");
}

// What this proves: the daemon's own check of the peer's uid (SO_PEERCRED), not the
// folder permissions. The daemon's socket folder is 0700, so another user could never
// reach the socket through it; the test therefore links the socket into a folder that
// everyone may traverse and opens the socket file to everyone, so that a process running
// as `nobody` does reach accept(). The same path used by root is served, so the refusal
// comes from the uid check alone.
TEST(DaemonRobustness, PeerOfAnotherUidIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;

  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  std::string open_dir = d.base_dir() + "-open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0711), 0);
  ::chmod(open_dir.c_str(), 0711);
  std::string link = open_dir + "/socket";
  ASSERT_EQ(::link(d.socket_path().c_str(), link.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(link.c_str(), 0666), 0);

  std::string frame = wire::EncodeEvent(99, EchoEvent(Descriptor::Long(5)));
  // Child result: 0 answered, 1 refused (closed without a reply), 2 cannot connect,
  // 3 cannot change user, 4 no answer at all.
  auto run_as = [&](bool as_nobody) {
    pid_t child = ::fork();
    if (child == 0) {
      if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
      RawClient c(link);
      if (!c.connected()) ::_exit(2);
      c.Send(frame);
      if (c.Read(5000)) ::_exit(0);
      ::_exit(c.WaitForClose(100) ? 1 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_as(false), 0) << "root through the same link is served";
  EXPECT_EQ(run_as(true), 1) << "nobody is cut off without a reply";
  EXPECT_NE(d.Log().find("refused a connection from uid " + std::to_string(uid)), std::string::npos) << d.Log();
  RawClient c(d.socket_path());
  ExpectServed(c, 6, "after the refusal");
  std::error_code ec;
  std::filesystem::remove_all(open_dir, ec);
}

}  // namespace
}  // namespace tovrin::e2e
