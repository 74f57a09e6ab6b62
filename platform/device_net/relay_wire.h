// The relay's control frames. Every connection to a relay starts with these;
// once the relay has joined two connections it forwards their bytes untouched
// and reads no more frames from them.
//
// A frame is a type byte, a 16-bit big-endian payload length and the payload.
//
//   relay -> any        Challenge   32 random bytes, sent at once on accept
//   device -> relay     Register    version 1, endpoint key, signature,
//                                   flags (bit 0: listed), name length, name
//   relay -> device     Registered  (empty)
//   relay -> device     Incoming    16-byte ticket: open a new connection and
//                                   Accept it
//   controller -> relay Join        32-byte endpoint key of the device
//   device -> relay     Accept      16-byte ticket
//   relay -> both       Joined      (empty); raw bytes follow
//   relay -> any        Refused     one reason byte; the relay then closes
//   controller -> relay List        endpoint keys the controller asks
//                                   about (none or up to max_presence_keys)
//   relay -> controller ListEntry   endpoint key, name length, name
//   relay -> controller ListEnd     (empty)
//
// A List is answered with every listed device, then every device the List
// named that is online but not listed (with an empty name: only a listed
// device shows its name to whoever asks), then ListEnd.
//
// The registration signature is the device's Ed25519 signature of
// register_signed_bytes(): the challenge binds it to this connection, so a
// registration seen elsewhere cannot be replayed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/endpoint_key.h"
#include "device_net/identity.h"

namespace kova::device_net::relay {

enum class FrameType : std::uint8_t {
  Register = 0x01,
  Join = 0x02,
  Accept = 0x03,
  List = 0x04,
  Challenge = 0x81,
  Registered = 0x82,
  Incoming = 0x83,
  Joined = 0x84,
  Refused = 0x85,
  ListEntry = 0x86,
  ListEnd = 0x87,
};

enum class RefuseReason : std::uint8_t {
  NotOnline = 1,   // no device is registered under that endpoint key
  Busy = 2,        // too many joins are waiting for that device
  BadRequest = 3,  // the frame was malformed or not allowed here
  TimedOut = 4,    // the device did not answer the join in time
  Replaced = 5,    // the same device registered again on another connection
  BadSignature = 6,
  Full = 7,        // the relay serves as many connections as it can
};

inline constexpr std::size_t frame_header_bytes = 3;
inline constexpr std::size_t challenge_bytes = 32;
inline constexpr std::size_t ticket_bytes = 16;
using Challenge = std::array<std::uint8_t, challenge_bytes>;
using Ticket = std::array<std::uint8_t, ticket_bytes>;

struct Frame {
  FrameType type;
  std::vector<std::uint8_t> payload;
};

struct NeedMore {};
struct Malformed {
  std::string text;
};
struct Parsed {
  Frame frame;
  std::size_t consumed = 0;
};
using ParseResult = std::variant<NeedMore, Parsed, Malformed>;

// Reads one frame from the front of `bytes`. A length above
// max_control_payload_bytes or an unknown type is malformed as soon as the
// header is seen, before any payload is awaited.
ParseResult parse_frame(std::span<const std::uint8_t> bytes);

// Payloads, decoded from and encoded into frames.
struct Register {
  p2p::EndpointKey endpoint;
  Signature signature{};
  bool listed = false;
  std::string name;
};
struct ListedDevice {
  p2p::EndpointKey endpoint;
  std::string name;
};

std::vector<std::uint8_t> encode(FrameType type, std::span<const std::uint8_t> payload = {});
std::vector<std::uint8_t> encode_register(const Register& r);
std::vector<std::uint8_t> encode_list_entry(const ListedDevice& d);
std::vector<std::uint8_t> encode_list(std::span<const p2p::EndpointKey> asked = {});

// Each returns nothing when the payload does not have its exact form (sizes,
// a valid endpoint key, the name within max_device_name_bytes).
std::optional<Register> decode_register(std::span<const std::uint8_t> payload);
std::optional<p2p::EndpointKey> decode_join(std::span<const std::uint8_t> payload);
std::optional<Ticket> decode_ticket(std::span<const std::uint8_t> payload);
std::optional<Challenge> decode_challenge(std::span<const std::uint8_t> payload);
std::optional<RefuseReason> decode_refused(std::span<const std::uint8_t> payload);
std::optional<ListedDevice> decode_list_entry(std::span<const std::uint8_t> payload);
std::optional<std::vector<p2p::EndpointKey>> decode_list(std::span<const std::uint8_t> payload);

// What a device signs to register: a fixed label, the challenge, and the
// registration's key, flags and name.
std::vector<std::uint8_t> register_signed_bytes(const Challenge& challenge, const Register& r);

// A device name fit for the wire: valid UTF-8 without control characters,
// cut at a character boundary to max_device_name_bytes.
std::string clean_device_name(std::string_view name);

std::string refuse_text(RefuseReason reason);

}  // namespace kova::device_net::relay
