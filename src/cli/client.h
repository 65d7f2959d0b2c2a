#pragma once
// The whole client: parses the command line, reaches the daemon (or runs in-process),
// runs the command and prints its result or error. Returns the exit status.
#include <string>
#include <vector>

namespace tovrin::cli {

inline constexpr const char* kVersion = TOVRIN_VERSION;  // from the build (CMakeLists.txt)

int RunClient(const std::vector<std::string>& args);
// The errno of the first write of an answer to standard output that failed; 0 if none did.
int StdoutWriteError();

}  // namespace tovrin::cli
