#include "session/workers.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace remote {
namespace {

struct Worker {
  pthread_t thread{};
  bool ended = false;  // its body returned and what it captured is gone
};

// Created once and never destroyed: a worker may still end (and a late exit
// path may still look) while the process's static objects are being torn
// down.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;  // told whenever a worker's body has ended
  std::vector<std::shared_ptr<Worker>> workers;  // started and not yet joined
};

Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

struct Job {
  std::string name;
  std::move_only_function<void()> body;
  std::shared_ptr<Worker> worker;
};

void* run_job(void* raw) {
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  ::pthread_setname_np(::pthread_self(), job->name.substr(0, 15).c_str());
  job->body();
  const std::shared_ptr<Worker> worker = std::move(job->worker);
  job.reset();  // the body's captures (sessions, sockets) go before it counts as ended
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  worker->ended = true;
  r.ended.notify_all();
  return nullptr;
}

// Joins the threads that have already ended; never waits. Under the lock.
void reap(Registry& r) {
  std::erase_if(r.workers, [](const std::shared_ptr<Worker>& w) {
    return ::pthread_tryjoin_np(w->thread, nullptr) == 0;
  });
}

}  // namespace

std::expected<void, std::string> start_worker(std::string name,
                                              std::move_only_function<void()> body) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  reap(r);
  auto worker = std::make_shared<Worker>();
  auto job = std::make_unique<Job>(Job{std::move(name), std::move(body), worker});
  if (const int rc = ::pthread_create(&worker->thread, nullptr, run_job, job.get()); rc != 0) {
    return std::unexpected(std::generic_category().message(rc));
  }
  job.release();  // the thread owns it now
  r.workers.push_back(std::move(worker));
  return {};
}

bool wait_for_workers(std::chrono::steady_clock::time_point deadline) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  // Waits on the bodies, with a deadline, and then joins with plain joins:
  // past its body a thread only leaves, so those joins return at once, and
  // every join is one that checking tools see (a timed join by a clock of
  // the caller's choice is not).
  const bool all_ended = r.ended.wait_until(lock, deadline, [&] {
    return std::ranges::all_of(r.workers, [](const auto& w) { return w->ended; });
  });
  if (!all_ended) return false;
  for (const auto& w : r.workers) ::pthread_join(w->thread, nullptr);
  r.workers.clear();
  return true;
}

std::size_t running_workers() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  reap(r);
  return r.workers.size();
}

}  // namespace remote
