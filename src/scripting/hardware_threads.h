#pragma once
// How many threads the machine runs at once, for sizing parallel work.

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace tovrin {

// At least 1. Read once: the C library reads it from /sys on every call, and small
// commands that decide whether to split their work ask often.
inline unsigned HardwareThreads() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

// Whether a process on `cores` cores, in the cgroup file system under `root`, may
// spend a core on watching for work instead of sleeping: at least four cores, and no
// CPU quota of fewer than four (a container's quota does not show in the count of
// cores; cgroup v2's cpu.max, else v1's cfs quota).
inline bool CoresToSpareUnder(const std::string& root, unsigned cores) {
  if (cores < 4) return false;
  double quota = -1, period = 0;
  if (FILE* f = std::fopen((root + "/cpu.max").c_str(), "r")) {
    char q[32] = {0};
    if (std::fscanf(f, "%31s %lf", q, &period) == 2 && q[0] != 'm') std::sscanf(q, "%lf", &quota);
    std::fclose(f);
  } else if (FILE* fq = std::fopen((root + "/cpu/cpu.cfs_quota_us").c_str(), "r")) {
    if (std::fscanf(fq, "%lf", &quota) != 1) quota = -1;
    std::fclose(fq);
    if (FILE* fp = std::fopen((root + "/cpu/cpu.cfs_period_us").c_str(), "r")) {
      if (std::fscanf(fp, "%lf", &period) != 1) period = 0;
      std::fclose(fp);
    }
  }
  return !(quota > 0 && period > 0 && quota / period < 4);
}

// The same for this process, on the cores it may run on (taskset, cpusets). Read once.
inline bool CoresToSpare() {
  static const bool spare = [] {
    unsigned cores = HardwareThreads();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = std::min(cores, unsigned(CPU_COUNT(&set)));
    return CoresToSpareUnder("/sys/fs/cgroup", cores);
  }();
  return spare;
}

}  // namespace tovrin
