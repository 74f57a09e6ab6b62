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

}  // namespace kova::device_net
