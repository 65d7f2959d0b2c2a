// Load client for bench/ipc.sh: sends a validation-only command (TVRTestForEquality
// with one file, which fails its check on the daemon's main thread before any work)
// over the daemon's socket and measures round trips. Self-contained: it writes the bytes
// of docs/protocol.md by hand, so it builds with nothing but a C++ compiler.
//
//   ipc_client latency SOCKET N            one connection, N round trips in turn
//   ipc_client throughput SOCKET CONNS N   CONNS connections, N round trips in all
//   ipc_client echo-latency SOCKET N       the same with TVREchoForTests (test builds),
//                                          which answers from a worker thread
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void U8(std::string* s, uint8_t v) { s->push_back(char(v)); }
void U32(std::string* s, uint32_t v) { s->append(reinterpret_cast<char*>(&v), 4); }
void U64(std::string* s, uint64_t v) { s->append(reinterpret_cast<char*>(&v), 8); }
uint32_t Code(const char* c) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}

// One whole frame: an event whose direct parameter is a list of one file URL (Equl), or
// the text "ping" (Echo).
std::string Event(uint64_t transaction, bool echo) {
  std::string p;
  U8(&p, 1);
  U64(&p, transaction);
  U32(&p, Code("Tovr"));
  U32(&p, Code(echo ? "Echo" : "Equl"));
  U8(&p, 2), U32(&p, Code("reco")), U32(&p, 0);  // attributes
  U8(&p, 2), U32(&p, Code("reco")), U32(&p, 1);  // parameters: one entry
  U32(&p, Code("----"));
  if (echo) {
    const char16_t text[] = u"ping";
    U8(&p, 0), U32(&p, Code("utxt")), U32(&p, 8);
    p.append(reinterpret_cast<const char*>(text), 8);
  } else {
    const std::string url = "file:///etc/hostname";
    U8(&p, 1), U32(&p, Code("list")), U32(&p, 1);
    U8(&p, 0), U32(&p, Code("furl")), U32(&p, uint32_t(url.size()));
    p += url;
  }
  std::string frame;
  U32(&frame, uint32_t(p.size()));
  return frame + p;
}

int Connect(const char* path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror(path);
    std::exit(1);
  }
  return s;
}

// Waits in poll() rather than in a blocking recv(): a thread asleep in recv() is woken
// whenever the peer reads (to report free send space), a poll() for input is not, and
// that spurious wake-up would be charged to the daemon.
bool ReadN(int fd, char* p, size_t n) {
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    ::poll(&pfd, 1, -1);
    ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// One round trip; checks that the reply answers this transaction.
void RoundTrip(int fd, const std::string& frame, uint64_t transaction, std::string* buf) {
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) {
    std::fprintf(stderr, "send failed\n");
    std::exit(1);
  }
  uint32_t n;
  if (!ReadN(fd, reinterpret_cast<char*>(&n), 4) || n < 9 || n > (1u << 20)) {
    std::fprintf(stderr, "bad reply frame\n");
    std::exit(1);
  }
  buf->resize(n);
  if (!ReadN(fd, buf->data(), n)) std::exit(1);
  uint64_t t;
  std::memcpy(&t, buf->data() + 1, 8);
  if ((*buf)[0] != 2 || t != transaction) {
    std::fprintf(stderr, "reply for the wrong transaction\n");
    std::exit(1);
  }
}

double NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Frames built once: the transaction id is patched in place.
struct Frames {
  explicit Frames(bool echo) : frame(Event(0, echo)) {}
  const std::string& For(uint64_t t) {
    std::memcpy(frame.data() + 5, &t, 8);
    return frame;
  }
  std::string frame;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ipc_client latency|echo-latency SOCKET N | throughput SOCKET CONNS N\n");
    return 2;
  }
  std::string mode = argv[1];
  const char* path = argv[2];
  if (mode == "latency" || mode == "echo-latency") {
    long n = std::atol(argv[3]);
    int fd = Connect(path);
    Frames frames(mode == "echo-latency");
    std::string buf;
    RoundTrip(fd, frames.For(1), 1, &buf);
    if (mode == "echo-latency" && buf.find("nrre") != std::string::npos) {  // no such command
      std::printf("unavailable\n");
      return 3;
    }
    for (long i = 0; i < std::min(n, 2000L); ++i) RoundTrip(fd, frames.For(uint64_t(i + 1)), uint64_t(i + 1), &buf);
    std::vector<double> us(static_cast<size_t>(n));
    double start = NowUs();
    for (long i = 0; i < n; ++i) {
      uint64_t t = uint64_t(100000 + i);
      double t0 = NowUs();
      RoundTrip(fd, frames.For(t), t, &buf);
      us[size_t(i)] = NowUs() - t0;
    }
    double total = NowUs() - start;
    std::sort(us.begin(), us.end());
    std::printf("p50_us=%.1f p99_us=%.1f rps=%.0f\n", us[size_t(n / 2)], us[size_t(n * 99 / 100)],
                n / (total / 1e6));
    ::close(fd);
    return 0;
  }
  if (mode == "throughput" && argc >= 5) {
    int conns = std::atoi(argv[3]);
    long n = std::atol(argv[4]);
    long each = n / conns;
    std::vector<std::thread> threads;
    std::vector<int> fds;
    for (int c = 0; c < conns; ++c) fds.push_back(Connect(path));
    double start = NowUs();
    for (int c = 0; c < conns; ++c) {
      threads.emplace_back([&, c] {
        Frames frames(false);
        std::string buf;
        for (long i = 0; i < each; ++i) RoundTrip(fds[size_t(c)], frames.For(uint64_t(i + 1)), uint64_t(i + 1), &buf);
      });
    }
    for (auto& t : threads) t.join();
    double total = NowUs() - start;
    std::printf("rps=%.0f\n", double(each * conns) / (total / 1e6));
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
