// A private X server for a test, on a display it picks itself so parallel
// tests never collide, and X command-line tools run against it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace kova::testing {

class Xvfb {
 public:
  // `screen` as Xvfb takes it, e.g. "640x480x24".
  explicit Xvfb(const std::string& screen = "640x480x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    // -noreset: an X server resets (losing the root window's background) when
    // its last client leaves, and a test's xsetroot is often that client.
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    auto args = c_strings(argv);
    const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      error_ = std::string("cannot start Xvfb (install the xvfb package, see scripts/deps): ") +
               std::strerror(rc);
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) error_ = "Xvfb did not report a display within 10 seconds";
    else display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

  struct Ran {
    int status = -1;
    std::string out;
  };
  // Runs an X tool (found on PATH) against this display; its output and
  // exit status. -1 when it could not run or did not end within 30 s.
  Ran run(std::vector<std::string> argv) const {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    argv[0] = resolve(argv[0]);
    const pid_t pid = spawn(argv, {"DISPLAY=" + display_, "PATH=/usr/bin:/bin"}, out[1], out[1]);
    ::close(out[1]);
    Ran r;
    char buffer[4096];
    pollfd p{out[0], POLLIN, 0};
    while (pid > 0 && ::poll(&p, 1, 30000) == 1) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      r.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (pid <= 0) return r;
    int status = 0;
    ::kill(pid, SIGKILL);  // no effect on a tool that has ended
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

 private:
  static std::string resolve(const std::string& tool) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
      const std::string path = dir + tool;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return tool;
  }
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace kova::testing
