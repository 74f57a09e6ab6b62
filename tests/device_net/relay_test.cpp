#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <random>

#include "device_net/limits.h"
#include "relay_fixture.h"
#include "support/eventually.h"

namespace {

using namespace kova::device_net;
using namespace kova::device_net::relay;
using kova::device_net::testing::dial_relay;
using kova::device_net::testing::RunningRelay;
using kova::device_net::testing::soon;
using kova::testing::eventually;

Fd registered(const RunningRelay& r, const Identity& id, bool listed = false,
              const std::string& name = "dev") {
  Fd fd = dial_relay(r);
  auto done = register_device(fd.get(), id, listed, name, soon());
  EXPECT_TRUE(done) << (done ? "" : done.error());
  return fd;
}

// The device's side of a join: read Incoming on its registration, answer it
// on a new connection.
Fd answer_join(const RunningRelay& r, int registration) {
  auto frame = read_frame(registration, soon());
  EXPECT_TRUE(frame && frame->type == FrameType::Incoming);
  if (!frame) return {};
  const auto ticket = decode_ticket(frame->payload);
  EXPECT_TRUE(ticket);
  Fd fd = dial_relay(r);
  auto accepted = accept_join(fd.get(), *ticket, soon());
  EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error());
  return fd;
}

std::optional<RefuseReason> refusal(int fd) {
  auto frame = read_frame(fd, soon());
  if (!frame || frame->type != FrameType::Refused) return std::nullopt;
  return decode_refused(frame->payload);
}

bool closed_by_peer(int fd) {
  std::uint8_t byte = 0;
  auto read = read_exact(fd, {&byte, 1}, soon());
  return !read && read.error() == end_of_stream_text;
}

std::vector<std::uint8_t> read_n(int fd, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  auto read = read_exact(fd, out, soon());
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return out;
}

TEST(Relay, JoinsAControllerToItsDeviceAndForwardsBothWays) {
  RunningRelay relay;
  const Identity device = Identity::generate();
  Fd registration = registered(relay, device);

  Fd controller = dial_relay(relay);
  std::thread join([&] {
    auto joined = join_device(controller.get(), device.endpoint(), soon());
    EXPECT_TRUE(joined) << (joined ? "" : joined.error().text);
    // Sent at once after joining.
    const std::vector<std::uint8_t> hello{'h', 'i'};
    EXPECT_TRUE(send_all(controller.get(), hello, soon()));
  });
  Fd accepted = answer_join(relay, registration.get());
  join.join();
  EXPECT_EQ(read_n(accepted.get(), 2), (std::vector<std::uint8_t>{'h', 'i'}));
  const std::vector<std::uint8_t> back{1, 2, 3, 0xff};
  ASSERT_TRUE(send_all(accepted.get(), back, soon()));
  EXPECT_EQ(read_n(controller.get(), 4), back);
  EXPECT_TRUE(eventually([&] { return relay.server().counts().joined_streams == 1; }));

  // One end going away ends the other, after what was on its way.
  ASSERT_TRUE(send_all(accepted.get(), back, soon()));
  accepted = Fd();
  EXPECT_EQ(read_n(controller.get(), 4), back);
  EXPECT_TRUE(closed_by_peer(controller.get()));
  EXPECT_TRUE(eventually([&] { return relay.server().counts().joined_streams == 0; }));
}

// A pattern that shows where every byte belongs.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + i / 251 + seed);
  return out;
}

// Everything that arrives until the end of the stream (or a broken one).
std::vector<std::uint8_t> read_to_end(int fd) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const auto give_up = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    else if (n == 0 || errno != EINTR) break;
  }
  return out;
}

// One end sends, then ends its stream while the relay still holds bytes for
// it and the other end is still sending: each end receives every byte the
// relay took for it, in order, and then the end of the stream.
TEST(Relay, AStreamThatEndsStillDeliversEveryByteTakenBothWays) {
  for (const bool controller_ends : {true, false}) {
    SCOPED_TRACE(controller_ends ? "the controller ends" : "the device ends");
    RunningRelay relay;
    const Identity device = Identity::generate();
    Fd registration = registered(relay, device);
    Fd controller = dial_relay(relay);
    std::thread join([&] { EXPECT_TRUE(join_device(controller.get(), device.endpoint(), soon())); });
    Fd accepted = answer_join(relay, registration.get());
    join.join();
    const int ending = controller_ends ? controller.get() : accepted.get();
    const int other = controller_ends ? accepted.get() : controller.get();

    // More than the relay and both kernels hold while the ending end reads
    // nothing: the relay stops taking it with its buffer for that end full.
    const auto from_other = pattern(16 << 20, 1);
    std::thread other_sends([&] {
      (void)send_all(other, from_other, Clock::now() + std::chrono::seconds(120));
      ::shutdown(other, SHUT_WR);
    });
    std::vector<std::uint8_t> other_got;
    std::thread other_reads([&] { other_got = read_to_end(other); });
    // Taken as far as it goes: the count holds still for a while.
    std::uint64_t taken = 0;
    int still = 0;
    EXPECT_TRUE(eventually([&] {
      const std::uint64_t now = relay.server().counts().forwarded_bytes;
      still = now > 0 && now == taken ? still + 1 : 0;
      taken = now;
      return still >= 30;
    }));

    const auto from_ending = pattern(1 << 20, 2);
    ASSERT_TRUE(send_all(ending, from_ending, soon()));
    ::shutdown(ending, SHUT_WR);
    // The other end has what the ending one sent, and the end: the relay
    // has seen the end before the ending end reads anything.
    other_reads.join();
    const auto ending_got = read_to_end(ending);
    other_sends.join();

    EXPECT_TRUE(other_got == from_ending) << other_got.size() << " of " << from_ending.size();
    const std::uint64_t forwarded = relay.server().counts().forwarded_bytes;
    ASSERT_GE(forwarded, from_ending.size());
    const std::size_t taken_for_ending = forwarded - from_ending.size();
    EXPECT_GE(taken_for_ending, max_relay_buffered_bytes);
    EXPECT_EQ(ending_got.size(), taken_for_ending);
    EXPECT_TRUE(std::equal(ending_got.begin(), ending_got.end(), from_other.begin()));
    EXPECT_TRUE(eventually([&] { return relay.server().counts().joined_streams == 0; }));
  }
}

TEST(Relay, RegistrationMustProveTheKey) {
  RunningRelay relay;
  const Identity device = Identity::generate();
  const Identity other = Identity::generate();

  // Signed with another key.
  Fd fd = dial_relay(relay);
  auto challenge_frame = read_frame(fd.get(), soon());
  ASSERT_TRUE(challenge_frame);
  const auto challenge = decode_challenge(challenge_frame->payload);
  ASSERT_TRUE(challenge);
  Register forged{device.endpoint(), {}, true, "forged"};
  forged.signature = other.sign(register_signed_bytes(*challenge, forged));
  ASSERT_TRUE(send_all(fd.get(), encode_register(forged), soon()));
  EXPECT_EQ(refusal(fd.get()), RefuseReason::BadSignature);

  // A genuine registration replayed on a connection with another challenge.
  Register genuine{device.endpoint(), {}, true, "genuine"};
  genuine.signature = device.sign(register_signed_bytes(*challenge, genuine));
  Fd replay = dial_relay(relay);
  ASSERT_TRUE(read_frame(replay.get(), soon()));
  ASSERT_TRUE(send_all(replay.get(), encode_register(genuine), soon()));
  EXPECT_EQ(refusal(replay.get()), RefuseReason::BadSignature);

  Fd asker = dial_relay(relay);
  auto joined = join_device(asker.get(), device.endpoint(), soon());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().refused, RefuseReason::NotOnline);
}

TEST(Relay, BadFirstFramesAreRefusedAndCostOthersNothing) {
  RunningRelay relay;
  const Identity device = Identity::generate();
  Fd registration = registered(relay, device);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"unknown type", {0x7f, 0, 0}},
      {"absurd length", {0x01, 0xff, 0xff}},
      {"limit + 1", {0x01, static_cast<std::uint8_t>((max_control_payload_bytes + 1) >> 8),
                     static_cast<std::uint8_t>((max_control_payload_bytes + 1) & 0xff)}},
      {"short join", {0x02, 0, 3, 1, 2, 3}},
      {"relay's own frame", {0x84, 0, 0}},
      {"join of a key off the curve", [] {
         std::vector<std::uint8_t> b{0x02, 0, 32};
         b.resize(35, 0xff);
         return b;
       }()},
      {"unknown ticket", [] {
         std::vector<std::uint8_t> b{0x03, 0, 16};
         b.resize(19, 7);
         return b;
       }()},
      {"list asking about part of a key", {0x04, 0, 5, 1, 2, 3, 4, 5}},
      {"list asking about too many keys", [] {
         std::vector<kova::p2p::EndpointKey> keys;
         for (std::size_t i = 0; i <= max_presence_keys; ++i) keys.push_back(Identity::generate().endpoint());
         return encode_list(keys);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fd fd = dial_relay(relay);
    ASSERT_TRUE(read_frame(fd.get(), soon()));
    ASSERT_TRUE(send_all(fd.get(), c.bytes, soon()));
    EXPECT_TRUE(refusal(fd.get()).has_value());
    EXPECT_TRUE(closed_by_peer(fd.get()));
  }
  // A registered device that starts talking is a misbehaving one.
  Fd chatty_registration = registered(relay, Identity::generate());
  ASSERT_TRUE(send_all(chatty_registration.get(), encode(FrameType::List), soon()));
  EXPECT_EQ(refusal(chatty_registration.get()), RefuseReason::BadRequest);

  Fd controller = dial_relay(relay);
  std::thread join([&] { EXPECT_TRUE(join_device(controller.get(), device.endpoint(), soon())); });
  Fd accepted = answer_join(relay, registration.get());
  join.join();
}

TEST(Relay, StalledAndUnansweredConnectionsAreCut) {
  RunningRelay relay(RelayTimeouts{300, 300});
  // Says nothing after connecting; then half a frame.
  Fd silent = dial_relay(relay);
  ASSERT_TRUE(read_frame(silent.get(), soon()));
  EXPECT_TRUE(closed_by_peer(silent.get()));
  Fd half = dial_relay(relay);
  ASSERT_TRUE(read_frame(half.get(), soon()));
  const std::uint8_t partial[] = {0x02, 0, 32, 1, 2};
  ASSERT_TRUE(send_all(half.get(), partial, soon()));
  EXPECT_TRUE(closed_by_peer(half.get()));

  // A device that never answers: the join times out.
  const Identity device = Identity::generate();
  Fd registration = registered(relay, device);
  Fd controller = dial_relay(relay);
  auto joined = join_device(controller.get(), device.endpoint(), soon());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().refused, RefuseReason::TimedOut);
}

TEST(Relay, PendingJoinsPerDeviceAreBounded) {
  RunningRelay relay;
  const Identity device = Identity::generate();
  Fd registration = registered(relay, device);
  std::vector<Fd> waiting;
  for (std::size_t i = 0; i < max_pending_joins_per_device; ++i) {
    waiting.push_back(dial_relay(relay));
    ASSERT_TRUE(read_frame(waiting.back().get(), soon()));
    ASSERT_TRUE(send_all(waiting.back().get(), encode(FrameType::Join, device.endpoint().bytes()),
                         soon()));
    ASSERT_TRUE(read_frame(registration.get(), soon()));  // its Incoming
  }
  Fd one_more = dial_relay(relay);
  auto joined = join_device(one_more.get(), device.endpoint(), soon());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().refused, RefuseReason::Busy);

  // The device leaving refuses everyone still waiting for it.
  registration = Fd();
  for (auto& fd : waiting) EXPECT_EQ(refusal(fd.get()), RefuseReason::NotOnline);
}

TEST(Relay, ListsOnlyListedDevicesWithTheirNames) {
  RunningRelay relay;
  const Identity listed = Identity::generate();
  const Identity hidden = Identity::generate();
  Fd a = registered(relay, listed, true, "Studio \x01PC\xe2\x80\xae");
  Fd b = registered(relay, hidden, false, "Hidden");
  Fd asker = dial_relay(relay);
  auto list = list_devices(asker.get(), true, soon());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].endpoint, listed.endpoint());
  EXPECT_EQ((*list)[0].name, "Studio PC");

  // Asked about by key, an unlisted device online is reported without its
  // name; a device not online, and a key asked twice, add nothing.
  const Identity away = Identity::generate();
  const std::vector keys{hidden.endpoint(), away.endpoint(), listed.endpoint(), hidden.endpoint()};
  auto asked = list_devices(asker.get(), false, soon(), keys);
  ASSERT_TRUE(asked) << asked.error();
  ASSERT_EQ(asked->size(), 2u);
  EXPECT_EQ((*asked)[0].endpoint, listed.endpoint());
  EXPECT_EQ((*asked)[1].endpoint, hidden.endpoint());
  EXPECT_EQ((*asked)[1].name, "");

  a = Fd();
  b = Fd();
  EXPECT_TRUE(eventually([&] {
    auto again = list_devices(asker.get(), false, soon(), keys);
    return again && again->empty();
  }));
}

// Each direction of each stream carries at least this many bytes.
constexpr std::size_t load_bytes_per_direction = 4 * 1024 * 1024;

// What the streams carry: a fixed random sequence with a prime period, each
// stream and direction reading it from a place of its own, so a byte of
// another stream, another direction or another offset does not pass.
// Sending and checking are then plain copies and comparisons, and the
// test's own clients leave the cores to the relay.
class LoadPattern {
 public:
  static constexpr std::size_t period = 65'521;
  LoadPattern() : bytes_(2 * period) {
    std::mt19937 random(16);
    for (std::size_t i = 0; i < period; ++i)
      bytes_[i] = bytes_[i + period] = static_cast<std::uint8_t>(random() & 0xff);
  }
  // At most `n` bytes (and at most a period) of the stream's direction from
  // `offset` on.
  std::span<const std::uint8_t> at(std::size_t stream, int direction, std::size_t offset,
                                   std::size_t n) const {
    // 40 starting places 1637 bytes apart within the period.
    const std::size_t place = (stream * 2 + static_cast<std::size_t>(direction)) * 1'637;
    return std::span(bytes_).subspan((offset + place) % period, std::min(n, period));
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct PumpedStream {
  int fd[2] = {-1, -1};  // controller's end, device's end
  std::size_t sent[2] = {0, 0}, got[2] = {0, 0};
  bool sending[2] = {true, true};
  bool broken = false;
  bool done() const { return !sending[0] && !sending[1] && got[0] == sent[1] && got[1] == sent[0]; }
};

// Receives what is waiting on one end and checks it against what the other
// end sent; false when a byte is wrong or the stream ended.
bool receive(const LoadPattern& pattern, std::size_t index, PumpedStream& s, int side,
             std::vector<std::uint8_t>& buffer) {
  const ssize_t r = ::recv(s.fd[side], buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (r < 0) return errno == EAGAIN || errno == EINTR;
  if (r == 0) return false;
  for (std::size_t checked = 0; checked < static_cast<std::size_t>(r);) {
    const auto expected = pattern.at(index, 1 - side, s.got[side], static_cast<std::size_t>(r) - checked);
    if (std::memcmp(buffer.data() + checked, expected.data(), expected.size()) != 0) return false;
    checked += expected.size();
    s.got[side] += expected.size();
  }
  return true;
}

// Pumps every stream both ways from one thread: at least
// load_bytes_per_direction each way, and on while `keep_on` holds. The
// number of streams whose every sent byte arrived intact.
std::size_t pump_all(std::vector<PumpedStream> streams, const std::atomic<bool>& keep_on) {
  const LoadPattern pattern;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const auto give_up = Clock::now() + std::chrono::seconds(120);
  std::vector<pollfd> polled;
  std::vector<std::pair<std::size_t, int>> whose;
  for (;;) {
    polled.clear();
    whose.clear();
    for (std::size_t i = 0; i < streams.size(); ++i) {
      PumpedStream& s = streams[i];
      if (s.broken || s.done()) continue;
      for (int side = 0; side < 2; ++side) {
        s.sending[side] = s.sending[side] && (s.sent[side] < load_bytes_per_direction || keep_on.load());
        polled.push_back({s.fd[side], static_cast<short>(POLLIN | (s.sending[side] ? POLLOUT : 0)), 0});
        whose.emplace_back(i, side);
      }
    }
    if (polled.empty() || Clock::now() > give_up) break;
    if (::poll(polled.data(), polled.size(), 1000) < 0) break;
    for (std::size_t k = 0; k < polled.size(); ++k) {
      const auto [i, side] = whose[k];
      PumpedStream& s = streams[i];
      if (s.broken) continue;
      if (s.sending[side] && (polled[k].revents & POLLOUT) != 0) {
        const auto bytes = pattern.at(i, side, s.sent[side], buffer.size());
        const ssize_t w = ::send(s.fd[side], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) s.sent[side] += static_cast<std::size_t>(w);
      }
      if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !receive(pattern, i, s, side, buffer))
        s.broken = true;
    }
  }
  return static_cast<std::size_t>(std::ranges::count_if(streams, [](const auto& s) { return s.done(); }));
}

TEST(RelayLoad, ManyIdleDevicesAndBusyStreamsStillJoinANewcomerWithinASecond) {
  RunningRelay relay;
  std::vector<Fd> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(registered(relay, Identity::generate(), i % 2 == 0));

  constexpr std::size_t streams = 20;
  std::vector<Identity> devices;
  std::vector<Fd> registrations, controller_ends, device_ends;
  std::vector<PumpedStream> pumped;
  for (std::size_t s = 0; s < streams; ++s) {
    devices.push_back(Identity::generate());
    registrations.push_back(registered(relay, devices.back()));
    controller_ends.push_back(dial_relay(relay));
    Fd& controller = controller_ends.back();
    std::thread join([&] { EXPECT_TRUE(join_device(controller.get(), devices.back().endpoint(), soon())); });
    device_ends.push_back(answer_join(relay, registrations.back().get()));
    join.join();
    pumped.push_back({{controller_ends.back().get(), device_ends.back().get()}});
  }
  ASSERT_EQ(relay.server().counts().devices, 220u);

  // The streams carry traffic until every newcomer has joined.
  std::atomic<bool> keep_on{true};
  std::size_t intact = 0;
  std::thread pump([&] { intact = pump_all(std::move(pumped), keep_on); });

  // While the streams are busy, newcomers one after another dial, register
  // and are joined by a controller; each whole arrival is timed.
  EXPECT_TRUE(eventually([&] { return relay.server().counts().forwarded_bytes > 0; }));
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  constexpr int newcomers = 5;
  std::vector<Fd> arrived;
  Clock::duration slowest{};
  for (int i = 0; i < newcomers; ++i) {
    const std::uint64_t forwarded_before = relay.server().counts().forwarded_bytes;
    const Identity newcomer = Identity::generate();
    const auto started = Clock::now();
    Fd newcomer_registration = registered(relay, newcomer);
    const auto registered_at = Clock::now();
    Fd newcomer_controller = dial_relay(relay);
    std::thread join([&] { EXPECT_TRUE(join_device(newcomer_controller.get(), newcomer.endpoint(), soon())); });
    Fd newcomer_end = answer_join(relay, newcomer_registration.get());
    join.join();
    const auto joined_at = Clock::now();
    // The streams still flow after the arrival (a moment without bytes
    // during it is the scheduler's choice, not a stall).
    EXPECT_TRUE(eventually([&] { return relay.server().counts().forwarded_bytes > forwarded_before; }));
    std::printf("newcomer %d: registered in %lld ms, joined %lld ms later\n", i, ms(registered_at - started),
                ms(joined_at - registered_at));
    slowest = std::max(slowest, joined_at - started);
    arrived.push_back(std::move(newcomer_end));
    arrived.push_back(std::move(newcomer_controller));
    arrived.push_back(std::move(newcomer_registration));
  }
  keep_on = false;
  // A relay that serves every ready connection in turn lets a newcomer in
  // within milliseconds even now; the bound leaves room for a loaded
  // machine and still tells a relay that starves newcomers.
  EXPECT_LT(slowest, std::chrono::seconds(1)) << ms(slowest) << " ms";

  pump.join();
  EXPECT_EQ(intact, streams);
  EXPECT_GE(relay.server().counts().forwarded_bytes, streams * 2 * load_bytes_per_direction);
}

}  // namespace
