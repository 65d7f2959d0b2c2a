#pragma once
// The progress bar the client draws on standard error while a long command runs: one
// line redrawn in place, erased before anything else is printed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scripting/request_context.h"

namespace tovrin::cli {

// One line of at most width - 1 columns: the label, then with a total the percentage,
// a bar, done of total and the time left; without one the count done; the rate when it
// is known (rate_per_s < 0: not known). Bytes in binary units, items as counts.
std::string FormatProgressLine(const std::string& label, const Progress& p, double rate_per_s,
                               int width);

class ProgressBar {
 public:
  // Nothing is drawn before delay_ms have passed since construction, so quick commands
  // never flash a bar. terminal: erase with the terminal's control (else with blanks).
  ProgressBar(int fd, bool terminal, std::string label, int delay_ms = 250,
              std::function<int64_t()> now_ms = nullptr);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(const Progress& p);
  // Erases the line when one is drawn; the next Update draws it again.
  void Clear();
  bool drawn() const { return drawn_len_ > 0; }

 private:
  int Columns() const;
  double Rate() const;

  int fd_;
  bool terminal_;
  std::string label_;
  int64_t start_ms_;
  int delay_ms_;
  std::function<int64_t()> now_ms_;
  // (time, done) samples of the last few seconds, for a rate that follows changes.
  std::vector<std::pair<int64_t, int64_t>> samples_;
  size_t drawn_len_ = 0;  // columns of the line on screen; 0: none
};

}  // namespace tovrin::cli
