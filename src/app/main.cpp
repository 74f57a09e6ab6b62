#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "session/workers.h"
#include "shell/launch.h"

namespace {

// Workers told to finish by the dropped session handles end within moments;
// this is only for one stuck in a system call it cannot be woken from.
constexpr auto worker_grace = std::chrono::seconds(5);

// Every session handle has been dropped by now, so every worker has been
// told to finish; exit() tears down the libraries they use, so it waits for
// them first. A worker that does not end in time makes the program leave
// without tearing anything down: the document is committed already.
[[noreturn]] void end_program(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (remote::wait_for_workers(std::chrono::steady_clock::now() + worker_grace)) std::exit(status);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (const auto status = remote::app::run_command(args)) end_program(*status);
  end_program(kova::shell::launch::run(remote::app::launch_description(), args));
}
