/*
 * Drives the demo device service through submit and take_events and checks what it reports. A
 * known endpoint gets waiting, started and decodable frame events tagged with the request, while
 * an unknown endpoint is closed at once. Frames not yet taken are coalesced into one, and each
 * stream's thread ends with its close or with the service. The fixture polls for events up to a
 * deadline and counts calls of the wake callback.
 */
#include "media/device_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/decoder.h"
#include "support/eventually.h"
#include "support/threads.h"

namespace {

using namespace kova::callstream;
using namespace std::chrono_literals;

// Builds an endpoint whose every byte is fill. The fixture configures only endpoint(1), so any
// other fill is unknown to the service.
EndpointBytes endpoint(std::uint8_t fill) {
  EndpointBytes bytes{};
  bytes.fill(fill);
  return bytes;
}

struct Fixture {
  // Counts calls of the wake callback given to the service.
  std::atomic<int> wakes{0};
  std::unique_ptr<DeviceStreamService> service = make_demo_device_service(
      DemoDeviceOptions{{endpoint(1)}, 64, 48, 30, 50}, [this] { wakes.fetch_add(1); });

  // Collects events until `done` holds or a generous deadline passes.
  template <typename Done>
  std::vector<StreamEvent> collect(Done done) {
    std::vector<StreamEvent> all;
    // Polls every 5 ms. If the deadline passes, the events gathered so far are returned, so the
    // caller's assertions fail instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done(all) && std::chrono::steady_clock::now() < deadline) {
      for (auto& event : service->take_events()) all.push_back(std::move(event));
      std::this_thread::sleep_for(5ms);
    }
    return all;
  }
};

template <typename T>
int count_of(const std::vector<StreamEvent>& events) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [](const StreamEvent& e) {
    return std::holds_alternative<T>(e.body);
  }));
}

TEST(DemoDeviceService, KnownDeviceConsentsStartsAndStreamsDecodablePictures) {
  Fixture f;
  f.service->submit(OpenStream{endpoint(1), 7});
  auto events = f.collect([](const auto& all) { return count_of<StreamFrame>(all) >= 2; });
  ASSERT_GE(events.size(), 3u);
  // Waiting must come before Started. The size check above keeps both indexes valid.
  EXPECT_TRUE(std::holds_alternative<StreamWaiting>(events[0].body));
  ASSERT_TRUE(std::holds_alternative<StreamStarted>(events[1].body));
  EXPECT_EQ(std::get<StreamStarted>(events[1].body).width, 64u);
  EXPECT_EQ(std::get<StreamStarted>(events[1].body).height, 48u);
  Decoder decoder;
  int pictures = 0;
  for (const auto& event : events) {
    EXPECT_EQ(event.request, 7u);
    if (auto* frame = std::get_if<StreamFrame>(&event.body)) {
      auto picture = decoder.decode(frame->bytes);
      // A frame need not decode on its own, so only pictures that do come out are checked, and at
      // least one must.
      if (picture) {
        ++pictures;
        EXPECT_EQ(picture->width, 64u);
      }
    }
  }
  EXPECT_GE(pictures, 1);
  EXPECT_GT(f.wakes.load(), 0);
  f.service->submit(CloseStream{7});
}

TEST(DemoDeviceService, UnknownEndpointIsClosedBecauseNoRelayIsConfigured) {
  Fixture f;
  f.service->submit(OpenStream{endpoint(2), 3});
  // Events are taken straight after submit, so the close must already be queued when submit
  // returns.
  auto events = f.service->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].request, 3u);
  auto* closed = std::get_if<StreamClosed>(&events[0].body);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->reason, CloseReason::Other);
  EXPECT_EQ(closed->text, no_relay_text);
}

TEST(DemoDeviceService, CloseStopsTheStreamAndPendingFramesAreCoalesced) {
  Fixture f;
  f.service->submit(OpenStream{endpoint(1), 9});
  // Let several frames be produced without taking them: only one may wait.
  f.collect([](const auto& all) { return count_of<StreamStarted>(all) == 1; });
  std::this_thread::sleep_for(300ms);
  auto pending = f.service->take_events();
  EXPECT_LE(count_of<StreamFrame>(pending), 1);
  f.service->submit(CloseStream{9});
  // The first take after the close may still hold the last frame and the close. The second, later
  // take must be empty, which shows the stream has stopped.
  std::this_thread::sleep_for(200ms);
  f.service->take_events();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(f.service->take_events().empty());
}

// The service's stream threads as the system lists them.
int stream_threads() { return kova::testing::threads_named("kova-demo-dev"); }

TEST(DemoDeviceService, AStreamThreadEndsWithItsCloseAndEveryOneWithTheService) {
  using kova::testing::eventually;
  Fixture f;
  ASSERT_EQ(stream_threads(), 0);
  for (const std::uint64_t request : {1u, 2u, 3u}) f.service->submit(OpenStream{endpoint(1), request});
  // Each open stream runs on its own named thread. eventually retries until the count matches.
  EXPECT_TRUE(eventually([&] { return stream_threads() == 3; }));
  f.collect([](const auto& all) { return count_of<StreamFrame>(all) >= 1; });
  f.service->submit(CloseStream{2});
  EXPECT_TRUE(eventually([&] { return stream_threads() == 2; }));
  // A closed stream sends nothing more.
  f.service->take_events();
  f.service->submit(OpenStream{endpoint(1), 4});  // also reaps the ended thread
  const auto later = f.collect([](const auto& all) { return count_of<StreamFrame>(all) >= 6; });
  // Request 2 was closed and its events taken before these were gathered, so none of them may
  // carry it.
  for (const auto& event : later) EXPECT_NE(event.request, 2u);
  f.service.reset();
  // There is no waiting here: resetting the service must already have ended every stream thread.
  EXPECT_EQ(stream_threads(), 0);
}

TEST(DemoDeviceService, DroppingTheServiceWhileStreamingIsSafe) {
  Fixture f;
  f.service->submit(OpenStream{endpoint(1), 1});
  f.service->submit(OpenStream{endpoint(1), 2});
  f.collect([](const auto& all) { return count_of<StreamFrame>(all) >= 1; });
  f.service.reset();
  // Stream threads notice on their own; give them time to wind down under the sanitizers.
  std::this_thread::sleep_for(200ms);
}

}  // namespace
