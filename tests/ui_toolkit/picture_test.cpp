// A remote picture shown scaled: what a paint shows is the picture scaled
// whole, whether it was rescaled whole or only where it changed, and a paint
// without a new picture rescales nothing.
#include "ui_toolkit/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "ui_toolkit/canvas.h"

namespace kova::ui {
namespace {

using Pixels = std::vector<std::uint8_t>;

// An opaque picture with a different colour at every pixel.
Pixels pattern(std::uint32_t w, std::uint32_t h, std::uint32_t phase) {
  Pixels p(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(std::size_t{y} * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 7 + phase);
      px[1] = static_cast<std::uint8_t>(y * 5 + phase * 3);
      px[2] = static_cast<std::uint8_t>((x ^ y) + phase);
      px[3] = 255;
    }
  return p;
}

void fill(Pixels& p, std::uint32_t w, PixelRect r, std::uint8_t value) {
  for (std::uint32_t y = r.y; y < r.y + r.height; ++y)
    for (std::uint32_t x = r.x; x < r.x + r.width; ++x)
      for (int c = 0; c < 3; ++c)
        p[(std::size_t{y} * w + x) * 4 + static_cast<std::size_t>(c)] = value;
}

std::shared_ptr<const Pixels> shared(Pixels p) {
  return std::make_shared<const Pixels>(std::move(p));
}

// Every device pixel of a canvas.
std::vector<std::uint32_t> pixels_of(const Canvas& c) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < c.device_height(); ++y)
    for (int x = 0; x < c.device_width(); ++x)
      out.push_back(c.pixel(x, y));
  return out;
}

std::vector<std::uint32_t> painted(ScaledPicture& picture, Rect dest, double scale) {
  auto canvas = Canvas::create({160, 120}, scale);
  EXPECT_TRUE(canvas);
  {
    Painter p(*canvas);
    p.clear(Color::rgb(0x000000));
    picture.draw(p, dest);
  }
  return pixels_of(*canvas);
}

// Pictures reduced, enlarged and shown 1:1, at two device scales, each
// changed in several ways: rescaling only the damaged parts gives the very
// pixels a whole rescale gives, and costs a fraction of it.
TEST(ScaledPicture, DamagedPartsRescaleToTheWholePicture) {
  const struct {
    const char* name;
    std::uint32_t w, h;
    Rect dest;
    double scale;
  } pictures[] = {
      {"reduced", 300, 200, {10.25, 5.5, 150.75, 99.1}, 1},
      {"reduced at scale 2", 300, 200, {10.25, 5.5, 150.75, 99.1}, 2},
      {"enlarged", 40, 30, {3, 4, 157, 119}, 1},
      {"one to one", 120, 90, {20, 10, 140, 100}, 1},
  };
  const struct {
    const char* name;
    std::function<std::vector<PixelRect>(std::uint32_t w, std::uint32_t h)> parts;
    bool small;  // costs well under a whole rescale
  } damages[] = {
      {"a small part and the bottom rows",
       [](std::uint32_t w, std::uint32_t h) {
         return std::vector<PixelRect>{{w / 3, h / 4, 7, 5}, {0, h - 3, w, 3}};
       },
       true},
      {"one pixel at each corner",
       [](std::uint32_t w, std::uint32_t h) {
         return std::vector<PixelRect>{{0, 0, 1, 1}, {w - 1, 0, 1, 1}, {0, h - 1, 1, 1},
                                       {w - 1, h - 1, 1, 1}};
       },
       true},
      {"the left column", [](std::uint32_t, std::uint32_t h) {
         return std::vector<PixelRect>{{0, 0, 1, h}};
       },
       true},
      {"reaching past the picture", [](std::uint32_t w, std::uint32_t h) {
         return std::vector<PixelRect>{{w - 4, h - 4, 100, 100}};
       },
       true},
      {"more parts than are kept apart",
       [](std::uint32_t w, std::uint32_t h) {
         std::vector<PixelRect> parts;
         for (std::uint32_t i = 0; i < 80; ++i)
           parts.push_back({(i * 37) % (w - 2), (i * 53) % (h - 2), 2, 2});
         return parts;
       },
       false},
  };
  for (const auto& c : pictures) {
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(c.name) + ", " + d.name);
      ScaledPicture incremental;
      ASSERT_TRUE(incremental.update(shared(pattern(c.w, c.h, 0)), c.w, c.h));
      painted(incremental, c.dest, c.scale);
      const std::uint64_t whole = incremental.pixels_scaled();
      EXPECT_GT(whole, 0u);

      Pixels next = pattern(c.w, c.h, 0);
      const std::vector<PixelRect> damage = d.parts(c.w, c.h);
      for (const auto& r : damage)
        fill(next, c.w,
             {r.x, r.y, std::min(r.width, c.w - r.x), std::min(r.height, c.h - r.y)}, 0x55);
      ASSERT_TRUE(incremental.update(shared(next), c.w, c.h, damage));
      const auto after_damage = painted(incremental, c.dest, c.scale);
      if (d.small) {
        EXPECT_LT(incremental.pixels_scaled() - whole, whole / 3);
      }

      ScaledPicture fresh;
      ASSERT_TRUE(fresh.update(shared(next), c.w, c.h));
      EXPECT_EQ(after_damage, painted(fresh, c.dest, c.scale));
    }
  }
}

// A repaint at the same place rescales nothing; a new size rescales whole.
TEST(ScaledPicture, RepaintsReuseTheScaledCopy) {
  ScaledPicture picture;
  ASSERT_TRUE(picture.update(shared(pattern(200, 100, 1)), 200, 100));
  const auto first = painted(picture, {0, 0, 100, 50}, 1);
  const std::uint64_t cost = picture.pixels_scaled();
  EXPECT_EQ(painted(picture, {0, 0, 100, 50}, 1), first);
  EXPECT_EQ(picture.pixels_scaled(), cost);
  painted(picture, {0, 0, 150, 75}, 1);
  EXPECT_GT(picture.pixels_scaled(), cost);
}

// Colours come out right: uniform areas keep their colour exactly, and
// transparency shows black.
TEST(ScaledPicture, ColoursAndTransparencyOverBlack) {
  // 8 x 2: left half #123456, right half #c08040; bottom right transparent
  // and half transparent white.
  Pixels p(8 * 2 * 4);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint8_t* px = &p[(y * 8 + x) * 4];
      const bool left = x < 4;
      px[0] = left ? 0x12 : 0xc0;
      px[1] = left ? 0x34 : 0x80;
      px[2] = left ? 0x56 : 0x40;
      px[3] = 255;
    }
  ScaledPicture picture;
  ASSERT_TRUE(picture.update(shared(p), 8, 2));
  EXPECT_EQ(picture.pixel(0, 0), 0xff123456u);
  auto canvas = Canvas::create({160, 120}, 1);
  ASSERT_TRUE(canvas);
  {
    Painter painter(*canvas);
    painter.clear(Color::rgb(0x808080));
    picture.draw(painter, {0, 0, 160, 40});
  }
  EXPECT_EQ(canvas->pixel(20, 20), 0xff123456u);
  EXPECT_EQ(canvas->pixel(140, 20), 0xffc08040u);
  EXPECT_EQ(canvas->pixel(20, 60), 0xff808080u) << "nothing drawn outside the rectangle";

  Pixels clear(4 * 4, 0);
  clear[4 + 0] = clear[4 + 1] = clear[4 + 2] = 255;
  clear[4 + 3] = 128;
  ASSERT_TRUE(picture.update(shared(clear), 2, 2));
  {
    Painter painter(*canvas);
    picture.draw(painter, {0, 0, 2, 2});
  }
  EXPECT_EQ(canvas->pixel(0, 0), 0xff000000u);
  EXPECT_EQ(canvas->pixel(1, 0), 0xff808080u);
}

// Pictures that cannot be shown are refused and clear what was shown;
// damage reaching outside the picture is cut to it.
TEST(ScaledPicture, BadPicturesAndDamage) {
  ScaledPicture picture;
  EXPECT_FALSE(picture.update(nullptr, 2, 2));
  EXPECT_FALSE(picture.update(shared(Pixels(15)), 2, 2)) << "short buffer";
  EXPECT_FALSE(picture.update(shared(Pixels(16)), 0, 2));
  EXPECT_FALSE(picture.update(shared(Pixels(16)), 2, 0));
  EXPECT_FALSE(picture.update(shared(Pixels(4)), 20000, 0));
  ASSERT_TRUE(picture.update(shared(pattern(40, 30, 2)), 40, 30));
  EXPECT_TRUE(picture.has_picture());
  painted(picture, {0, 0, 80, 60}, 1);
  const std::vector<PixelRect> wild{
      {39, 29, 0xffffffffu, 0xffffffffu}, {0xffffffffu, 0, 1, 1}, {0, 0x80000000u, 5, 5}};
  ASSERT_TRUE(picture.update(shared(pattern(40, 30, 3)), 40, 30, wild));
  painted(picture, {0, 0, 80, 60}, 1);
  EXPECT_FALSE(picture.update(shared(Pixels(4)), 40, 30));
  EXPECT_FALSE(picture.has_picture());
  EXPECT_EQ(picture.pixel(0, 0), 0u);
}

}  // namespace
}  // namespace kova::ui
