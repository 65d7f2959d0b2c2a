#pragma once
// Where the daemon listens and keeps its settings.
#include <string>

namespace tovrin {

// $XDG_RUNTIME_DIR/tovrin, else /tmp/tovrin-$UID (the folder is made 0700 by the daemon).
std::string RuntimeDir();
// RuntimeDir() + "/socket"; TOVRIN_SOCKET overrides it.
std::string SocketPath();
// $XDG_CONFIG_HOME/tovrin, else ~/.config/tovrin.
std::string ConfigDir();

}  // namespace tovrin
