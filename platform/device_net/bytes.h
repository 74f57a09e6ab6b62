// Appending to byte buffers. Done with resize and memcpy rather than
// vector::insert: GCC 12 at -O3 reports false array-bounds errors for the
// inserts of small fixed ranges that building handshake messages is made of.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kova::device_net {

inline void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> more) {
  if (more.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + more.size());
  std::memcpy(out.data() + at, more.data(), more.size());
}

inline void append(std::vector<std::uint8_t>& out, std::string_view text) {
  append(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kova::device_net
