// The device agent sharing a private Xvfb display through an in-process
// relay, and the controller's relay service connecting to it: pictures,
// input, consent and the ways a session ends.
#include "device_agent/agent.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>

#include "../device_net/relay_fixture.h"
#include "../ui/x_key_witness.h"
#include "device_agent/consent.h"
#include "device_net/relay_service.h"
#include "device_net/secure_stream.h"
#include "media/decoder.h"
#include "support/eventually.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kova::callstream::CloseReason;
using kova::callstream::DeviceInput;
using kova::callstream::StreamEvent;
using kova::device_agent::Agent;
using kova::device_agent::AgentOptions;
using kova::device_net::Identity;
using kova::device_net::testing::RunningRelay;
using kova::testing::eventually;
using kova::testing::Xvfb;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer
    // rather than a copy.
    std::string pattern = (fs::temp_directory_path() / "kova-agent-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// What a controller saw of one stream: its events in order, frames decoded
// as they came.
class Watcher {
 public:
  explicit Watcher(kova::callstream::DeviceStreamService& service) : service_(service) {}

  // Drains every event queued since the last call, in order. Frames are counted whether or not
  // they decode, so frames can be larger than the number of pictures actually seen.
  void poll() {
    for (auto& event : service_.take_events()) {
      if (const auto* frame = std::get_if<kova::callstream::StreamFrame>(&event.body)) {
        ++frames;
        // All frames go through one decoder in arrival order; a frame that yields no picture
        // leaves the previous picture standing.
        if (auto picture = decoder_.decode(frame->bytes)) last_picture = std::move(*picture);
      } else if (const auto* s = std::get_if<kova::callstream::StreamStarted>(&event.body)) {
        started = *s;
      } else if (const auto* c = std::get_if<kova::callstream::StreamClosed>(&event.body)) {
        closed = *c;
      }
    }
  }
  // The decoded picture's colour at (x, y); zeros before any picture.
  std::array<int, 3> colour_at(std::uint32_t x, std::uint32_t y) const {
    // Coordinates outside the picture also give zeros, so asking a smaller picture for (320, 240)
    // is harmless.
    if (!last_picture || x >= last_picture->width || y >= last_picture->height) return {0, 0, 0};
    // Pixels are four bytes each, row after row: in a 640-wide picture, (320, 240) starts at byte
    // (240 * 640 + 320) * 4 = 615680, and only its first three bytes are read.
    const auto* p = &last_picture->pixels[(std::size_t{y} * last_picture->width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // Polls, then compares the centre pixel with a tolerance of 12 per channel to absorb encoder
  // loss: an expected 0x20 (32) passes for 20 to 44. Before any picture it samples zeros, so it
  // matches only black.
  bool shows(std::array<int, 3> rgb) {
    poll();
    const auto got = colour_at(last_picture ? last_picture->width / 2 : 0,
                               last_picture ? last_picture->height / 2 : 0);
    for (int i = 0; i < 3; ++i)
      if (std::abs(got[static_cast<std::size_t>(i)] - rgb[static_cast<std::size_t>(i)]) > 12) return false;
    return true;
  }

  std::optional<kova::callstream::StreamStarted> started;
  std::optional<kova::callstream::StreamClosed> closed;
  std::optional<kova::callstream::DecodedFrame> last_picture;
  std::size_t frames = 0;

 private:
  // Held by reference: each test declares the service before its Watcher so that the service
  // outlives it.
  kova::callstream::DeviceStreamService& service_;
  kova::callstream::Decoder decoder_;
};

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is painted a known green that the picture tests look for first.
    ASSERT_TRUE(x.error().empty()) << x.error();
    ASSERT_EQ(x.run({"xsetroot", "-solid", "#20c040"}).status, 0) << "xsetroot (x11-xserver-utils)";
  }

  // `allow` lists the controllers let in without asking. The method returns only after the agent
  // reports itself online, so the device is registered before any controller opens a stream.
  void start_agent(std::vector<kova::p2p::EndpointKey> allow) {
    AgentOptions o;
    o.relay = {"127.0.0.1", relay.port()};
    o.display = x.display();
    o.name = "Test device";
    o.allow = std::move(allow);
    o.allowed_file = state.path / "allowed";
    // The agent calls this from its own threads, so every access to reports takes the mutex, and
    // so do dump and reported.
    o.report = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      reports.push_back(line);
    };
    agent = std::make_unique<Agent>(device, std::move(o));
    agent->start();
    ASSERT_TRUE(eventually([&] { return reported("device " + device.endpoint().to_string() + " online"); }));
  }

  std::string dump() {
    std::lock_guard lock(mutex);
    std::string out = "the agent reported:";
    for (const auto& r : reports) out += "\n  " + r;
    return out;
  }

  // Matches prefixes, so a check may leave off what follows, such as the rest of a shortened id.
  bool reported(const std::string& start) {
    std::lock_guard lock(mutex);
    for (const auto& r : reports)
      if (r.starts_with(start)) return true;
    return false;
  }

  std::unique_ptr<kova::callstream::DeviceStreamService> controller_service() {
    return kova::device_net::make_relay_device_service(
        {{"127.0.0.1", relay.port()}, controller, "Test controller"}, [] {});
  }

  void open(kova::callstream::DeviceStreamService& service, const Identity& target) {
    // open and send both use stream 1, so input goes to the stream that open started.
    service.submit(kova::callstream::OpenStream{target.endpoint().bytes(), 1});
  }
  void send(kova::callstream::DeviceStreamService& service, DeviceInput input) {
    service.submit(kova::callstream::SendInput{input, 1});
  }

  Xvfb x{"640x480x24"};
  TempDir state;
  RunningRelay relay;
  Identity device = Identity::generate();
  Identity controller = Identity::generate();
  std::mutex mutex;
  std::vector<std::string> reports;
  std::unique_ptr<Agent> agent;  // last: it reports into the members above until it stops
};

TEST_F(AgentTest, PictureFollowsTheScreenAndInputLandsOnIt) {
  start_agent({controller.endpoint()});
  auto service = controller_service();
  Watcher w(*service);
  open(*service, device);
  ASSERT_TRUE(eventually([&] { return w.shows({0x20, 0xc0, 0x40}); }))
      << "no green picture: " << w.frames << " frames, picture " << w.last_picture.has_value() << ", centre " << w.colour_at(320, 240)[0] << ","
      << w.colour_at(320, 240)[1] << "," << w.colour_at(320, 240)[2] << "; " << dump();
  ASSERT_TRUE(w.started);
  EXPECT_EQ(w.started->width, 640u);
  EXPECT_EQ(w.started->height, 480u);
  // The report names the controller by the first 12 characters of its endpoint.
  EXPECT_TRUE(reported("allowed control to Test controller (" + controller.endpoint().to_string().substr(0, 12)));

  ASSERT_EQ(x.run({"xsetroot", "-solid", "#c02070"}).status, 0);
  EXPECT_TRUE(eventually([&] { return w.shows({0xc0, 0x20, 0x70}); })) << "the change never showed";

  // A still screen sends nothing (after the one repairing key frame).
  std::this_thread::sleep_for(1500ms);
  w.poll();
  // Frame count once the screen has been still for a while; no frame may arrive after it.
  const std::size_t settled = w.frames;
  std::this_thread::sleep_for(1000ms);
  w.poll();
  EXPECT_EQ(w.frames, settled);

  // The check below expects 100.75, 200.25 to land at 100, 200, so fractions are dropped rather
  // than rounded.
  send(*service, {DeviceInput::Kind::PointerMove, 100.75, 200.25, false, 0});
  EXPECT_TRUE(eventually([&] {
    return x.run({"xdotool", "getmouselocation"}).out.starts_with("x:100 y:200 ");
  })) << x.run({"xdotool", "getmouselocation"}).out;

  remote::ui::testing::KeyWitness witness(x.display());
  ASSERT_TRUE(witness.problem().empty()) << witness.problem();
  for (std::uint32_t code : {35u, 23u}) {  // KeyH, KeyI
    send(*service, {DeviceInput::Kind::Key, 0, 0, true, code});
    send(*service, {DeviceInput::Kind::Key, 0, 0, false, code});
  }
  // Each wait lasts up to 10 s, and the presses must arrive in the order sent.
  EXPECT_EQ(witness.next_key_press(10s), std::optional<std::uint32_t>(XK_h));
  EXPECT_EQ(witness.next_key_press(10s), std::optional<std::uint32_t>(XK_i));

  // Stopping the agent must reach the controller as a close with TargetDisconnected.
  agent->stop();
  // The comma operator runs poll before the closed check on each try.
  EXPECT_TRUE(eventually([&] { return w.poll(), w.closed.has_value(); }));
  EXPECT_EQ(w.closed->reason, CloseReason::TargetDisconnected);
}

TEST_F(AgentTest, AnUnknownControllerIsDeniedAndARevokedOneLosesControl) {
  // Nobody is allowed and no one answers for the owner, so the open is refused: closed as
  // RevokedByTarget and never started.
  start_agent({});
  {
    auto service = controller_service();
    Watcher w(*service);
    open(*service, device);
    ASSERT_TRUE(eventually([&] { return w.poll(), w.closed.has_value(); }));
    EXPECT_EQ(w.closed->reason, CloseReason::RevokedByTarget);
    EXPECT_FALSE(w.started);
    EXPECT_EQ(w.frames, 0u);
    EXPECT_TRUE(reported("denied control to Test controller"));
  }
  // Written while the agent runs; the next open succeeding shows the agent reads the file again
  // rather than only at start.
  ASSERT_TRUE(kova::device_agent::change_allowed(state.path / "allowed", controller.endpoint(), true));
  auto service = controller_service();
  Watcher w(*service);
  open(*service, device);
  ASSERT_TRUE(eventually([&] { return w.poll(), w.started.has_value(); }));
  // Taking the entry away must end the stream that is already running.
  ASSERT_TRUE(kova::device_agent::change_allowed(state.path / "allowed", controller.endpoint(), false));
  ASSERT_TRUE(eventually([&] { return w.poll(), w.closed.has_value(); }));
  EXPECT_EQ(w.closed->reason, CloseReason::RevokedByTarget);
}

TEST_F(AgentTest, ADeviceThatCannotProveTheProfilesKeyIsRefused) {
  // Registered under `device` (it holds that key) but answering the
  // handshake with another: a relay or device in the middle.
  const Identity other = Identity::generate();
  // This connection registers `device` at the relay, so the controller's open is routed here
  // rather than to an agent.
  auto registration = kova::device_net::dial({"127.0.0.1", relay.port()}, 10s);
  ASSERT_TRUE(registration);
  ASSERT_TRUE(kova::device_net::relay::register_device(registration->get(), device, false, "x",
                                                       kova::device_net::testing::soon()));
  std::thread impostor([&] {
    // Waits for the relay's join request, then joins on a second connection with its ticket and
    // answers the secure handshake with `other`'s key instead of `device`'s.
    auto frame = kova::device_net::relay::read_frame(registration->get(), kova::device_net::testing::soon());
    ASSERT_TRUE(frame);
    auto fd = kova::device_net::dial({"127.0.0.1", relay.port()}, 10s);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(kova::device_net::relay::accept_join(fd->get(), *kova::device_net::relay::decode_ticket(frame->payload),
                                                     kova::device_net::testing::soon()));
    (void)kova::device_net::SecureStream::accept(std::move(*fd), other, kova::device_net::testing::soon());
  });
  auto service = controller_service();
  Watcher w(*service);
  open(*service, device);
  ASSERT_TRUE(eventually([&] { return w.poll(), w.closed.has_value(); }));
  impostor.join();
  // The controller checks the handshake key against the endpoint it asked for and closes with the
  // refusal text.
  EXPECT_EQ(w.closed->reason, CloseReason::Other);
  EXPECT_EQ(w.closed->text, kova::device_net::device_key_refused_text);
  EXPECT_FALSE(w.started);
}

// No agent runs here, so the relay has no device to route the open to.
TEST_F(AgentTest, NoDeviceAtTheRelayIsSaidSo) {
  auto service = controller_service();
  Watcher w(*service);
  open(*service, device);
  ASSERT_TRUE(eventually([&] { return w.poll(), w.closed.has_value(); }));
  EXPECT_EQ(w.closed->text, kova::device_net::device_not_online_text);
}

}  // namespace
