// The update checker against a loopback HTTP server, with notifications captured on a
// private session bus.
#include "app/shell/update_checker.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/journal.h"
#include "app/shell/settings.h"
#include "support/harness.h"
#include "support/session_bus.h"

namespace tovrin::shell {
namespace {

// Answers every request on 127.0.0.1 with one fixed response, counting the requests.
class FeedServer {
 public:
  explicit FeedServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // The address went into bind with port 0, so the kernel picked a free port; getsockname reads
    // back which one, and tests running side by side don't fight over a fixed number.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // The destructor sets stop_ before it wakes accept, so a connection that comes out during
        // teardown is closed unanswered and uncounted, and the thread ends.
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        char buf[4096];
        std::string req;
        // Reads up to the blank line that ends the request headers, which may arrive in several
        // pieces. A client that closes early ends the loop too, and is still counted.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, size_t(n));
        }
        // Counted before the response goes out, so a client that holds its answer finds its
        // request already in requests().
        ++requests_;
        ::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters: stop_ first, then the calls that get the thread out of accept, then the
  // join. fd_ is closed last, so the thread can't call accept on a descriptor number that has been
  // closed or given to something else.
  ~FeedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    int c = ::socket(AF_INET, SOCK_STREAM, 0);  // wakes accept
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(c);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }
  int requests() const { return requests_; }

  // Content-Length is taken from the body, so callers pass any text: Json("{}", 500) starts with
  // "HTTP/1.1 500 X" and declares 2 bytes. "Connection: close" matches the server, which closes
  // after one response.
  static std::string Json(const std::string& body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Gives a test its own bus, settings file and checker, with the clock fixed at kNow and finished
// checks counted in checked_. The checker is built on *settings_ and declared after it, so it is
// destroyed first.
class UpdateCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SessionBus::Available()) GTEST_SKIP() << "no dbus-daemon here";
    bus_ = std::make_unique<testing::SessionBus>();
    ASSERT_TRUE(bus_->ok()) << bus_->error();
    // One test per process (ctest), so the process's session bus is this one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    settings_ = std::make_unique<PlistSettings>(dir_ / "settings.plist");
    checker_ = std::make_unique<UpdateChecker>(*settings_);
    // With a fixed clock the seven-day limit can be tested to the second, and the saved date
    // compared for equality.
    checker_->now = [] { return kNow; };
    checker_->on_checked = [this] { ++checked_; };
    SetJournalSinkForTests([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu_);
      journal_.emplace_back(l);
    });
  }
  // The sink's lambda holds this, and journal_ and mu_ are destroyed before checker_. Dropping the
  // sink here keeps a line written during destruction from landing in dead members.
  void TearDown() override { SetJournalSinkForTests({}); }

  // Iterates the main context until the check has ended and the notification (if any)
  // had time to arrive.
  void WaitForCheck() {
    // A test that checks more than once must set checked_ back to 0 before each further wait: the
    // loop stops at any nonzero count, and the assertion wants exactly 1.
    gint64 deadline = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
    while (checked_ == 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
    ASSERT_EQ(checked_, 1);
    // A missing notification gives no signal to wait for, so the full 0.3 s is spent even when
    // none is expected.
    gint64 settle = g_get_monotonic_time() + 300000;
    while (g_get_monotonic_time() < settle) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
  }
  // Returns a copy made under the lock, so the caller can read it while the sink goes on adding
  // lines.
  std::vector<std::string> Journal() {
    std::lock_guard<std::mutex> lock(mu_);
    return journal_;
  }

  static constexpr double kNow = 800000000;
  testing::TempDir dir_;
  std::unique_ptr<testing::SessionBus> bus_;
  std::unique_ptr<PlistSettings> settings_;
  std::unique_ptr<UpdateChecker> checker_;
  int checked_ = 0;
  std::mutex mu_;
  std::vector<std::string> journal_;
};

TEST_F(UpdateCheckerTest, DueOnlyMoreThanSevenDaysAfterTheLastCheck) {
  FeedServer feed(FeedServer::Json(R"({"version": "0.0.1", "url": "https://example.org/"})"));
  settings_->Set(key::kUpdateFeedURL, Value::TextUtf8(feed.url()));
  // 604800 s is 7 * 86400, exactly seven days, and is not yet due; the 604801 below is. The limit
  // is strict.
  settings_->Set(key::kLastUpdateCheck, Value::DateAt(kNow - 604800));
  EXPECT_FALSE(checker_->UpdateIfDue());
  // A check that is not due must leave the saved date alone, or asking often would keep pushing
  // the next check away.
  EXPECT_EQ(settings_->GetDate(key::kLastUpdateCheck), kNow - 604800);
  settings_->Set(key::kLastUpdateCheck, Value::DateAt(kNow - 604801));
  EXPECT_TRUE(checker_->UpdateIfDue());
  // Read before WaitForCheck turns the main context, so the date must have been written inside
  // UpdateIfDue itself.
  EXPECT_EQ(settings_->GetDate(key::kLastUpdateCheck), kNow) << "saved before the outcome";
  WaitForCheck();
  EXPECT_EQ(feed.requests(), 1);
  EXPECT_TRUE(bus_->notifications().empty()) << "an older version is no news";
  // Switched off, nothing is due however old the last check.
  settings_->Set(key::kCheckForUpdates, Value::Boolean(false));
  settings_->Set(key::kLastUpdateCheck, Value::DateAt(kDistantPast));
  EXPECT_FALSE(checker_->UpdateIfDue());
}

TEST_F(UpdateCheckerTest, ANewerVersionIsOneNotification) {
  // 99.1 has to stay above the version being tested, or no notification would be due.
  FeedServer feed(FeedServer::Json(R"({"version": "99.1", "url": "https://example.org/get"})"));
  settings_->Set(key::kUpdateFeedURL, Value::TextUtf8(feed.url()));
  ASSERT_TRUE(checker_->UpdateIfDue());  // never checked: the distant past
  WaitForCheck();
  std::vector<testing::SessionBus::Notification> n = bus_->notifications();
  // Fatal, because the lines below index n[0].
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].app, "Tovrin");
  EXPECT_EQ(n[0].summary, "A new version of Tovrin is available");
  // Version and link may stand anywhere in the body, so its wording can change without breaking
  // this test; the app name and summary are compared whole.
  EXPECT_NE(n[0].body.find("99.1"), std::string::npos) << n[0].body;
  EXPECT_NE(n[0].body.find("https://example.org/get"), std::string::npos) << n[0].body;
}

TEST_F(UpdateCheckerTest, AFailedCheckIsAJournalLineAndNothingElse) {
  struct Case {
    const char* name;
    std::string response;  // empty: nobody listens
  } cases[] = {
      {"unreachable", ""},
      {"not JSON", FeedServer::Json("<html>moved</html>")},
      {"no version", FeedServer::Json(R"({"url": "https://example.org/"})")},
      {"a server error", FeedServer::Json("{}", 500)},
  };
  for (const Case& c : cases) {
    // All cases share one checker and one bus, so the count and the journal start afresh on each
    // pass. Notifications are not cleared: one sent in an earlier case would fail the later ones
    // too.
    checked_ = 0;
    journal_.clear();
    std::string url;
    // Declared outside the branch so that the server lives until the check has ended, then goes at
    // the end of the pass.
    std::unique_ptr<FeedServer> feed;
    if (c.response.empty()) {
      url = "http://127.0.0.1:9/feed.json";  // the discard port: nothing listens
    } else {
      feed = std::make_unique<FeedServer>(c.response);
      url = feed->url();
    }
    settings_->Set(key::kUpdateFeedURL, Value::TextUtf8(url));
    // Called directly, not through UpdateIfDue, since the date saved by the first case would make
    // the others not due.
    checker_->CheckInBackground();
    WaitForCheck();
    std::vector<std::string> j = Journal();
    ASSERT_EQ(j.size(), 1u) << c.name;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(j[0].rfind("update check: ", 0), 0u) << j[0];
    EXPECT_TRUE(bus_->notifications().empty()) << c.name;
  }
}

TEST_F(UpdateCheckerTest, PlainHttpOnlyFromThisMachine) {
  FeedServer feed(FeedServer::Json(R"({"version": "99.1"})"));
  std::string port = feed.url().substr(feed.url().rfind(':') + 1);  // "PORT/feed.json"
  struct Case {
    std::string url;
    // Whether the request should reach feed. LOCALHOST in capitals is expected to, as host names
    // ignore case.
    bool fetched;
  } cases[] = {
      {"http://example.org/feed.json", false},
      // Hosts that only begin like this machine's, and user names in front of another host.
      {"http://127.0.0.1.example.org:" + port, false},
      {"http://localhost:@example.org:" + port, false},
      {"http://127.0.0.1@example.org:" + port, false},
      {"http://[::1]@example.org:" + port, false},
      {"http://localhost.example.org:" + port, false},
      {"ftp://127.0.0.1:" + port, false},
      {"http://LOCALHOST:" + port, true},
      {"http://127.0.0.1:" + port, true},
  };
  for (const Case& c : cases) {
    checked_ = 0;
    journal_.clear();
    int before = feed.requests();
    settings_->Set(key::kUpdateFeedURL, Value::TextUtf8(c.url));
    checker_->CheckInBackground();
    WaitForCheck();
    std::vector<std::string> j = Journal();
    if (c.fetched) {
      EXPECT_EQ(feed.requests(), before + 1) << c.url;
      continue;
    }
    EXPECT_EQ(feed.requests(), before) << c.url;
    ASSERT_EQ(j.size(), 1u) << c.url;
    // An unchanged request count alone would also fit a failed name lookup or connection; the
    // message shows that the URL itself was refused.
    EXPECT_NE(j[0].find("must be https or file:"), std::string::npos) << c.url << ": " << j[0];
  }
}

TEST_F(UpdateCheckerTest, AFileFeedAndNoFeedAtAll) {
  std::string path = dir_.Write("feed.json", R"({"version": "100"})");
  // The path begins with a slash, so the URL has three in a row: an empty host, then the path.
  settings_->Set(key::kUpdateFeedURL, Value::TextUtf8("file://" + path));
  checker_->CheckInBackground();
  WaitForCheck();
  EXPECT_EQ(bus_->notifications().size(), 1u);
  // No feed set: the date is saved and nothing else happens.
  checked_ = 0;
  settings_->Set(key::kUpdateFeedURL, Value::TextUtf8(""));
  // The first check has already saved kNow, so the date is moved back; finding kNow again then
  // proves that the second check saved it.
  settings_->Set(key::kLastUpdateCheck, Value::DateAt(0));
  checker_->CheckInBackground();
  // No WaitForCheck here: on_checked must have run before CheckInBackground returned.
  EXPECT_EQ(checked_, 1);
  EXPECT_EQ(settings_->GetDate(key::kLastUpdateCheck), kNow);
  // Still the one from the file feed, as the bus keeps what it has received.
  EXPECT_EQ(bus_->notifications().size(), 1u);
}

}  // namespace
}  // namespace tovrin::shell
