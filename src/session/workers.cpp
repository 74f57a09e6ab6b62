#include "session/workers.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace remote {
namespace {

// Created once and never destroyed: a worker may still end (and a late exit
// path may still look) while the process's static objects are being torn
// down.
struct Registry {
  std::mutex mutex;
  std::vector<pthread_t> threads;  // started and not yet joined
};

Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

struct Job {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_job(void* raw) {
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  ::pthread_setname_np(::pthread_self(), job->name.substr(0, 15).c_str());
  job->body();
  return nullptr;
}

// Joins the threads that have already ended; never waits. Under the lock.
void reap(Registry& r) {
  std::erase_if(r.threads, [](pthread_t t) { return ::pthread_tryjoin_np(t, nullptr) == 0; });
}

}  // namespace

std::expected<void, std::string> start_worker(std::string name,
                                              std::move_only_function<void()> body) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  reap(r);
  auto job = std::make_unique<Job>(Job{std::move(name), std::move(body)});
  pthread_t thread{};
  if (const int rc = ::pthread_create(&thread, nullptr, run_job, job.get()); rc != 0) {
    return std::unexpected(std::generic_category().message(rc));
  }
  job.release();  // the thread owns it now
  r.threads.push_back(thread);
  return {};
}

bool wait_for_workers(std::chrono::steady_clock::time_point deadline) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // steady_clock is CLOCK_MONOTONIC on this platform.
  const auto since_epoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec until{static_cast<time_t>(seconds.count()),
                       static_cast<long>((since_epoch - seconds) / std::chrono::nanoseconds(1))};
  while (!r.threads.empty()) {
    if (::pthread_clockjoin_np(r.threads.back(), nullptr, CLOCK_MONOTONIC, &until) != 0) {
      return false;
    }
    r.threads.pop_back();
  }
  return true;
}

std::size_t running_workers() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  reap(r);
  return r.threads.size();
}

}  // namespace remote
