/*
 * Builds synthetic recorded streams and counts what they paint. generate_stream writes the
 * handshake and ServerInit, then FramebufferUpdates of one kind, each pixel 4 bytes with the low
 * byte first. scan_stream lets run_handshake consume the handshake from a MemoryStream, then walks
 * the updates with a ByteReader, adding to the caller's StreamStats without resetting them.
 */
#include "stream_format.h"

#include "rfb/byte_reader.h"
#include "rfb/handshake.h"
#include "rfb/wire.h"

namespace remote::rfb::bench {
namespace {

constexpr std::uint16_t width = 1920;
constexpr std::uint16_t height = 1080;

void header(std::vector<std::uint8_t>& out) {
  const std::string version = "RFB 003.008\n";
  out.assign(version.begin(), version.end());
  // One security type, None (1), then a SecurityResult of 0 for success; ServerInit's size, pixel
  // format and 5-byte name follow.
  put_u8(out, 1);
  put_u8(out, 1);
  put_u32(out, 0);
  put_u16(out, width);
  put_u16(out, height);
  for (std::uint8_t b : encode_pixel_format(requested_pixel_format))
    put_u8(out, b);
  put_u32(out, 5);
  for (char c : std::string("bench"))
    put_u8(out, static_cast<std::uint8_t>(c));
}

// A 12-byte rectangle header; the encoding is written as u32 and scanned back as i32.
void rect(std::vector<std::uint8_t>& out, std::uint16_t x, std::uint16_t y, std::uint16_t w,
          std::uint16_t h, Encoding e) {
  put_u16(out, x);
  put_u16(out, y);
  put_u16(out, w);
  put_u16(out, h);
  put_u32(out, static_cast<std::uint32_t>(e));
}

void pixel(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    put_u8(out, static_cast<std::uint8_t>(v >> (8 * i)));
}

// One update (type 0, padding, count 1) with a single Raw rectangle over the whole framebuffer:
// 8,294,400 payload bytes. The multiplier wraps modulo 2^32, and the seed makes each frame differ.
void full_raw(std::vector<std::uint8_t>& out, std::uint32_t seed) {
  put_u8(out, 0);
  put_u8(out, 0);
  put_u16(out, 1);
  rect(out, 0, 0, width, height, Encoding::Raw);
  for (std::uint32_t i = 0; i < std::uint32_t{width} * height; ++i)
    pixel(out, i * 2654435761u + seed);
}

// Scrolling-like moves: 1000 rectangles of 128x64 per update.
void copyrects(std::vector<std::uint8_t>& out, std::uint32_t n) {
  put_u8(out, 0);
  put_u8(out, 0);
  put_u16(out, 1000);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // Coordinates stay below 1792 and 1016, so every 128x64 source and destination fits; for i =
    // 0, n = 0 the copy goes from (5, 3) to (0, 0).
    const auto x = static_cast<std::uint16_t>((i * 37 + n * 11) % (width - 128));
    const auto y = static_cast<std::uint16_t>((i * 53 + n * 7) % (height - 64));
    rect(out, x, y, 128, 64, Encoding::CopyRect);
    put_u16(out, static_cast<std::uint16_t>((x + 5) % (width - 128)));
    put_u16(out, static_cast<std::uint16_t>((y + 3) % (height - 64)));
  }
}

// Sixteen 480x270 tiles with 200 subrectangles of 24x24 each.
void rres(std::vector<std::uint8_t>& out, std::uint32_t n) {
  put_u8(out, 0);
  put_u8(out, 0);
  put_u16(out, 16);
  // A 4 by 4 grid of 480x270 tiles covers the framebuffer; corners below 456 and 246 keep each
  // 24x24 subrectangle inside its tile.
  for (std::uint16_t t = 0; t < 16; ++t) {
    rect(out, static_cast<std::uint16_t>((t % 4) * 480), static_cast<std::uint16_t>((t / 4) * 270),
         480, 270, Encoding::Rre);
    put_u32(out, 200);
    pixel(out, 0x00203040u + n);
    for (std::uint32_t s = 0; s < 200; ++s) {
      pixel(out, s * 40503u + n);
      put_u16(out, static_cast<std::uint16_t>((s * 29) % (480 - 24)));
      put_u16(out, static_cast<std::uint16_t>((s * 17) % (270 - 24)));
      put_u16(out, 24);
      put_u16(out, 24);
    }
  }
}

// Tiles of `tile_w` x `tile_h` across the whole framebuffer, each an RRE
// rectangle with `subrects` subrectangles of 1 to `max_side` pixels a side,
// the way a server encodes text and small widgets.
void small_rres(std::vector<std::uint8_t>& out, std::uint32_t n, std::uint16_t tile_w,
                std::uint16_t tile_h, std::uint32_t subrects, std::uint32_t max_side) {
  // Integer division leaves edges unpainted unless the tile divides the framebuffer; 64x60 gives
  // 30 x 18 = 540 tiles, 240x120 gives 8 x 9 = 72.
  const std::uint32_t across = width / tile_w, down = height / tile_h;
  put_u8(out, 0);
  put_u8(out, 0);
  put_u16(out, static_cast<std::uint16_t>(across * down));
  std::uint32_t state = 12345u + n * 977u;
  // A linear congruential step modulo 2^32, seeded per update; returning the top 24 bits leaves
  // each colour's high byte zero.
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (std::uint32_t t = 0; t < across * down; ++t) {
    rect(out, static_cast<std::uint16_t>((t % across) * tile_w),
         static_cast<std::uint16_t>((t / across) * tile_h), tile_w, tile_h, Encoding::Rre);
    put_u32(out, subrects);
    pixel(out, 0x00F0F0F0u - n);
    for (std::uint32_t s = 0; s < subrects; ++s) {
      // Reordering these draws changes the stream; max_side must not exceed the tile's sides,
      // since x and y are drawn below tile size minus side plus one.
      const auto w = static_cast<std::uint16_t>(1 + next() % max_side);
      const auto h = static_cast<std::uint16_t>(1 + next() % max_side);
      pixel(out, next());
      put_u16(out, static_cast<std::uint16_t>(next() % (tile_w - w + 1u)));
      put_u16(out, static_cast<std::uint16_t>(next() % (tile_h - h + 1u)));
      put_u16(out, w);
      put_u16(out, h);
    }
  }
}

}  // namespace

// The header goes out before the kind is checked, so on false, out holds only the handshake.
bool generate_stream(const std::string& kind, std::vector<std::uint8_t>& out) {
  header(out);
  if (kind == "raw") {
    for (std::uint32_t n = 0; n < 10; ++n)
      full_raw(out, n);
  } else if (kind == "copyrect") {
    full_raw(out, 0);
    for (std::uint32_t n = 0; n < 300; ++n)
      copyrects(out, n);
  } else if (kind == "rre") {
    for (std::uint32_t n = 0; n < 300; ++n)
      rres(out, n);
  } else if (kind == "rre-text") {
    for (std::uint32_t n = 0; n < 60; ++n)
      small_rres(out, n, 64, 60, 300, 8);
  } else if (kind == "rre-dense") {
    for (std::uint32_t n = 0; n < 60; ++n)
      small_rres(out, n, 240, 120, 800, 32);
  } else {
    return false;
  }
  return true;
}

bool scan_stream(std::span<const std::uint8_t> stream, StreamStats& stats) {
  MemoryStream in(stream);
  in.discard_writes();
  auto init = run_handshake(in, "");
  if (!init) return false;
  const std::size_t start = stream.size() - in.remaining();
  ByteReader r(stream.subspan(start));
  while (r.remaining() >= 4) {
    if (r.u8() != 0) return false;
    r.u8();
    const std::uint16_t n = r.u16();
    ++stats.updates;
    for (std::uint16_t i = 0; i < n; ++i) {
      if (r.remaining() < 12) return false;
      r.u16();
      r.u16();
      const std::uint64_t w = r.u16(), h = r.u16();
      const std::int32_t e = r.i32();
      ++stats.rectangles;
      // Every rectangle adds its area; Raw also adds w*h*4 payload bytes, CopyRect skips a 4-byte
      // source, and other encoding numbers get no payload. 64-bit sizes keep w*h*4 from
      // overflowing.
      stats.painted_pixels += w * h;
      std::uint64_t skip = 0;
      if (e == 0) skip = w * h * 4;
      stats.raw_bytes += e == 0 ? skip : 0;
      if (e == 1) skip = 4;
      // RRE: count and background, then 12 bytes per subrectangle whose area also counts; a
      // 480x270 tile with 200 of 24x24 paints 129,600 + 115,200 = 244,800.
      if (e == 2) {
        if (r.remaining() < 8) return false;
        const std::uint32_t m = r.u32();
        r.bytes(4);
        for (std::uint32_t k = 0; k < m; ++k) {
          if (r.remaining() < 12) return false;
          r.bytes(8);
          const std::uint64_t sw = r.u16(), sh = r.u16();
          stats.painted_pixels += sw * sh;
        }
      }
      if (r.remaining() < skip) return false;
      r.bytes(static_cast<std::size_t>(skip));
    }
  }
  // One to three leftover bytes, too few for an update header, fail the scan.
  return r.remaining() == 0;
}

}  // namespace remote::rfb::bench
