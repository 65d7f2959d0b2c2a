#include "daemon/server.h"

#include <glib-unix.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "daemon/connection.h"
#include "scripting/wire.h"

namespace tovrin::daemon {

Server::Server(GlibHost& host, ServerConfig config)
    : host_(host),
      config_(std::move(config)),
      max_message_(config_.max_message ? config_.max_message : wire::kDefaultMaxMessage) {}

Server::~Server() {
  DetachAcceptSource();
  if (accept_retry_timer_) host_.RemoveTimeout(accept_retry_timer_);
  if (flush_timer_) host_.RemoveTimeout(flush_timer_);
  if (trim_timer_) host_.RemoveTimeout(trim_timer_);
  if (reply_trim_timer_) host_.RemoveTimeout(reply_trim_timer_);
  finished_ = true;  // no done() from the closes below
  std::vector<std::shared_ptr<Connection>> all;
  for (auto& [p, c] : connections_) all.push_back(c);
  for (auto& c : all) c->Close();
  connections_.clear();
}

bool Server::Start(std::string* error) {
  if (!listener_.Open(config_.socket_path, error)) return false;
  AttachAcceptSource();
  return true;
}

void Server::AttachAcceptSource() {
  if (accept_source_ || listener_.fd() < 0) return;
  accept_source_ = g_unix_fd_source_new(listener_.fd(), G_IO_IN);
  g_source_set_callback(accept_source_, G_SOURCE_FUNC(OnAcceptableThunk), this, nullptr);
  // Without this GLib blocks the source while it runs, removing and re-adding its
  // descriptor and waking the loop twice on every dispatch.
  g_source_set_can_recurse(accept_source_, TRUE);
  g_source_attach(accept_source_, host_.context());
}

void Server::DetachAcceptSource() {
  if (!accept_source_) return;
  g_source_destroy(accept_source_);
  g_source_unref(accept_source_);
  accept_source_ = nullptr;
}

gboolean Server::OnAcceptableThunk(gint, GIOCondition, gpointer self) {
  return static_cast<Server*>(self)->OnAcceptable();
}

gboolean Server::OnAcceptable() {
  for (int i = 0; i < 64; ++i) {
    int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // The pending connection stays readable; without a pause this would spin.
        std::fprintf(stderr, "tovrind: cannot accept a connection: %s; retrying in 100 ms\n",
                     std::strerror(err));
        DetachAcceptSource();
        accept_retry_timer_ = host_.AddTimeout(100, [this] {
          accept_retry_timer_ = 0;
          if (!shutting_down()) AttachAcceptSource();
          return false;
        });
        return G_SOURCE_REMOVE;
      }
      std::fprintf(stderr, "tovrind: accept failed: %s\n", std::strerror(err));
      break;
    }
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != ::geteuid()) {
      ++refused_peers_;
      std::fprintf(stderr, "tovrind: refused a connection from uid %ld (pid %ld): only uid %ld is served\n",
                   long(cred.uid), long(cred.pid), long(::geteuid()));
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<Connection>(*this, host_, fd, max_message_);
    connections_.emplace(c.get(), c);
    c->Start();
  }
  return G_SOURCE_CONTINUE;
}

void Server::Forget(Connection* c) {
  connections_.erase(c);
  CheckDrained();
}

void Server::ConnectionChanged() { CheckDrained(); }

void Server::NoteLargeMessage() {
  // Freed memory stays in malloc's arenas (one per worker thread) until trimmed; once
  // the large command has had time to finish, trim. Later large messages push it on.
  if (trim_timer_) host_.RemoveTimeout(trim_timer_);
  trim_timer_ = host_.AddTimeout(kTrimDelayMs, [this] {
    trim_timer_ = 0;
    ::malloc_trim(0);
    ++trims_;
    return false;
  });
}

void Server::NoteLargeReply() {
  // The worker frees the result just after the reply is encoded; the second trim catches
  // what a slow free left for the first.
  if (reply_trim_timer_) host_.RemoveTimeout(reply_trim_timer_);
  reply_trims_left_ = 2;
  reply_trim_timer_ = host_.AddTimeout(kReplyTrimDelayMs, [this] {
    ::malloc_trim(0);
    ++trims_;
    if (--reply_trims_left_ > 0) return true;
    reply_trim_timer_ = 0;
    return false;
  });
}

void Server::Shutdown(std::function<void()> done) {
  if (done_ || finished_) return;
  done_ = std::move(done);
  DetachAcceptSource();
  if (accept_retry_timer_) {
    host_.RemoveTimeout(accept_retry_timer_);
    accept_retry_timer_ = 0;
  }
  listener_.Close();
  std::vector<std::shared_ptr<Connection>> all;
  for (auto& [p, c] : connections_) all.push_back(c);
  for (auto& c : all) c->StopReading();  // each closes itself once it has answered
  CheckDrained();
}

void Server::CheckDrained() {
  if (!done_ || finished_) return;
  if (connections_.empty()) {
    finished_ = true;
    if (flush_timer_) {
      host_.RemoveTimeout(flush_timer_);
      flush_timer_ = 0;
    }
    std::function<void()> done = std::move(done_);
    done_ = [] {};  // keeps shutting_down() true
    done();
    return;
  }
  for (auto& [p, c] : connections_)
    if (c->running() > 0) return;
  // Every command has answered; what is left is output that a peer is slow to read.
  if (flush_timer_ == 0) {
    flush_timer_ = host_.AddTimeout(kShutdownFlushMs, [this] {
      flush_timer_ = 0;
      std::vector<std::shared_ptr<Connection>> all;
      for (auto& [p, c] : connections_) all.push_back(c);
      for (auto& c : all) c->Close();
      return false;
    });
  }
}

}  // namespace tovrin::daemon
