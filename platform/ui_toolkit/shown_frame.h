#pragma once

// What a window is sent for a frame: only the parts of the canvas that differ
// from the frame it already shows. Views paint the whole canvas every frame,
// so the difference is found by comparing it with a copy of the frame shown
// before: an unchanged row costs one comparison, a changed row is narrowed to
// the tiles that differ. A repaint that changed nothing sends nothing, and a
// new remote picture sends the picture's area, not the window. UI thread only.

#include <cstdint>
#include <vector>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/geometry.h"

namespace kova::ui {

class ShownFrame {
 public:
  // The parts of `canvas` (flushed by the caller) that differ from the frame
  // shown before, as rectangles of device pixels, disjoint, in rows from the
  // top; they count as shown from now on. All of the canvas the first time,
  // after forget(), and when its size changed. Valid until the next call.
  const std::vector<PixelRect>& take(const Canvas& canvas);
  // The same, comparing with and bringing up to date `shown` itself: an
  // image of the canvas's size and pixel layout, `stride` bytes a row, that
  // holds the frame shown (the window system's own image of the window), so
  // that no copy of the frame is kept and the changed parts are copied once.
  // The first call, or one after take(canvas), counts as after forget().
  const std::vector<PixelRect>& take(const Canvas& canvas, std::uint8_t* shown,
                                     std::size_t stride);
  // The window lost what it showed (a new surface, a failed upload): the
  // next take() returns the whole canvas.
  void forget() { width_ = 0; }

 private:
  std::uint8_t* shown_row(std::uint32_t y) const { return shown_base_ + y * shown_stride_; }
  void take_all(const std::uint8_t* pixels, std::size_t stride);
  void take_band(const std::uint8_t* pixels, std::size_t stride, std::uint32_t top,
                 std::uint32_t bottom);

  std::vector<std::uint32_t> shown_;  // width_ x height_, rows packed, unless external
  bool external_ = false;
  // The frame shown: shown_, or the caller's image.
  std::uint8_t* shown_base_ = nullptr;
  std::size_t shown_stride_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<PixelRect> changed_;
  std::vector<std::uint8_t> dirty_;  // per tile of the band being compared
  // Rectangles whose bottom is the top of the band being compared (they may
  // grow into it), and those that reach the bottom of it.
  std::vector<std::size_t> open_;
  std::vector<std::size_t> reaching_;
};

}  // namespace kova::ui
