// A program under test running in the background as a child process, its
// standard output and error in a log file, waited for with generous
// deadlines and killed if the test leaves it running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/spawn.h"
#include "support/threads.h"

namespace kova::testing {

class Child {
 public:
  // Starts `argv` (argv[0] a path) with `env`; its output goes to `log`.
  Child(std::vector<std::string> argv, std::vector<std::string> env, std::filesystem::path log)
      : log_(std::move(log)) {
    const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn(std::move(argv), std::move(env), fd, fd);
    ::close(fd);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether it was started and has not ended.
  bool alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::string log() const {
    std::ifstream in(log_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  const std::filesystem::path& log_path() const { return log_; }

  // The first line of the output that starts with `start`, waiting 30 s at
  // most for it.
  std::optional<std::string> line_starting(const std::string& start) const {
    std::optional<std::string> found;
    eventually([&] {
      std::istringstream lines(log());
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(start)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // How many of its threads carry `name`.
  int threads_named(const std::string& name) const { return kova::testing::threads_named(name, pid_); }

  // Waits for it to end by itself: its exit status, -1 when it did not end
  // within `limit` (it is killed later) or was ended by a signal.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    int status = 0;
    if (pid_ <= 0 || !eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // SIGTERM, then its exit status as wait_exit gives it, waiting 30 s.
  int stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return wait_exit(std::chrono::seconds(30));
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

}  // namespace kova::testing
