// H.264 decoding into RGBA pictures, and the matching encoder the local
// demonstration device uses to produce a stream.
//
// A Decoder or Encoder belongs to one thread at a time; neither is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kova::callstream {

// One decoded picture: 4 bytes per pixel in the order red, green, blue,
// alpha, rows top to bottom with no padding (stride = width * 4).
struct DecodedFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// True when an encoded frame (Annex B) begins with an intra-coded picture (an
// IDR picture, or an I or SI slice): a decoder that lost frames can resume
// there. Reads only the first slice's header.
bool is_key_frame(std::span<const std::uint8_t> bytes);

class Decoder {
 public:
  // Never fails: when the codec cannot be set up, nothing decodes.
  Decoder();
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  // Feeds one encoded frame (Annex B byte stream: start codes and NAL
  // units); the pictures it completes are then taken with receive(). A
  // frame completes zero, one or several pictures, in display order: in a
  // stream with B-frames a picture comes out a few frames after its own,
  // and the last ones only once drain() ends the stream. Take every
  // picture before sending more. False when the bytes are refused (empty,
  // larger than the limits, no codec, or bytes the codec rejects).
  bool send(std::span<const std::uint8_t> bytes);
  // Ends the stream: every picture held back for reordering becomes
  // available to receive(). The next send() starts a new stream, which
  // decodes from its first key frame.
  void drain();
  // The next completed picture, written into `spare`'s storage (an earlier
  // picture's pixels, given back) instead of fresh memory; `spare` is moved
  // from only when a picture results. Nothing when no picture is ready.
  // Pictures larger than the limits are skipped.
  std::optional<DecodedFrame> receive(std::vector<std::uint8_t>& spare);

  // send() and receive() in one, for callers that want only the newest
  // picture: returns the newest picture the frame completes (older ones it
  // completes are dropped), or nothing when the bytes do not decode into a
  // picture (garbage, a frame missing its reference, a picture larger than
  // the limits, or one a stream with B-frames still holds back).
  std::optional<DecodedFrame> decode(std::span<const std::uint8_t> bytes);
  // The same, writing the picture into `spare`'s storage (an earlier
  // picture's pixels, given back) instead of fresh memory; `spare` is moved
  // from only when a picture results.
  std::optional<DecodedFrame> decode(std::span<const std::uint8_t> bytes,
                                     std::vector<std::uint8_t>& spare);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Encoder {
 public:
  // Byte order of the pictures handed to the encoder: red, green, blue,
  // alpha, or blue, green, red, unused (an X server's 32-bit pixels).
  enum class PixelOrder { Rgba, Bgra };

  // The shape of the stream. LowLatency: no B-frames, each picture's frame
  // comes out of encode() at once (what a device sends). HighProfile: High
  // profile with B-frames, as general-purpose encoders make it by default;
  // frames come out a few pictures late, the last ones from finish().
  enum class Profile { LowLatency, HighProfile };

  // An encoder for pictures of width x height (both even) at
  // `frames_per_second`, emitting a key frame every `key_interval` frames.
  // Every key frame carries its parameter sets, so a decoder may join the
  // stream at any key frame.
  static std::expected<Encoder, std::string> create(std::uint32_t width, std::uint32_t height,
                                                    int frames_per_second, int key_interval,
                                                    PixelOrder order = PixelOrder::Rgba,
                                                    Profile profile = Profile::LowLatency);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  // Encodes one RGBA picture of the encoder's size (stride = width * 4) and
  // returns the encoded frame that came out (Annex B): with LowLatency that
  // picture's own; with HighProfile an earlier picture's, or nothing (empty)
  // while the encoder still holds pictures back.
  std::expected<std::vector<std::uint8_t>, std::string> encode(
      std::span<const std::uint8_t> rgba);
  // The same for a picture in the encoder's pixel order whose rows are
  // `stride` bytes apart (at least width * 4); with `key_frame` the frame is
  // encoded as a key frame a decoder can start from.
  std::expected<std::vector<std::uint8_t>, std::string> encode(
      std::span<const std::uint8_t> pixels, std::size_t stride, bool key_frame);
  // Ends the stream: the frames still held back, in stream order, one
  // encoded frame each. The encoder takes no pictures afterwards.
  std::expected<std::vector<std::vector<std::uint8_t>>, std::string> finish();

 private:
  struct State;
  explicit Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kova::callstream
