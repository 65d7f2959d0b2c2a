#pragma once
// How the client reaches a Tovrin: a connection to the daemon's socket (starting the
// daemon when none answers), or the in-process application of `--local`. Both take
// events tagged with transaction ids and hand back replies as they come, in any order.
#include <poll.h>

#include <functional>
#include <memory>
#include <string>

#include "scripting/command.h"
#include "scripting/dispatch.h"

namespace tovrin::cli {

class Backend {
 public:
  virtual ~Backend() = default;
  // Queues one event (taken by value: a big event is moved, not copied); false when the
  // backend is gone.
  virtual bool Send(uint64_t transaction, Event ev) = 0;
  // The descriptor to poll for input, and whether queued output waits for POLLOUT.
  virtual int poll_fd() const = 0;
  virtual bool wants_write() const { return false; }
  // Writes what it can of queued output (after POLLOUT); false when the peer is gone.
  virtual bool Flush() { return true; }
  // Takes every reply that has arrived; false (with *error) when the backend is gone.
  // Progress messages that arrived with them go to on_progress, when set.
  virtual bool Receive(const std::function<void(uint64_t, Reply)>& on_reply, std::string* error) = 0;

  // Progress of the events that asked for it (attribute 'prog'), by transaction.
  std::function<void(uint64_t, const Progress&)> on_progress;
};

// The in-process application: a GLib main loop on a thread of its own, dispatching
// events exactly as the daemon would.
std::unique_ptr<Backend> MakeLocalBackend();

// Before a byte is sent, the socket's folder must be a folder of this user's with no
// permissions for anyone else, and the listening process must run as this user
// (SO_PEERCRED); otherwise the connection is refused with *error naming the folder or the
// socket. A connection to the daemon at socket_path. With launch, a daemon that does not answer
// is started (tovrind beside this program, else on PATH) and waited for up to 5 seconds.
// Nothing, with *error, when no daemon can be reached.
std::unique_ptr<Backend> ConnectToDaemon(const std::string& socket_path, bool launch,
                                         std::string* error);
// Only connects; nothing when no daemon listens (no error is made for that case).
// Nothing with *error when the socket's folder or its peer fails the checks below.
std::unique_ptr<Backend> ConnectIfRunning(const std::string& socket_path, std::string* error);

// Sends one event and waits for its reply; timeout_ms < 0 waits for ever. False, with
// *error, when the backend is lost or the time runs out (*timed_out set). The event is
// taken by value: move a big one in.
// poll(2), except that where cores are to spare, what is not ready yet is looked for
// again for a moment (150 µs) before the process sleeps for it: most answers come sooner
// than a sleeping process is woken. The timeout counts the moment in.
int PollBriefly(struct pollfd* fds, unsigned long n, int timeout_ms);

bool RoundTrip(Backend& b, Event ev, int timeout_ms, Reply* reply, std::string* error,
               bool* timed_out);

// Error numbers the client reports for the transport itself.
inline constexpr int kTimedOut = -1712;         // "AppleEvent timed out."
inline constexpr int kConnectionInvalid = -609;  // "Connection is invalid."

}  // namespace tovrin::cli
