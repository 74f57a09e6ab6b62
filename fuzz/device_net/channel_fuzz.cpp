// Arbitrary bytes against the end-to-end channel's framing, as a hostile
// peer or relay would send them. The first byte picks the target:
//   0: a decrypted message body (the session message decoder)
//   1: a stream of records, opened with a fixed session's keys
//   2: the device's side of the handshake, fed as a controller would
// None may crash, read out of bounds or reserve beyond the limits.
#include <cstdint>
#include <cstdlib>

#include "device_net/channel.h"
#include "device_net/limits.h"
#include "device_net/messages.h"

using namespace kova::device_net;

namespace {

const Identity& device_identity() {
  static const Identity id = Identity::from_seed({1, 2, 3});
  return id;
}

void records(std::span<const std::uint8_t> rest) {
  // A fresh established pair each run, so every input starts equal.
  e2e::Initiator controller(Identity::from_seed({4, 5, 6}), device_identity().endpoint(), "fuzz");
  e2e::Responder device(device_identity());
  const auto first = controller.first_message();
  auto reply = device.on_first(std::span<const std::uint8_t, e2e::first_message_bytes>(first.data(), first.size()));
  if (!reply) std::abort();
  std::vector<std::uint8_t> third;
  auto established = controller.on_reply(
      std::span<const std::uint8_t, e2e::reply_message_bytes>(reply->data(), reply->size()), third);
  if (!established) std::abort();
  while (rest.size() >= e2e::record_length_bytes) {
    const auto length = e2e::record_length(rest.first<e2e::record_length_bytes>());
    if (!length) return;
    rest = rest.subspan(e2e::record_length_bytes);
    if (*length > rest.size()) return;
    if (auto plain = established->opener.open(rest.first(*length)); plain) {
      (void)session::decode(*plain);
    }
    rest = rest.subspan(*length);
  }
}

void handshake(std::span<const std::uint8_t> rest) {
  if (rest.size() < e2e::first_message_bytes) return;
  e2e::Responder device(device_identity());
  auto reply = device.on_first(rest.first<e2e::first_message_bytes>());
  rest = rest.subspan(e2e::first_message_bytes);
  if (!reply || rest.size() < e2e::stream_header_bytes) return;
  (void)device.on_third(rest.first<e2e::stream_header_bytes>(),
                        rest.subspan(e2e::stream_header_bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto message = session::decode(rest)) {
        const auto again = session::encode(*message);
        if (!session::decode(again)) std::abort();
      }
      break;
    case 1:
      records(rest);
      break;
    default:
      handshake(rest);
      break;
  }
  return 0;
}
