/*
 * Checks how the daemon gets its listening socket: the private folder around it, the socket file
 * itself, and a socket handed over by a service manager. The tests set up real folders, sockets
 * and descriptors in a temporary folder, call EnsurePrivateFolder or Listener::Open, and then look
 * at the file system and the error text. A Listener removes its socket file when closed or
 * destroyed, so the inner blocks matter: each ends one listener's life before the next step uses
 * the same path. The activation tests also change descriptor 3 and the process environment, which
 * their fixture puts in order again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "daemon/listener.h"
#include "support/harness.h"

namespace tovrin::daemon {
namespace {

using testing::TempDir;

// Uses lstat, so a link is judged itself and not its target. A path that does not exist gives 0,
// which one test below uses to show that no folder was made.
mode_t ModeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsSocket(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket file that no process listens on, as a killed daemon leaves it.
void MakeDeadSocket(const std::string& path) {
  // Binding creates the file and closing the descriptor does not remove it, which leaves the dead
  // socket behind.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  // A failed ASSERT leaves just this helper; the calling test carries on.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(s);
}

TEST(PrivateFolder, CreatesOrChecksTheFolder) {
  // The mode given to mkdir is cut down by the umask, so chmod sets the exact bits for wide and
  // group. In group a single execute bit for the group is enough for a refusal.
  TempDir tmp;
  ::mkdir((tmp / "private").c_str(), 0700);
  ::mkdir((tmp / "wide").c_str(), 0755);
  ::chmod((tmp / "wide").c_str(), 0755);
  ::mkdir((tmp / "group").c_str(), 0710);
  ::chmod((tmp / "group").c_str(), 0710);
  ::symlink((tmp / "private").c_str(), (tmp / "link").c_str());
  tmp.Write("file", "x");
  struct Case {
    const char* name;
    bool ok;
    const char* error_part;
  } cases[] = {
      {"missing", true, ""},
      {"private", true, ""},
      {"wide", false, "has permissions 0755"},
      {"group", false, "has permissions 0710"},
      {"link", false, "not a folder"},
      {"file", false, "not a folder"},
      {"no-parent/child", false, "cannot create"},
  };
  // Under this umask a plain mkdir with 0700 would give 0500, a folder its owner cannot write to.
  // The 0700 expected after the loop therefore needs the mode to be set regardless of the umask.
  mode_t old = ::umask(0077 | 0200);  // even a strange umask leaves a usable folder
  for (const auto& tc : cases) {
    std::string err;
    bool ok = EnsurePrivateFolder(tmp / tc.name, &err);
    EXPECT_EQ(ok, tc.ok) << tc.name << ": " << err;
    if (!tc.ok) {
      EXPECT_NE(err.find(tc.error_part), std::string::npos) << tc.name << ": " << err;
    }
  }
  ::umask(old);
  EXPECT_EQ(ModeOf(tmp / "missing"), 0700u);
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TempDir tmp;
  std::string dir = tmp / "theirs";
  ::mkdir(dir.c_str(), 0700);
  // The mode stays 0700, so the owner is the one thing wrong with this folder.
  ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  std::string err;
  EXPECT_FALSE(EnsurePrivateFolder(dir, &err));
  EXPECT_NE(err.find("belongs to uid " + std::to_string(nobody->pw_uid)), std::string::npos) << err;
}

TEST(Listener, BindsRemovesStaleSocketsAndNeverStealsALiveOne) {
  TempDir tmp;
  std::string path = tmp / "run/socket";
  {
    Listener a;
    std::string err;
    ASSERT_TRUE(a.Open(path, &err)) << err;
    EXPECT_FALSE(a.activated());
    EXPECT_TRUE(IsSocket(path));
    EXPECT_EQ(ModeOf(tmp / "run"), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);

    // The path is held by a live listener, so this Open must fail before it touches the socket
    // file.
    Listener b;
    EXPECT_FALSE(b.Open(path, &err));
    EXPECT_NE(err.find("another tovrind is already serving"), std::string::npos) << err;
    EXPECT_TRUE(IsSocket(path)) << "the loser must leave the live socket alone";
  }
  EXPECT_FALSE(IsSocket(path)) << "closing removes our own socket file";

  // The run folder outlives the first listener, so a dead socket can be bound inside it.
  MakeDeadSocket(path);
  {
    Listener c;
    std::string err;
    EXPECT_TRUE(c.Open(path, &err)) << "a stale socket is replaced: " << err;
  }

  // Someone else (not holding our lock) listens there: not ours to take.
  {
    // Binding needs a free path, so this step relies on the previous listener having removed its
    // file at the end of its block.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    // No lock stands in the way here, so the refusal has to come from noticing the live socket,
    // hence a different message from the one above.
    Listener d;
    std::string err;
    EXPECT_FALSE(d.Open(path, &err));
    EXPECT_NE(err.find("already listening"), std::string::npos) << err;
    ::close(s);
    ::unlink(path.c_str());
  }

  // A regular file at the path is neither replaced nor changed, which the comparison of its
  // content confirms.
  tmp.Write("run/socket", "not a socket");
  Listener e;
  std::string err;
  EXPECT_FALSE(e.Open(path, &err));
  EXPECT_NE(err.find("is not a socket"), std::string::npos) << err;
  EXPECT_EQ(testing::ReadFile(path), "not a socket");
}

TEST(Listener, LeavesASocketFileThatIsNoLongerItsOwn) {
  TempDir tmp;
  std::string path = tmp / "run/socket";
  Listener a;
  std::string err;
  ASSERT_TRUE(a.Open(path, &err)) << err;
  // Someone replaced the file (a newer daemon after this one lost it).
  ::unlink(path.c_str());
  // The new file has the same path and is a socket too, so neither name nor type is enough for
  // Close to tell that it is not its own.
  MakeDeadSocket(path);
  a.Close();
  EXPECT_TRUE(IsSocket(path));
}

TEST(Listener, RefusesAPathTooLongForASocket) {
  TempDir tmp;
  Listener a;
  std::string err;
  // On Linux a socket address holds 108 bytes of path, so the 120 characters are too many whatever
  // the temporary folder is called.
  EXPECT_FALSE(a.Open(tmp.path() + "/" + std::string(120, 'x'), &err));
  EXPECT_NE(err.find("longer than"), std::string::npos) << err;
}

// Socket activation: descriptor 3 with LISTEN_PID naming this process.
class ActivationTest : public ::testing::Test {
 protected:
  // The test runner may already use descriptor 3, so it is copied to a number from 10 up and put
  // back in TearDown. A saved_ of -1 means 3 was free.
  void SetUp() override { saved_ = ::fcntl(3, F_GETFD) == -1 ? -1 : ::fcntl(3, F_DUPFD_CLOEXEC, 10); }
  void TearDown() override {
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    }
  }
  // Takes over fd and moves it to 3. If it already is 3, closing it would lose the socket. Without
  // a pid the variables name this process.
  void Activate(int fd, const char* pid = nullptr) {
    if (fd != 3) {
      ::dup2(fd, 3);
      ::close(fd);
    }
    ::setenv("LISTEN_PID", pid ? pid : std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
  }
  int saved_ = -1;
};

TEST_F(ActivationTest, AdoptsTheListeningSocketAndCreatesNothing) {
  TempDir tmp;
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string bound = tmp / "activated";
  std::strncpy(a.sun_path, bound.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  Activate(s);
  {
    Listener l;
    std::string err;
    ASSERT_TRUE(l.Open(tmp / "run/socket", &err)) << err;
    EXPECT_TRUE(l.activated());
    EXPECT_EQ(l.fd(), 3);
    // The path comes from the adopted socket's own address, not from the argument to Open.
    EXPECT_EQ(l.path(), bound);
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr) << "the variables are not passed on";
    // The socket was handed over blocking and without close-on-exec, so both flags must have been
    // set by Open.
    EXPECT_NE(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(3, F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(ModeOf(tmp / "run"), 0u) << "no folder of our own";
  EXPECT_TRUE(IsSocket(bound)) << "the manager's socket file stays";
}

TEST_F(ActivationTest, RefusesADescriptorThatIsNotAListeningSocket) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[1]);
  // The read end of a pipe is a valid open descriptor but no socket, so checking that 3 is open is
  // not enough.
  Activate(p[0]);
  Listener l;
  std::string err;
  TempDir tmp;
  EXPECT_FALSE(l.Open(tmp / "run/socket", &err));
  EXPECT_NE(err.find("descriptor 3"), std::string::npos) << err;
}

TEST_F(ActivationTest, VariablesForAnotherProcessAreIgnored) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // LISTEN_PID names process 1 here, so Open must leave descriptor 3 alone and bind its own path.
  Activate(s, "1");
  TempDir tmp;
  Listener l;
  std::string err;
  ASSERT_TRUE(l.Open(tmp / "run/socket", &err)) << err;
  EXPECT_FALSE(l.activated());
  EXPECT_TRUE(IsSocket(tmp / "run/socket"));
}

}  // namespace
}  // namespace tovrin::daemon
