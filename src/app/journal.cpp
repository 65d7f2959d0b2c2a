/*
 * Hands each message to the test sink, if one is set, then to syslog and standard error.
 */
#include "app/journal.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace tovrin {
namespace {

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void SetJournalSinkForTests(std::function<void(std::string_view)> sink) { Sink() = std::move(sink); }

void JournalLine(std::string_view message) {
  if (Sink()) Sink()(message);
  // The copy supplies the terminating null that %s needs and a string_view may lack.
  std::string line(message);
  ::syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
  std::fprintf(stderr, "tovrind: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace tovrin
