// The pieces the session screen's files share: the status card, and for
// each session kind its intake before a frame and its body when connected.
// Internal to the session screen (session_view.h is its interface).
#pragma once

#include "model/session.h"
#include "model/state.h"
#include "terminal/screen.h"
#include "ui/paint_context.h"
#include "ui/session_view.h"
#include "ui/view.h"
#include "ui_toolkit/geometry.h"

namespace remote::ui {

// The session the screen shows, when it belongs to the screen's connection.
const app::SessionState* shown_session(const app::AppState& app);
bool connected(const app::SessionState& s);

// The card centred in the screen area, with its buttons registered.
void draw_status_card(const app::AppState& app, const profiles::ConnectionProfile& profile,
                      const StatusCard& card, ViewState& view, PaintContext& ctx);

// SSH: the terminal's pending output taken in; the terminal grid drawn.
void take_ssh_output(app::AppState& app, app::SessionState& s);
void draw_terminal(const terminal::TerminalScreen& screen, kova::ui::Rect body, SessionView& sv,
                   PaintContext& ctx);

// VNC and device sessions show a remote picture: the newest one taken in,
// and drawn into the body (a waiting line before the first).
void take_vnc_output(app::AppState& app, app::SessionState& s, SessionView& view);
void take_device_output(app::AppState& app, app::SessionState& s, SessionView& view);
void draw_picture(const app::AppState& app, kova::ui::Rect body, SessionView& sv,
                  PaintContext& ctx);

}  // namespace remote::ui
