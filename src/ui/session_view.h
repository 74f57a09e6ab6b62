// The session screen: the status card while a session is set up or after it
// ends, and, once connected, the header with the session controls above the
// live picture (terminal grid, remote desktop or device workspace). UI thread
// only; the workers are read through their non-blocking handles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/input.h"
#include "model/messages.h"
#include "model/state.h"
#include "terminal/screen.h"
#include "ui/paint_context.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/geometry.h"
#include "ui_toolkit/picture.h"

namespace remote::ui {

struct ViewState;

// Runs of one terminal row: consecutive cells drawn alike, as UTF-8 text
// with their first column and width in cells, in the colours they are drawn
// with (inverse, dim and invisible already applied). Rebuilt only for rows
// whose cells changed since the last paint.
struct TerminalRun {
  unsigned column = 0;
  unsigned cells = 0;
  std::string text;  // blanks at either end dropped; may be empty
  kova::ui::Color foreground;
  std::optional<kova::ui::Color> background;  // none: the terminal's own
  bool bold = false;
  bool underline = false;
  bool strike = false;
};
std::vector<TerminalRun> row_runs(const terminal::TerminalScreen& screen, unsigned row,
                                  const kova::ui::TerminalPalette& palette);

// Palette index i (0-255) as xterm shows it: the 16 colours of the
// palette, then the 6x6x6 colour cube, then the grey ramp.
kova::ui::Color palette_colour(const kova::ui::TerminalPalette& palette, unsigned index);

struct TerminalRowCache {
  std::vector<terminal::TerminalCell> cells;
  std::vector<TerminalRun> runs;
};

// Presentation state of the session screen, reset whenever the session
// generation changes or the session itself goes or changes kind (a session
// started or ended; the kind also covers the exhausted generation, which no
// longer moves).
struct SessionView {
  std::uint64_t generation = 0;
  std::optional<app::SessionState::Kind> session_kind;
  // current_image: the VNC snapshot's buffer shared (the worker paints
  // into its other buffers meanwhile), or the device picture's own.
  kova::ui::ScaledPicture picture;
  // The device picture's storage while shown, given back to the decoder
  // thread when the next one replaces it.
  std::shared_ptr<std::vector<std::uint8_t>> device_pixels;
  std::optional<kova::ui::Rect> image_rect;  // where it was last drawn
  std::optional<device::FrameSize> device_frame_size;
  std::uint8_t vnc_buttons = 0;                 // the VNC pointer button mask
  std::vector<TerminalRowCache> terminal_rows;  // per-row runs, by cells
  std::uint64_t terminal_colours = ~std::uint64_t{0};  // the screen's colour generation
  std::uint64_t pictures_taken = 0;             // new pictures since the session started
};

// Clears the view when the app's session generation moved on, or the session
// went away or changed kind, so no picture outlives its session.
void follow_session(const app::AppState& app, SessionView& view);

// Picture intake in the update before a frame of the session screen: the
// newest VNC frame or decoded device picture, or pending SSH output into the
// session's terminal. Requests a repaint only when anything arrived.
void take_session_output(app::AppState& app, SessionView& view);

// Whether the view's picture belongs to the app's current session (a paint
// before the update that follows a new session shows none).
bool view_follows_session(const app::AppState& app, const SessionView& view);

// Draws the session screen into the screen area (`content_left` to the
// content's right edge) and registers its buttons.
void paint_session(const app::AppState& app, ViewState& view, PaintContext& ctx);
// The body paint_session covers opaque to its every pixel (a connected
// session's picture with the bars beside it, or its terminal), which the
// content's background need not fill first; nothing on its other screens.
std::optional<kova::ui::Rect> session_opaque_body(const app::AppState& app,
                                                  const ViewState& view);

// --- Pure pieces, exposed for tests ---

// Where a w x h picture is drawn in `body`: scaled to fit (enlarged or
// reduced, aspect kept) or 1:1 with each side compressed to the body, centred.
kova::ui::Rect picture_rect(kova::ui::Rect body, std::uint32_t w, std::uint32_t h, bool fit);

// Framebuffer coordinates of (x, y) inside the drawn rectangle, for a
// framebuffer of w x h; nothing outside it (right and bottom exclusive), for
// an empty rectangle or a zero size.
std::optional<std::pair<std::uint16_t, std::uint16_t>> map_to_framebuffer(kova::ui::Rect drawn,
                                                                          std::uint32_t w,
                                                                          std::uint32_t h,
                                                                          kova::ui::Point at);

// The VNC pointer mapping: only for a connected VNC session with a drawn
// picture and a known framebuffer size.
std::optional<std::pair<std::uint16_t, std::uint16_t>> map_vnc_pointer(const app::AppState& app,
                                                                       const SessionView& view,
                                                                       kova::ui::Point at);
// The device pointer mapping: only for a connected device session with a
// drawn picture and a known frame size.
std::optional<device::PointerMove> map_device_pointer(const app::AppState& app,
                                                      const SessionView& view, kova::ui::Point at);

// "user@host:port" for SSH, "host:port" for VNC and RDP (no port when 0),
// "Kova device " and the first 12 characters of the endpoint for devices.
std::string target_summary(const profiles::ConnectionProfile& profile);

// One status card's parameters.
struct StatusCard {
  enum class Tone : std::uint8_t { Neutral = 0, InProgress = 1, Error = 2 };
  std::string pill;
  Tone tone = Tone::Neutral;
  std::vector<std::string> details;
  bool offer_edit = false;
  // Left to right: host-key button, "Retry", "Edit profile", "Back to list".
  std::vector<std::pair<std::string, app::AppMessage>> buttons;
};
// The card for the current session of `profile`; none when the session is
// connected (header and body are drawn instead).
std::optional<StatusCard> status_card(const app::AppState& app,
                                      const profiles::ConnectionProfile& profile);

// The body below the header (or the whole screen area in full screen).
kova::ui::Rect session_body(const app::AppState& app, const ViewState& view);

}  // namespace remote::ui
