// Peers that vanish: clients killed while the daemon sends them a large reply, or before
// it has one. The daemon keeps serving everyone else and stays up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/daemon_fixture.h"

namespace tovrin::faults {
namespace {

using e2e::DaemonProcess;
using e2e::EchoEvent;
using e2e::RawClient;

void ExpectServed(RawClient& c, int32_t value, const std::string& when) {
  auto r = c.Call(EchoEvent(Descriptor::Long(value)), 10000);
  ASSERT_TRUE(r) << when << ": no reply";
  ASSERT_TRUE(r->result) << when;
  EXPECT_EQ(*r->result, Descriptor::Long(value)) << when;
}

TEST(PeerFaults, ClientsThatVanishMidReplyLeaveTheDaemonServing) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient bystander(d.socket_path());
  ExpectServed(bystander, 1, "before");
  // A reply of 16 MB: far more than the socket buffers, so the daemon is still writing it
  // when the peer goes.
  const Event big = EchoEvent(Descriptor::Text(std::u16string(8 << 20, u'r')));
  struct Case {
    const char* name;
    size_t read_first;  // bytes of the reply read before vanishing
    bool kill;          // killed (else it closes its socket)
  } cases[] = {
      {"killed before the reply", 0, true},
      {"killed part-way through the reply", 256 << 10, true},
      {"closes part-way through the reply", 64 << 10, false},
  };
  for (const auto& tc : cases) {
    for (int round = 0; round < 4; ++round) {
      pid_t child = ::fork();
      if (child == 0) {
        RawClient c(d.socket_path());
        if (!c.connected() || !c.SendEvent(big)) ::_exit(2);
        size_t got = 0;
        char buf[65536];
        while (got < tc.read_first) {
          ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
          if (n <= 0) ::_exit(3);
          got += size_t(n);
        }
        if (tc.kill) ::kill(::getpid(), SIGKILL);
        c.Close();
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(tc.kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << tc.name << ": the client could not do its part";
      ExpectServed(bystander, 2 + round, std::string("after a client ") + tc.name);
    }
  }
  EXPECT_TRUE(d.Running()) << d.Log();
  RawClient late(d.socket_path());
  ExpectServed(late, 99, "a new client at the end");
}

}  // namespace
}  // namespace tovrin::faults
