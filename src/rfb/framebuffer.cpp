/*
 * Keeps the remote picture in a reference-counted buffer that published snapshots share, and
 * avoids copying the whole buffer on each update by switching to a previously published spare.
 * Tiles of 64 pixels each carry three per-tile byte maps: lagging_ (the content is still only in
 * source_), each spare's differs, and written_. make_exclusive starts an update. prepare_write and
 * prepare_read bring over lagging tiles on demand through for_tiles and bring_over. finish_update
 * completes the picture, and only then may snapshot hand it out. tile_rects turns a written-tiles
 * bitmap into damage rectangles.
 */
#include "rfb/framebuffer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <utility>

#include "rfb/limits.h"

namespace remote::rfb {

// The pixel vector is value-initialised to zeros. Tile counts round up: at 100 x 70, tiles_across_
// is 2 and the tile total is 2 * 2 = 4.
Framebuffer::Framebuffer(std::uint16_t width, std::uint16_t height)
    : pixels_(std::make_shared<PixelBuffer>(std::size_t{width} * height * 4)),
      tiles_across_((width + tile_size - 1) / tile_size),
      width_(width),
      height_(height) {
  const std::size_t tiles = std::size_t{tiles_across_} * ((height + tile_size - 1) / tile_size);
  // Nothing lags at first, so source_ may stay null until a switch.
  lagging_.assign(tiles, 0);
  written_.assign(tiles, 0);
}

Framebuffer Framebuffer::create(std::uint16_t width, std::uint16_t height) {
  assert(std::uint64_t{width} * height <= max_framebuffer_pixels);
  return Framebuffer(width, height);
}

Rgba Framebuffer::pixel_at(std::uint32_t x, std::uint32_t y) const {
  if (x >= width_ || y >= height_) return {0, 0, 0, 0};
  // A lagging tile still holds stale bytes in the current buffer, so the read goes to the same
  // offset in source_. This const method cannot bring the tile over.
  const std::uint8_t* from =
      lagging_[tile_index(x, y)] ? source_->data() + std::size_t{y} * width_ * 4 : row(y);
  Rgba p;
  std::memcpy(p.data(), from + std::size_t{x} * 4, 4);
  return p;
}

void Framebuffer::set_pixel(std::uint32_t x, std::uint32_t y, const Rgba& pixel) {
  if (x >= width_ || y >= height_ || is_shared()) return;
  // Marks the tile as written, so take_written reports it and the spares learn they differ there.
  prepare_write(x, y, 1, 1);
  std::memcpy(row(y) + std::size_t{x} * 4, pixel.data(), 4);
}

void Framebuffer::make_exclusive() {
  if (!is_shared()) {
    // The last other owner (a snapshot on the user-interface thread) let go
    // with a releasing decrement; this fence orders our writes after its reads.
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  // Completing the picture first leaves lagging_ all zero. That lets the buffer left behind become
  // a spare with nothing to catch up, and lets source_ be replaced.
  finish_update();
  const auto free_spare = std::ranges::find_if(
      spares_, [](const Spare& spare) { return spare.pixels.use_count() == 1; });
  if (free_spare != spares_.end()) {
    std::atomic_thread_fence(std::memory_order_acquire);
    // The buffer left stays published and unchanged; it becomes a spare,
    // identical so far, and is the source of the tiles the new current one
    // lags behind in. The other spares' tiles stay right: the current
    // picture is the same.
    std::swap(pixels_, free_spare->pixels);
    // The new current buffer now lags exactly where the spare differed. The spare takes the
    // all-zero bitmap of the buffer it replaces.
    lagging_.swap(free_spare->differs);
    lagging_count_ = static_cast<std::size_t>(std::ranges::count(lagging_, 1));
    std::ranges::fill(free_spare->differs, 0);
    source_ = free_spare->pixels.get();
    return;
  }
  // Every buffer is held: the oldest spare gives way to the buffer left.
  if (spares_.size() == max_spares) spares_.erase(spares_.begin());
  spares_.push_back({pixels_, std::vector<std::uint8_t>(lagging_.size(), 0)});
  // The copy is complete, so nothing lags and no source_ is needed.
  pixels_ = std::make_shared<PixelBuffer>(*spares_.back().pixels);
  source_ = nullptr;
  ++whole_copies_;
}

template <typename Visit>
void Framebuffer::for_tiles(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height, Visit visit) const {
  const std::uint32_t right = std::min<std::uint32_t>(x + width, width_);
  const std::uint32_t bottom = std::min<std::uint32_t>(y + height, height_);
  if (x >= right || y >= bottom) return;
  for (std::uint32_t ty = y / tile_size; ty <= (bottom - 1) / tile_size; ++ty) {
    const std::uint32_t top = ty * tile_size;
    const std::uint32_t end_y = std::min<std::uint32_t>(top + tile_size, height_);
    for (std::uint32_t tx = x / tile_size; tx <= (right - 1) / tile_size; ++tx) {
      const std::uint32_t left = tx * tile_size;
      const std::uint32_t end_x = std::min<std::uint32_t>(left + tile_size, width_);
      // Tiles are clipped to the picture before the cover test. At width 100, a rectangle x=10,
      // w=90, y=0, h=64 covers tile 1 (pixels 64 to 100), but not tile 0, which starts left of x.
      const bool covered = x <= left && right >= end_x && y <= top && bottom >= end_y;
      visit(std::size_t{ty} * tiles_across_ + tx, covered);
    }
  }
}

void Framebuffer::bring_over(std::size_t index) {
  const std::uint32_t left = static_cast<std::uint32_t>(index % tiles_across_) * tile_size;
  const std::uint32_t top = static_cast<std::uint32_t>(index / tiles_across_) * tile_size;
  // Rows are clipped at the right edge: at width 100, tile index 1 starts at left 64 and copies 36
  // * 4 = 144 bytes per row.
  const std::size_t bytes = std::size_t{std::min<std::uint32_t>(tile_size, width_ - left)} * 4;
  const std::uint32_t bottom = std::min<std::uint32_t>(top + tile_size, height_);
  for (std::uint32_t y = top; y < bottom; ++y) {
    const std::size_t offset = (std::size_t{y} * width_ + left) * 4;
    std::memcpy(pixels_->data() + offset, source_->data() + offset, bytes);
  }
  tile_bytes_copied_ += bytes * (bottom - top);
  lagging_[index] = 0;
  --lagging_count_;
}

void Framebuffer::prepare_write(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height) {
  for_tiles(x, y, width, height, [&](std::size_t index, bool covered) {
    // Once the tile is written, every spare differs from the current buffer there, whatever it
    // held before.
    written_[index] = 1;
    for (Spare& spare : spares_)
      spare.differs[index] = 1;
    if (!lagging_[index]) return;
    // A covered tile will be overwritten whole, so copying it from the source would be wasted. A
    // partly written tile needs the rest of its pixels first.
    if (covered) {
      lagging_[index] = 0;
      --lagging_count_;
    } else {
      bring_over(index);
    }
  });
}

void Framebuffer::prepare_read(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
  // Skips the tile walk in the usual case where nothing lags.
  if (lagging_count_ == 0) return;
  for_tiles(x, y, width, height, [&](std::size_t index, bool) {
    if (lagging_[index]) bring_over(index);
  });
}

void Framebuffer::finish_update() {
  for (std::size_t i = 0; i < lagging_.size() && lagging_count_ > 0; ++i) {
    if (lagging_[i]) bring_over(i);
  }
}

void Framebuffer::take_written(std::vector<std::uint8_t>& into) {
  // Growing the vector zero-fills the new entries. Existing marks are ORed into, not replaced, so
  // earlier damage the caller has not consumed survives.
  into.resize(written_.size(), 0);
  for (std::size_t i = 0; i < written_.size(); ++i)
    into[i] |= std::exchange(written_[i], std::uint8_t{0});
}

std::vector<FrameRect> tile_rects(const std::vector<std::uint8_t>& tiles, std::uint32_t tile_px,
                                  std::uint16_t width, std::uint16_t height) {
  const std::uint32_t across = (width + tile_px - 1) / tile_px;
  const std::uint32_t down = (height + tile_px - 1) / tile_px;
  // A bitmap too short for the grid cannot be trusted, so the whole picture counts as damaged.
  if (tiles.size() < std::size_t{across} * down) return {FrameRect{0, 0, width, height}};
  std::vector<FrameRect> out;
  // The rectangles that reach down to the row being visited, which a run of
  // the same columns there makes taller.
  std::vector<std::size_t> reaching, next;
  for (std::uint32_t ty = 0; ty < down; ++ty) {
    const auto top = static_cast<std::uint16_t>(ty * tile_px);
    const auto h = static_cast<std::uint16_t>(std::min<std::uint32_t>(tile_px, height - top));
    const std::uint8_t* row = tiles.data() + std::size_t{ty} * across;
    next.clear();
    for (std::uint32_t tx = 0; tx < across;) {
      if (!row[tx]) {
        ++tx;
        continue;
      }
      std::uint32_t end = tx;
      while (end < across && row[end]) ++end;
      const auto left = static_cast<std::uint16_t>(tx * tile_px);
      const auto w =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(end * tile_px, width) - left);
      // Only a rectangle that reached the previous row with the same left edge and width grows. At
      // 100 x 70 with all four tiles set, row 0 gives {0,0,100,64} and row 1 adds 6 to its height.
      const auto above = std::ranges::find_if(
          reaching, [&](std::size_t i) { return out[i].x == left && out[i].width == w; });
      if (above != reaching.end()) {
        out[*above].height = static_cast<std::uint16_t>(out[*above].height + h);
        next.push_back(*above);
      } else {
        out.push_back({left, top, w, h});
        next.push_back(out.size() - 1);
      }
      tx = end;
    }
    reaching.swap(next);
  }
  return out;
}

VncFrame Framebuffer::snapshot() const {
  // Lagging tiles would leave stale bytes in the shared buffer, so finish_update must come first.
  assert(lagging_count_ == 0);
  return VncFrame{pixels_, generation_, width_, height_, std::nullopt};
}

}  // namespace remote::rfb
