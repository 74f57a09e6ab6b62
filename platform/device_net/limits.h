// Bounds on what peers and files can make this library hold or wait for.
// Every length or count read from the network is checked against one of
// these before memory is reserved for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::device_net {

// An identity file is a one-line header and 64 hex digits; anything much
// longer is not one, and is not read into memory.
inline constexpr std::size_t max_identity_file_bytes = 4096;

// Relay control frames are small: the largest, a device's registration, is
// about 170 bytes. A frame announcing more is not from a relay client.
inline constexpr std::size_t max_control_payload_bytes = 512;

// A device's display name as reported to controllers that list devices.
inline constexpr std::size_t max_device_name_bytes = 64;

// Connections one relay serves at once; each costs a descriptor and at most
// two buffers of max_relay_buffered_bytes.
inline constexpr std::size_t max_relay_connections = 4096;

// Bytes the relay holds for one connection that has not read them yet. When
// a stream's reader falls behind by this much the relay stops reading from
// the writer (TCP then pushes back), so a fast sender cannot fill memory.
inline constexpr std::size_t max_relay_buffered_bytes = 256 * 1024;

// Time a new relay connection has to say what it is (register, join, accept
// or list); a client that stalls in its first frame loses its connection.
inline constexpr int relay_hello_timeout_ms = 10'000;

// Time a device has to answer a controller's join with a connection of its
// own; the controller is refused after it.
inline constexpr int relay_join_timeout_ms = 10'000;

// Joins waiting for one device's answer at once; more are refused, so one
// controller cannot pile up connections against a device.
inline constexpr std::size_t max_pending_joins_per_device = 8;

// Devices listed in one answer to a controller that asks who is online.
inline constexpr std::size_t max_listed_devices = 1000;

// Endpoints one List may ask about besides the listed devices; the keys fill
// a control frame (15 x 32 bytes within max_control_payload_bytes).
inline constexpr std::size_t max_presence_keys = 15;

}  // namespace kova::device_net

namespace kova::device_net {

// The largest message one end of a control session sends the other: an
// encoded picture. A 4K key frame of a busy screen at the encoder's settings
// stays well below this.
inline constexpr std::size_t max_message_bytes = 8u * 1024 * 1024;

// A controller's display name as it introduces itself to a device.
inline constexpr std::size_t max_peer_name_bytes = 64;

// A close reason's own text.
inline constexpr std::size_t max_reason_text_bytes = 256;

// Time for the whole end-to-end handshake once the relay has joined the two
// ends; a peer that stalls in it loses the session.
inline constexpr int handshake_timeout_ms = 15'000;

}  // namespace kova::device_net
