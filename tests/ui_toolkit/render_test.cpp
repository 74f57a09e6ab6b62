/*
 * Tests the toolkit's drawing on off-screen canvases and on the headless frontend. A scene painted
 * at scales 1 and 2 is saved as a PNG and sampled at logical points for theme colours, while a
 * DrawLog records where each text landed. Other tests cover resizing to extreme sizes, images
 * scaled into a rectangle, nested clips, and a fill around a hole compared pixel by pixel with a
 * plain fill. One shared TextRenderer has its scale set before each scene paint.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "scene.h"
#include "ui_toolkit/frontend.h"
#include "ui_toolkit/limits.h"
#include "ui_toolkit/widgets.h"

namespace kova::ui {
namespace {

// Created on first use and shared by every test. If creation fails, the test is marked failed and
// the process aborts, because no scene can be painted without it.
TextRenderer& renderer() {
  static TextRenderer tr = [] {
    auto r = TextRenderer::create();
    if (!r) {
      ADD_FAILURE() << r.error().message;
      std::abort();
    }
    return std::move(*r);
  }();
  return tr;
}

// Rounds each 0..1 channel to 0..255 and packs it as 0xAARRGGBB, the form in which the PNG's
// 32-bit pixels are compared below. For example, opaque 0.5 grey gives lround(127.5) = 128, so
// 0xff808080.
std::uint32_t argb(Color c) {
  auto ch = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  return (ch(c.a) << 24) | (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

// Colours match when every channel is within `tolerance` (anti-aliasing and
// premultiplication rounding).
::testing::AssertionResult near_colour(std::uint32_t got, std::uint32_t want, int tolerance = 2) {
  // Checks alpha, red, green and blue, each as its own byte; the first one further off than the
  // tolerance fails and prints both values in hex.
  for (int shift : {24, 16, 8, 0}) {
    int a = static_cast<int>((got >> shift) & 0xff);
    int b = static_cast<int>((want >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) {
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
    }
  }
  return ::testing::AssertionSuccess();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kova-ui-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// The renderer's scale is set to the frontend's first, so text is measured and drawn at device
// pixels. The field is a fresh local, so every call paints the same focused field holding "build".
void paint(Frontend& f, DrawLog* log) {
  renderer().set_scale(f.scale());
  TextInput input("Search machines\u2026  ( / )");
  input.set_focused(true);
  input.set_text("build");
  Painter p(f.canvas(), log);
  testing::paint_scene(p, renderer(), Theme::dark(), input);
}

// Each scale gets its own frontend and directory. The PNG must be the logical 960x520 times the
// scale and be written with mode 0644.
TEST(HeadlessRender, SnapshotHasTheSceneAtDevicePixels) {
  const Theme theme = Theme::dark();
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    auto f = HeadlessFrontend::create({960, 520}, scale);
    ASSERT_TRUE(f) << f.error().message;
    DrawLog log;
    paint(**f, &log);
    (*f)->present();

    TempDir dir;
    auto path = (dir.path / "scene.png").string();
    ASSERT_TRUE((*f)->snapshot(path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), static_cast<int>(960 * scale));
    EXPECT_EQ(cairo_image_surface_get_height(png), static_cast<int>(520 * scale));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    // Multiplies a logical point by the scale and truncates it to a device pixel, then reads that
    // row's 32-bit value; at scale 2, (30, 300) reads column 60 of row 600.
    auto at = [&](double x, double y) {
      auto* row = cairo_image_surface_get_data(png) +
                  static_cast<std::size_t>(y * scale) * static_cast<std::size_t>(cairo_image_surface_get_stride(png));
      return reinterpret_cast<const std::uint32_t*>(row)[static_cast<std::size_t>(x * scale)];
    };
    EXPECT_TRUE(near_colour(at(30, 300), argb(theme.raised))) << "rail";
    EXPECT_TRUE(near_colour(at(955, 515), argb(theme.window_background))) << "window background";
    EXPECT_TRUE(near_colour(at(32, 30), argb(theme.accent))) << "monitor mark";
    Rect button = testing::scene_primary_button;
    // Hovering mixes the accent ten percent toward opaque white, so the sample is checked against
    // that blend rather than the plain accent.
    EXPECT_TRUE(near_colour(at(button.left + 4, button.center_y()),
                            argb(mix(theme.accent, Color{1, 1, 1, 1}, 0.10))))
        << "hovered primary button";
    EXPECT_TRUE(near_colour(at(testing::scene_card.left + 22, testing::scene_card.center_y()),
                            argb(theme.positive)))
        << "presence dot";
    cairo_surface_destroy(png);

    const DrawnText* title = log.find("Remote Machines");
    ASSERT_NE(title, nullptr);
    // The logged rectangle and size are expected to be the same at both scales, so the log holds
    // logical units.
    EXPECT_EQ(title->rect.left, 88);
    EXPECT_EQ(title->rect.top, 16);
    EXPECT_EQ(title->size, 22);
    EXPECT_EQ(title->weight, 3);
    const DrawnText* connect = log.find("Connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_GE(connect->rect.left, button.left);
    EXPECT_LE(connect->rect.right, button.right);
    EXPECT_NEAR(connect->rect.center_y(), button.center_y(), 1);
    // The 400-letter name is cut inside its card.
    auto long_names = log.find_all_containing("WWWW");
    ASSERT_EQ(long_names.size(), 1u);
    EXPECT_LT(long_names[0]->rect.right, 620);
  }
}

TEST(HeadlessRender, ExtremeWindowSizesPaint) {
  struct Case {
    const char* name;
    Size logical;
    double scale;
    int device_w;
    int device_h;
  };
  // Empty sizes become 1x1 and a negative scale acts as 1. 101 and 51 at 1.5 give 151.5 and 76.5,
  // which come out as 152 and 77. A device side beyond max_surface_side_px is cut to that limit.
  const Case cases[] = {
      {"1x1", {1, 1}, 1, 1, 1},
      {"8000 wide", {8000, 600}, 1, 8000, 600},
      {"8000 wide at scale 2", {8000, 300}, 2, 16000, 600},
      {"beyond the surface limit", {9000, 300}, 2, max_surface_side_px, 600},
      {"empty", {0, 0}, 1, 1, 1},
      {"fractional scale", {101, 51}, 1.5, 152, 77},
      {"nonsense scale", {10, 10}, -3, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = HeadlessFrontend::create({640, 400}, 1);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->resize(c.logical, c.scale));
    // A deadline of now collects what is already pending; each resize must produce exactly one
    // ResizeEvent.
    auto events = (*f)->wait_events(HeadlessFrontend::Clock::now());
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ResizeEvent>(events[0]));
    EXPECT_EQ((*f)->canvas().device_width(), c.device_w);
    EXPECT_EQ((*f)->canvas().device_height(), c.device_h);
    // When the device side is capped, the logical width reported back must shrink too, so logical
    // width times scale never exceeds the canvas; 1e-6 allows for rounding.
    EXPECT_LE((*f)->logical_size().width * (*f)->scale(), c.device_w + 1e-6);
    DrawLog log;
    paint(**f, &log);
    // Texts outside the window are neither drawn nor recorded.
    bool title_visible = c.logical.width > 88 && c.logical.height > 16;
    EXPECT_EQ(log.find("Remote Machines") != nullptr, title_visible);
  }
}

TEST(HeadlessRender, ImagesScaleIntoTheirRectangle) {
  // A 2x2 picture: red, green / blue, transparent.
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  auto canvas = Canvas::create({100, 100}, 1);
  ASSERT_TRUE(canvas);
  {
    Painter p(*canvas);
    p.clear(Color::rgb(0x808080));
    // The 2x2 picture is stretched over 80x80, so each source pixel fills a 40x40 quadrant, and
    // each sample point lies inside one quadrant. Stride is bytes per row: two 4-byte pixels need
    // at least 8.
    p.draw_image({rgba, 2, 2, 8}, {10, 10, 90, 90});
    p.draw_image({rgba, 2, 2, 4}, {0, 0, 100, 100});  // short stride: refused
    p.draw_image({rgba, 0, 2, 8}, {0, 0, 100, 100});  // empty: refused
  }
  EXPECT_TRUE(near_colour(canvas->pixel(15, 15), 0xffff0000));
  EXPECT_TRUE(near_colour(canvas->pixel(85, 15), 0xff00ff00));
  EXPECT_TRUE(near_colour(canvas->pixel(15, 85), 0xff0000ff));
  EXPECT_TRUE(near_colour(canvas->pixel(85, 85), 0xff808080)) << "transparent shows the ground";
  EXPECT_TRUE(near_colour(canvas->pixel(5, 5), 0xff808080)) << "nothing outside the rectangle";
}

TEST(HeadlessRender, ClipsNestAndUnbalancedPopsAreHarmless) {
  auto canvas = Canvas::create({50, 50}, 1);
  ASSERT_TRUE(canvas);
  {
    Painter p(*canvas);
    p.clear(Color::rgb(0x000000));
    p.push_clip({10, 10, 40, 40});
    p.push_clip({0, 0, 20, 20});
    // The inner clip is intersected with the outer one: {0,0,20,20} within {10,10,40,40} leaves
    // {10,10,20,20}, so of the three sampled pixels only (15,15) turns white.
    EXPECT_EQ(p.clip(), (Rect{10, 10, 20, 20}));
    p.fill_rect({0, 0, 50, 50}, Color::rgb(0xffffff));
    p.pop_clip();
    p.pop_clip();
    // The third pop has no clip left to remove, and the clip must fall back to the whole 50x50
    // canvas.
    p.pop_clip();
    EXPECT_EQ(p.clip(), (Rect{0, 0, 50, 50}));
  }
  EXPECT_EQ(canvas->pixel(15, 15), 0xffffffffu);
  EXPECT_EQ(canvas->pixel(25, 15), 0xff000000u);
  EXPECT_EQ(canvas->pixel(5, 5), 0xff000000u);
}

// A fill around a hole leaves only the hole's whole device pixels (which
// the caller paints opaque next) unfilled; every other pixel is exactly what
// the plain fill gives, at whole and fractional scales and with holes that
// reach outside the rectangle or cover none of its pixels whole.
TEST(HeadlessRender, FillAroundAHoleSkipsOnlyItsWholePixels) {
  const struct {
    double scale;
    Rect r;
    Rect hole;
  } cases[] = {
      {1, {2, 3, 37, 28}, {10, 8, 30, 20}},
      {1, {2.5, 3.25, 36.75, 27.5}, {10.5, 8.25, 29.75, 20.5}},
      {1.5, {2.5, 3.25, 36.75, 27.5}, {10.4, 8.2, 29.9, 20.6}},
      {2, {1.3, 0, 25, 19.7}, {-5, 4.1, 40, 12.8}},  // wider than the rectangle
      {1.25, {3, 3, 30, 25}, {12.1, 12.1, 12.9, 12.9}},  // no whole pixel
      {1, {3, 3, 30, 25}, {40, 2, 50, 20}},                // outside it
  };
  // Translucent, so a pixel skipped inside the hole keeps the ground colour and differs from the
  // plain fill.
  const Color fill{0.2, 0.6, 0.4, 0.7};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    auto plain = Canvas::create({40, 30}, c.scale);
    auto around = Canvas::create({40, 30}, c.scale);
    ASSERT_TRUE(plain && around);
    for (auto* canvas : {&*plain, &*around}) {
      Painter p(*canvas);
      p.clear(Color::rgb(0x804020));
      if (canvas == &*plain)
        p.fill_rect(c.r, fill);
      else
        p.fill_rect_around(c.r, c.hole, fill);
    }
    // A device pixel is wholly inside the hole when its span [x, x+1) lies between the hole's
    // edges rounded inward. For example, at scale 1.5 the hole's left edge 10.4 becomes 15.6, so
    // the first such column is 16.
    const auto whole = [&](int x, int y) {
      return x >= std::ceil(c.hole.left * c.scale) && x + 1 <= std::floor(c.hole.right * c.scale) &&
             y >= std::ceil(c.hole.top * c.scale) && y + 1 <= std::floor(c.hole.bottom * c.scale);
    };
    int skipped = 0;
    for (int y = 0; y < plain->device_height(); ++y)
      for (int x = 0; x < plain->device_width(); ++x) {
        // Only wholly covered pixels may differ, and they are counted; any other difference fails
        // with its coordinates.
        if (whole(x, y) && plain->pixel(x, y) != around->pixel(x, y)) {
          ++skipped;
          continue;
        }
        ASSERT_EQ(plain->pixel(x, y), around->pixel(x, y)) << x << "," << y;
      }
    // Skipping is expected only when the hole overlaps the rectangle and is at least two device
    // pixels wide. The 12.1..12.9 hole at scale 1.25 is exactly one device pixel wide and covers
    // no whole pixel, since ceil(15.125) = 16 and floor(16.125) = 16.
    const bool inside = c.hole.intersects(c.r) && c.hole.width() * c.scale >= 2;
    EXPECT_EQ(skipped > 0, inside);
  }
}

// Two wakes from a second thread must end a wait that has no deadline, and the last event returned
// must be a WakeEvent.
TEST(HeadlessFrontend, WakesFromAnotherThread) {
  auto f = HeadlessFrontend::create({10, 10}, 1);
  ASSERT_TRUE(f);
  auto waker = (*f)->waker();
  std::thread t([waker] {
    waker->wake();
    waker->wake();
  });
  auto events = (*f)->wait_events(std::nullopt);
  t.join();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<WakeEvent>(events.back()));
  // Resetting the owning pointer destroys the frontend while the test still holds its waker, so
  // the wake that follows must do nothing.
  f->reset();
  waker->wake();  // after the frontend is gone: nothing happens
}

}  // namespace
}  // namespace kova::ui
