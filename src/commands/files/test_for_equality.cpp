// Files are equal: whether files have identical contents, compared block by block.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scripting/command.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

// read may deliver fewer bytes than asked for, so this repeats until the block is full or the file
// ends. After a true return, *got below n therefore means end of file, and the blocks of two files
// line up.
bool ReadFull(int fd, char* buf, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    ssize_t r = ::read(fd, buf + *got, n - *got);
    if (r < 0) {
      // A signal interrupted the call before any data arrived; the same read is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    *got += size_t(r);
  }
  return true;
}

bool FilesEqual(const std::string& a, const std::string& b, const struct stat& sa) {
  constexpr size_t kBlock = 1 << 17;
  int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  // The first descriptor is already open here and has to be closed on this way out.
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  posix_fadvise(fa, 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(fb, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<char[]> ba(new char[kBlock]), bb(new char[kBlock]);
  bool equal = true;
  off_t left = sa.st_size;
  // Ends when both files give an empty block: 200000 bytes are read as 131072, then 68928, then 0.
  for (;;) {
    size_t na, nb;
    // Differing counts reveal a file whose length changed after lstat; once they agree, na is a
    // valid length for both buffers.
    if (!ReadFull(fa, ba.get(), kBlock, &na) || !ReadFull(fb, bb.get(), kBlock, &nb) || na != nb ||
        std::memcmp(ba.get(), bb.get(), na) != 0) {
      equal = false;
      break;
    }
    if (na == 0) break;
    left -= off_t(na);
  }
  (void)left;
  ::close(fa);
  ::close(fb);
  return equal;
}

std::vector<std::string> Names(const std::string& dir, bool* ok) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    *ok = false;
    return names;
  }
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir promises no order. Sorting lets Equal compare the two folders' names as plain vectors.
  std::sort(names.begin(), names.end());
  *ok = true;
  return names;
}

bool Equal(const std::string& a, const std::string& b, int depth) {
  // Bounds the recursion: a pair more than 256 levels below the starting paths counts as unequal.
  if (depth > 256) return false;
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  // The mask keeps the kind alone, so differing permissions do not matter.
  if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
  // Inode numbers are unique within one device, so both fields must agree.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  if (S_ISLNK(sa.st_mode)) {
    char ta[4096], tb[4096];
    ssize_t na = ::readlink(a.c_str(), ta, sizeof ta);
    ssize_t nb = ::readlink(b.c_str(), tb, sizeof tb);
    // readlink writes no terminating null, hence the comparison by length and bytes.
    return na >= 0 && na == nb && std::memcmp(ta, tb, size_t(na)) == 0;
  }
  if (S_ISREG(sa.st_mode)) return sa.st_size == sb.st_size && FilesEqual(a, b, sa);
  if (S_ISDIR(sa.st_mode)) {
    bool oka, okb;
    auto na = Names(a, &oka);
    auto nb = Names(b, &okb);
    if (!oka || !okb || na != nb) return false;
    for (const auto& n : na)
      if (!Equal(a + "/" + n, b + "/" + n, depth + 1)) return false;
    return true;
  }
  // Devices, sockets and pipes: equal only when they are the same node.
  return false;
}

// Whether two paths have identical contents. Files compare by size, then contents in
// fixed-size blocks (bounded memory whatever their size); the same inode is equal at
// once. Symbolic links are not followed: two links are equal when their targets' texts
// are. Folders are equal when they hold the same names and every pair of entries is
// equal by these rules. Anything missing, unreadable or of different kinds is unequal.
bool ContentsEqualAtPaths(const std::string& a, const std::string& b) { return Equal(a, b, 0); }


constexpr ErrorSpec kErrTooFew{1221, "You must specify at least two files to compare.",
                               "the direct parameter is not a list of two files or more"};

// Tests whether files have identical contents: direct parameter, a list of files.
class TestForEquality : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> TestForEquality::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  if (!direct || !direct->is_list() || direct->list().size() < 2) {
    Fail(kErrTooFew);
    return std::nullopt;
  }
  List files = direct->list();
  SuspendExecution();
  QueueWork([this, files = std::move(files)] {
    auto first = files[0].path();
    bool equal = first.has_value();
    for (size_t i = 1; equal && i < files.size(); ++i) {
      auto p = files[i].path();
      equal = p && ContentsEqualAtPaths(*first, *p);
    }
    ResumeWithValue(Value::Boolean(equal));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRTestForEquality",
      .term = "files are equal",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("Equl"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfFiles, .optional = true,
                 .help = "the files to compare, at least two"},
      .result = "boolean: true when every file has the same contents as the first",
      .help = "Tests whether files have identical contents. Files compare byte by byte; "
              "symbolic links compare by their targets without being followed; folders "
              "compare equal when they hold the same names with equal contents. A missing "
              "or unreadable file compares unequal.",
      .make = MakeCommand<TestForEquality>,
      .family = "Files",
      .examples =
          {
              {"files-are-equal notes.txt notes-copy.txt", "true\n"},
          },
      .errors = {kErrTooFew},
  });
});

}  // namespace
}  // namespace tovrin
