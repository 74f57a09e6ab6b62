// The client side of the relay's control frames (relay_wire.h), over a
// blocking socket with deadlines. Frames are read exactly, never beyond:
// after Joined the socket's next byte is the stream's first.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "device_net/identity.h"
#include "device_net/relay_wire.h"
#include "device_net/socket.h"

namespace kova::device_net::relay {

// Reads one control frame. Errors are texts: the socket's, or a malformed
// frame's.
std::expected<Frame, std::string> read_frame(int fd, Clock::time_point deadline);

// Reads the relay's challenge, then registers `identity` (listed or not,
// under `name`) and waits for the relay's acceptance.
std::expected<void, std::string> register_device(int fd, const Identity& identity, bool listed,
                                                 const std::string& name,
                                                 Clock::time_point deadline);

// Reads the challenge, presents `ticket` and waits until joined.
std::expected<void, std::string> accept_join(int fd, const Ticket& ticket,
                                             Clock::time_point deadline);

// Why a join did not happen: the relay's refusal, or a broken connection.
struct JoinFailure {
  std::optional<RefuseReason> refused;
  std::string text;
};

// Reads the challenge, asks for the device `target` and waits until joined.
std::expected<void, JoinFailure> join_device(int fd, const p2p::EndpointKey& target,
                                             Clock::time_point deadline);

// Reads the challenge (first call on the connection only: pass
// `first = true`) and asks for the listed devices and, of the devices
// `asked` names (at most max_presence_keys), those online (unlisted ones
// come with an empty name).
std::expected<std::vector<ListedDevice>, std::string> list_devices(
    int fd, bool first, Clock::time_point deadline, std::span<const p2p::EndpointKey> asked = {});

}  // namespace kova::device_net::relay
