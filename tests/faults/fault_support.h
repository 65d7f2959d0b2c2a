#pragma once
// Shared pieces of the fault-injection tests: the real client run against a test daemon,
// in the foreground or left running so that something can break under it, and a look at
// what a daemon holds open.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tovrin::faults {

struct ClientRun {
  int status = -1;  // exit code, 128 + signal, or -1 when it had to be killed
  std::string out, err;
};

// Runs build/tovrin with args under env (NAME=VALUE strings) and waits for it, at most
// timeout_ms.
ClientRun RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int timeout_ms = 30000);

// Starts build/tovrin with args under env and returns at once: its pid (output discarded).
pid_t StartClient(const std::vector<std::string>& args, const std::vector<std::string>& env);
// Waits for a started client: its exit status as in ClientRun.
int WaitForClient(pid_t pid, int timeout_ms = 30000);

// Whether process pid holds a descriptor open on something under folder (an unnamed
// O_TMPFILE file there included); waits up to timeout_ms for it.
bool WaitForOpenFileUnder(pid_t pid, const std::string& folder, int timeout_ms);

// The names in a folder ("." and ".." left out), sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& folder);

// A file's whole content; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

// A folder under /tmp made for one test, removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& under = "/tmp");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tovrin::faults
