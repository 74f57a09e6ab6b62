// The thread that stands for the UI thread in the automation benchmarks: it
// owns the endpoint's server and serves whatever is ready, waking at least
// every 5 ms to notice that it should stop. Its CPU clock tells what the
// requests cost that thread, apart from wall time, and it keeps the longest
// time one serve_ready call held it: how long a frame would have waited.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "automation/host.h"
#include "automation/server.h"

class ServingThread {
 public:
  ServingThread(std::unique_ptr<kova::automation::Server> server,
                kova::automation::AutomationHost& host)
      : server_(std::move(server)), thread_([this, &host] {
          while (!stop_) {
            pollfd p{server_->fd(), POLLIN, 0};
            ::poll(&p, 1, 5);
            const auto wall_start = std::chrono::steady_clock::now();
            const std::int64_t cpu_start = thread_cpu_ns();
            server_->serve_ready(host);
            keep_longest(longest_cpu_ns_, thread_cpu_ns() - cpu_start);
            keep_longest(longest_wall_ns_, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - wall_start)
                                               .count());
          }
        }) {}
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;
  ~ServingThread() {
    stop_ = true;
    thread_.join();
  }

  // In milliseconds; 0 when the thread's clock cannot be read.
  double cpu_ms() {
    clockid_t clock{};
    timespec t{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &t) != 0)
      return 0;
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  // The longest single serve_ready call since the last take, in
  // milliseconds: of the thread's own CPU time, which a loaded machine does
  // not stretch, and of wall time, which includes waiting for a CPU.
  struct Hold {
    double cpu_ms = 0;
    double wall_ms = 0;
  };
  Hold take_longest_hold() {
    return {static_cast<double>(longest_cpu_ns_.exchange(0)) / 1e6,
            static_cast<double>(longest_wall_ns_.exchange(0)) / 1e6};
  }

 private:
  static std::int64_t thread_cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }
  static void keep_longest(std::atomic<std::int64_t>& longest, std::int64_t held) {
    std::int64_t now = longest.load();
    while (held > now && !longest.compare_exchange_weak(now, held)) {
    }
  }

  std::unique_ptr<kova::automation::Server> server_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::int64_t> longest_cpu_ns_ = 0;
  std::atomic<std::int64_t> longest_wall_ns_ = 0;
  std::thread thread_;
};
