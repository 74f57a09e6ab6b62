// A bounded queue between threads whose sender never waits: a full or closed
// queue refuses at once, so a user-interface thread can hand input to a
// worker without ever stalling on it. The receiver polls (try_take) or waits
// (take).
//
// Either end closes. A closed sender lets the receiver take what is still
// queued and then see the end; a closed receiver drops what is queued and
// refuses every later value. Values are dropped outside the lock, so a
// value whose destructor reports somewhere (an acknowledgement) may take
// locks of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace kova {

template <typename T>
class BoundedQueue {
 public:
  enum class Put : std::uint8_t { Queued, Full, Closed };

  // `wake`, when given, is called outside the lock after each queued value
  // and when the sender closes: for a receiver that waits on something other
  // than take(), such as a descriptor in its poll.
  explicit BoundedQueue(std::size_t capacity, std::function<void()> wake = {})
      : capacity_(capacity), wake_(std::move(wake)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Sender: never waits. A refused value is dropped here.
  Put try_put(T value) {
    {
      std::lock_guard lock(mutex_);
      if (sender_closed_ || receiver_closed_) return Put::Closed;
      if (values_.size() >= capacity_) return Put::Full;
      values_.push_back(std::move(value));
    }
    arrived_.notify_one();
    if (wake_) wake_();
    return Put::Queued;
  }

  // Sender: nothing more comes.
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
    }
    arrived_.notify_all();
    if (wake_) wake_();
  }

  // Receiver: the oldest value, or nothing. `when_empty` runs under the lock
  // when nothing is queued, so a wake-up signal can be cleared there: a value
  // put after it raises the signal again, none put before it is missed.
  template <typename WhenEmpty>
  std::optional<T> try_take(WhenEmpty&& when_empty) {
    std::lock_guard lock(mutex_);
    if (values_.empty()) {
      std::forward<WhenEmpty>(when_empty)();
      return std::nullopt;
    }
    return pop_front();
  }
  std::optional<T> try_take() {
    return try_take([] {});
  }

  // Receiver: waits for a value; nothing once the sender has closed and
  // everything queued has been taken.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !values_.empty() || sender_closed_; });
    if (values_.empty()) return std::nullopt;
    return pop_front();
  }

  // Receiver: takes nothing more; what is queued is dropped.
  void close_receiver() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(values_);
    // `dropped` goes after the lock: it is declared first.
  }

  // Both ends at once, for an owner that stops the exchange as a whole.
  void close() {
    close_receiver();
    close_sender();
  }

  bool sender_closed() const {
    std::lock_guard lock(mutex_);
    return sender_closed_;
  }

 private:
  std::optional<T> pop_front() {
    std::optional<T> value(std::move(values_.front()));
    values_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> values_;
  const std::size_t capacity_;
  const std::function<void()> wake_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace kova
