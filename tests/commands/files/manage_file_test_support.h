#pragma once
// Helpers shared by the manage-file tests: building the command's arguments, reading its
// answers as paths, and a tmpfs mounted for the test (root only).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_lock.h"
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

// Both kinds of lock: the kernel's immutable flag (what SetLocked uses when it may), and
// Tovrin's own lock written directly (attribute plus cleared write bits), which only our
// own checks enforce — root passes the write bits, so the test shows those checks work.
enum class LockKind { kImmutableFlag, kTovrinLock };
inline constexpr LockKind kLockKinds[] = {LockKind::kImmutableFlag, LockKind::kTovrinLock};
inline const char* LockName(LockKind k) {
  return k == LockKind::kImmutableFlag ? "immutable flag" : "Tovrin's lock";
}
inline bool LockAs(const std::string& p, LockKind k) {
  if (k == LockKind::kImmutableFlag) return SetLocked(p, true) == 0;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  char bits[16];
  int n = std::snprintf(bits, sizeof bits, "%o", unsigned(st.st_mode & 0222));
  return ::lsetxattr(p.c_str(), "user.tovrin.locked", bits, size_t(n), 0) == 0 &&
         ::chmod(p.c_str(), st.st_mode & 07555) == 0 && IsLocked(p);
}
inline bool Unlock(const std::string& p) { return SetLocked(p, false) == 0 && !IsLocked(p); }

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
