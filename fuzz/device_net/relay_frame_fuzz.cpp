// Arbitrary bytes as a relay client's control stream: frames are parsed one
// after another as the relay does, every payload goes through the decoder of
// its type, and a parse never claims more than it was given.
#include <cstdint>
#include <cstdlib>

#include "device_net/relay_wire.h"

using namespace kova::device_net::relay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  for (;;) {
    const ParseResult result = parse_frame(rest);
    const auto* parsed = std::get_if<Parsed>(&result);
    if (parsed == nullptr) break;
    if (parsed->consumed > rest.size() || parsed->consumed < frame_header_bytes) std::abort();
    const auto& payload = parsed->frame.payload;
    if (auto r = decode_register(payload)) {
      // What decodes must encode back to the same frame.
      const auto again = encode_register(*r);
      if (again.size() != payload.size() + frame_header_bytes) std::abort();
    }
    (void)decode_join(payload);
    (void)decode_ticket(payload);
    (void)decode_challenge(payload);
    (void)decode_refused(payload);
    if (auto asked = decode_list(payload)) {
      if (encode_list(*asked).size() != payload.size() + frame_header_bytes) std::abort();
    }
    if (auto entry = decode_list_entry(payload)) {
      if (entry->name != clean_device_name(entry->name)) std::abort();
    }
    rest = rest.subspan(parsed->consumed);
  }
  (void)clean_device_name({reinterpret_cast<const char*>(data), size});
  return 0;
}
