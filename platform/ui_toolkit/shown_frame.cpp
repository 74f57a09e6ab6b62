#include "ui_toolkit/shown_frame.h"

#include <cstring>

namespace kova::ui {

namespace {

// A changed row is narrowed to tiles this wide, and rows are compared in
// bands this high: a hovered button or a blinking caret sends a few tiles,
// and a band that changed across its width becomes one rectangle.
constexpr std::uint32_t tile_width_px = 64;
constexpr std::uint32_t band_height_px = 16;

// Beyond this many rectangles a window spends more on the requests than on
// the pixels; the changed parts are then sent as their bounding box.
constexpr std::size_t max_changed_rects = 64;

}  // namespace

const std::vector<PixelRect>& ShownFrame::take(const Canvas& canvas) {
  return take(canvas, nullptr, 0);
}

// Without an image of the caller's (external null), the frame shown is kept
// in shown_.
const std::vector<PixelRect>& ShownFrame::take(const Canvas& canvas, std::uint8_t* external,
                                               std::size_t external_stride) {
  changed_.clear();
  const auto width = static_cast<std::uint32_t>(canvas.device_width());
  const auto height = static_cast<std::uint32_t>(canvas.device_height());
  const std::uint8_t* pixels = cairo_image_surface_get_data(canvas.surface());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(canvas.surface()));
  if (!pixels || width == 0 || height == 0) return changed_;
  const bool fresh = width != width_ || height != height_ || (external != nullptr) != external_;
  width_ = width;
  height_ = height;
  external_ = external != nullptr;
  if (external_) {
    shown_ = {};
    shown_base_ = external;
    shown_stride_ = external_stride;
  } else {
    shown_.resize(std::size_t{width_} * height_);
    shown_base_ = reinterpret_cast<std::uint8_t*>(shown_.data());
    shown_stride_ = std::size_t{width_} * 4;
  }
  if (fresh) {
    take_all(pixels, stride);
    return changed_;
  }
  dirty_.assign((width + tile_width_px - 1) / tile_width_px, 0);
  open_.clear();
  for (std::uint32_t top = 0; top < height; top += band_height_px)
    take_band(pixels, stride, top, std::min(height, top + band_height_px));
  if (changed_.size() > max_changed_rects) {
    const PixelRect box = bounds(changed_);
    for (std::uint32_t y = box.y; y < box.y + box.height; ++y)
      std::memcpy(shown_row(y) + std::size_t{box.x} * 4, pixels + y * stride + std::size_t{box.x} * 4,
                  std::size_t{box.width} * 4);
    changed_ = {box};
  }
  return changed_;
}

void ShownFrame::take_all(const std::uint8_t* pixels, std::size_t stride) {
  for (std::uint32_t y = 0; y < height_; ++y)
    std::memcpy(shown_row(y), pixels + y * stride, std::size_t{width_} * 4);
  changed_.push_back({0, 0, width_, height_});
}

// Compares rows [top, bottom), copies the tiles that differ into the shown
// frame, and adds them as rectangles: one per run of changed tiles, which
// grows the rectangle ending just above when it spans the same columns.
void ShownFrame::take_band(const std::uint8_t* pixels, std::size_t stride, std::uint32_t top,
                           std::uint32_t bottom) {
  const std::size_t tiles = dirty_.size();
  std::fill(dirty_.begin(), dirty_.end(), 0);
  std::size_t dirty_count = 0;
  for (std::uint32_t y = top; y < bottom && dirty_count < tiles; ++y) {
    const std::uint8_t* now = pixels + y * stride;
    const std::uint8_t* before = shown_row(y);
    if (std::memcmp(now, before, std::size_t{width_} * 4) == 0) continue;
    for (std::size_t t = 0; t < tiles; ++t) {
      if (dirty_[t]) continue;
      const std::size_t from = t * tile_width_px * 4;
      const std::size_t bytes = std::min<std::size_t>(tile_width_px * 4, std::size_t{width_} * 4 - from);
      if (std::memcmp(now + from, before + from, bytes) != 0) {
        dirty_[t] = 1;
        ++dirty_count;
      }
    }
  }
  reaching_.clear();
  for (std::size_t t = 0; t < tiles;) {
    if (!dirty_[t]) {
      ++t;
      continue;
    }
    std::size_t end = t;
    while (end < tiles && dirty_[end]) ++end;
    const auto x = static_cast<std::uint32_t>(t * tile_width_px);
    const auto w = std::min(static_cast<std::uint32_t>(end * tile_width_px), width_) - x;
    for (std::uint32_t y = top; y < bottom; ++y)
      std::memcpy(shown_row(y) + std::size_t{x} * 4, pixels + y * stride + std::size_t{x} * 4,
                  std::size_t{w} * 4);
    std::size_t index = changed_.size();
    for (const std::size_t i : open_)
      if (changed_[i].x == x && changed_[i].width == w) index = i;
    if (index == changed_.size()) changed_.push_back({x, top, 0, 0});
    changed_[index].width = w;
    changed_[index].height = bottom - changed_[index].y;
    reaching_.push_back(index);
    t = end;
  }
  open_.swap(reaching_);
}

}  // namespace kova::ui
