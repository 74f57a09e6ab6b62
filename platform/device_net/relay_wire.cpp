/*
 * Builds, splits and checks the relay's control frames. parse_frame cuts one typed frame off the
 * front of a byte stream, the encode functions lay structs out as frames, and the decode functions
 * accept a payload only in its exact layout. Endpoint keys read off the wire are turned into
 * lowercase hex and passed through EndpointKey::parse, so a decoded key meets the same test as a
 * typed one. Incoming names must pass acceptable_name, and clean_device_name drops from a local
 * name the characters that test rejects.
 */
#include "device_net/relay_wire.h"

#include <cstring>

#include "core/utf8.h"
#include "device_net/bytes.h"
#include "device_net/limits.h"

namespace kova::device_net::relay {
namespace {

// Leads the bytes a device signs to register, so changing it makes every signature made over the
// old label fail to verify.
constexpr std::string_view register_label = "kova-relay-register 1";
// The first payload byte of a Register; decode_register returns nothing for any other value.
constexpr std::uint8_t register_version = 1;

// Lets parse_frame reject a frame from its first byte alone, before its length or payload has
// arrived.
bool known_type(std::uint8_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::Register:
    case FrameType::Join:
    case FrameType::Accept:
    case FrameType::List:
    case FrameType::Challenge:
    case FrameType::Registered:
    case FrameType::Incoming:
    case FrameType::Joined:
    case FrameType::Refused:
    case FrameType::ListEntry:
    case FrameType::ListEnd:
      return true;
  }
  return false;
}

// Reads the first EndpointKey::size_bytes bytes, so the caller must pass at least that many. Each
// byte becomes two hex digits, e.g. 0xa7 gives "a7", and the key is whatever EndpointKey::parse
// makes of the text, or nothing if it refuses it.
std::optional<p2p::EndpointKey> key_at(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes.first(p2p::EndpointKey::size_bytes)) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0f]);
  }
  return p2p::EndpointKey::parse(text);
}

// A name as sent: at most max_device_name_bytes of valid UTF-8 without
// control characters. Names are shown in other people's lists, so the relay
// passes on nothing else.
bool acceptable_name(std::string_view name) {
  // The byte limit is checked before decoding, and decoding starts only once the whole name is
  // known to be valid UTF-8.
  if (name.size() > max_device_name_bytes || !utf8::valid(name)) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t cp = utf8::next(name, i);
    // Below 0x20 are the C0 controls and 0x7f is DEL.
    if (cp < 0x20 || cp == 0x7f || utf8::is_direction_control(cp)) return false;
  }
  return true;
}

// Copies a payload of exactly N bytes; shorter or longer gives nothing.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed(std::span<const std::uint8_t> payload) {
  if (payload.size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), payload.data(), N);
  return out;
}

}  // namespace

ParseResult parse_frame(std::span<const std::uint8_t> bytes) {
  // The type byte is judged as soon as it arrives, even before the two length bytes.
  if (bytes.empty()) return NeedMore{};
  if (!known_type(bytes[0])) return Malformed{"unknown relay frame type " + std::to_string(bytes[0])};
  if (bytes.size() < frame_header_bytes) return NeedMore{};
  // Big-endian: length bytes 0x01 0x2c give 300.
  const std::size_t length = std::size_t{bytes[1]} << 8 | bytes[2];
  if (length > max_control_payload_bytes)
    return Malformed{"relay frame of " + std::to_string(length) + " bytes is too long"};
  // bytes.size() is at least frame_header_bytes here, so the subtraction cannot wrap.
  if (bytes.size() - frame_header_bytes < length) return NeedMore{};
  // consumed covers header and payload, so the caller drops that many bytes before parsing the
  // next frame.
  Parsed parsed{{static_cast<FrameType>(bytes[0]), {}}, frame_header_bytes + length};
  parsed.frame.payload.assign(bytes.begin() + frame_header_bytes,
                              bytes.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
  return parsed;
}

std::vector<std::uint8_t> encode(FrameType type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(frame_header_bytes + payload.size());
  out[0] = static_cast<std::uint8_t>(type);
  out[1] = static_cast<std::uint8_t>(payload.size() >> 8);
  out[2] = static_cast<std::uint8_t>(payload.size() & 0xff);
  // Copied by hand: GCC 12 warns about an inserted empty range here.
  if (!payload.empty()) std::memcpy(out.data() + frame_header_bytes, payload.data(), payload.size());
  return out;
}

// Same field order that decode_register reads back; the flags byte holds only bit 0.
std::vector<std::uint8_t> encode_register(const Register& r) {
  std::vector<std::uint8_t> payload{register_version};
  append(payload, r.endpoint.bytes());
  append(payload, r.signature);
  payload.push_back(r.listed ? 1 : 0);
  payload.push_back(static_cast<std::uint8_t>(r.name.size()));
  append(payload, r.name);
  return encode(FrameType::Register, payload);
}

std::vector<std::uint8_t> encode_list_entry(const ListedDevice& d) {
  std::vector<std::uint8_t> payload(d.endpoint.bytes().begin(), d.endpoint.bytes().end());
  payload.push_back(static_cast<std::uint8_t>(d.name.size()));
  append(payload, d.name);
  return encode(FrameType::ListEntry, payload);
}

std::vector<std::uint8_t> encode_list(std::span<const p2p::EndpointKey> asked) {
  std::vector<std::uint8_t> payload;
  for (const auto& key : asked) append(payload, key.bytes());
  return encode(FrameType::List, payload);
}

std::optional<Register> decode_register(std::span<const std::uint8_t> payload) {
  // Version, key, signature, flags and name length; the name follows.
  constexpr std::size_t fixed_part = 1 + p2p::EndpointKey::size_bytes + signature_bytes + 2;
  if (payload.size() < fixed_part || payload[0] != register_version) return std::nullopt;
  const std::size_t name_length = payload[fixed_part - 1];
  // The name must fill the rest exactly, so trailing bytes make the payload invalid.
  if (payload.size() - fixed_part != name_length) return std::nullopt;
  const std::uint8_t flags = payload[fixed_part - 2];
  // Any flag bit other than bit 0 refuses the registration.
  if ((flags & ~1u) != 0) return std::nullopt;
  // subspan(1) skips the version byte.
  auto key = key_at(payload.subspan(1));
  if (!key) return std::nullopt;
  Register r{*key, {}, (flags & 1) != 0, {}};
  std::memcpy(r.signature.data(), payload.data() + 1 + p2p::EndpointKey::size_bytes, signature_bytes);
  r.name.assign(payload.begin() + fixed_part, payload.end());
  if (!acceptable_name(r.name)) return std::nullopt;
  return r;
}

std::optional<p2p::EndpointKey> decode_join(std::span<const std::uint8_t> payload) {
  if (payload.size() != p2p::EndpointKey::size_bytes) return std::nullopt;
  return key_at(payload);
}

std::optional<Ticket> decode_ticket(std::span<const std::uint8_t> payload) {
  return fixed<ticket_bytes>(payload);
}

std::optional<Challenge> decode_challenge(std::span<const std::uint8_t> payload) {
  return fixed<challenge_bytes>(payload);
}

// Any byte is accepted, including values that name no RefuseReason; refuse_text has a fallback for
// those.
std::optional<RefuseReason> decode_refused(std::span<const std::uint8_t> payload) {
  if (payload.size() != 1) return std::nullopt;
  return static_cast<RefuseReason>(payload[0]);
}

std::optional<ListedDevice> decode_list_entry(std::span<const std::uint8_t> payload) {
  constexpr std::size_t fixed_part = p2p::EndpointKey::size_bytes + 1;
  if (payload.size() < fixed_part) return std::nullopt;
  const std::size_t name_length = payload[fixed_part - 1];
  if (payload.size() - fixed_part != name_length) return std::nullopt;
  auto key = key_at(payload);
  if (!key) return std::nullopt;
  ListedDevice d{*key, std::string(payload.begin() + fixed_part, payload.end())};
  if (!acceptable_name(d.name)) return std::nullopt;
  return d;
}

std::optional<std::vector<p2p::EndpointKey>> decode_list(std::span<const std::uint8_t> payload) {
  constexpr std::size_t key_bytes = p2p::EndpointKey::size_bytes;
  // The payload must hold whole keys and no more than max_presence_keys of them; with 32-byte
  // keys, 96 bytes give three keys, 100 bytes give nothing, and an empty payload gives an empty
  // list.
  if (payload.size() % key_bytes != 0 || payload.size() / key_bytes > max_presence_keys)
    return std::nullopt;
  std::vector<p2p::EndpointKey> out;
  for (std::size_t at = 0; at < payload.size(); at += key_bytes) {
    auto key = key_at(payload.subspan(at));
    if (!key) return std::nullopt;
    out.push_back(*key);
  }
  return out;
}

// Signer and verifier must build these bytes identically: the label and challenge take the places
// of version and signature, then key, flag byte, name length and name as in the payload.
std::vector<std::uint8_t> register_signed_bytes(const Challenge& challenge, const Register& r) {
  std::vector<std::uint8_t> out(register_label.begin(), register_label.end());
  append(out, challenge);
  append(out, r.endpoint.bytes());
  out.push_back(r.listed ? 1 : 0);
  out.push_back(static_cast<std::uint8_t>(r.name.size()));
  append(out, r.name);
  return out;
}

std::string clean_device_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8::decode_one(name, i, cp);
    // A byte that starts no valid sequence is dropped alone and decoding resumes at the next byte.
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string_view sequence = name.substr(i, length);
    i += length;
    if (cp < 0x20 || cp == 0x7f || utf8::is_direction_control(cp)) continue;
    // Stopping rather than skipping keeps the name a prefix of the input, so a shorter later
    // character never fills the gap left by a longer one.
    if (out.size() + sequence.size() > max_device_name_bytes) break;
    out.append(sequence);
  }
  return out;
}

std::string refuse_text(RefuseReason reason) {
  switch (reason) {
    case RefuseReason::NotOnline: return "the device is not online at the relay";
    case RefuseReason::Busy: return "the device has too many connections waiting";
    case RefuseReason::BadRequest: return "the relay did not understand the request";
    case RefuseReason::TimedOut: return "the device did not answer in time";
    case RefuseReason::Replaced: return "the device registered again elsewhere";
    case RefuseReason::BadSignature: return "the relay refused the device's proof of its key";
    case RefuseReason::Full: return "the relay is full";
  }
  // Reached for reason bytes outside the enum, e.g. 9 gives "the relay refused (reason 9)".
  return "the relay refused (reason " + std::to_string(static_cast<int>(reason)) + ")";
}

}  // namespace kova::device_net::relay
