#pragma once
// The system log (syslog, which the journal keeps). The application writes to it only
// what the caller cannot be told otherwise: a hosted script's uncaught exception, the
// dialog helpers' complaints about a bad calling argument or an unexpected modal result.
#include <functional>
#include <string>
#include <string_view>

namespace tovrin {

// One line at warning level, ident "tovrind".
void SystemLog(std::string_view line);

// While one lives, lines also go to fn (tests read what would reach the journal).
// Main thread only; captures nest, the innermost sees the lines.
class ScopedSystemLogCapture {
 public:
  explicit ScopedSystemLogCapture(std::function<void(const std::string&)> fn);
  ~ScopedSystemLogCapture();
  ScopedSystemLogCapture(const ScopedSystemLogCapture&) = delete;
  ScopedSystemLogCapture& operator=(const ScopedSystemLogCapture&) = delete;

 private:
  std::function<void(const std::string&)> fn_;
  ScopedSystemLogCapture* outer_;
};

}  // namespace tovrin
