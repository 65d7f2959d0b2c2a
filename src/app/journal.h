#pragma once
// The application's journal: the system log (syslog, which systemd's journal collects)
// and standard error, one line per message. For what the user may want to know about but
// no caller is waiting for (a damaged settings file, a failed update check).
#include <functional>
#include <string_view>

namespace tovrin {

void JournalLine(std::string_view message);

// Tests: every line also goes to sink (on the thread that wrote it); empty: none.
void SetJournalSinkForTests(std::function<void(std::string_view)> sink);

}  // namespace tovrin
