#pragma once
// How many threads the machine runs at once, for sizing parallel work.

#include <algorithm>
#include <thread>

namespace tovrin {

// At least 1. Read once: the C library reads it from /sys on every call, and small
// commands that decide whether to split their work ask often.
inline unsigned HardwareThreads() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

}  // namespace tovrin
