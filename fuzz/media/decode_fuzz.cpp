// Arbitrary bytes as encoded frames: the key-frame test and the decoder
// must never crash, and every picture the decoder yields, before or after
// the stream's end, must hold exactly width x height RGBA pixels.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "media/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kova::callstream::Decoder decoder;
  const auto check = [](const std::optional<kova::callstream::DecodedFrame>& picture) {
    if (picture && picture->pixels.size() != std::size_t{picture->width} * picture->height * 4)
      std::abort();
  };
  (void)kova::callstream::is_key_frame({data, size});
  check(decoder.decode({data, size}));
  // Now and then the stream ends, and the pictures held back come out.
  if (size % 7 == 0) {
    decoder.drain();
    std::vector<std::uint8_t> spare;
    while (auto picture = decoder.receive(spare)) check(picture);
  }
  return 0;
}
