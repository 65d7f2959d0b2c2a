#pragma once
// Reading a whole file into memory, bounded.
#include <cstdint>
#include <limits>
#include <string>

namespace tovrin {

// Reads the file at path into *out. 0 on success; otherwise an errno value: EISDIR for
// a folder, EFBIG when the file holds more than max_bytes (checked before reading and
// again as it is read, in case it grows).
int ReadFileBytes(const std::string& path, std::string* out,
                  uint64_t max_bytes = std::numeric_limits<uint64_t>::max());

// "The file “name” couldn’t be opened: <strerror>." for an errno value.
std::string CouldNotOpenMessage(const std::string& path, int err);

}  // namespace tovrin
