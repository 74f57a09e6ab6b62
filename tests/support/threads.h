// Counting a process's threads by name, as /proc shows them, so a test can
// see that a worker or stream thread really ended.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kova::testing {

// The threads of process `pid` (this process when 0) whose name is `name`;
// names are cut to 15 bytes by the system, so `name` is compared cut alike.
inline int threads_named(std::string_view name, pid_t pid = 0) {
  const std::filesystem::path tasks =
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  const std::string_view wanted = name.substr(0, 15);
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ended between listing and reading has no name to count.
    if (std::getline(comm, line) && line == wanted) ++count;
  }
  return count;
}

}  // namespace kova::testing
