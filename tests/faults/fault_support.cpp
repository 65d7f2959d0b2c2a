/*
 * Runs the tovrin program as a child process for tests, either to its end with its output
 * collected or in the background to be waited for later. It also watches which files a running
 * process has open, and reads, writes, lists and removes scratch files. A process from StartClient
 * has to be handed to WaitForClient, which reaps it.
 */
#include "faults/fault_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/daemon_fixture.h"

namespace tovrin::faults {
namespace {

// A negative descriptor sends that stream to /dev/null. The argument and environment arrays are
// built before the fork, so the child only makes system calls. dup2 clears close-on-exec on 0, 1
// and 2, while the original pipe ends close at the exec. Status 127 means that the exec failed.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd,
            int err_fd) {
  std::string exe = e2e::BinaryPath("tovrin");
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null, 0);
    ::dup2(out_fd >= 0 ? out_fd : null, 1);
    ::dup2(err_fd >= 0 ? err_fd : null, 2);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null);
  return pid;
}

// A signal death becomes 128 plus its number, so SIGKILL gives 137.
int StatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Reads both pipes together, so a client that fills one cannot block while the other is being
// read. On a timeout the client is killed, and the output so far is returned with status left at
// its initial value.
ClientRun RunClient(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    int timeout_ms) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = Spawn(args, env, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  ClientRun r;
  long long deadline = e2e::NowMs() + timeout_ms;
  int open_fds = 2;
  while (open_fds > 0 && e2e::NowMs() < deadline) {
    // A finished pipe is set to -1, which poll ignores.
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    ::poll(p, 2, 100);
    for (int k = 0; k < 2; ++k) {
      if (p[k].fd < 0 || !(p[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = ::read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, size_t(n));
      } else {
        ::close(p[k].fd);
        (k == 0 ? out[0] : err[0]) = -1;
        --open_fds;
      }
    }
  }
  for (int fd : {out[0], err[0]})
    if (fd >= 0) ::close(fd);
  int status = 0;
  if (open_fds > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return r;
  }
  ::waitpid(pid, &status, 0);
  r.status = StatusOf(status);
  return r;
}

pid_t StartClient(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return Spawn(args, env, -1, -1);
}

// Returns -1 on timeout or when waitpid fails, a value StatusOf does not give.
int WaitForClient(pid_t pid, int timeout_ms) {
  long long deadline = e2e::NowMs() + timeout_ms;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusOf(status);
    if (r < 0 || e2e::NowMs() > deadline) break;
    ::usleep(5000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

bool WaitForOpenFileUnder(pid_t pid, const std::string& folder, int timeout_ms) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  // The slash keeps /a/bc from matching the folder /a/b.
  std::string prefix = folder + "/";
  long long deadline = e2e::NowMs() + timeout_ms;
  do {
    if (DIR* d = ::opendir(fds.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        char target[4096];
        // readlinkat adds no terminating zero, so the length n is used.
        ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        if (std::string(target, size_t(n)).rfind(prefix, 0) == 0) {
          ::closedir(d);
          return true;
        }
      }
      ::closedir(d);
    }
    ::usleep(2000);
  } while (e2e::NowMs() < deadline);
  return false;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order, so sorting makes lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return bool(f);
}

ScratchDir::ScratchDir(const std::string& under) {
  std::string tmpl = under + "/tovrin-faults-XXXXXX";
  // mkdtemp fills in the X's in place. On failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace tovrin::faults
