#pragma once
// The socket server of tovrind: accepts connections of this user's processes on the main
// loop of a GlibHost and serves each with a Connection.
#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/glib_host.h"
#include "daemon/listener.h"

namespace tovrin::daemon {

class Connection;

struct ServerConfig {
  std::string socket_path;  // where to bind unless the service manager passed a socket
  uint32_t max_message = 0; // 0: wire::kDefaultMaxMessage
};

class Server {
 public:
  Server(GlibHost& host, ServerConfig config);
  ~Server();  // closes every connection and the listener
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener and starts accepting. False with *error when the socket cannot be
  // set up (another daemon serves it, the folder is not private, …).
  bool Start(std::string* error);

  // Orderly stop: accepts no more connections and reads no more commands; once every
  // running command has answered and its reply is written (or its peer is gone), closes
  // the connections and calls done() on the main thread. Output that a peer does not
  // read is given up after kShutdownFlushMs.
  void Shutdown(std::function<void()> done);
  static constexpr unsigned kShutdownFlushMs = 5000;
  static constexpr unsigned kTrimDelayMs = 2000;
  // After a large reply: trims this long after it, and once more as long again.
  static constexpr unsigned kReplyTrimDelayMs = 400;

  const Listener& listener() const { return listener_; }
  size_t connection_count() const { return connections_.size(); }
  uint32_t max_message() const { return max_message_; }
  // Connections refused because their peer ran under another uid.
  unsigned refused_peers() const { return refused_peers_; }

  // ---- for Connection (main thread)
  void Forget(Connection* c);
  void ConnectionChanged();
  // A large message went through: memory it freed is handed back to the system a little
  // later, so that an idle daemon stays small.
  void NoteLargeMessage();
  // A large reply was encoded: the result it came from is freed as the command ends,
  // and its memory is handed back within a second.
  void NoteLargeReply();
  bool shutting_down() const { return bool(done_); }
  // How often memory has been handed back so far.
  unsigned trims() const { return trims_; }

 private:
  static gboolean OnAcceptableThunk(gint fd, GIOCondition cond, gpointer self);
  gboolean OnAcceptable();
  void AttachAcceptSource();
  void DetachAcceptSource();
  void CheckDrained();

  GlibHost& host_;
  ServerConfig config_;
  uint32_t max_message_;
  Listener listener_;
  GSource* accept_source_ = nullptr;
  unsigned accept_retry_timer_ = 0;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections_;
  unsigned refused_peers_ = 0;
  std::function<void()> done_;
  unsigned flush_timer_ = 0;
  unsigned trim_timer_ = 0;
  unsigned reply_trim_timer_ = 0;
  int reply_trims_left_ = 0;
  unsigned trims_ = 0;
  bool finished_ = false;
};

}  // namespace tovrin::daemon
