/*
 * Exercises the end-to-end channel: a three-message handshake run in memory, the sealer and opener
 * pairs it yields, the bound on record lengths, the session message codec, and SecureStream
 * carrying those messages over a local socket pair. The handshake helper passes each message from
 * one side to the other and splits the third message into the parts the responder takes, so a test
 * can alter the traffic between steps. The tests show an opener refusing a record that is out of
 * sealing order or opened twice, so records are opened in sequence or from a fresh handshake.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "device_net/channel.h"
#include "device_net/limits.h"
#include "device_net/messages.h"
#include "device_net/secure_stream.h"
#include "media/limits.h"

namespace {

using namespace kova::device_net;
using kova::callstream::CloseReason;
using kova::callstream::DeviceInput;

// Views the first N bytes of v as a fixed-extent span, which the e2e calls take for their
// fixed-size messages; v must hold at least N bytes.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& v) {
  return std::span<const std::uint8_t, N>(v.data(), N);
}

// Outcome of one handshake: both established ends on success, or else the controller's failure
// text and whether that failure was of kind WrongKey.
struct Pair {
  std::optional<e2e::Established> controller;
  std::optional<e2e::Established> device;
  std::string controller_error;
  bool wrong_key = false;
};

// Runs the handshake in memory; `tamper` may change the device's reply on
// its way, as a relay in the middle could.
Pair handshake(const Identity& controller, const Identity& device, const kova::p2p::EndpointKey& expected,
               std::function<void(std::vector<std::uint8_t>&)> tamper = {}) {
  Pair out;
  // The initiator is told which endpoint key it expects and sends its own name, which the device
  // later sees as peer_name.
  e2e::Initiator initiator(controller, expected, "Ops laptop");
  e2e::Responder responder(device);
  const auto first = initiator.first_message();
  auto reply = responder.on_first(fixed<e2e::first_message_bytes>(first));
  EXPECT_TRUE(reply);
  // tamper runs after the responder has built its reply and before the initiator reads it.
  if (tamper) tamper(*reply);
  std::vector<std::uint8_t> third;
  auto established = initiator.on_reply(fixed<e2e::reply_message_bytes>(*reply), third);
  if (!established) {
    // The error pair holds a Failure kind and a text; only whether the kind is WrongKey is kept.
    out.wrong_key = established.error().first == e2e::Initiator::Failure::WrongKey;
    out.controller_error = established.error().second;
    return out;
  }
  out.controller = std::move(*established);
  // The third message is laid out as a stream header, a length prefix of record_length_bytes, then
  // the record; the prefix is skipped because on_third takes the header and the record separately.
  const std::vector<std::uint8_t> header(third.begin(), third.begin() + e2e::stream_header_bytes);
  const std::vector<std::uint8_t> record(third.begin() + e2e::stream_header_bytes + e2e::record_length_bytes,
                                         third.end());
  auto accepted = responder.on_third(fixed<e2e::stream_header_bytes>(header), record);
  EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error());
  if (accepted) out.device = std::move(*accepted);
  return out;
}

// Strips the length prefix that seal puts in front of each record, leaving the part that open
// takes.
std::vector<std::uint8_t> body(const std::vector<std::uint8_t>& record) {
  return {record.begin() + e2e::record_length_bytes, record.end()};
}

TEST(Channel, BothEndsProveTheirKeysAndTalkBothWays) {
  const Identity controller = Identity::generate();
  const Identity device = Identity::generate();
  // The expected key is the device's own, so both ends should finish.
  Pair p = handshake(controller, device, device.endpoint());
  ASSERT_TRUE(p.controller && p.device) << p.controller_error;
  EXPECT_EQ(p.controller->peer, device.endpoint());
  EXPECT_EQ(p.device->peer, controller.endpoint());
  EXPECT_EQ(p.device->peer_name, "Ops laptop");

  const std::vector<std::uint8_t> to_device{1, 2, 3}, to_controller{9, 8};
  // Each end's sealer must pair with the other end's opener, so both directions are checked.
  EXPECT_EQ(p.device->opener.open(body(p.controller->sealer.seal(to_device))), to_device);
  EXPECT_EQ(p.controller->opener.open(body(p.device->sealer.seal(to_controller))), to_controller);
}

TEST(Channel, ADeviceThatCannotProveTheExpectedKeyIsRefused) {
  const Identity controller = Identity::generate();
  const Identity device = Identity::generate();
  const Identity impostor = Identity::generate();
  // Another device answers with its own key.
  Pair other = handshake(controller, impostor, device.endpoint());
  EXPECT_FALSE(other.controller);
  EXPECT_TRUE(other.wrong_key) << other.controller_error;
  // The impostor claims the expected key but cannot sign for it.
  Pair claimed = handshake(controller, impostor, device.endpoint(), [&](auto& reply) {
    // Writes the expected endpoint key into the reply from byte 32 on, leaving the rest of the
    // impostor's reply as it was.
    std::copy(device.endpoint().bytes().begin(), device.endpoint().bytes().end(), reply.begin() + 32);
  });
  EXPECT_FALSE(claimed.controller);
  EXPECT_TRUE(claimed.wrong_key);
  EXPECT_EQ(claimed.controller_error, "the device could not prove its endpoint key");
  // The right device, with its ephemeral key swapped in the middle.
  Pair swapped = handshake(controller, device, device.endpoint(), [](auto& reply) { reply[0] ^= 1; });
  // Only that the controller fails is checked here, not the kind of failure.
  EXPECT_FALSE(swapped.controller);
}

TEST(Channel, TamperedReplayedOrReorderedRecordsDoNotOpen) {
  const Identity controller = Identity::generate();
  const Identity device = Identity::generate();
  Pair p = handshake(controller, device, device.endpoint());
  ASSERT_TRUE(p.controller && p.device);
  // Two records are sealed in order; nothing has been opened yet.
  const auto first = body(p.device->sealer.seal(std::vector<std::uint8_t>{1}));
  const auto second = body(p.device->sealer.seal(std::vector<std::uint8_t>{2}));
  auto flipped = second;
  flipped.back() ^= 0x40;
  // The opener has opened nothing, so it expects the first record and refuses the second.
  EXPECT_FALSE(p.controller->opener.open(second));  // out of order
  // A new handshake gives an opener that has opened nothing, for the replay and tamper checks.
  Pair q = handshake(controller, device, device.endpoint());
  ASSERT_TRUE(q.controller && q.device);
  const auto a = body(q.device->sealer.seal(std::vector<std::uint8_t>{1}));
  const auto b = body(q.device->sealer.seal(std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(q.controller->opener.open(a));
  EXPECT_FALSE(q.controller->opener.open(a));  // replayed
  auto b_flipped = b;
  // a has already opened, so b is next in order and its refusal comes from the changed byte alone.
  b_flipped[3] ^= 1;
  EXPECT_FALSE(q.controller->opener.open(b_flipped));
}

TEST(Channel, RecordLengthsAreBoundedBeforeAnythingIsReserved) {
  // Accepted lengths run from record_tag_bytes to max_message_bytes + record_tag_bytes inclusive;
  // with a tag of T, lengths T and max + T pass, while T - 1, max + T + 1 and values with the top
  // bit set fail.
  const std::size_t tag = e2e::record_tag_bytes;
  const struct {
    std::uint32_t length;
    bool ok;
  } cases[] = {
      {0, false},
      {static_cast<std::uint32_t>(tag - 1), false},
      {static_cast<std::uint32_t>(tag), true},
      {static_cast<std::uint32_t>(max_message_bytes + tag), true},
      {static_cast<std::uint32_t>(max_message_bytes + tag + 1), false},
      {0x80000000u, false},
      {0xffffffffu, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Encodes the length big-endian: 0x80000000 becomes {0x80, 0, 0, 0}.
    const std::array<std::uint8_t, 4> header{static_cast<std::uint8_t>(c.length >> 24),
                                             static_cast<std::uint8_t>(c.length >> 16),
                                             static_cast<std::uint8_t>(c.length >> 8),
                                             static_cast<std::uint8_t>(c.length)};
    // record_length decides from the four header bytes alone, before any body is read.
    EXPECT_EQ(e2e::record_length(header).has_value(), c.ok);
  }
}

TEST(Messages, RoundTripAndRejectMalformed) {
  DeviceInput click{DeviceInput::Kind::Button, 0, 0, true, 0x110};
  DeviceInput move{DeviceInput::Kind::PointerMove, 959.5, 540.25, false, 0};
  // One value of each message kind, with Closed both with empty and with non-empty text.
  const session::Message good[] = {
      session::Waiting{}, session::Started{1920, 1080}, session::Frame{{0, 0, 0, 1, 0x65}},
      session::Closed{CloseReason::RevokedByTarget, ""}, session::Closed{CloseReason::Other, "Gone"},
      session::Input{click}, session::Input{move}, session::Close{}};
  for (const auto& m : good) {
    const auto bytes = session::encode(m);
    auto back = session::decode(bytes);
    ASSERT_TRUE(back) << back.error();
    // The decoded value holds the same variant alternative as the original.
    EXPECT_EQ(back->index(), m.index());
    // Re-encoding must give back the same bytes, so each of these values has exactly one encoding.
    EXPECT_EQ(session::encode(*back), bytes);
  }
  // Turns a braced list into a byte vector for the table below.
  auto with = [](std::vector<std::uint8_t> b) { return b; };
  // Encodes a pointer move with the given x, for the NaN and infinity cases; the trailing case
  // appends one byte to a valid encoding.
  auto input = [](double x) {
    return session::encode(session::Input{{DeviceInput::Kind::PointerMove, x, 0, false, 0}});
  };
  // Hand-built frames whose first byte is the message type; each must be refused by decode.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } bad[] = {
      {"empty", {}},
      {"unknown type", {0x7f}},
      {"started too wide", with({2, 0, 0, 0x20, 0x01, 0, 0, 0, 1})},
      {"started zero", with({2, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"started short", with({2, 0, 0, 4})},
      {"empty frame", {3}},
      {"closed long text claim", with({4, 4, 0xff, 0xff, 'x'})},
      {"closed bad reason", with({4, 9, 0, 0})},
      {"closed bad utf-8", with({4, 4, 0, 1, 0xff})},
      {"input nan", input(std::numeric_limits<double>::quiet_NaN())},
      {"input infinite", input(std::numeric_limits<double>::infinity())},
      {"input trailing", [&] { auto b = input(1); b.push_back(0); return b; }()},
      {"waiting trailing", {1, 0}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(session::decode(c.bytes));
  }
}

// Two ends of a local socket pair.
std::pair<Fd, Fd> socket_pair() {
  // Each Fd takes ownership of one end; SOCK_CLOEXEC closes them across exec.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {Fd(fds[0]), Fd(fds[1])};
}

TEST(SecureStream, CarriesMessagesAndEndsCleanlyOnMisbehaviour) {
  const Identity controller = Identity::generate();
  const Identity device = Identity::generate();
  // One deadline bounds every blocking step of the first part.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  {
    auto [a, b] = socket_pair();
    std::optional<std::expected<SecureStream, std::string>> accepted;
    // accept blocks until the controller's handshake messages arrive, so it runs on its own thread
    // while connect runs here; the thread owns the device's descriptor.
    std::thread device_side([&, fd = std::move(b)]() mutable {
      accepted = SecureStream::accept(std::move(fd), device, deadline);
    });
    auto connected = SecureStream::connect(std::move(a), controller, device.endpoint(), "me", deadline);
    device_side.join();
    ASSERT_TRUE(connected) << connected.error().text;
    ASSERT_TRUE(*accepted) << accepted->error();
    // Three MiB and seven bytes, sent from another thread so that receive can read while send is
    // still writing.
    std::vector<std::uint8_t> big(3 * 1024 * 1024 + 7, 0x5a);
    std::thread sender([&] { EXPECT_TRUE((*accepted)->send(session::Frame{big}, deadline)); });
    auto got = connected->receive(deadline);
    sender.join();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::get<session::Frame>(*got).bytes, big);
    (*accepted)->shutdown();
    auto after = connected->receive(deadline);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), end_of_stream_text);
  }
  const struct {
    const char* name;
    std::vector<std::uint8_t> sent;  // what a hostile controller sends, then it stalls
    const char* error;
  } cases[] = {
      {"garbage version", std::vector<std::uint8_t>(33, 0x42), "the controller speaks another version"},
      {"stalls mid-handshake", {1, 2, 3}, "timed out"},
  };
  // Each case writes its bytes to the device end and gives accept 300 ms, so a handshake that
  // stalls ends as "timed out".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = socket_pair();
    ASSERT_TRUE(send_all(a.get(), c.sent, deadline));
    auto accepted = SecureStream::accept(std::move(b), device, Clock::now() + std::chrono::milliseconds(300));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), c.error);
  }
}

}  // namespace
