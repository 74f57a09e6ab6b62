#pragma once

// A remote picture shown scaled, at the cost of what changed. The picture's
// pixels stay where they were published (the session keeps them alive, and
// they never change while shown); beside them a scaled copy at the drawn
// size in device pixels is kept between paints. A new picture rescales only
// the parts its damage names, and a paint copies the scaled copy into the
// canvas unscaled, so a repaint without a new picture converts and scales
// nothing. Owned and used by the UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/geometry.h"

namespace kova::ui {

class ScaledPicture {
 public:
  using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;

  // Shows `pixels`: straight RGBA (4 bytes per pixel: red, green, blue,
  // alpha; rows of width * 4 bytes, top to bottom), which must not change
  // while shown. `damage` names what differs from the picture shown before,
  // which must be of the same size; nothing means all of it. False (and
  // nothing kept) when a side is zero or above max_image_side_px or the
  // buffer is short.
  bool update(Pixels pixels, std::uint32_t width, std::uint32_t height,
              std::optional<std::span<const PixelRect>> damage = std::nullopt);
  void clear();

  bool has_picture() const { return pixels_ != nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Straight 0xAARRGGBB of the shown picture at (x, y); 0 outside.
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;

  // Draws the picture scaled into `dest` (bilinear; its edges rounded to the
  // painter's device pixels), over black where the picture is transparent:
  // every device pixel `dest` covers whole comes out opaque. False when
  // nothing was drawn (no picture, or `dest` empty or too large).
  bool draw(Painter& p, Rect dest);

  // Scaled pixels written since this object was made: what the pictures
  // shown so far cost, for tests and benchmarks.
  std::uint64_t pixels_scaled() const { return pixels_scaled_; }

 private:
  // Brings the parts of the scaled copy that `pending_` names up to date.
  void rescale();

  Pixels pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  SurfacePtr scaled_;  // opaque ARGB32, the picture over black
  int scaled_width_ = 0;
  int scaled_height_ = 0;
  // Parts of the picture the scaled copy does not show yet.
  std::vector<PixelRect> pending_;
  bool pending_all_ = true;
  std::uint64_t pixels_scaled_ = 0;
};

}  // namespace kova::ui
