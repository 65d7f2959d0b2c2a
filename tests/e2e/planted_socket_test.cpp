// The client refuses a socket that another user could have planted: the socket's folder
// must be this user's with no permissions for anyone else, and the listening process must
// run as this user; otherwise nothing is sent, no daemon is started and no log is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/daemon_fixture.h"

namespace tovrin::e2e {
namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs build/tovrin with args under env; standard input is empty, standard error kept.
Outcome RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  std::string exe = BinaryPath("tovrin");
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err[1]);
  Outcome r;
  char buf[4096];
  long long deadline = NowMs() + 20000;
  for (;;) {
    struct pollfd p {err[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      r.err.append(buf, size_t(n));
    }
    if (NowMs() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A listening socket at path. With listen_as, listen() is called by a child running as
// that uid, so the kernel reports that uid to whoever connects (SO_PEERCRED); the socket
// itself stays here to be inspected.
int Listen(const std::string& path, uid_t listen_as = uid_t(-1), gid_t gid = gid_t(-1)) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (listen_as == uid_t(-1)) return ::listen(fd, 8) == 0 ? fd : -1;
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(gid) != 0 || ::setuid(listen_as) != 0) ::_exit(2);
    ::_exit(::listen(fd, 8) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? fd : -1;
}

// Bytes the client sent on the socket: -1 when it never connected.
long BytesReceived(int listen_fd) {
  int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return -1;
  long total = 0;
  char buf[4096];
  for (;;) {
    struct pollfd p {c, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    total += n;
  }
  ::close(c);
  return total;
}

class PlantedSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovrin-planted-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    ::chmod(base_.c_str(), 0711);
    runtime_ = base_ + "/run";
    ::mkdir(runtime_.c_str(), 0711);
    folder_ = runtime_ + "/tovrin";
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) == 0 || std::strncmp(*e, "TOVRIN_SOCKET=", 14) == 0)
        continue;
      env_.emplace_back(*e);
    }
    env_.push_back("XDG_RUNTIME_DIR=" + runtime_);
    if (struct passwd* pw = ::getpwnam("nobody")) {
      nobody_ = pw->pw_uid;
      nobody_gid_ = pw->pw_gid;
    }
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  bool CanActAsAnotherUser() const { return ::geteuid() == 0 && nobody_ != uid_t(-1); }
  bool Exists(const std::string& p) const {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
  }

  std::string base_, runtime_, folder_;
  std::vector<std::string> env_;
  uid_t nobody_ = uid_t(-1);
  gid_t nobody_gid_ = gid_t(-1);
};

TEST_F(PlantedSocketTest, AFolderThatIsNotThisUsersAloneIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    bool needs_other_user;
    std::function<void()> plant;  // makes folder_ (and whatever is in it)
    const char* why;              // what the message says besides the folder's name
  } cases[] = {
      {"owned by another user", true,
       [&] {
         ::mkdir(folder_.c_str(), 0700);
         ::chown(folder_.c_str(), nobody_, nobody_gid_);
       },
       "belongs to uid"},
      {"open to others", false,
       [&] {
         ::mkdir(folder_.c_str(), 0700);
         ::chmod(folder_.c_str(), 0755);
       },
       "has permissions 0755"},
      {"a link to a private folder", false,
       [&] {
         std::string real = base_ + "/elsewhere";
         ::mkdir(real.c_str(), 0700);
         ::symlink(real.c_str(), folder_.c_str());
       },
       "is not a folder"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.needs_other_user && !CanActAsAnotherUser()) continue;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::remove_all(base_ + "/elsewhere", ec);
    tc.plant();
    std::string socket = folder_ + "/socket";
    // Nothing listens yet: the client must not start a daemon there, nor write its log.
    Outcome r = RunClient({"echo-for-tests", "secret"}, env_);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("the socket folder " + folder_ + " "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(tc.why), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(folder_ + "/tovrind.log"));
    EXPECT_FALSE(Exists(socket));
    // A socket is there: nothing is sent to it, nor to a quit.
    int fd = Listen(socket);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"echo-for-tests", "secret"}, std::vector<std::string>{"quit"}}) {
      r = RunClient(args, env_);
      EXPECT_EQ(r.status, 3) << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(folder_), std::string::npos) << r.err;
      EXPECT_EQ(BytesReceived(fd), -1) << args[0] << ": the client connected";
    }
    ::close(fd);
  }
}

TEST_F(PlantedSocketTest, AListenerOfAnotherUserIsRefused) {
  if (!CanActAsAnotherUser()) GTEST_SKIP() << "needs root and a user nobody";
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  std::string socket = folder_ + "/socket";
  int fd = Listen(socket, nobody_, nobody_gid_);
  ASSERT_GE(fd, 0);
  Outcome r = RunClient({"echo-for-tests", "secret"}, env_);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("the process listening at " + socket + " runs as uid " + std::to_string(nobody_)),
            std::string::npos)
      << r.err;
  EXPECT_EQ(BytesReceived(fd), 0) << "the client sent something";
  ::close(fd);
}

}  // namespace
}  // namespace tovrin::e2e
