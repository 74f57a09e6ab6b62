/*
 * Encodes a four-colour test picture with Encoder and checks that Decoder turns the bytes back
 * into RGBA rows of the right size and roughly the right colours. It also checks that bad input
 * yields no picture, that a decoder given garbage still accepts the next key frame, and that a
 * spare buffer handed to decode holds the next picture. The send, receive and drain path is
 * compared with reference pictures for both encoder profiles, including the pictures a B-frame
 * stream holds back. is_key_frame is checked on generated streams and on hand-built byte strings,
 * and Encoder::create and encode on input they must refuse.
 */
#include "media/decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/h264.h"

namespace {

using kova::callstream::DecodedFrame;
using kova::callstream::Decoder;
using kova::callstream::Encoder;
using kova::testing::Bytes;
using Profile = Encoder::Profile;

struct Rgb {
  int r, g, b;
};

// Four flat quadrants: red, green, blue, white.
std::vector<std::uint8_t> quadrants(std::uint32_t width, std::uint32_t height) {
  // Widening to size_t before multiplying keeps width * height * 4 from overflowing 32-bit
  // arithmetic; each pixel takes four bytes, RGBA.
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Index 0 to 3 runs top-left, top-right, bottom-left, bottom-right. At 320x240, pixel (240,
      // 60) gives 0 + 1 = 1, which is green.
      int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
      static constexpr Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(colours[quadrant].r);
      p[1] = static_cast<std::uint8_t>(colours[quadrant].g);
      p[2] = static_cast<std::uint8_t>(colours[quadrant].b);
      // Alpha is always opaque, and expect_near checks it exactly rather than within a tolerance.
      p[3] = 255;
    }
  }
  return rgba;
}

void expect_near(const DecodedFrame& frame, std::uint32_t x, std::uint32_t y, Rgb want) {
  // Reads the pixel at row-major offset (y * width + x) * 4. The caller must keep x and y inside
  // the frame, because nothing checks bounds.
  const std::uint8_t* p = &frame.pixels[(std::size_t{y} * frame.width + x) * 4];
  SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
  // Chroma subsampling and quantisation move flat colours by a few steps.
  EXPECT_NEAR(p[0], want.r, 16);
  EXPECT_NEAR(p[1], want.g, 16);
  EXPECT_NEAR(p[2], want.b, 16);
  EXPECT_EQ(p[3], 255);
}

// Encodes the same quadrant picture count times with one encoder, so the frames form one stream in
// order. Failures of create or encode are reported through EXPECT rather than stopping the test.
std::vector<std::vector<std::uint8_t>> encode_frames(std::uint32_t width, std::uint32_t height,
                                                     int count) {
  auto encoder = Encoder::create(width, height, 30, 10);
  EXPECT_TRUE(encoder.has_value()) << encoder.error();
  std::vector<std::vector<std::uint8_t>> frames;
  auto picture = quadrants(width, height);
  for (int i = 0; i < count; ++i) {
    auto bytes = encoder->encode(picture);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    frames.push_back(std::move(*bytes));
  }
  return frames;
}

TEST(Decoder, DecodesWhatTheEncoderProducesIntoRgbaRows) {
  const std::uint32_t width = 320, height = 240;
  auto frames = encode_frames(width, height, 3);
  Decoder decoder;
  for (const auto& bytes : frames) {
    ASSERT_FALSE(bytes.empty());
    auto picture = decoder.decode(bytes);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, width);
    EXPECT_EQ(picture->height, height);
    ASSERT_EQ(picture->pixels.size(), std::size_t{width} * height * 4);
    // Each sample point sits at the centre of a quadrant, away from the edges where subsampling
    // blends neighbouring colours.
    expect_near(*picture, width / 4, height / 4, {255, 0, 0});
    expect_near(*picture, 3 * width / 4, height / 4, {0, 255, 0});
    expect_near(*picture, width / 4, 3 * height / 4, {0, 0, 255});
    expect_near(*picture, 3 * width / 4, 3 * height / 4, {255, 255, 255});
  }
}

TEST(Decoder, BytesThatAreNoPictureYieldNothing) {
  auto frames = encode_frames(64, 64, 1);
  // Keeps the first third of a key frame's bytes, so the input begins like a picture but ends
  // partway through it.
  std::vector<std::uint8_t> truncated(frames[0].begin(),
                                      frames[0].begin() + static_cast<long>(frames[0].size() / 3));
  std::vector<std::uint8_t> garbage(4096);
  // A fixed seed gives the same garbage on every run, so any failure repeats.
  std::srand(7);
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(std::rand());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"garbage", garbage},
      {"start code only", {0, 0, 0, 1}},
      {"truncated key frame", truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh decoder for each case keeps state left by one bad input out of the next.
    Decoder decoder;
    auto picture = decoder.decode(c.bytes);
    if (picture) {
      // A decoder may conceal a damaged frame, but never with a wrong size.
      EXPECT_EQ(picture->pixels.size(), std::size_t{picture->width} * picture->height * 4);
    }
  }
  // Unlike the loop above, no concealed picture is accepted here: empty input and this garbage
  // must give nothing.
  Decoder decoder;
  EXPECT_FALSE(decoder.decode(std::vector<std::uint8_t>{}).has_value());
  EXPECT_FALSE(decoder.decode(garbage).has_value());
}

TEST(Decoder, RecoversAtTheNextKeyFrameAfterGarbage) {
  auto frames = encode_frames(64, 64, 11);  // frames 0 and 10 are key frames
  Decoder decoder;
  std::vector<std::uint8_t> garbage(512, 0x5a);
  EXPECT_FALSE(decoder.decode(garbage).has_value());
  // After garbage, the decoder must accept a key frame without any reset, so it cannot be left
  // stuck by bad input.
  EXPECT_TRUE(decoder.decode(frames[10]).has_value());
}

TEST(Decoder, PicturesReuseTheSpareStorageGivenBack) {
  auto frames = encode_frames(64, 64, 2);
  Decoder decoder;
  auto first = decoder.decode(frames[0]);
  ASSERT_TRUE(first.has_value());
  // Moving the pixels out leaves their buffer as the spare. Its address is recorded to detect
  // reuse.
  std::vector<std::uint8_t> spare = std::move(first->pixels);
  const std::uint8_t* storage = spare.data();
  // Bytes that give no picture leave the spare alone.
  EXPECT_FALSE(decoder.decode(std::vector<std::uint8_t>(64, 0x5a), spare).has_value());
  EXPECT_EQ(spare.data(), storage);
  // Passing the spare must put the picture into that very buffer, as the pointer check below
  // requires.
  auto second = decoder.decode(frames[1], spare);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->pixels.data(), storage);
  EXPECT_EQ(second->pixels.size(), std::size_t{64} * 64 * 4);
  expect_near(*second, 16, 16, {255, 0, 0});
}

// Sends each frame and takes every picture as it completes, then drains.
std::vector<Bytes> decode_all(Decoder& decoder, const std::vector<Bytes>& frames) {
  std::vector<Bytes> pictures;
  std::vector<std::uint8_t> spare;
  // Takes every picture that is ready now. receive returns an empty result once nothing more is
  // available.
  const auto take = [&] {
    while (auto picture = decoder.receive(spare)) {
      EXPECT_EQ(picture->pixels.size(), std::size_t{picture->width} * picture->height * 4);
      pictures.push_back(std::move(picture->pixels));
    }
  };
  for (const Bytes& bytes : frames) {
    EXPECT_TRUE(decoder.send(bytes));
    take();
  }
  // drain flushes pictures the decoder still holds, so the final take collects the tail of the
  // stream.
  decoder.drain();
  take();
  return pictures;
}

TEST(Decoder, EveryPictureOfEitherProfileComesOutInOrderAsPlainLibavcodecGivesIt) {
  for (const Profile profile : {Profile::LowLatency, Profile::HighProfile}) {
    SCOPED_TRACE(profile == Profile::HighProfile ? "High profile" : "low latency");
    const auto frames = kova::testing::moving_stream(160, 96, 40, 16, profile);
    ASSERT_EQ(frames.size(), 40u);
    // Reference pictures come from decoding the same frames with plain libavcodec. The comparison
    // below is byte for byte.
    const auto reference = kova::testing::reference_pictures(frames);
    ASSERT_EQ(reference.size(), 40u);
    Decoder decoder;
    // Twice: after the drain the decoder takes the next stream.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      const auto pictures = decode_all(decoder, frames);
      // A count equal to the reference's means no picture was dropped or duplicated, in either
      // pass.
      ASSERT_EQ(pictures.size(), reference.size());
      for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_TRUE(pictures[i] == reference[i]) << "picture " << i;
    }
  }
}

TEST(Decoder, AStreamWithBFramesHoldsItsLastPicturesUntilTheDrain) {
  const auto frames = kova::testing::moving_stream(160, 96, 12, 30, Profile::HighProfile);
  ASSERT_EQ(frames.size(), 12u);
  Decoder decoder;
  std::size_t before_drain = 0;
  std::vector<std::uint8_t> spare;
  for (const Bytes& bytes : frames) {
    ASSERT_TRUE(decoder.send(bytes));
    while (decoder.receive(spare)) ++before_drain;
  }
  // With B-frames some pictures are held back until later frames arrive, so fewer than all of them
  // come out before the drain.
  EXPECT_LT(before_drain, frames.size());
  decoder.drain();
  decoder.drain();  // a second drain changes nothing
  std::size_t drained = 0;
  while (decoder.receive(spare)) ++drained;
  // The drain releases exactly the held pictures, with none lost and none repeated.
  EXPECT_EQ(before_drain + drained, frames.size());
  EXPECT_FALSE(decoder.receive(spare).has_value());
}

TEST(Decoder, KeyFramesAreThoseThatBeginWithAnIntraPicture) {
  const auto low_latency = kova::testing::moving_stream(64, 64, 21, 10, Profile::LowLatency);
  ASSERT_EQ(low_latency.size(), 21u);
  for (std::size_t i = 0; i < low_latency.size(); ++i)
    EXPECT_EQ(kova::callstream::is_key_frame(low_latency[i]), i % 10 == 0) << "frame " << i;
  const auto high = kova::testing::moving_stream(64, 64, 40, 16, Profile::HighProfile);
  ASSERT_EQ(high.size(), 40u);
  int high_keys = 0;
  for (const Bytes& bytes : high) high_keys += kova::callstream::is_key_frame(bytes);
  EXPECT_TRUE(kova::callstream::is_key_frame(high[0]));
  // A High profile stream must start with a key frame and have some, but not all, key frames. The
  // exact count is left open.
  EXPECT_GE(high_keys, 3);
  EXPECT_LT(high_keys, 40);
  struct Case {
    const char* name;
    Bytes bytes;
    bool key;
  };
  // After a slice's NAL header: first_mb_in_slice 0 (bit 1), then slice_type
  // in Exp-Golomb code.
  const Case cases[] = {
      {"empty", {}, false},
      {"a start code alone", {0, 0, 1}, false},
      {"IDR slice", {0, 0, 1, 0x65, 0x88}, true},
      {"IDR slice after a four-byte start code", {0, 0, 0, 1, 0x65, 0x88}, true},
      {"parameter sets, then an IDR slice",
       {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 0x88},
       true},
      {"I slice (type 7)", {0, 0, 1, 0x41, 0x88, 0x80}, true},
      {"I slice (type 2)", {0, 0, 1, 0x41, 0xb0}, true},
      {"P slice (type 5)", {0, 0, 1, 0x41, 0x98}, false},
      {"P slice (type 0)", {0, 0, 1, 0x41, 0xc0}, false},
      {"B slice (type 6)", {0, 0, 1, 0x01, 0x9c}, false},
      {"slice header cut short", {0, 0, 1, 0x41, 0x80}, false},
      {"P slice, then bytes that look like an IDR slice", {0, 0, 1, 0x41, 0xc0, 0, 0, 1, 0x65}, false},
      {"parameter sets only", {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68}, false},
      {"no start code", {0x65, 0x88, 0x84}, false},
  };
  // The case names say what each byte string holds. Only the first slice decides, so parameter
  // sets in front are passed over, and a later slice that looks like IDR does not make a P frame a
  // key frame.
  for (const Case& c : cases) EXPECT_EQ(kova::callstream::is_key_frame(c.bytes), c.key) << c.name;
}

TEST(Encoder, RejectsGeometryItCannotEncode) {
  EXPECT_FALSE(Encoder::create(0, 64, 30, 10).has_value());
  // A width of 63 is refused, while the 64 used below is accepted.
  EXPECT_FALSE(Encoder::create(63, 64, 30, 10).has_value());
  EXPECT_FALSE(Encoder::create(64, 64, 0, 10).has_value());
  EXPECT_FALSE(Encoder::create(16384, 64, 30, 10).has_value());
  auto encoder = Encoder::create(64, 64, 30, 10);
  ASSERT_TRUE(encoder.has_value());
  // Ten bytes fall short of one 64x64 RGBA picture, 64 * 64 * 4 = 16384 bytes, so encode must
  // return an error.
  EXPECT_FALSE(encoder->encode(std::vector<std::uint8_t>(10)).has_value());
}

}  // namespace
