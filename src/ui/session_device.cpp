// The device session: the newest decoded picture is taken in (its storage
// given back to the decoder thread once no longer shown), and the pointer
// is mapped onto the device's frame.
#include <memory>
#include <vector>

#include "ui/session_parts.h"

namespace remote::ui {

void take_device_output(app::AppState& app, app::SessionState& s, SessionView& view) {
  if (auto picture = s.device()->take_picture()) {
    // Moved, not copied, into storage the picture can share.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(picture->pixels));
    if (view.picture.update(pixels, picture->width, picture->height)) ++view.pictures_taken;
    view.device_frame_size = device::FrameSize{picture->width, picture->height};
    // The picture it replaced is no longer shown: the decoder thread
    // writes its next picture into that storage.
    if (view.device_pixels && view.device_pixels.use_count() == 1)
      s.device()->recycle(device::DecodedFrame{std::move(*view.device_pixels), 0, 0});
    view.device_pixels = std::move(pixels);
    app.needs_redraw = true;
  }
}

std::optional<device::PointerMove> map_device_pointer(const app::AppState& app,
                                                      const SessionView& view, kova::ui::Point at) {
  if (!app.session || app.session->kind() != app::SessionState::Kind::Device ||
      !connected(*app.session) || !view.image_rect)
    return std::nullopt;
  const device::FrameSize size = app.session->device()->frame_size();
  if (size.width == 0 || size.height == 0) return std::nullopt;
  const kova::ui::Rect& r = *view.image_rect;
  return device::map_pointer(at.x, at.y, {r.left, r.top, r.right, r.bottom}, size);
}

}  // namespace remote::ui
