// What every device-stream service shares: its events wait in one queue that
// the service's own threads fill and the user-interface thread empties, and
// each request goes to the handler for its kind.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/device_service.h"

namespace kova::callstream {

// Events waiting for the application. Any thread may push; take() is for the
// thread that drives the service. Frames are coalesced: a frame still waiting
// for the same stream is replaced, so a slow consumer bounds memory to one
// pending frame a stream (and the decoder skips to the newest anyway).
class StreamEventQueue {
 public:
  explicit StreamEventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Queues `event` and calls the wake-up function.
  void push(StreamEvent event);
  // Calls the wake-up function, for news other than events.
  void wake();
  // What was pushed since the last call, in order.
  std::vector<StreamEvent> take();
  // No wake-up call begins after this returns (one already begun may still
  // be running); for a service that is going away.
  void stop_waking();

 private:
  std::mutex mutex_;
  std::deque<StreamEvent> events_;
  std::function<void()> wake_;
};

// A service built on a StreamEventQueue: submit() hands each request to
// on_open, on_input or on_close; take_events() empties the queue, which the
// service's threads reach through events().
class QueuedDeviceService : public DeviceStreamService {
 public:
  void submit(StreamRequest request) final;
  std::vector<StreamEvent> take_events() final { return events_->take(); }

 protected:
  explicit QueuedDeviceService(std::function<void()> wake)
      : events_(std::make_shared<StreamEventQueue>(std::move(wake))) {}
  const std::shared_ptr<StreamEventQueue>& events() const { return events_; }

  virtual void on_open(const OpenStream& open) = 0;
  virtual void on_input(const SendInput& input) = 0;
  virtual void on_close(const CloseStream& close) = 0;

 private:
  std::shared_ptr<StreamEventQueue> events_;
};

}  // namespace kova::callstream
