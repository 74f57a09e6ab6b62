/*
 * Checks how StreamEventQueue orders and coalesces events and how QueuedDeviceService hands
 * requests to its handlers. Whole queues are compared as short strings built by describe.
 */
#include "media/queued_service.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kova::callstream;

// An event as "request:kind" (frames with their first byte), for comparing
// whole queues at a glance.
std::string describe(const StreamEvent& e) {
  std::string kind;
  if (const auto* frame = std::get_if<StreamFrame>(&e.body))
    kind = "frame" + std::to_string(frame->bytes.empty() ? 0 : frame->bytes[0]);
  else if (std::holds_alternative<StreamStarted>(e.body)) kind = "started";
  else if (std::holds_alternative<StreamClosed>(e.body)) kind = "closed";
  else kind = "waiting";
  return std::to_string(e.request) + ":" + kind;
}

std::vector<std::string> describe(const std::vector<StreamEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

StreamEvent frame(std::uint64_t request, std::uint8_t first) {
  return {request, StreamFrame{{first, 0, 0, 1}}};
}

TEST(StreamEventQueue, AWaitingFrameIsReplacedInItsPlaceOnlyByItsOwnStreamsNext) {
  int wakes = 0;
  StreamEventQueue queue([&] { ++wakes; });
  queue.push({1, StreamStarted{64, 48}});
  queue.push(frame(1, 1));
  queue.push(frame(2, 1));
  queue.push(frame(1, 2));
  queue.push({2, StreamClosed{}});
  queue.push(frame(1, 3));
  queue.push(frame(2, 2));
  // Every push wakes, even one that replaces a waiting frame, so seven pushes give seven wakes.
  EXPECT_EQ(wakes, 7);
  // Stream 1's frame in the second slot went from 1 to 2 to 3. Stream 2's frame 1 was replaced by
  // frame 2 in the third slot, still ahead of its close.
  EXPECT_EQ(describe(queue.take()),
            (std::vector<std::string>{"1:started", "1:frame3", "2:frame2", "2:closed"}));
  // Taken frames are not replaced: the next one queues anew.
  queue.push(frame(1, 4));
  EXPECT_EQ(describe(queue.take()), std::vector<std::string>{"1:frame4"});
  EXPECT_TRUE(queue.take().empty());
}

TEST(StreamEventQueue, NoWakeUpAfterStopWaking) {
  int wakes = 0;
  StreamEventQueue queue([&] { ++wakes; });
  queue.wake();
  queue.stop_waking();
  queue.wake();
  queue.push(frame(1, 1));
  // Only the wake before stop_waking counted. The later push is still queued.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.take().size(), 1u);
}

// Each request reaches the handler of its kind; events come out in order.
TEST(QueuedDeviceService, HandsEachRequestToItsHandler) {
  struct Recorder final : QueuedDeviceService {
    // No wake callback is given; events are read only by taking them.
    Recorder() : QueuedDeviceService(nullptr) {}
    void on_open(const OpenStream& r) override { events()->push({r.request, StreamStarted{}}); }
    void on_input(const SendInput& r) override { events()->push({r.request, StreamWaiting{}}); }
    void on_close(const CloseStream& r) override { events()->push({r.request, StreamClosed{}}); }
  } service;
  service.submit(OpenStream{{}, 5});
  service.submit(SendInput{{}, 5});
  service.submit(CloseStream{5});
  EXPECT_EQ(describe(service.take_events()),
            (std::vector<std::string>{"5:started", "5:waiting", "5:closed"}));
}

}  // namespace
