// The messages of a control session, carried one per record of the
// end-to-end channel (channel.h). The first byte of a message is its type.
//
//   device -> controller   Waiting   (empty): asking the device's owner
//   device -> controller   Started   width u32, height u32: sharing begins
//   device -> controller   Frame     one encoded H.264 frame (Annex B)
//   device -> controller   Closed    reason u8, text length u16, text
//   controller -> device   Input     kind u8, x f64, y f64, pressed u8, code u32
//   controller -> device   Close     (empty): the controller ends the session
//
// Numbers are big-endian; f64 is the IEEE 754 bit pattern.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "media/device_service.h"

namespace kova::device_net::session {

struct Waiting {};
struct Started {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Frame {
  std::vector<std::uint8_t> bytes;
};
struct Closed {
  callstream::CloseReason reason = callstream::CloseReason::Other;
  std::string text;  // the reason's own text for Other
};
struct Input {
  callstream::DeviceInput input;
};
struct Close {};

using Message = std::variant<Waiting, Started, Frame, Closed, Input, Close>;

std::vector<std::uint8_t> encode(const Message& message);

// The message in `bytes`, which must be exactly one message; an error text
// for anything else (unknown type, wrong size, a picture larger than the
// decoder's limits, a coordinate that is not finite, text that is not
// UTF-8 or too long).
std::expected<Message, std::string> decode(std::span<const std::uint8_t> bytes);

}  // namespace kova::device_net::session
