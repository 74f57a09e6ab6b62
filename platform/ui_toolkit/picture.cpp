#include "ui_toolkit/picture.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui_toolkit/limits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kova::ui {

namespace {

// Beyond this many damaged parts, one rescale of their bounding box costs
// less than visiting each part with its margins.
constexpr std::size_t max_pending_parts = 64;

// Rows scaled before their colours are put right: a strip of a 1920-pixel
// wide picture stays in the processor's cache.
constexpr int rows_per_strip = 8;

struct Span {
  int from = 0;  // first scaled pixel
  int to = 0;    // one past the last
};

// The scaled pixels whose bilinear samples read source pixels [from, to):
// scaled pixel i samples the source at (i + 0.5) * ratio - 0.5 and reads the
// pixel there and the next one. One pixel more on each side absorbs the
// rounding of the fixed-point scale.
Span scaled_span(std::uint32_t from, std::uint32_t to, double ratio, int scaled) {
  const double lo = std::floor((from - 0.5) / ratio - 0.5) - 1;
  const double hi = std::ceil((to + 0.5) / ratio - 0.5) + 1;
  const double limit = static_cast<double>(scaled);
  return {static_cast<int>(std::clamp(lo, 0.0, limit)),
          static_cast<int>(std::clamp(hi, 0.0, limit))};
}

// A pixel of straight RGBA bytes read as a little-endian word (alpha, blue,
// green, red from the top byte down) made an opaque ARGB32 pixel: the
// picture over black.
std::uint32_t over_black(std::uint32_t v) {
  const std::uint32_t a = v >> 24;
  const std::uint32_t r = v & 0xff;
  const std::uint32_t g = (v >> 8) & 0xff;
  const std::uint32_t b = (v >> 16) & 0xff;
  if (a == 255) return 0xff000000u | (r << 16) | (g << 8) | b;
  const auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return 0xff000000u | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}

// over_black over a row; remote pictures are opaque, so four opaque pixels
// at a time only swap red and blue.
void finish_row(std::uint32_t* row, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i alpha_green = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
  const __m128i red_blue = _mm_set1_epi32(0x00ff00ff);
  for (; i + 4 <= n; i += 4) {
    auto* at = reinterpret_cast<__m128i*>(row + i);
    const __m128i v = _mm_loadu_si128(at);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) != 0xffff) {
      for (std::size_t k = i; k < i + 4; ++k)
        row[k] = over_black(row[k]);
      continue;
    }
    // 0x00BB00RR becomes 0x00RR00BB by swapping the 16-bit halves.
    __m128i swapped = _mm_and_si128(v, red_blue);
    swapped = _mm_shufflelo_epi16(swapped, 0xB1);
    swapped = _mm_shufflehi_epi16(swapped, 0xB1);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(v, alpha_green), swapped));
  }
#endif
  for (; i < n; ++i)
    row[i] = over_black(row[i]);
}

struct PixmanImage {
  pixman_image_t* image;
  explicit PixmanImage(pixman_image_t* i) : image(i) {}
  ~PixmanImage() {
    if (image) pixman_image_unref(image);
  }
  PixmanImage(const PixmanImage&) = delete;
  PixmanImage& operator=(const PixmanImage&) = delete;
};

}  // namespace

bool ScaledPicture::update(Pixels pixels, std::uint32_t width, std::uint32_t height,
                           std::optional<std::span<const PixelRect>> damage) {
  const auto side = static_cast<std::uint32_t>(max_image_side_px);
  if (!pixels || width == 0 || height == 0 || width > side || height > side ||
      std::uint64_t{width} * height * 4 > pixels->size()) {
    clear();
    return false;
  }
  if (!damage || !pixels_ || width != width_ || height != height_) {
    pending_all_ = true;
    pending_.clear();
  } else if (!pending_all_) {
    for (const PixelRect& r : *damage) {
      if (r.x >= width || r.y >= height) continue;
      const PixelRect clipped{r.x, r.y, std::min(r.width, width - r.x),
                              std::min(r.height, height - r.y)};
      if (clipped.width > 0 && clipped.height > 0) pending_.push_back(clipped);
    }
    if (pending_.size() > max_pending_parts) pending_ = {bounds(pending_)};
  }
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  return true;
}

void ScaledPicture::clear() {
  pixels_.reset();
  width_ = 0;
  height_ = 0;
  scaled_.reset();
  scaled_width_ = 0;
  scaled_height_ = 0;
  pending_.clear();
  pending_all_ = true;
}

std::uint32_t ScaledPicture::pixel(std::uint32_t x, std::uint32_t y) const {
  if (!pixels_ || x >= width_ || y >= height_) return 0;
  const std::uint8_t* p = pixels_->data() + (std::size_t{y} * width_ + x) * 4;
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[2];
}

void ScaledPicture::rescale() {
  if (!pending_all_ && pending_.empty()) return;
  std::vector<PixelRect> parts = std::move(pending_);
  if (pending_all_) parts = {PixelRect{0, 0, width_, height_}};
  pending_.clear();
  pending_all_ = false;

  cairo_surface_flush(scaled_.get());
  auto* out = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(scaled_.get()));
  const auto out_stride = static_cast<std::size_t>(cairo_image_surface_get_stride(scaled_.get()));
  const bool unscaled = static_cast<std::uint32_t>(scaled_width_) == width_ &&
                        static_cast<std::uint32_t>(scaled_height_) == height_;
  // Scaling works on each channel alike, so the RGBA bytes are scaled as if
  // they were ARGB32 words (red and blue trade places) and put right after.
  auto* in = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(pixels_->data()));
  const PixmanImage source(pixman_image_create_bits_no_clear(
      PIXMAN_a8r8g8b8, static_cast<int>(width_), static_cast<int>(height_), in,
      static_cast<int>(width_ * 4)));
  const PixmanImage target(pixman_image_create_bits_no_clear(
      PIXMAN_a8r8g8b8, scaled_width_, scaled_height_, out, static_cast<int>(out_stride)));
  const double ratio_x = static_cast<double>(width_) / scaled_width_;
  const double ratio_y = static_cast<double>(height_) / scaled_height_;
  if (!unscaled) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(ratio_x),
                                pixman_double_to_fixed(ratio_y));
    pixman_image_set_transform(source.image, &t);
    pixman_image_set_filter(source.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(source.image, PIXMAN_REPEAT_PAD);
  }
  for (const PixelRect& part : parts) {
    const Span xs = unscaled ? Span{static_cast<int>(part.x), static_cast<int>(part.x + part.width)}
                             : scaled_span(part.x, part.x + part.width, ratio_x, scaled_width_);
    const Span ys = unscaled
                        ? Span{static_cast<int>(part.y), static_cast<int>(part.y + part.height)}
                        : scaled_span(part.y, part.y + part.height, ratio_y, scaled_height_);
    const int w = xs.to - xs.from;
    const int h = ys.to - ys.from;
    if (w <= 0 || h <= 0) continue;
    // The scaled pixel (x, y) samples the source at the transform of
    // (x + 0.5, y + 0.5) when source and target offsets are equal, so any
    // part comes out exactly as in a whole rescale. A few rows at a time,
    // so that their colours are put right while they are still in cache.
    for (int top = ys.from; top < ys.to; top += rows_per_strip) {
      const int bottom = std::min(top + rows_per_strip, ys.to);
      pixman_image_composite32(PIXMAN_OP_SRC, source.image, nullptr, target.image, xs.from, top,
                               0, 0, xs.from, top, w, bottom - top);
      for (int y = top; y < bottom; ++y)
        finish_row(out + static_cast<std::size_t>(y) * (out_stride / 4) + xs.from,
                   static_cast<std::size_t>(w));
    }
    pixels_scaled_ += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  }
  cairo_surface_mark_dirty(scaled_.get());
}

bool ScaledPicture::draw(Painter& p, Rect dest) {
  if (!pixels_ || dest.empty()) return false;
  const double s = p.scale();
  const auto device = [s](double v) {
    return static_cast<int>(std::clamp(std::lround(v * s), -long{max_surface_side_px} * 2,
                                       long{max_surface_side_px} * 2));
  };
  const int left = device(dest.left);
  const int top = device(dest.top);
  const int w = device(dest.right) - left;
  const int h = device(dest.bottom) - top;
  if (w <= 0 || h <= 0 || w > max_surface_side_px || h > max_surface_side_px) return false;
  if (!scaled_ || w != scaled_width_ || h != scaled_height_) {
    SurfacePtr made{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)};
    if (cairo_surface_status(made.get()) != CAIRO_STATUS_SUCCESS) return false;
    scaled_ = std::move(made);
    scaled_width_ = w;
    scaled_height_ = h;
    pending_all_ = true;
  }
  rescale();
  // An unscaled copy at whole device pixels: the canvas's own transform is
  // set aside, its clip stays.
  cairo_t* cr = p.cairo();
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, scaled_.get(), left, top);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, left, top, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
  return true;
}

}  // namespace kova::ui
