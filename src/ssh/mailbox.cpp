#include "ssh/mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace remote::ssh {

bool OutputQueue::push(std::string chunk) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return reader_closed_ || chunks_.size() < capacity_; });
  if (reader_closed_) return false;
  chunks_.push_back(std::move(chunk));
  return true;
}

void OutputQueue::close_writer() {
  std::lock_guard lock(mutex_);
  writer_closed_ = true;
}

std::optional<std::string> OutputQueue::try_pop() {
  std::optional<std::string> chunk;
  {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) return std::nullopt;
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
  }
  space_.notify_one();
  return chunk;
}

void OutputQueue::close_reader() {
  {
    std::lock_guard lock(mutex_);
    reader_closed_ = true;
    chunks_.clear();
  }
  space_.notify_all();
}

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) creation_errno_ = errno;
}

EventFd::~EventFd() {
  if (fd_ >= 0) ::close(fd_);
}

void EventFd::raise() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

void EventFd::clear() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof count);
}

AckSlot::Outcome AckSlot::peek() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

void AckSlot::settle(State state, std::string error) {
  std::lock_guard lock(mutex_);
  if (outcome_.state == State::Pending) outcome_ = Outcome{state, std::move(error)};
}

AckSender::~AckSender() {
  if (slot_) slot_->settle(AckSlot::State::Closed, {});
}

void AckSender::delivered() {
  if (slot_) slot_->settle(AckSlot::State::Delivered, {});
}

void AckSender::failed(std::string error) {
  if (slot_) slot_->settle(AckSlot::State::Failed, std::move(error));
}

// Without an eventfd the worker has failed and takes nothing, so a raise
// that wakes nobody loses nothing.
InputQueue::InputQueue(std::size_t capacity) : inputs_(capacity, [this] { event_.raise(); }) {}

std::optional<SshInput> InputQueue::try_pop() {
  // The wake-up is cleared under the queue's lock: an input pushed after
  // that raises it again, so the worker's poll cannot sleep on a queued one.
  return inputs_.try_take([this] { event_.clear(); });
}

}  // namespace remote::ssh
