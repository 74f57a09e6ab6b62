#include "core/bounded_queue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kova {
namespace {

using Queue = BoundedQueue<std::string>;

TEST(BoundedQueue, RefusesWhenFullOrClosedAndKeepsOrder) {
  Queue queue(2);
  EXPECT_EQ(queue.try_put("a"), Queue::Put::Queued);
  EXPECT_EQ(queue.try_put("b"), Queue::Put::Queued);
  EXPECT_EQ(queue.try_put("c"), Queue::Put::Full);
  EXPECT_EQ(queue.try_take(), "a");
  EXPECT_EQ(queue.try_put("d"), Queue::Put::Queued);
  EXPECT_EQ(queue.try_take(), "b");
  EXPECT_EQ(queue.try_take(), "d");
  EXPECT_EQ(queue.try_take(), std::nullopt);

  // A closed sender: what is queued is still taken, then the end shows.
  EXPECT_EQ(queue.try_put("e"), Queue::Put::Queued);
  queue.close_sender();
  EXPECT_TRUE(queue.sender_closed());
  EXPECT_EQ(queue.try_put("f"), Queue::Put::Closed);
  EXPECT_EQ(queue.take(), "e");
  EXPECT_EQ(queue.take(), std::nullopt);

  // A closed receiver drops what is queued and refuses the rest.
  Queue other(2);
  EXPECT_EQ(other.try_put("x"), Queue::Put::Queued);
  other.close_receiver();
  EXPECT_EQ(other.try_take(), std::nullopt);
  EXPECT_EQ(other.try_put("y"), Queue::Put::Closed);
}

// A value whose destructor looks at the queue: dropping it under the queue's
// own lock would deadlock.
struct Reporter {
  BoundedQueue<Reporter>* queue = nullptr;
  std::shared_ptr<int> drops;
  Reporter(BoundedQueue<Reporter>* q, std::shared_ptr<int> d) : queue(q), drops(std::move(d)) {}
  Reporter(Reporter&& other) noexcept = default;
  Reporter& operator=(Reporter&&) = delete;
  ~Reporter() {
    if (!drops) return;  // moved from
    (void)queue->sender_closed();
    ++*drops;
  }
};

TEST(BoundedQueue, DropsValuesOutsideItsLock) {
  auto drops = std::make_shared<int>(0);
  BoundedQueue<Reporter> queue(1);
  EXPECT_EQ(queue.try_put(Reporter(&queue, drops)), BoundedQueue<Reporter>::Put::Queued);
  EXPECT_EQ(queue.try_put(Reporter(&queue, drops)), BoundedQueue<Reporter>::Put::Full);
  EXPECT_EQ(*drops, 1);
  queue.close_receiver();
  EXPECT_EQ(*drops, 2);
  EXPECT_EQ(queue.try_put(Reporter(&queue, drops)), BoundedQueue<Reporter>::Put::Closed);
  EXPECT_EQ(*drops, 3);
}

TEST(BoundedQueue, WaitingReceiverWakesForAValueAndForTheEnd) {
  Queue queue(1);
  std::thread sender([&] {
    EXPECT_EQ(queue.try_put("v"), Queue::Put::Queued);
    queue.close_sender();
  });
  EXPECT_EQ(queue.take(), "v");
  EXPECT_EQ(queue.take(), std::nullopt);
  sender.join();
}

// A receiver that sleeps in poll() on an eventfd raised by the wake hook and
// cleared when it finds the queue empty. One value at a time goes across,
// each only after the last was taken, and the clearing dawdles, so that a
// value put while it runs would have its wake-up cleared too, if the clearing
// were not under the queue's lock: the receiver would then sleep on a queued
// value and its poll run into the deadline.
TEST(BoundedQueue, PollingReceiverLosesNoWakeUp) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  BoundedQueue<int> queue(4, [fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
  });
  constexpr int rounds = 2000;
  std::atomic<int> taken{0};
  std::atomic<bool> stalled{false};
  std::thread receiver([&] {
    while (taken.load() < rounds && !stalled.load()) {
      const auto value = queue.try_take([fd] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
      });
      if (value) {
        taken.fetch_add(1);
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) == 0) stalled.store(true);
    }
  });
  for (int i = 0; i < rounds && !stalled.load(); ++i) {
    ASSERT_EQ(queue.try_put(i), BoundedQueue<int>::Put::Queued);
    while (taken.load() <= i && !stalled.load())
      std::this_thread::yield();
  }
  receiver.join();
  ::close(fd);
  EXPECT_FALSE(stalled.load());
  EXPECT_EQ(taken.load(), rounds);
}

}  // namespace
}  // namespace kova
