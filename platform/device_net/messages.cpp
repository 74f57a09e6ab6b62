/*
 * Converts control-session messages to and from bytes. encode visits the variant with Encoder,
 * which writes the type byte and then each field big-endian. decode reads the type with Reader,
 * whose every read fails rather than running past the end. It then checks each field's range and
 * that no bytes are left over.
 */
#include "device_net/messages.h"

#include <bit>
#include <cmath>

#include "core/utf8.h"
#include "device_net/bytes.h"
#include "device_net/limits.h"
#include "media/limits.h"

namespace kova::device_net::session {
namespace {

// The values of a message's first byte. decode maps each back and refuses any other value.
enum Type : std::uint8_t {
  type_waiting = 1,
  type_started = 2,
  type_frame = 3,
  type_closed = 4,
  type_input = 5,
  type_close = 6,
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Most significant byte first: 0x01020304 is pushed as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Reads fixed-size fields front to back; every read is checked against
// what remains.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool u8(std::uint8_t& v) {
    if (bytes_.empty()) return false;
    v = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::uint64_t wide = 0;
    if (!take(2, wide)) return false;
    v = static_cast<std::uint16_t>(wide);
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint64_t wide = 0;
    if (!take(4, wide)) return false;
    v = static_cast<std::uint32_t>(wide);
    return true;
  }
  // The eight bytes are the IEEE 754 bit pattern read big-endian. NaN and infinities pass here and
  // are refused by decode's input check.
  bool f64(double& v) {
    std::uint64_t bits = 0;
    if (!take(8, bits)) return false;
    v = std::bit_cast<double>(bits);
    return true;
  }
  std::span<const std::uint8_t> rest() const { return bytes_; }
  bool done() const { return bytes_.empty(); }

 private:
  bool take(std::size_t n, std::uint64_t& v) {
    if (bytes_.size() < n) return false;
    v = 0;
    // Accumulates big-endian: bytes 01 02 give (1 << 8) | 2 = 258.
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes_[i];
    bytes_ = bytes_.subspan(n);
    return true;
  }
  std::span<const std::uint8_t> bytes_;
};

struct Encoder {
  std::vector<std::uint8_t> operator()(const Waiting&) const { return {type_waiting}; }
  std::vector<std::uint8_t> operator()(const Started& s) const {
    std::vector<std::uint8_t> out{type_started};
    put_u32(out, s.width);
    put_u32(out, s.height);
    return out;
  }
  std::vector<std::uint8_t> operator()(const Frame& f) const {
    std::vector<std::uint8_t> out;
    // Reserved in one step for the type byte plus the picture, so a large frame is not grown piece
    // by piece.
    out.reserve(1 + f.bytes.size());
    out.push_back(type_frame);
    append(out, f.bytes);
    return out;
  }
  std::vector<std::uint8_t> operator()(const Closed& c) const {
    // The text is limited by max_reason_text_bytes before its length is written as two bytes, high
    // byte first. decode refuses lengths above the same bound.
    const std::string_view text = utf8::valid_prefix(c.text, max_reason_text_bytes);
    std::vector<std::uint8_t> out{type_closed, static_cast<std::uint8_t>(c.reason),
                                  static_cast<std::uint8_t>(text.size() >> 8),
                                  static_cast<std::uint8_t>(text.size() & 0xff)};
    append(out, text);
    return out;
  }
  std::vector<std::uint8_t> operator()(const Input& i) const {
    std::vector<std::uint8_t> out{type_input, static_cast<std::uint8_t>(i.input.kind)};
    put_u64(out, std::bit_cast<std::uint64_t>(i.input.x));
    put_u64(out, std::bit_cast<std::uint64_t>(i.input.y));
    // pressed is written as exactly 0 or 1, the only values decode accepts.
    out.push_back(i.input.pressed ? 1 : 0);
    put_u32(out, i.input.code);
    return out;
  }
  std::vector<std::uint8_t> operator()(const Close&) const { return {type_close}; }
};

std::expected<Message, std::string> bad(const char* what) {
  return std::unexpected(std::string("malformed ") + what + " message");
}

}  // namespace

std::vector<std::uint8_t> encode(const Message& message) { return std::visit(Encoder{}, message); }

std::expected<Message, std::string> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  std::uint8_t type = 0;
  // An empty span has no type byte and is refused before the switch.
  if (!r.u8(type)) return std::unexpected("an empty message");
  switch (type) {
    case type_waiting:
      if (!r.done()) return bad("waiting");
      return Waiting{};
    case type_started: {
      Started s;
      // Both dimensions must be non-zero and within the decoder's frame dimension limit. The
      // message must be exactly 1 + 4 + 4 = 9 bytes.
      if (!r.u32(s.width) || !r.u32(s.height) || !r.done() || s.width == 0 || s.height == 0 ||
          s.width > callstream::max_frame_dimension || s.height > callstream::max_frame_dimension)
        return bad("started");
      return s;
    }
    case type_frame:
      // A frame is everything after the type byte. It must be non-empty and no larger than the
      // decoder's encoded frame limit.
      if (r.rest().empty() || r.rest().size() > callstream::max_encoded_frame_bytes)
        return bad("frame");
      return Frame{{r.rest().begin(), r.rest().end()}};
    case type_closed: {
      std::uint8_t reason = 0;
      std::uint16_t length = 0;
      // The announced length must equal the bytes that remain. reason must not exceed
      // CloseReason::Other, the highest value accepted.
      if (!r.u8(reason) || !r.u16(length) || length > max_reason_text_bytes ||
          r.rest().size() != length || reason > static_cast<std::uint8_t>(callstream::CloseReason::Other))
        return bad("closed");
      std::string text(r.rest().begin(), r.rest().end());
      if (!utf8::valid(text)) return bad("closed");
      return Closed{static_cast<callstream::CloseReason>(reason), std::move(text)};
    }
    case type_input: {
      std::uint8_t kind = 0, pressed = 0;
      Input i;
      // kind above 3 is refused, so the cast below only sees 0 to 3. The whole message must be
      // exactly 1 + 1 + 8 + 8 + 1 + 4 = 23 bytes.
      if (!r.u8(kind) || !r.f64(i.input.x) || !r.f64(i.input.y) || !r.u8(pressed) ||
          !r.u32(i.input.code) || !r.done() || kind > 3 || pressed > 1 ||
          !std::isfinite(i.input.x) || !std::isfinite(i.input.y))
        return bad("input");
      i.input.kind = static_cast<callstream::DeviceInput::Kind>(kind);
      i.input.pressed = pressed == 1;
      return i;
    }
    case type_close:
      if (!r.done()) return bad("close");
      return Close{};
    default:
      return std::unexpected("a message of unknown type " + std::to_string(type));
  }
}

}  // namespace kova::device_net::session
