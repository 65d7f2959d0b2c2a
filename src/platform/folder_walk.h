#pragma once
// A fast depth-first walk of a folder: getdents64 on directory descriptors, each entry
// named relative to its folder's descriptor (for fstatat/statx/openat), one reusable path
// buffer, no allocation per entry. A folder's entries are visited in the order the
// filesystem yields them; a sub-folder is walked as soon as its entry is visited (so a
// folder comes before its contents). Symbolic links are never followed below the root.
// Folders that cannot be opened or read are skipped without a word. A walk for a
// requester that went away (CancelRequested) stops early; callers check it afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/request_context.h"

namespace tovrin {

struct WalkEntry {
  int dir_fd;              // the folder holding the entry
  const char* name;        // NUL-terminated, valid during the visit
  std::string_view path;   // root + "/" + … + name, valid during the visit
  unsigned char type;      // DT_DIR, DT_REG, DT_LNK, … (never DT_UNKNOWN)
  int depth;               // 1 for the root's own entries
  uint64_t folder;         // a number of the folder holding the entry, unique in one walk
};

// How deep a walk goes at most; a tree deeper than this is not followed further (each
// level holds one descriptor open).
inline constexpr int kMaxWalkDepth = 512;

// visit(const WalkEntry&) returns true to walk into the entry (only directories are
// walked into). Returns false when the root itself cannot be opened as a folder (a
// final symbolic link of the root is followed).
template <typename Visit>
bool WalkFolder(const std::string& root, Visit&& visit) {
  struct Frame {
    int fd;
    size_t path_len;  // length of the folder's path in the buffer
    uint64_t serial;
    size_t pos = 0, len = 0;
    bool done = false;
  };
  constexpr size_t kBuf = 64 * 1024;
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return false;
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();  // entries become "/name"
  std::vector<Frame> stack;
  std::vector<std::unique_ptr<char[]>> buffers;  // one per depth, reused
  uint64_t serials = 0;
  stack.push_back(Frame{root_fd, path.size(), serials++});
  buffers.emplace_back(new char[kBuf]);
  unsigned visits = 0;
  while (!stack.empty()) {
    if ((++visits & 255) == 0 && CancelRequested()) {
      for (Frame& open : stack) ::close(open.fd);
      break;
    }
    size_t level = stack.size() - 1;
    Frame& f = stack.back();
    char* buf = buffers[level].get();
    if (f.pos >= f.len) {
      ssize_t n = f.done ? 0 : ::getdents64(f.fd, buf, kBuf);
      if (n <= 0) {
        ::close(f.fd);
        stack.pop_back();
        continue;
      }
      f.pos = 0;
      f.len = size_t(n);
    }
    auto* d = reinterpret_cast<struct dirent64*>(buf + f.pos);
    f.pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(f.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG
                                                                                                 : DT_UNKNOWN;
    }
    path.resize(f.path_len);
    path += '/';
    path += name;
    WalkEntry e{f.fd, name, path, type, int(stack.size()), f.serial};
    bool descend = visit(e);
    if (descend && type == DT_DIR && int(stack.size()) < kMaxWalkDepth) {
      int fd = ::openat(f.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        size_t len = path.size();
        stack.push_back(Frame{fd, len, serials++});  // f is invalid from here on
        if (buffers.size() < stack.size()) buffers.emplace_back(new char[kBuf]);
      }
    }
  }
  return true;
}

}  // namespace tovrin
