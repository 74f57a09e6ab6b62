/*
 * Holds the events a device-stream service hands to the application, and routes each incoming
 * request to its handler. push stores an event under the mutex, merging a frame into a frame
 * already waiting for the same request, then calls the wake-up function outside the lock. take
 * moves the whole backlog out at once, and stop_waking clears the wake-up so later pushes and
 * wakes call nothing. submit sends each request variant to the matching virtual handler.
 */
#include "media/queued_service.h"

#include <iterator>
#include <variant>

namespace kova::callstream {

void StreamEventQueue::push(StreamEvent event) {
  std::function<void()> wake_now;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so a concurrent stop_waking cannot clear it while it is called.
    wake_now = wake_;
    bool merged = false;
    // Only frames merge. The waiting frame keeps its place but takes the new body: with frame A
    // queued and frame B pushed for the same request, take() returns one event at A's position
    // that carries B.
    if (std::holds_alternative<StreamFrame>(event.body)) {
      for (auto& queued : events_) {
        if (queued.request == event.request && std::holds_alternative<StreamFrame>(queued.body)) {
          queued.body = std::move(event.body);
          merged = true;
          break;
        }
      }
    }
    if (!merged) events_.push_back(std::move(event));
  }
  // Outside the lock: the wake-up may well ask for the events at once.
  if (wake_now) wake_now();
}

void StreamEventQueue::wake() {
  std::function<void()> wake_now;
  {
    std::lock_guard lock(mutex_);
    wake_now = wake_;
  }
  if (wake_now) wake_now();
}

std::vector<StreamEvent> StreamEventQueue::take() {
  std::lock_guard lock(mutex_);
  std::vector<StreamEvent> out(std::make_move_iterator(events_.begin()),
                               std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

void StreamEventQueue::stop_waking() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

void QueuedDeviceService::submit(StreamRequest request) {
  struct Handler {
    QueuedDeviceService& service;
    void operator()(const OpenStream& r) const { service.on_open(r); }
    void operator()(const SendInput& r) const { service.on_input(r); }
    void operator()(const CloseStream& r) const { service.on_close(r); }
  };
  std::visit(Handler{*this}, request);
}

}  // namespace kova::callstream
