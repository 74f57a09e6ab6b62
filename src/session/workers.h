// Session worker threads. The user interface never waits for one: a worker
// is told to finish by dropping its session handle and ends by itself. Yet
// every worker is accounted for here, so that the program's end can let the
// workers it told to finish end before the libraries they use (the SSH and
// crypto libraries, the codecs) are torn down by the process's exit.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace remote {

// Runs `body` on a new thread named `name` (the system keeps at most 15
// bytes of it). The error is the system's text when no thread could be
// created. Never waits: threads that have ended are reaped without waiting.
std::expected<void, std::string> start_worker(std::string name,
                                              std::move_only_function<void()> body);

// Waits until every worker started so far has ended, or until `deadline`;
// true when none is left. Only the program's end calls it, after every
// session handle has been dropped.
bool wait_for_workers(std::chrono::steady_clock::time_point deadline);

// Workers started and not yet ended.
std::size_t running_workers();

}  // namespace remote
