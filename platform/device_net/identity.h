// This installation's endpoint identity: an Ed25519 key pair whose public
// half is the endpoint id other machines name it by.
//
// The secret is kept in state_home()/kova/device/identity (directory 0700,
// file 0600), created on first use and never replaced afterwards: another
// machine's list of allowed controllers names this key, so silently making a
// new one would lose that trust. An Identity is a plain value; copy it to
// whichever thread signs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/endpoint_key.h"

namespace kova::device_net {

inline constexpr std::size_t signature_bytes = 64;
using Signature = std::array<std::uint8_t, signature_bytes>;

class Identity {
 public:
  // The identity derived from a 32-byte secret seed.
  static Identity from_seed(const p2p::EndpointKey::Bytes& seed);
  // A fresh random identity.
  static Identity generate();

  const p2p::EndpointKey& endpoint() const { return endpoint_; }
  const p2p::EndpointKey::Bytes& seed() const { return seed_; }
  Signature sign(std::span<const std::uint8_t> message) const;

 private:
  Identity(const p2p::EndpointKey::Bytes& seed, const p2p::EndpointKey& endpoint,
           const std::array<std::uint8_t, 64>& secret)
      : seed_(seed), endpoint_(endpoint), secret_(secret) {}
  p2p::EndpointKey::Bytes seed_;
  p2p::EndpointKey endpoint_;
  std::array<std::uint8_t, 64> secret_;
};

// Whether `signature` is `key`'s signature of `message`.
bool verify(const p2p::EndpointKey& key, std::span<const std::uint8_t> message,
            const Signature& signature);

// state_home()/kova/device; an error text when there is no state directory.
std::expected<std::filesystem::path, std::string> device_state_dir();

// The identity kept in `dir`/identity, created (with `dir`) when there is
// none. A damaged file or one other users may read is an error and is left
// untouched.
std::expected<Identity, std::string> load_or_create_identity(const std::filesystem::path& dir);

// The identity of this installation (device_state_dir()).
std::expected<Identity, std::string> local_identity();

}  // namespace kova::device_net
