// Many clients at once against the real daemon: every reply reaches the connection and
// the transaction that asked for it, and slow commands hold up nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_fixture.h"
#include "scripting/text.h"

namespace tovrin::e2e {
namespace {

TEST(DaemonConcurrency, HundredClientsTimesHundredCommandsGetTheirOwnReplies) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  constexpr int kClients = 100, kCommands = 100, kSleepMs = 1500;
  std::vector<std::string> failures(kClients);
  std::atomic<int> replies{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      std::string& fail = failures[c];
      RawClient client(d.socket_path());
      if (!client.connected()) {
        fail = "cannot connect: " + std::string(std::strerror(client.connect_errno()));
        return;
      }
      // Every tenth client starts with a slow command: the fast ones sent after it on
      // the same connection must all answer before it does.
      const bool slow_first = c % 10 == 0;
      std::map<uint64_t, std::u16string> expected;  // transaction → echoed text
      uint64_t slow = 0;
      std::string batch;
      uint64_t t = 1;
      if (slow_first) {
        slow = t++;
        batch += wire::EncodeEvent(slow, SleepEvent(kSleepMs));
      }
      for (int i = 0; i < kCommands - (slow_first ? 1 : 0); ++i) {
        std::u16string text = FromUtf8("client " + std::to_string(c) + " command " + std::to_string(i));
        expected[t] = text;
        batch += wire::EncodeEvent(t++, EchoEvent(Descriptor::Text(text)));
      }
      // All of them in one go: they are in flight together.
      if (!client.Send(batch)) {
        fail = "send failed";
        return;
      }
      size_t fast_answered = 0;
      for (int got = 0; got < kCommands; ++got) {
        auto m = client.Read(30000);
        if (!m) {
          fail = "reply " + std::to_string(got) + " missing";
          return;
        }
        replies.fetch_add(1);
        Reply r = wire::ReplyFromDescriptor(m->reply);
        if (m->transaction == slow) {
          if (fast_answered != size_t(kCommands - 1)) {
            fail = "the slow command answered after only " + std::to_string(fast_answered) + " fast ones";
            return;
          }
          continue;
        }
        auto it = expected.find(m->transaction);
        if (it == expected.end()) {
          fail = "unexpected transaction " + std::to_string(m->transaction);
          return;
        }
        if (r.is_error() || !r.result || *r.result != Descriptor::Text(it->second)) {
          fail = "transaction " + std::to_string(m->transaction) + " got the wrong value";
          return;
        }
        expected.erase(it);
        ++fast_answered;
      }
      if (!expected.empty()) fail = std::to_string(expected.size()) + " replies never came";
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
  EXPECT_EQ(replies.load(), kClients * kCommands);
  EXPECT_TRUE(d.Running()) << d.Log();
}

TEST(DaemonConcurrency, RepliesComeBackOutOfOrderMatchedByTransaction) {
  DaemonProcess d;
  ASSERT_TRUE(d.ready()) << d.Log();
  RawClient c(d.socket_path());
  ASSERT_TRUE(c.connected());
  // Sent in the order 600 ms, 300 ms, 0 ms: they answer in the reverse order.
  std::string batch = wire::EncodeEvent(10, SleepEvent(600)) + wire::EncodeEvent(20, SleepEvent(300)) +
                      wire::EncodeEvent(30, SleepEvent(0));
  ASSERT_TRUE(c.Send(batch));
  std::vector<uint64_t> order;
  for (int i = 0; i < 3; ++i) {
    auto m = c.Read(10000);
    ASSERT_TRUE(m);
    Reply r = wire::ReplyFromDescriptor(m->reply);
    ASSERT_TRUE(r.result);
    int32_t ms = r.result->ScalarAs<int32_t>().value_or(-1);
    EXPECT_EQ(ms, m->transaction == 10 ? 600 : m->transaction == 20 ? 300 : 0);
    order.push_back(m->transaction);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{30, 20, 10}));
}

}  // namespace
}  // namespace tovrin::e2e
