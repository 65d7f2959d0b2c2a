// The socket server in-process: a Server on a GlibHost whose main loop is this thread,
// and non-blocking peers that the loop's iterations pump.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "daemon/connection.h"
#include "daemon/server.h"
#include "scripting/dictionary.h"
#include "scripting/dispatch.h"
#include "scripting/text.h"
#include "support/harness.h"

namespace tovrin::daemon {
namespace {

// Runs a Server on the test thread's own GLib main context and drives it with Peers, which speak
// the wire format over non-blocking Unix sockets. A Peer queues bytes, and nothing moves until the
// fixture's Until runs the loop and pumps it, so client and server take turns on one thread.
// Malformed input is built by hand from the byte helpers, while valid events go through the wire
// encoder. A length prefix precedes each message, and the transaction number carried in it ties a
// reply to its event, because replies may come in another order.
Event Echo(const Descriptor& d) {
  return MakeCommandEvent(*Dictionary::Get().FindByClass("TVREchoForTests"), d, {});
}
// The command answers with the number it was given once the time is up, so a test can both delay a
// reply and recognise it.
Event Sleep(int ms) {
  return MakeCommandEvent(*Dictionary::Get().FindByClass("TVRSleepForTests"), Descriptor::Long(ms), {});
}

// Copies the integer's bytes as they lie in memory, so the order is the host's: on a little-endian
// machine 5 becomes 05 00 00 00.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
std::string U64(uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); }
// The prefix counts the payload only, not its own four bytes: a payload of "abc" gives 7 bytes
// that start with the length 3.
std::string Framed(const std::string& payload) { return U32(uint32_t(payload.size())) + payload; }

// A client end that never blocks: what it sends is queued and written as the loop runs.
class Peer {
 public:
  // The connect is made while the socket still blocks, so it has succeeded or failed when the
  // constructor returns. A refused connection leaves fd_ at -1, which connected() reports.
  explicit Peer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path stays terminated; a longer
    // path would be cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes) { out_ += bytes; }
  void SendEvent(uint64_t t, const Event& ev) { Send(wire::EncodeEvent(t, ev)); }
  // Only notes the wish: Pump ends the write side once the queue is empty, so bytes sent earlier
  // still go out first.
  void ShutdownWrite() { shut_pending_ = true; }
  void Close() {
    ::close(fd_);
    fd_ = -1;
  }
  // While this is off, Pump leaves arriving bytes in the kernel's buffer until it fills, as a
  // stuck client would. The end of the stream goes unnoticed too.
  void set_reading(bool on) { reading_ = on; }

  // Writes what is queued and reads what has come; called between loop iterations.
  void Pump() {
    while (fd_ >= 0 && !out_.empty()) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; without it
      // SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      // A full socket and a broken one both stop the loop here. The unsent bytes stay in out_, so
      // the next Pump tries again and sent_all() stays false.
      if (n <= 0) break;
      out_.erase(0, size_t(n));
    }
    if (fd_ >= 0 && out_.empty() && shut_pending_) {
      ::shutdown(fd_, SHUT_WR);
      shut_pending_ = false;
    }
    while (fd_ >= 0 && reading_ && !eof_) {
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // An error such as a reset connection counts as the end as well, so a test that waits for
        // eof() doesn't run to its timeout.
        eof_ = true;
      } else {
        break;
      }
    }
  }
  // A whole message from what has been read, if there is one.
  std::optional<wire::Message> Take() {
    if (in_.size() < 4) return std::nullopt;
    uint32_t n;
    std::memcpy(&n, in_.data(), 4);
    // The addition is done in size_t: in 32 bits a length of 0xffffffff plus 4 would wrap to 3,
    // and a partial frame would pass for a whole one.
    if (in_.size() < 4 + size_t(n)) return std::nullopt;
    std::string error;
    auto m = wire::DecodePayload(std::string_view(in_).substr(4, n), &error);
    EXPECT_TRUE(m) << error;
    // The frame is removed even if it didn't decode, so the next call starts at the following
    // length prefix.
    in_.erase(0, 4 + size_t(n));
    return m;
  }
  // Says that no more bytes will come, not that in_ is empty: whole messages may still wait for
  // Take.
  bool eof() const { return eof_; }
  bool sent_all() const { return out_.empty(); }

 private:
  int fd_ = -1;
  std::string out_, in_;
  bool reading_ = true, eof_ = false, shut_pending_ = false;
};

// Each test gets a main context, host and server of its own, with the socket in a temporary
// folder. A test that needs another message limit calls Stop and Start itself, and TearDown then
// stops the second server.
class ServerTest : public ::testing::Test {
 protected:
  // The low limit lets a short message claim to be oversized; the tests with large payloads
  // restart with the default limit.
  void SetUp() override { Start(4096); }
  void TearDown() override { Stop(); }

  void Start(uint32_t max_message) {
    context_ = g_main_context_new();
    // Pushed before the host and server are built, so that GLib calls that use the thread's
    // default context find this one and not the global one.
    g_main_context_push_thread_default(context_);
    host_ = std::make_unique<GlibHost>();
    path_ = tmp_ / "run/socket";
    server_ = std::make_unique<Server>(*host_, ServerConfig{path_, max_message});
    std::string err;
    ASSERT_TRUE(server_->Start(&err)) << err;
  }
  void Stop() {
    // Takes things down in the reverse order of Start: the server was built on the host, and the
    // context has to be popped while the fixture still holds its reference.
    server_.reset();
    host_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs the loop, pumping the peers, until pred holds.
  bool Until(std::initializer_list<Peer*> peers, const std::function<bool()>& pred, int ms = 10000) {
    return host_->RunUntil(
        [&] {
          // Pumping comes before the predicate, so the predicate sees the newest bytes. With an
          // empty list only the loop runs.
          for (Peer* p : peers) p->Pump();
          return pred();
        },
        ms);
  }
  std::optional<wire::Message> Next(Peer& p, int ms = 10000) {
    std::optional<wire::Message> m;
    // Take is tried before eof() is looked at, so a message that came just before the close is
    // still returned. An empty result means that the connection ended or the time ran out.
    Until({&p}, [&] { return bool(m = p.Take()) || p.eof(); }, ms);
    return m;
  }
  // Takes the very next message as the answer, so the peer must have no other reply outstanding.
  void ExpectEcho(Peer& p, uint64_t t, int32_t v, const std::string& when) {
    p.SendEvent(t, Echo(Descriptor::Long(v)));
    auto m = Next(p);
    ASSERT_TRUE(m) << when;
    EXPECT_EQ(m->transaction, t) << when;
    EXPECT_EQ(wire::ReplyFromDescriptor(m->reply).result, Descriptor::Long(v)) << when;
  }

  testing::TempDir tmp_;
  std::string path_;
  // A plain pointer whose one reference is taken in Start and dropped in Stop, so the two must be
  // called in pairs.
  GMainContext* context_ = nullptr;
  std::unique_ptr<GlibHost> host_;
  std::unique_ptr<Server> server_;
};

std::string Nested(int depth) {
  // A direct parameter of `depth` lists inside each other.
  std::string d = std::string(1, '\x01') + U32(FourCCOf("list")) + U32(0);
  // Each pass puts a list header with the count 1 in front of what is there, around an innermost
  // list of count 0. A header is 9 bytes, so Nested(300) is 2700 bytes: under the 4096 limit, and
  // therefore refused for its depth and not its size.
  for (int i = 1; i < depth; ++i) d = std::string(1, '\x01') + U32(FourCCOf("list")) + U32(1) + d;
  return d;
}

// The entry count is written as given and not checked against the entries, so a caller can claim
// more than it supplies. With no entries and no tail the payload is 35 bytes.
std::string EventPayload(uint8_t kind, uint64_t t, const std::string& params_entries, uint32_t n_entries,
                         const std::string& tail = "") {
  std::string p(1, char(kind));
  p += U64(t) + U32(FourCCOf("Tovr")) + U32(FourCCOf("Echo"));
  p += std::string(1, '\x02') + U32(FourCCOf("reco")) + U32(0);  // attributes
  p += std::string(1, '\x02') + U32(FourCCOf("reco")) + U32(n_entries) + params_entries;
  return p + tail;
}

TEST_F(ServerTest, MalformedInputIsAnsweredOrCutOffAndOthersAreServed) {
  const std::string direct = U32(FourCCOf("----"));
  // A whole frame, cut short by two of the cases. Its first 7 bytes are the length, the kind and
  // two bytes of the transaction number, so no reply can name it; without its last 5 bytes the
  // number is still readable.
  const std::string valid = wire::EncodeEvent(77, Echo(Descriptor::Text(u"a text long enough to tear")));
  struct Case {
    const char* name;
    std::string bytes;
    bool shut_write;    // the peer ends its side after sending
    bool error_reply;   // an error reply comes, for transaction 77
    // The text expected in the error reply, null where none comes. An error reply needs a readable
    // transaction number: the length 5000 followed by a kind and 77 is answered, while a bare
    // length of 1 << 30 is only cut off.
    const char* message;
  } cases[] = {
      {"unknown message kind", Framed(EventPayload(7, 77, "", 0)), false, true, kMalformedMessageText},
      {"a reply sent to the daemon",
       Framed(std::string(1, '\x02') + U64(77) + std::string(1, '\x02') + U32(FourCCOf("reco")) + U32(0)), false,
       true, kMalformedMessageText},
      {"nested too deeply", Framed(EventPayload(1, 77, direct + Nested(300), 1)), false, true,
       kMalformedMessageText},
      {"list count beyond the message",
       Framed(EventPayload(1, 77, direct + std::string(1, '\x01') + U32(FourCCOf("list")) + U32(0x7fffffff), 1)),
       false, true, kMalformedMessageText},
      {"atom length beyond the message",
       Framed(EventPayload(1, 77, direct + std::string(1, '\x00') + U32(FourCCOf("utxt")) + U32(0xffffffff), 1)),
       false, true, kMalformedMessageText},
      {"a text atom with an odd number of bytes",
       Framed(EventPayload(1, 77, direct + std::string(1, '\x00') + U32(FourCCOf("utxt")) + U32(3) + "abc", 1)),
       false, true, kMalformedMessageText},
      {"unknown descriptor form",
       Framed(EventPayload(1, 77, direct + std::string(1, '\x09') + U32(0) + U32(0), 1)), false, true,
       kMalformedMessageText},
      {"parameters not a record",
       Framed(std::string(1, '\x01') + U64(77) + U32(1) + U32(2) + std::string(1, '\x02') +
              U32(FourCCOf("reco")) + U32(0) + std::string(1, '\x00') + U32(FourCCOf("long")) + U32(0)),
       false, true, kMalformedMessageText},
      {"trailing bytes after the event", Framed(EventPayload(1, 77, "", 0, "xyz")), false, true,
       kMalformedMessageText},
      {"a frame too short for a header", Framed("\x01\x02\x03"), false, false, nullptr},
      {"an empty frame", Framed(""), false, false, nullptr},
      {"oversized length", U32(5000) + std::string(1, '\x01') + U64(77) + "abc", false, true,
       "The message is longer than the limit of 4096 bytes."},
      {"oversized, header split over writes", U32(1u << 30), false, false, nullptr},
      {"torn at end of stream", valid.substr(0, valid.size() - 5), true, true, kMalformedMessageText},
      {"torn before the transaction id", valid.substr(0, 7), true, false, nullptr},
  };
  // Stays connected through all the cases; its echo after each one shows that a bad peer closed
  // only its own connection.
  Peer bystander(path_);
  ASSERT_TRUE(bystander.connected());
  ExpectEcho(bystander, 1, 1, "before");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Peer bad(path_);
    ASSERT_TRUE(bad.connected());
    bad.Send(tc.bytes);
    if (tc.shut_write) bad.ShutdownWrite();
    std::vector<wire::Message> got;
    // Collects every message up to the close, so a second error reply would show up in the count.
    bool closed = Until({&bad}, [&] {
      while (auto m = bad.Take()) got.push_back(std::move(*m));
      return bad.eof();
    }, 5000);
    if (std::string(tc.name) == "oversized, header split over writes") {
      // Refused as soon as the length is in, before any more of it arrives.
      EXPECT_TRUE(closed);
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_TRUE(closed) << "the connection stays open";
      if (tc.error_reply) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].transaction, 77u);
        Reply r = wire::ReplyFromDescriptor(got[0].reply);
        EXPECT_EQ(r.error_number, kMalformedMessageError);
        EXPECT_EQ(ToUtf8(r.error_message), tc.message);
      } else {
        EXPECT_TRUE(got.empty());
      }
    }
    ExpectEcho(bystander, 2, 2, std::string("after ") + tc.name);
  }
  // The bad peers are gone by now and only the bystander remains, but the server notices a closed
  // peer only as the loop runs.
  EXPECT_TRUE(Until({}, [&] { return server_->connection_count() == 1; }, 2000));
}

TEST_F(ServerTest, CommandsBeforeAMalformedMessageStillAnswer) {
  Peer p(path_);
  p.SendEvent(5, Sleep(200));
  // The kind 9 is refused while the sleep of transaction 5 still runs, so its error comes first
  // and the connection has to stay open for the other reply.
  p.Send(Framed(EventPayload(9, 6, "", 0)));
  auto first = Next(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->transaction, 6u) << "the error answers at once";
  auto second = Next(p);
  ASSERT_TRUE(second) << "the running command's reply was dropped";
  EXPECT_EQ(second->transaction, 5u);
  EXPECT_EQ(wire::ReplyFromDescriptor(second->reply).result, Descriptor::Long(200));
  EXPECT_TRUE(Until({&p}, [&] { return p.eof(); }, 2000)) << "closed after the last reply";
}

TEST_F(ServerTest, HalfClosedPeerGetsItsRepliesThenTheConnectionCloses) {
  Peer p(path_);
  p.SendEvent(1, Sleep(100));
  p.SendEvent(2, Echo(Descriptor::Long(9)));
  p.ShutdownWrite();
  std::vector<uint64_t> order;
  ASSERT_TRUE(Until({&p}, [&] {
    while (auto m = p.Take()) order.push_back(m->transaction);
    return p.eof();
  }));
  // The echo is sent second but ends first: a connection's commands run side by side, and each
  // reply leaves when its command is done.
  EXPECT_EQ(order, (std::vector<uint64_t>{2, 1}));
}

TEST_F(ServerTest, PeerGoneWithRepliesPendingIsHarmless) {
  {
    Peer p(path_);
    for (uint64_t t = 1; t <= 20; ++t) p.SendEvent(t, Sleep(100));
    Until({&p}, [&] { return p.sent_all(); });
    Until({}, [&] { return server_->connection_count() == 1; });
    // The predicate never holds, so the loop simply runs for 20 ms, well short of the 100 ms that
    // each command sleeps.
    host_->RunUntil([] { return false; }, 20);  // the commands are running
  }  // closed with twenty replies to come
  EXPECT_TRUE(Until({}, [&] { return server_->connection_count() == 0; }, 5000));
  host_->RunUntil([] { return false; }, 300);  // the replies arrive for nobody
  Peer q(path_);
  ExpectEcho(q, 1, 3, "a new peer afterwards");
}

TEST_F(ServerTest, PipelinedBeyondTheRunningLimitAllAnswer) {
  Peer p(path_);
  // More than twice as many as may run at once, so some events have to wait until earlier commands
  // finish.
  const int n = kMaxRunningPerConnection * 2 + 10;
  for (int t = 1; t <= n; ++t) p.SendEvent(uint64_t(t), Sleep(30));
  std::vector<bool> seen(n + 1, false);
  int count = 0;
  ASSERT_TRUE(Until({&p}, [&] {
    while (auto m = p.Take()) {
      // A repeated or unknown transaction isn't counted, so count reaches n only when every reply
      // has come. Slot 0 of seen stays unused, as transactions start at 1.
      if (m->transaction >= 1 && m->transaction <= uint64_t(n) && !seen[m->transaction]) {
        seen[m->transaction] = true;
        ++count;
      }
    }
    return count == n || p.eof();
  }, 30000));
  EXPECT_EQ(count, n);
}

// A peer that sends far more than it reads: the daemon buffers a bounded amount of its
// output, stops reading from it, and keeps serving everyone else meanwhile.
TEST_F(ServerTest, SlowReaderIsThrottledAndNeverStallsOthers) {
  // The fixture's limit of 4096 bytes would refuse these events of 256 KiB each. All 64 come to 16
  // MiB, more than the daemon is expected to take in from a peer that reads nothing.
  Stop();
  Start(wire::kDefaultMaxMessage);
  Peer slow(path_), other(path_);
  slow.set_reading(false);
  const int n = 64;
  const std::u16string big(128 * 1024, u'b');  // 256 KiB a reply
  for (int t = 1; t <= n; ++t) slow.SendEvent(uint64_t(t), Echo(Descriptor::Text(big)));
  host_->RunUntil([&] { slow.Pump(); return false; }, 300);
  EXPECT_FALSE(slow.sent_all()) << "the daemon kept reading from a peer that reads nothing";
  ExpectEcho(other, 1, 1, "while the slow peer is stuck");

  slow.set_reading(true);
  int got = 0;
  ASSERT_TRUE(Until({&slow}, [&] {
    while (auto m = slow.Take()) {
      Reply r = wire::ReplyFromDescriptor(m->reply);
      EXPECT_TRUE(r.result && *r.result == Descriptor::Text(big)) << "reply " << m->transaction;
      ++got;
    }
    return got == n || slow.eof();
  }, 30000));
  EXPECT_EQ(got, n);
}

// Large payloads are decoded away from the main loop; events still take effect in the
// order they were sent, and a large malformed one is still answered.
TEST_F(ServerTest, LargeEventsKeepTheirOrder) {
  Stop();
  Start(wire::kDefaultMaxMessage);
  Status err;
  Event set = MakeSetEvent(*ParsePropertyPath("quitWhenIdle", &err), Descriptor::Boolean(true));
  Descriptor pad = Descriptor::List();  // many items, so that decoding takes a while
  for (int i = 0; i < 300000; ++i) pad.Append(Descriptor::Long(i));
  // The extra parameter only makes the event large: 300000 integers of 13 encoded bytes each are
  // about 3.9 MB.
  set.params.Set(FourCCOf("pad "), pad);
  Event get = MakeGetEvent(*ParsePropertyPath("quitWhenIdle", &err));
  // The property has to start out false; otherwise reading true later wouldn't show that the set
  // came first.
  ASSERT_FALSE(host_->delegate().quit_when_idle());
  Peer p(path_);
  p.SendEvent(1, set);
  // The get arrives on its own, while the set may still be decoding.
  ASSERT_TRUE(Until({&p}, [&] { return p.sent_all(); }));
  host_->RunUntil([] { return false; }, 5);
  p.SendEvent(2, get);
  std::map<uint64_t, Reply> replies;
  ASSERT_TRUE(Until({&p}, [&] {
    while (auto m = p.Take()) replies[m->transaction] = wire::ReplyFromDescriptor(m->reply);
    return replies.size() == 2 || p.eof();
  }));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[1].is_error());
  EXPECT_EQ(replies[2].result, Descriptor::Boolean(true)) << "the get overtook the set";

  // The header in front of the 2 MiB of extra bytes is well formed, so the error reply can still
  // name transaction 88.
  std::string bad = EventPayload(1, 88, "", 0, std::string(2u << 20, 'x'));  // trailing bytes
  Peer q(path_);
  q.Send(Framed(bad));
  std::vector<wire::Message> got;
  ASSERT_TRUE(Until({&q}, [&] {
    while (auto m = q.Take()) got.push_back(std::move(*m));
    return q.eof();
  }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].transaction, 88u);
  EXPECT_EQ(wire::ReplyFromDescriptor(got[0].reply).error_number, kMalformedMessageError);
}

// A reply of some megabytes, and one large enough to be encoded as the socket takes it.
TEST_F(ServerTest, MemoryIsHandedBackWithinASecondOfALargeReply) {
  Stop();
  Start(wire::kDefaultMaxMessage);
  for (int items : {150000, 600000}) {  // about 2 MB and 8 MB each way
    Descriptor big = Descriptor::List();
    for (int i = 0; i < items; ++i) big.Append(Descriptor::Long(i));
    Peer p(path_);
    p.SendEvent(1, Echo(big));
    auto m = Next(p);
    ASSERT_TRUE(m) << items;
    Reply r = wire::ReplyFromDescriptor(m->reply);
    ASSERT_FALSE(r.is_error()) << ToUtf8(r.error_message);
    ASSERT_EQ(r.result, big) << items;
    // Read after the reply has arrived, so only memory handed back from here on satisfies the
    // wait.
    unsigned before = server_->trims();
    EXPECT_TRUE(Until({&p}, [&] { return server_->trims() > before; }, 1000))
        << "no memory was handed back within a second of the reply of " << items << " items";
  }
}

// Large replies made a part at a time, to a peer that reads nothing for a while, arrive
// whole beside small ones, whichever order the commands end in; other peers are served
// meanwhile.
TEST_F(ServerTest, LargeRepliesToASlowReaderArriveWholeBesideSmallOnes) {
  Stop();
  Start(wire::kDefaultMaxMessage);
  Descriptor list = Descriptor::List();
  for (int i = 0; i < 400000; ++i) list.Append(Descriptor::Text(i % 3 ? u"item" : u""));
  // Sent as transactions 1 to 5, so index 0 answers to transaction 1. The two long texts are 6 MiB
  // and 10 MiB in UTF-16, with small values between them.
  const Descriptor sent[] = {Descriptor::Text(std::u16string(3u << 20, u'\u00e9')), Descriptor::Long(5), list,
                             Descriptor::Text(u"small"), Descriptor::Text(std::u16string(5u << 20, u'x'))};
  Peer slow(path_), other(path_);
  slow.set_reading(false);
  for (size_t t = 0; t < std::size(sent); ++t) slow.SendEvent(t + 1, Echo(sent[t]));
  host_->RunUntil([&] { slow.Pump(); return false; }, 300);
  ExpectEcho(other, 1, 1, "while the slow peer reads nothing");
  slow.set_reading(true);
  std::map<uint64_t, Reply> replies;
  ASSERT_TRUE(Until({&slow}, [&] {
    while (auto m = slow.Take()) replies[m->transaction] = wire::ReplyFromDescriptor(m->reply);
    return replies.size() == std::size(sent) || slow.eof();
  }, 30000));
  ASSERT_EQ(replies.size(), std::size(sent));
  for (size_t t = 0; t < std::size(sent); ++t) {
    const Reply& r = replies[t + 1];
    EXPECT_TRUE(!r.is_error() && r.result && *r.result == sent[t]) << "reply " << t + 1;
  }
}

// Many replies of one connection finishing at once on many workers go out together, one
// thread writing what the others queued meanwhile; to a reader that lags (the socket
// fills, the rest waits for the write watch) and beside replies written a part at a time,
// every reply still arrives whole, each exactly once.
TEST_F(ServerTest, RepliesFinishingTogetherArriveWholeToALaggingReader) {
  Stop();
  Start(wire::kDefaultMaxMessage);
  Peer p(path_);
  p.set_reading(false);
  const int n = 1500;
  // The text depends on t alone, so a reply is checked by building it again from its transaction
  // number. Transactions 500, 1000 and 1500 get 10 MiB, the 15 multiples of 97 get 600 KiB, and
  // the others 1 to 3000 characters: t = 100 gives 1 + 3700 % 3000 = 701.
  auto sent = [](int t) {
    if (t % 500 == 0) return Descriptor::Text(std::u16string(size_t(5) << 20, char16_t(u'a' + t % 26)));
    if (t % 97 == 0) return Descriptor::Text(std::u16string(size_t(300) << 10, char16_t(u'A' + t % 26)));
    return Descriptor::Text(std::u16string(size_t(1 + t * 37 % 3000), char16_t(u'0' + t % 10)));
  };
  for (int t = 1; t <= n; ++t) p.SendEvent(uint64_t(t), Echo(sent(t)));
  host_->RunUntil([&] { p.Pump(); return false; }, 200);
  p.set_reading(true);
  std::map<uint64_t, int> seen;
  ASSERT_TRUE(Until({&p}, [&] {
    while (auto m = p.Take()) {
      Reply r = wire::ReplyFromDescriptor(m->reply);
      EXPECT_TRUE(!r.is_error() && r.result && *r.result == sent(int(m->transaction)))
          << "reply " << m->transaction;
      // Counts arrivals for each transaction, so a reply that came twice shows up as 2 and not as
      // another finished one.
      ++seen[m->transaction];
    }
    return seen.size() == size_t(n) || p.eof();
  }, 60000));
  EXPECT_EQ(seen.size(), size_t(n));
  for (const auto& [t, times] : seen) EXPECT_EQ(times, 1) << "reply " << t;
}

TEST_F(ServerTest, ShutdownWaitsForRunningCommandsAndTakesNoNewOnes) {
  Peer p(path_);
  p.SendEvent(1, Sleep(300));
  Until({&p}, [&] { return p.sent_all(); });
  host_->RunUntil([] { return false; }, 50);
  bool done = false;
  gint64 asked = g_get_monotonic_time();
  server_->Shutdown([&] { done = true; });
  // The loop hasn't run since Shutdown was called, so new connections must be refused before that
  // call returns.
  EXPECT_FALSE(Peer(path_).connected()) << "still accepting";
  ASSERT_TRUE(Until({}, [&] { return done; }, 5000));
  // The command sleeps 300 ms and has had about 50 ms of it, so some 250 ms remain; the bound of
  // 200 ms leaves room for timing. The clock counts microseconds.
  EXPECT_GE(g_get_monotonic_time() - asked, 200 * 1000) << "done before the command answered";
  // By the time the server is done, the reply has been written.
  p.Pump();
  auto reply = p.Take();
  ASSERT_TRUE(reply);
  EXPECT_EQ(wire::ReplyFromDescriptor(reply->reply).result, Descriptor::Long(300));
  EXPECT_EQ(server_->connection_count(), 0u);
}

}  // namespace
}  // namespace tovrin::daemon
