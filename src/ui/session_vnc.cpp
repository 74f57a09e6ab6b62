// The VNC session: the newest frame the worker published is taken in, and
// the pointer is mapped onto the remote framebuffer.
#include <optional>
#include <span>
#include <vector>

#include "ui/session_parts.h"

namespace remote::ui {

void take_vnc_output(app::AppState& app, app::SessionState& s, SessionView& view) {
  // The picture keeps the snapshot's buffer while it is shown; the
  // worker writes its next pictures into its other buffers.
  if (auto frame = s.vnc()->take_frame(); frame && frame->pixels) {
    // Only the parts that changed since the last picture taken are
    // scaled again.
    std::vector<kova::ui::PixelRect> changed;
    if (frame->damage)
      for (const rfb::FrameRect& r : *frame->damage)
        changed.push_back({r.x, r.y, r.width, r.height});
    std::optional<std::span<const kova::ui::PixelRect>> damage;
    if (frame->damage) damage = changed;
    if (view.picture.update(frame->pixels, frame->width, frame->height, damage))
      ++view.pictures_taken;
    app.needs_redraw = true;
  }
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> map_vnc_pointer(const app::AppState& app,
                                                                       const SessionView& view,
                                                                       kova::ui::Point at) {
  if (!app.session || app.session->kind() != app::SessionState::Kind::Vnc ||
      !connected(*app.session) || !view.image_rect)
    return std::nullopt;
  const auto size = app.session->vnc()->frame_size();
  if (!size) return std::nullopt;
  return map_to_framebuffer(*view.image_rect, size->first, size->second, at);
}

}  // namespace remote::ui
