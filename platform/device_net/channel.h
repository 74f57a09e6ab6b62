// The end-to-end channel between a controller and a device, over the byte
// stream the relay joined.
//
// Handshake (controller = initiator, device = responder), built from the
// cryptography library's key exchange, signatures and secret stream:
//   1. controller -> device: version byte, ephemeral key-exchange public key
//   2. device -> controller: its ephemeral public key, its endpoint key, its
//      signature of the transcript so far, and its secret-stream header
//   3. controller -> device: its secret-stream header, then a first record
//      holding its endpoint key, its signature of the transcript (messages 1
//      and 2 whole) and its name
// The session keys come from the two ephemeral keys; each side signs both of
// them with its long-term endpoint key, so neither a relay in the middle nor
// a replay can stand in for either end. The controller refuses a device whose
// endpoint key is not the one it asked for.
//
// After the handshake every message travels as one record: a 32-bit
// big-endian ciphertext length, then the secret stream's ciphertext, which
// authenticates the message and its place in the stream.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/endpoint_key.h"
#include "device_net/identity.h"

namespace kova::device_net::e2e {

inline constexpr std::size_t first_message_bytes = 1 + 32;
inline constexpr std::size_t reply_message_bytes = 32 + 32 + signature_bytes + 24;
inline constexpr std::size_t stream_header_bytes = 24;
inline constexpr std::size_t record_length_bytes = 4;
// The authentication tag each record's ciphertext carries.
inline constexpr std::size_t record_tag_bytes = 17;

// One direction's secret stream. Seal and open each belong to one thread.
class Sealer {
 public:
  Sealer();
  ~Sealer();
  Sealer(Sealer&&) noexcept;
  Sealer& operator=(Sealer&&) noexcept;
  // A whole record (length and ciphertext) for `plaintext`
  // (at most max_message_bytes).
  std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext);

 private:
  friend struct Keys;
  struct State;
  std::unique_ptr<State> state_;
};

class Opener {
 public:
  Opener();
  ~Opener();
  Opener(Opener&&) noexcept;
  Opener& operator=(Opener&&) noexcept;
  // The plaintext of one record's ciphertext (without its length), or
  // nothing when it does not authenticate as the stream's next record.
  std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> ciphertext);

 private:
  friend struct Keys;
  struct State;
  std::unique_ptr<State> state_;
};

// The ciphertext length a record header announces, or an error text when it
// can never be a record (shorter than the authentication tag, or holding more
// than max_message_bytes of plaintext). Checked before anything is reserved.
std::expected<std::size_t, std::string> record_length(
    std::span<const std::uint8_t, record_length_bytes> header);

struct Established {
  Sealer sealer;
  Opener opener;
  p2p::EndpointKey peer;
  std::string peer_name;  // the controller's name (device side); empty on the controller
};

// The controller's side.
class Initiator {
 public:
  Initiator(Identity me, p2p::EndpointKey expected_device, std::string my_name);
  ~Initiator();
  std::vector<std::uint8_t> first_message() const;
  // Takes the device's reply; on success returns the channel and fills
  // `third` with the bytes to send (header and first record). Errors are
  // texts; kind tells a device that could not prove the expected key.
  enum class Failure { WrongKey, Malformed };
  std::expected<Established, std::pair<Failure, std::string>> on_reply(
      std::span<const std::uint8_t, reply_message_bytes> reply, std::vector<std::uint8_t>& third);

 private:
  Identity me_;
  p2p::EndpointKey expected_;
  std::string name_;
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 32> secret_{};
};

// The device's side.
class Responder {
 public:
  explicit Responder(Identity me);
  ~Responder();
  // Takes the controller's first message and returns the reply to send, or
  // an error text.
  std::expected<std::vector<std::uint8_t>, std::string> on_first(
      std::span<const std::uint8_t, first_message_bytes> first);
  // The controller's stream header followed by its first record's
  // ciphertext (without the record's length).
  std::expected<Established, std::string> on_third(
      std::span<const std::uint8_t, stream_header_bytes> header,
      std::span<const std::uint8_t> first_record);

 private:
  Identity me_;
  std::vector<std::uint8_t> transcript_;
  std::optional<Established> pending_;  // keys and this side's sealer, awaiting the header
  std::array<std::uint8_t, 32> receive_key_{};
};

}  // namespace kova::device_net::e2e
