/*
 * Client side of the relay's control protocol over a socket descriptor, with every read and write
 * bounded by the caller's one deadline. read_frame reads a fixed header, validates it with
 * parse_frame, and only then reads the announced payload. Each operation first consumes the
 * relay's challenge; list_devices does so only on a connection's first request. It then sends its
 * request and reads the answer. A Refused frame becomes an error carrying the relay's reason when
 * it decodes, and any other unexpected frame counts as out of turn.
 */
#include "device_net/relay_client.h"

#include "device_net/limits.h"

namespace kova::device_net::relay {
namespace {

std::expected<Challenge, std::string> read_challenge(int fd, Clock::time_point deadline) {
  auto frame = read_frame(fd, deadline);
  if (!frame) return std::unexpected(frame.error());
  // A Refused frame in place of the challenge ends the exchange. A refusal whose payload does not
  // decode still yields a generic text.
  if (frame->type == FrameType::Refused) {
    const auto reason = decode_refused(frame->payload);
    return std::unexpected(reason ? refuse_text(*reason) : "the relay refused");
  }
  // Any other frame type, or a challenge payload that does not decode, counts as no challenge.
  auto challenge = frame->type == FrameType::Challenge ? decode_challenge(frame->payload)
                                                        : std::nullopt;
  if (!challenge) return std::unexpected("the relay sent no challenge");
  return *challenge;
}

// Waits for Joined; a refusal carries its reason.
std::expected<void, JoinFailure> await_joined(int fd, Clock::time_point deadline) {
  auto frame = read_frame(fd, deadline);
  if (!frame) return std::unexpected(JoinFailure{std::nullopt, frame.error()});
  // Joined must carry no payload; a Joined with one falls through to the out-of-turn error.
  if (frame->type == FrameType::Joined && frame->payload.empty()) return {};
  if (frame->type == FrameType::Refused) {
    // Only a decodable refusal reports its reason. Otherwise the failure has no reason and carries
    // the generic text below.
    if (const auto reason = decode_refused(frame->payload))
      return std::unexpected(JoinFailure{reason, refuse_text(*reason)});
  }
  return std::unexpected(JoinFailure{std::nullopt, "the relay answered out of turn"});
}

}  // namespace

std::expected<Frame, std::string> read_frame(int fd, Clock::time_point deadline) {
  std::uint8_t header[frame_header_bytes];
  if (auto read = read_exact(fd, header, deadline); !read) return std::unexpected(read.error());
  // The header alone decides whether the frame is acceptable; the payload is
  // reserved only after that.
  if (auto parsed = parse_frame(header); std::holds_alternative<Malformed>(parsed))
    return std::unexpected(std::get<Malformed>(parsed).text);
  Frame frame{static_cast<FrameType>(header[0]), {}};
  // The payload length is the header's second and third bytes, big-endian: 0x01 then 0x0a give 266
  // bytes.
  frame.payload.resize(std::size_t{header[1]} << 8 | header[2]);
  if (auto read = read_exact(fd, frame.payload, deadline); !read)
    return std::unexpected(read.error());
  return frame;
}

std::expected<void, std::string> register_device(int fd, const Identity& identity, bool listed,
                                                 const std::string& name,
                                                 Clock::time_point deadline) {
  const auto challenge = read_challenge(fd, deadline);
  if (!challenge) return std::unexpected(challenge.error());
  // The signature starts empty and is filled in next, because register_signed_bytes builds the
  // signed bytes from the challenge and the rest of r.
  Register r{identity.endpoint(), {}, listed, clean_device_name(name)};
  r.signature = identity.sign(register_signed_bytes(*challenge, r));
  if (auto sent = send_all(fd, encode_register(r), deadline); !sent) return sent;
  auto frame = read_frame(fd, deadline);
  if (!frame) return std::unexpected(frame.error());
  if (frame->type == FrameType::Registered && frame->payload.empty()) return {};
  if (frame->type == FrameType::Refused) {
    const auto reason = decode_refused(frame->payload);
    return std::unexpected(reason ? refuse_text(*reason) : "the relay refused");
  }
  return std::unexpected("the relay answered out of turn");
}

std::expected<void, std::string> accept_join(int fd, const Ticket& ticket,
                                             Clock::time_point deadline) {
  if (auto challenge = read_challenge(fd, deadline); !challenge)
    return std::unexpected(challenge.error());
  if (auto sent = send_all(fd, encode(FrameType::Accept, ticket), deadline); !sent) return sent;
  // The refusal reason is dropped; accept_join reports only the text.
  if (auto joined = await_joined(fd, deadline); !joined) return std::unexpected(joined.error().text);
  return {};
}

std::expected<void, JoinFailure> join_device(int fd, const p2p::EndpointKey& target,
                                             Clock::time_point deadline) {
  if (auto challenge = read_challenge(fd, deadline); !challenge)
    return std::unexpected(JoinFailure{std::nullopt, challenge.error()});
  if (auto sent = send_all(fd, encode(FrameType::Join, target.bytes()), deadline); !sent)
    return std::unexpected(JoinFailure{std::nullopt, sent.error()});
  return await_joined(fd, deadline);
}

std::expected<std::vector<ListedDevice>, std::string> list_devices(
    int fd, bool first, Clock::time_point deadline, std::span<const p2p::EndpointKey> asked) {
  // Checked before anything is sent: more keys than max_presence_keys would not fit in one control
  // frame.
  if (asked.size() > max_presence_keys) return std::unexpected("too many devices asked about at once");
  // Only a connection's first request is preceded by the relay's challenge; later lists on the
  // same connection skip it.
  if (first) {
    if (auto challenge = read_challenge(fd, deadline); !challenge)
      return std::unexpected(challenge.error());
  }
  if (auto sent = send_all(fd, encode_list(asked), deadline); !sent)
    return std::unexpected(sent.error());
  std::vector<ListedDevice> out;
  for (;;) {
    auto frame = read_frame(fd, deadline);
    if (!frame) return std::unexpected(frame.error());
    if (frame->type == FrameType::ListEnd) return out;
    auto entry = frame->type == FrameType::ListEntry ? decode_list_entry(frame->payload)
                                                      : std::nullopt;
    // Entries are capped at max_listed_devices plus max_presence_keys, so a relay that never sends
    // ListEnd cannot grow the list without bound.
    if (!entry || out.size() >= max_listed_devices + max_presence_keys)
      return std::unexpected("the relay sent a damaged list");
    out.push_back(std::move(*entry));
  }
}

}  // namespace kova::device_net::relay
