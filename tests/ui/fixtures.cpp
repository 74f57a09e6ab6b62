/*
 * Builds the screen-test helpers: a fixed endpoint id, a Painted wrapper that paints an
 * application headless, and launched(), which starts one from environment and options. Painted
 * owns the app and a document and keeps the window size and scale for every canvas. Each input
 * helper sends its events and then repaints, so the log always holds the frame after the input.
 * text_rect and click_text read that last frame's log, so a test must paint once before looking up
 * or clicking text.
 */
#include "fixtures.h"

#include <chrono>
#include <cstdlib>

#include "core/endpoint_key.h"

namespace remote::ui::testing {

// The seed is a constant with one non-zero byte, so every call yields the same id, formatted by
// EndpointKey.
std::string endpoint_id() {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  return kova::p2p::EndpointKey::from_secret(seed).to_string();
}

// Hands the app the owned document and lays it out at the requested size before any paint, so the
// first frame already has a window rectangle.
Painted::Painted(std::unique_ptr<app::RemoteApp> app, double width, double height, double scale)
    : app_(std::move(app)), width_(width), height_(height), scale_(scale) {
  app_->document_changed(document_);
  app_->layout(kova::ui::Rect::from_xywh(0, 0, width, height));
  app_->set_reduced_motion(true);
}

void Painted::resize(double width, double height) {
  width_ = width;
  height_ = height;
  app_->layout(kova::ui::Rect::from_xywh(0, 0, width, height));
}

const kova::ui::DrawLog& Painted::paint() {
  auto canvas = kova::ui::Canvas::create({width_, height_}, scale_);
  EXPECT_TRUE(canvas.has_value());
  // Cleared before painting so the returned log holds only this frame's draws.
  log_ = {};
  // Polls with the current steady-clock time before painting, so the frame painted is the one
  // after that poll.
  app_->poll_frame(std::chrono::steady_clock::now());
  kova::ui::Painter painter(*canvas, &log_);
  app_->paint(painter);
  return log_;
}

kova::ui::Rect Painted::text_rect(std::string_view text) const {
  const auto* drawn = log_.find(text);
  // A missing text marks the test failed but continues; the default Rect returned here is what
  // click_text then clicks at.
  if (!drawn) {
    ADD_FAILURE() << "\"" << text << "\" was not drawn";
    return {};
  }
  return drawn->rect;
}

// Moves the pointer first, then presses and releases the primary button at the same point with a
// count of 1, then repaints.
void Painted::click(double x, double y) {
  app_->handle_event(kova::ui::PointerMoveEvent{{x, y}});
  app_->handle_event(
      kova::ui::PointerButtonEvent{kova::ui::PointerButton::Primary, true, {x, y}, 1});
  app_->handle_event(
      kova::ui::PointerButtonEvent{kova::ui::PointerButton::Primary, false, {x, y}, 1});
  paint();
}

void Painted::click_text(std::string_view text) {
  const auto r = text_rect(text);
  click(r.center_x(), r.center_y());
}

void Painted::key(kova::ui::Key key, kova::ui::Modifiers mods) {
  kova::ui::KeyEvent e;
  e.key = key;
  e.modifiers = mods;
  app_->handle_event(e);
  // The same event is sent twice, the second time with pressed cleared, so each key is a press
  // followed by a release.
  e.pressed = false;
  app_->handle_event(e);
  paint();
}

void Painted::character(char32_t c, std::string text, kova::ui::Modifiers mods) {
  kova::ui::KeyEvent e;
  e.key = kova::ui::Key::Character;
  e.character = c;
  e.text = std::move(text);
  e.modifiers = mods;
  // Character input is one event with no release.
  app_->handle_event(e);
  paint();
}

void Painted::type(std::string_view text) {
  // Each byte becomes its own character, so only single-byte text maps one-to-one onto characters.
  for (const char c : text)
    character(static_cast<char32_t>(c), std::string(1, c));
}

std::unique_ptr<app::RemoteApp> launched(bool sample, std::string review) {
  // setenv changes the whole process and the value stays set after return; it is set before
  // make_remote_app runs.
  if (sample)
    ::setenv("KOVA_REMOTE_SAMPLE", "1", 1);
  else
    ::unsetenv("KOVA_REMOTE_SAMPLE");
  kova::shell::LaunchOptions options;
  // An empty review string leaves the option at its default.
  if (!review.empty()) options.review_state = std::move(review);
  return app::make_remote_app(options);
}

}  // namespace remote::ui::testing
