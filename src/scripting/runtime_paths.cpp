/*
 * Works out the socket and settings paths from environment variables, treating an empty variable
 * like an unset one; it creates no folder.
 */
#include "scripting/runtime_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tovrin {

std::string RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/tovrin";
  return "/tmp/tovrin-" + std::to_string(::getuid());
}

std::string SocketPath() {
  const char* s = std::getenv("TOVRIN_SOCKET");
  if (s && *s) return s;
  return RuntimeDir() + "/socket";
}

std::string ConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/tovrin";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    // Reached when HOME is unset or empty; if the user database has no entry either, the result is
    // "/.config/tovrin".
    if (struct passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir;
  }
  return h + "/.config/tovrin";
}

}  // namespace tovrin
