#pragma once
// Helpers shared by the manage-file tests: building the command's arguments, reading its
// answers as paths, and a tmpfs mounted for the test (root only).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scripting/fourcc.h"
#include "support/harness.h"

namespace tovrin::testing {

inline constexpr FourCC kNo = FourCCOf("no  ");
inline constexpr FourCC kYes = FourCCOf("yes ");
inline constexpr FourCC kUnique = EnumCode('d', 'e', '2');
inline constexpr FourCC kOtherCode = FourCCOf("ask ");

inline Reply Manage(Harness& h, const Descriptor& direct, const Args& args) {
  return h.Run("TVRManageFile", direct, args);
}

inline Descriptor Files(const std::vector<std::string>& paths) {
  std::vector<Descriptor> items;
  for (const auto& p : paths) items.push_back(FileArg(p));
  return ListOf(items);
}

// The answer as POSIX paths, whether it holds file references or texts. Fails the test
// (and answers nothing) for an error or another kind of item.
inline std::vector<std::string> PathsOf(const Reply& r) {
  std::vector<std::string> out;
  if (r.is_error()) {
    ADD_FAILURE() << Describe(r);
    return out;
  }
  Value v = ResultOf(r);
  if (!v.is_list()) {
    ADD_FAILURE() << "not a list: " << Describe(r);
    return out;
  }
  for (const Value& item : v.list()) {
    if (item.is_text()) {
      out.push_back(item.text_utf8());
    } else if (auto p = item.path()) {
      out.push_back(*p);
    } else {
      ADD_FAILURE() << "item is neither a file nor a text: " << Describe(r);
    }
  }
  return out;
}

inline bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

inline ino_t InodeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A tmpfs mounted on a fresh folder for the test's life; unmounted on every path.
// Not root (or mounting refused): mounted() is false and the test skips.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& options = "size=16m") {
    if (::geteuid() != 0) return;
    path_ = dir_.path() + "/mnt";
    ::mkdir(path_.c_str(), 0755);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_ && ::umount2(path_.c_str(), MNT_DETACH) != 0) std::perror("umount tmpfs");
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

#define SKIP_WITHOUT_TMPFS(m)                                                                 \
  if (!(m).mounted())                                                                         \
  GTEST_SKIP() << "needs root to mount a tmpfs for the test (not root, or mounting refused)"

}  // namespace tovrin::testing
