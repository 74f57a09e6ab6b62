// The window shell around the screens: one whole paint in its order, the
// navigation rail and toggle, the notice toast, the hover tooltip and the
// confirmation dialog on top.
#pragma once

#include "model/state.h"
#include "ui/paint_context.h"
#include "ui/view.h"

namespace remote::ui {

// The step before a frame, at `now` (monotonic): mirrors the inputs,
// animates the flap, takes the session's new picture or terminal output and
// advances the tooltip. Sets needs_redraw when any of it changed what a
// frame shows; only then is a frame worth painting.
void update_app(app::AppState& app, ViewState& view, Clock::time_point now);

// One frame of the state as the last update left it: empties the regions,
// then draws background, screen, notice and either the dialog or the rail,
// toggle and tooltip. Takes nothing from the workers and moves no animation.
void paint_app(app::AppState& app, ViewState& view, PaintContext& ctx);

// Whether the shell itself wants another frame: the flap moves or a
// tooltip is due.
bool shell_wants_frame(const ViewState& view);

// Title, subject line (target text when the profile exists), body and
// confirm label of the pending confirmation's dialog.
struct DialogTexts {
  std::string title;
  std::string target;
  std::string body;
  std::string confirm;
};
DialogTexts dialog_texts(const app::AppState& app, const app::PendingConfirmation& pending);

}  // namespace remote::ui
