// The remote picture of a VNC or device session: drawn scaled to fit or
// 1:1 in the body, and pointer positions mapped back to its pixels.
#include <algorithm>
#include <cmath>

#include "ui/session_parts.h"

namespace remote::ui {

// Before the first picture, or while the view does not follow the session, the body is filled
// black with a waiting line, and image_rect keeps its earlier value.
void draw_picture(const app::AppState& app, kova::ui::Rect body, SessionView& sv,
                  PaintContext& ctx) {
  const kova::ui::Color black{0, 0, 0, 1};
  if (!sv.picture.has_picture() || !view_follows_session(app, sv)) {
    ctx.p.fill_rect(body, black);
    ctx.tr.draw(ctx.p, "Connected — waiting for the first framebuffer update…",
                {body.left + 24, body.top + 24}, {13, 0}, ctx.theme.secondary_text,
                std::max(body.width() - 48, 0.0));
    return;
  }
  const kova::ui::Rect r =
      picture_rect(body, sv.picture.width(), sv.picture.height(), app.fit_to_window);
  // The picture is opaque: only the bars beside it are filled first.
  ctx.p.fill_rect_around(body, r, black);
  // A picture that fails to draw leaves its rect black, yet image_rect is still recorded for
  // pointer mapping.
  if (!sv.picture.draw(ctx.p, r)) ctx.p.fill_rect(r, black);
  sv.image_rect = r;
}

// Fit example: a 1000×500 body and a 1920×1080 picture give s = min(0.52, 0.463) = 0.463, so
// 889×500, centred with x offset 55.6. At 1:1 the rect is the picture size capped at the body's,
// centred.
kova::ui::Rect picture_rect(kova::ui::Rect body, std::uint32_t w, std::uint32_t h, bool fit) {
  // A zero size counts as 1, so the fit scale never divides by zero.
  const double pw = std::max<double>(w, 1);
  const double ph = std::max<double>(h, 1);
  double dw = 0;
  double dh = 0;
  if (fit) {
    const double s = std::min(body.width() / pw, body.height() / ph);
    dw = pw * s;
    dh = ph * s;
  } else {
    dw = std::min(pw, body.width());
    dh = std::min(ph, body.height());
  }
  const double x = body.left + (body.width() - dw) / 2;
  const double y = body.top + (body.height() - dh) / 2;
  return {x, y, x + dw, y + dh};
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> map_to_framebuffer(kova::ui::Rect drawn,
                                                                          std::uint32_t w,
                                                                          std::uint32_t h,
                                                                          kova::ui::Point at) {
  if (drawn.empty() || w == 0 || h == 0 || !drawn.contains(at)) return std::nullopt;
  auto axis = [](double v, double lo, double hi, std::uint32_t size) {
    // Example: drawn from left 100 to right 500 with w 800, x 300 gives (200 / 400) × 800 = 400. A
    // result of 800 at the right edge is clamped to 799, and truncation keeps it within uint16.
    const double f = std::clamp((v - lo) / (hi - lo) * size, 0.0, static_cast<double>(size - 1));
    return static_cast<std::uint16_t>(std::min(std::trunc(f), 65535.0));
  };
  return std::pair{axis(at.x, drawn.left, drawn.right, w), axis(at.y, drawn.top, drawn.bottom, h)};
}

}  // namespace remote::ui
