#pragma once
// The daemon's listening socket: handed over by the service manager (LISTEN_FDS), or
// bound by us at a path inside a folder only this user can enter.
#include <sys/types.h>

#include <string>

namespace tovrin::daemon {

// Makes sure `dir` is a folder that only this user can enter: created 0700 when missing
// (its parent must exist); an existing one must be a real folder (not a link), owned by
// this user, with no permission bits for group or others. False with *error otherwise.
bool EnsurePrivateFolder(const std::string& dir, std::string* error);

class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();  // Close()

  // Adopts the socket the service manager passed (LISTEN_PID is this process and
  // LISTEN_FDS is at least 1: descriptor 3) and clears those variables. Otherwise binds
  // `path`: checks its folder, takes `path`.lock so that two daemons starting at once
  // cannot both bind, removes a socket file that no process listens on any more, and
  // refuses to touch a socket someone still listens on or a file that is not a socket.
  bool Open(const std::string& path, std::string* error);

  // Stops listening: closes the socket and removes the socket file if it is still the
  // one this process bound. The lock is kept until destruction.
  void Close();

  int fd() const { return fd_; }
  bool activated() const { return activated_; }
  const std::string& path() const { return path_; }

 private:
  bool Adopt(int fd, std::string* error);
  bool Bind(const std::string& path, std::string* error);

  int fd_ = -1;
  int lock_fd_ = -1;
  bool activated_ = false;
  bool bound_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string path_;
};

}  // namespace tovrin::daemon
