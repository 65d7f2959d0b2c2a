#pragma once
// Reading a whole file into memory, bounded.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace tovrin {

// Reads the file at path into *out. 0 on success; otherwise an errno value: EISDIR for
// a folder, EFBIG when the file holds more than max_bytes (checked before reading and
// again as it is read, in case it grows).
int ReadFileBytes(const std::string& path, std::string* out,
                  uint64_t max_bytes = std::numeric_limits<uint64_t>::max());

// A whole file's bytes in a buffer of their own.
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// The same reading into a buffer that is not cleared first: a large file is read in parts
// on several threads, each part's memory taken by the thread that reads it. A file that
// changes size while it is read is read again to its end, as ReadFileBytes would.
int ReadFileBytes(const std::string& path, FileBytes* out,
                  uint64_t max_bytes = std::numeric_limits<uint64_t>::max());

// "The file “name” couldn’t be opened: <strerror>." for an errno value.
std::string CouldNotOpenMessage(const std::string& path, int err);

}  // namespace tovrin
