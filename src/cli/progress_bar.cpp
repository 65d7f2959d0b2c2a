/*
 * Draws a one-line progress display that overwrites itself on a file descriptor, and removes it
 * when the work ends or a signal does. Each update records a timed sample, takes the rate from the
 * recent ones and, once the start delay has passed, formats a line to the current width and writes
 * it after a carriage return. The signal handler can't reach the object, so the descriptor and the
 * previous handlers sit in one set of file globals, which serves one live bar at a time.
 */
#include "cli/progress_bar.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovrin::cli {
namespace {

// Monotonic, so setting the system clock can't bend the rate or the start delay.
int64_t SteadyMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Each step divides by 1024, but the step is taken from 1000 on: 1536 gives "1.50 KiB". The bound
// on u stops at the last unit.
std::string Bytes(double n) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int u = 0;
  // Four figures at most: 1000 MiB already reads as 0.98 GiB.
  while (n >= 1000 && u < 5) {
    n /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%.0f B", n);
  else std::snprintf(buf, sizeof buf, n < 10 ? "%.2f %s" : n < 100 ? "%.1f %s" : "%.0f %s", n, kUnits[u]);
  return buf;
}

// 1234567 → "1,234,567".
std::string Count(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string Amount(const Progress& p, double n) {
  if (p.unit == Progress::Unit::kBytes) return Bytes(n);
  int64_t k = int64_t(std::llround(n));
  return Count(k) + (k == 1 ? " item" : " items");
}

// Rounded up, so 0.2 seconds left reads "0:01" and not "0:00"; 3725 gives "1:02:05".
std::string Duration(double seconds) {
  int64_t s = int64_t(std::ceil(seconds));
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)(s / 3600),
                               (long long)(s / 60 % 60), (long long)(s % 60));
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
  return buf;
}

// The bar being shown, for a signal that ends the client while it is drawn.
volatile sig_atomic_t g_bar_fd = -1;
volatile sig_atomic_t g_bar_terminal = 0;
struct sigaction g_old_int, g_old_term;

// Runs as a signal handler, so it keeps to async-signal-safe calls. The default action is restored
// before the raise, so the process dies of the signal itself and its parent sees that.
void EraseAndDie(int sig) {
  int fd = g_bar_fd;
  // The line stays half drawn otherwise; a blank overwrite is enough off a terminal.
  if (fd >= 0) {
    if (g_bar_terminal) (void)!::write(fd, "\r\033[K", 4);
    else (void)!::write(fd, "\n", 1);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

}  // namespace

// A negative total means unknown: no percentage, bar or time left. A total of zero counts as
// finished, 100%. A negative rate means not known yet and is left out.
std::string FormatProgressLine(const std::string& label, const Progress& p, double rate_per_s,
                               int width) {
  // The last column stays free, so that the cursor doesn't wrap to a new line, where a carriage
  // return could no longer reach the start.
  const int room = std::max(width - 1, 10);
  const bool total = p.total >= 0;
  const double fraction =
      !total ? 0 : p.total > 0 ? std::clamp(double(p.done) / double(p.total), 0.0, 1.0) : 1.0;
  std::string pct, amounts = Amount(p, double(p.done)), rate, left;
  if (total) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d%%", int(fraction * 100));
    pct = buf;
    amounts += " of " + Amount(p, double(p.total));
  }
  if (rate_per_s >= 0) {
    rate = (p.unit == Progress::Unit::kBytes ? Bytes(rate_per_s)
                                             : Count(int64_t(std::llround(rate_per_s))) + " items") +
           "/s";
    // With a rate of zero or a count past the total there is no sensible time left, so only the
    // rate is shown.
    if (total && rate_per_s > 0 && p.done <= p.total)
      left = Duration(double(p.total - p.done) / rate_per_s) + " left";
  }
  auto join = [](std::initializer_list<const std::string*> parts) {
    std::string out;
    for (const std::string* s : parts) {
      if (s->empty()) continue;
      if (!out.empty()) out += "  ";
      out += *s;
    }
    return out;
  };
  // What does not fit goes, least useful first: the bar, the label, the time left, the rate.
  if (total) {
    std::string words = join({&amounts, &rate, &left});
    std::string head = join({&label, &pct});
    // A bar of one width while the words beside it change, narrower only where the line
    // would not fit.
    int bar = std::min<int>(24, room - int(head.size() + words.size()) - 4);
    // The 4 taken off above are the brackets and the spaces around them. At half done a bar of 24
    // has 12 '=' and then '>'.
    if (bar >= 5) {
      int full = int(fraction * bar);
      std::string cells(size_t(bar), ' ');
      for (int i = 0; i < full; ++i) cells[size_t(i)] = '=';
      if (full < bar) cells[size_t(full)] = '>';
      return head + " [" + cells + "] " + words;
    }
  }
  for (std::string line : {join({&label, &pct, &amounts, &rate, &left}), join({&pct, &amounts, &rate, &left}),
                           join({&pct, &amounts, &rate}), join({&pct, &amounts})}) {
    if (int(line.size()) <= room) return line;
  }
  std::string line = join({&pct, &amounts});
  // Even the shortest form was too long, so it is cut to keep to one line.
  line.resize(size_t(room));
  return line;
}

ProgressBar::ProgressBar(int fd, bool terminal, std::string label, int delay_ms,
                         std::function<int64_t()> now_ms)
    : fd_(fd),
      terminal_(terminal),
      label_(std::move(label)),
      delay_ms_(delay_ms),
      now_ms_(now_ms ? std::move(now_ms) : std::function<int64_t()>(SteadyMs)) {
  start_ms_ = now_ms_();
  // Update and Rate read the ends of samples_, so it must never be left empty.
  samples_.emplace_back(start_ms_, 0);
  g_bar_terminal = terminal_ ? 1 : 0;
  struct sigaction sa {};
  sa.sa_handler = EraseAndDie;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
  // A signal the client was started to ignore stays ignored.
  if (g_old_int.sa_handler == SIG_IGN) sigaction(SIGINT, &g_old_int, nullptr);
  if (g_old_term.sa_handler == SIG_IGN) sigaction(SIGTERM, &g_old_term, nullptr);
}

ProgressBar::~ProgressBar() {
  Clear();
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
}

int ProgressBar::Columns() const {
  struct winsize ws {};
  if (terminal_ && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Under 200 ms between the oldest and newest sample gives -1, as does a single sample, which also
// keeps the division from zero.
double ProgressBar::Rate() const {
  const auto& [t0, d0] = samples_.front();
  const auto& [t1, d1] = samples_.back();
  if (t1 - t0 < 200) return -1;
  return double(d1 - d0) * 1000.0 / double(t1 - t0);
}

void ProgressBar::Update(const Progress& p) {
  int64_t now = now_ms_();
  // A count that went back (another phase of the work) starts the rate afresh.
  if (p.done < samples_.back().second) samples_.clear();
  samples_.emplace_back(now, p.done);
  // The last five seconds make the rate; at least two samples are kept.
  size_t drop = 0;
  while (samples_.size() - drop > 2 && now - samples_[drop + 1].first >= 5000) ++drop;
  // The oldest sample goes only if the next is itself 5 seconds old: with samples at 0, 3000, 6000
  // and 9000 ms, the one at 0 is dropped at 9000.
  samples_.erase(samples_.begin(), samples_.begin() + long(drop));
  // Samples are taken before this return, so the first line drawn can already have a rate.
  if (now - start_ms_ < delay_ms_) return;

  std::string line = FormatProgressLine(label_, p, Rate(), Columns());
  std::string out = "\r" + line;
  if (terminal_) {
    out += "\033[K";
  } else if (line.size() < drawn_len_) {
    out.append(drawn_len_ - line.size(), ' ');
  }
  // Set before the write, so a signal arriving in the middle of it still cleans up the line.
  g_bar_fd = fd_;
  (void)!::write(fd_, out.data(), out.size());
  // At least 1, because zero tells Clear that nothing is drawn.
  drawn_len_ = std::max<size_t>(line.size(), 1);
}

void ProgressBar::Clear() {
  if (!drawn_len_) return;
  std::string out = "\r";
  if (terminal_) out += "\033[K";
  else out += std::string(drawn_len_, ' ') + "\r";
  (void)!::write(fd_, out.data(), out.size());
  drawn_len_ = 0;
  g_bar_fd = -1;
}

}  // namespace tovrin::cli
