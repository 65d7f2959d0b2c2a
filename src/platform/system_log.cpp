/*
 * Writes each line to syslog and then hands it to the innermost live capture, if there is one.
 * Captures form a chain through outer_, so they must be destroyed in the reverse order of their
 * creation.
 */
#include "platform/system_log.h"

#include <syslog.h>

#include <mutex>

namespace tovrin {
namespace {

std::mutex g_mutex;
ScopedSystemLogCapture* g_capture = nullptr;
std::function<void(const std::string&)>* g_capture_fn = nullptr;

}  // namespace

void SystemLog(std::string_view line) {
  std::string text(line);
  {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("tovrind", LOG_PID, LOG_USER); });
    ::syslog(LOG_WARNING, "%s", text.c_str());
  }
  // The mutex stays held while the capture function runs, so that function must not call SystemLog
  // or create or destroy a capture.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture_fn) (*g_capture_fn)(text);
}

ScopedSystemLogCapture::ScopedSystemLogCapture(std::function<void(const std::string&)> fn)
    : fn_(std::move(fn)) {
  std::lock_guard<std::mutex> lock(g_mutex);
  outer_ = g_capture;
  g_capture = this;
  g_capture_fn = &fn_;
}

ScopedSystemLogCapture::~ScopedSystemLogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_capture = outer_;
  g_capture_fn = outer_ ? &outer_->fn_ : nullptr;
}

}  // namespace tovrin
