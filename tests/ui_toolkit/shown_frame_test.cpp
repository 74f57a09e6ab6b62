// What a window is sent for a frame: the rectangles of the canvas that
// changed since the frame shown, exactly enough to bring a copy of the shown
// frame up to the new one, and nothing for a frame painted the same.
#include "ui_toolkit/shown_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui_toolkit/canvas.h"

namespace kova::ui {
namespace {

std::vector<std::uint32_t> pixels_of(const Canvas& c) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < c.device_height(); ++y)
    for (int x = 0; x < c.device_width(); ++x)
      out.push_back(c.pixel(x, y));
  return out;
}

// A window's copy of the frame: only the rectangles sent reach it.
void apply(std::vector<std::uint32_t>& window, const Canvas& c, const std::vector<PixelRect>& sent) {
  const auto w = static_cast<std::uint32_t>(c.device_width());
  for (const PixelRect& r : sent)
    for (std::uint32_t y = r.y; y < r.y + r.height; ++y)
      for (std::uint32_t x = r.x; x < r.x + r.width; ++x)
        window[std::size_t{y} * w + x] = c.pixel(static_cast<int>(x), static_cast<int>(y));
}

void paint(Canvas& c, const std::function<void(Painter&)>& extra) {
  Painter p(c);
  p.clear(Color::rgb(0x203040));
  p.fill_rect({0, 0, 320, 24}, Color::rgb(0x405060));
  extra(p);
  cairo_surface_flush(c.surface());
}

TEST(ShownFrame, SendsOnlyTheTilesThatChanged) {
  const struct {
    const char* name;
    std::function<void(Painter&)> change;
    std::vector<PixelRect> sent;  // tiles are 64 wide, bands 16 high
  } cases[] = {
      {"nothing", [](Painter&) {}, {}},
      {"a small mark", [](Painter& p) { p.fill_rect({70, 20, 80, 25}, Color::rgb(0xff0000)); },
       {{64, 16, 64, 16}}},
      {"a mark across a tile edge",
       [](Painter& p) { p.fill_rect({60, 20, 70, 25}, Color::rgb(0xff0000)); },
       {{0, 16, 128, 16}}},
      {"a band across the width and three bands down",
       [](Painter& p) { p.fill_rect({0, 30, 320, 70}, Color::rgb(0x00ff00)); },
       {{0, 16, 320, 64}}},
      {"two marks far apart",
       [](Painter& p) {
         p.fill_rect({10, 10, 12, 12}, Color::rgb(0xffffff));
         p.fill_rect({300, 150, 302, 152}, Color::rgb(0xffffff));
       },
       {{0, 0, 64, 16}, {256, 144, 64, 16}}},
      {"the last tile, narrower than the others, at the bottom edge",
       [](Painter& p) { p.fill_rect({318, 198, 320, 200}, Color::rgb(0xffffff)); },
       {{256, 192, 64, 8}}},
      {"a picture's area",
       [](Painter& p) { p.fill_rect({0, 40, 320, 200}, Color::rgb(0x123456)); },
       {{0, 32, 320, 168}}},
  };
  // The frame shown kept by the presenter, or the window's own image (rows
  // wider than the canvas) compared and updated in place.
  for (const bool in_place : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ""));
      auto canvas = Canvas::create({320, 200}, 1);
      ASSERT_TRUE(canvas);
      constexpr std::size_t row_words = 333;
      std::vector<std::uint32_t> image(row_words * 200, 0xdeadbeef);
      const auto image_pixels = [&] {
        std::vector<std::uint32_t> out;
        for (std::size_t y = 0; y < 200; ++y)
          out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(y * row_words),
                     image.begin() + static_cast<std::ptrdiff_t>(y * row_words + 320));
        return out;
      };
      ShownFrame shown;
      const auto take = [&] {
        return in_place ? shown.take(*canvas, reinterpret_cast<std::uint8_t*>(image.data()),
                                     row_words * 4)
                        : shown.take(*canvas);
      };
      paint(*canvas, [](Painter&) {});
      ASSERT_EQ(take(), (std::vector<PixelRect>{{0, 0, 320, 200}}));
      std::vector<std::uint32_t> window = pixels_of(*canvas);

      paint(*canvas, c.change);
      const std::vector<PixelRect> sent = take();
      EXPECT_EQ(sent, c.sent);
      apply(window, *canvas, sent);
      EXPECT_EQ(window, pixels_of(*canvas));
      if (in_place) {
        EXPECT_EQ(image_pixels(), pixels_of(*canvas));
      }

      // Painted the same again: nothing to send.
      paint(*canvas, c.change);
      EXPECT_TRUE(take().empty());
      // Back to the first frame: the same tiles go back.
      paint(*canvas, [](Painter&) {});
      EXPECT_EQ(take(), c.sent);
      if (in_place) {
        EXPECT_EQ(image_pixels(), pixels_of(*canvas));
      }
    }
  }
}

TEST(ShownFrame, SendsEverythingForANewSizeAfterForgetAndForScatteredChanges) {
  auto canvas = Canvas::create({320, 200}, 1);
  ASSERT_TRUE(canvas);
  ShownFrame shown;
  paint(*canvas, [](Painter&) {});
  shown.take(*canvas);
  shown.forget();
  EXPECT_EQ(shown.take(*canvas), (std::vector<PixelRect>{{0, 0, 320, 200}}));

  // A dot in every other tile, as a checkerboard: too many rectangles to
  // send one by one, so their bounding box goes.
  auto wide = Canvas::create({1280, 400}, 1);
  ASSERT_TRUE(wide);
  paint(*wide, [](Painter&) {});
  shown.take(*wide);
  std::vector<std::uint32_t> window = pixels_of(*wide);
  paint(*wide, [](Painter& p) {
    for (int band = 0; band < 25; ++band)
      for (int tile = band % 2; tile < 20; tile += 2)
        p.fill_rect(Rect::from_xywh(tile * 64 + 1, band * 16 + 1, 1, 1), Color::rgb(0xffffff));
  });
  const std::vector<PixelRect> sent = shown.take(*wide);
  EXPECT_EQ(sent, (std::vector<PixelRect>{{0, 0, 1280, 400}}));
  apply(window, *wide, sent);
  EXPECT_EQ(window, pixels_of(*wide));
  EXPECT_TRUE(shown.take(*wide).empty());

  // Switching between its own copy and the window's image starts afresh.
  std::vector<std::uint32_t> image(std::size_t{1280} * 400);
  EXPECT_EQ(shown.take(*wide, reinterpret_cast<std::uint8_t*>(image.data()), 1280 * 4),
            (std::vector<PixelRect>{{0, 0, 1280, 400}}));
  EXPECT_EQ(image, pixels_of(*wide));
  EXPECT_EQ(shown.take(*wide), (std::vector<PixelRect>{{0, 0, 1280, 400}}));

  auto bigger = Canvas::create({321, 200}, 1);
  ASSERT_TRUE(bigger);
  paint(*bigger, [](Painter&) {});
  EXPECT_EQ(shown.take(*bigger), (std::vector<PixelRect>{{0, 0, 321, 200}}));
}

}  // namespace
}  // namespace kova::ui
