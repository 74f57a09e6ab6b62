// The session screen: which part shows (the status card, or the header
// above the body of a connected session), and each frame's intake.
#include "ui/session_view.h"

#include <algorithm>
#include <string>

#include "core/utf8.h"
#include "ui/session_parts.h"
#include "ui_toolkit/widgets.h"

namespace remote::ui {

namespace {

using app::SessionState;
using kova::ui::Color;
using kova::ui::TextStyle;
using profiles::ConnectionKind;

// The header's fixed height. session_body starts the body this far below the content top outside
// fullscreen, so the header and the body meet without a gap or an overlap.
constexpr double header_height = 48;

// --- Connected: header ---

void draw_header(const app::AppState& app, const profiles::ConnectionProfile& profile,
                 ViewState& view, PaintContext& ctx) {
  const auto& t = ctx.theme;
  const kova::ui::Rect& c = view.content_rect;
  // The bar runs from content_left to the content's right edge, and the accent dot sits 18 in from
  // its left on the bar's middle line.
  const double left = content_left(app, view);
  const kova::ui::Rect bar{left, c.top, c.right, c.top + header_height};
  ctx.p.fill_rect(bar, t.header);
  ctx.p.hairline({bar.left, bar.bottom}, {bar.right, bar.bottom}, t.hairline);
  const double mid = bar.center_y();
  ctx.p.fill_circle({left + 18, mid}, 5, t.accent);

  // The Disconnect button is 110 wide and 32 tall, 12 in from the bar's right edge and centred on
  // its middle. For example, bar.right 1000 gives 878 to 988.
  const kova::ui::Rect disconnect{bar.right - 12 - 110, mid - 16, bar.right - 12, mid + 16};
  double controls_left = disconnect.left;
  std::vector<std::pair<kova::ui::Rect, std::pair<std::string, app::AppMessage>>> chips;
  // SSH sessions get no chips. For other kinds the chips are laid out right to left, starting 12
  // left of Disconnect, so Fullscreen ends up nearest to it and the scale chip sits to its left.
  // Each chip is its label's width plus 24, with 8 between chips.
  if (profile.kind != ConnectionKind::Ssh) {
    const TextStyle chip_style{13, 2};
    double right = disconnect.left - 12;
    for (const auto& [label, message] :
         {std::pair<std::string, app::AppMessage>{"Fullscreen", app::msg::ToggleFullscreen{}},
          std::pair<std::string, app::AppMessage>{app.fit_to_window ? "Scale: Fit" : "Scale: 1:1",
                                                  app::msg::ToggleScale{}}}) {
      const double w = ctx.tr.measure(label, chip_style).width + 24;
      const kova::ui::Rect r{right - w, mid - 16, right, mid + 16};
      chips.push_back({r, {label, message}});
      right = r.left - 8;
    }
    // After the loop, right sits 8 left of the last chip placed, so adding 8 back gives that
    // chip's left edge. With no chips, controls_left stays at Disconnect's left edge.
    controls_left = right + 8;
  }

  const TextStyle title_style{14, 2};
  // The title gets the room between its start (left + 32) and 12 short of the controls. The room
  // is clamped at zero so a narrow window passes no negative width.
  const double text_room = std::max(controls_left - 12 - (left + 32), 0.0);
  // The drawn title's width places the subtitle, so the subtitle follows a truncated title
  // directly.
  const auto title =
      ctx.tr.draw(ctx.p, profile.name, {left + 32, mid - ctx.tr.line_height(title_style) / 2},
                  title_style, t.primary_text, text_room);
  // The suffix names what the session shows, chosen by the profile's kind.
  const std::string_view tail = profile.kind == ConnectionKind::Ssh    ? " · shell"
                                : profile.kind == ConnectionKind::Kova ? " · workspace stream"
                                                                       : " · framebuffer";
  const TextStyle sub_style{12, 0};
  // The subtitle starts 8 past the title and is limited to the same right bound as the title, also
  // clamped at zero.
  const double sub_left = left + 32 + title.width + 8;
  ctx.tr.draw(ctx.p, "· " + target_summary(profile) + std::string(tail),
              {sub_left, mid - ctx.tr.line_height(sub_style) / 2}, sub_style, t.secondary_text,
              std::max(controls_left - 12 - sub_left, 0.0));

  // The chips are drawn and registered after the text. Each one registers its own message, and
  // hover comes from the last pointer position in the view.
  for (const auto& [r, chip] : chips) {
    kova::ui::draw_button(ctx.p, ctx.tr, t, r, chip.first, kova::ui::ButtonStyle::Normal,
                          {.hovered = r.contains(view.pointer)});
    register_region(view, r, chip.second);
  }
  kova::ui::draw_button(ctx.p, ctx.tr, t, disconnect, "Disconnect", kova::ui::ButtonStyle::Caution,
                        {.hovered = disconnect.contains(view.pointer)});
  register_region(view, disconnect, app::msg::Disconnect{});
}

void draw_connected(const app::AppState& app, const profiles::ConnectionProfile& profile,
                    const SessionState& s, ViewState& view, PaintContext& ctx) {
  // In fullscreen the header is skipped, and session_body then starts at the content top, so the
  // picture or terminal takes the header's place.
  if (!app.fullscreen) draw_header(app, profile, view, ctx);
  const kova::ui::Rect body = session_body(app, view);
  // SSH draws the worker's terminal screen as a grid; every other kind draws the picture.
  if (s.kind() == SessionState::Kind::Ssh)
    draw_terminal(s.ssh()->screen(), body, view.session, ctx);
  else
    draw_picture(app, body, view.session, ctx);
  // The exit hint is drawn over the body's top-right corner, 170 in from the right edge, at most
  // 160 wide, in translucent white.
  if (app.fullscreen) {
    const TextStyle hint{12, 0};
    ctx.tr.draw(ctx.p, "Esc to exit fullscreen", {body.right - 170, body.top + 12}, hint,
                Color{1, 1, 1, 0.72}, 160);
  }
}

}  // namespace

// A session counts as shown only when it belongs to the connection this screen shows. A session of
// another connection yields null, and the status card then says "Not connected".
const SessionState* shown_session(const app::AppState& app) {
  if (!app.session || app.session_connection != app.screen.connection) return nullptr;
  return &*app.session;
}

// Each kind asks its own worker's status handle. Any kind not listed counts as not connected.
bool connected(const SessionState& s) {
  switch (s.kind()) {
    case SessionState::Kind::Ssh:
      return s.ssh()->status().kind == SessionStatus::Kind::Connected;
    case SessionState::Kind::Vnc:
      return s.vnc()->status().kind == SessionStatus::Kind::Connected;
    case SessionState::Kind::Device:
      return s.device()->status().kind == SessionStatus::Kind::Connected;
    default:
      return false;
  }
}

// --- Session lifecycle and intake ---

bool view_follows_session(const app::AppState& app, const SessionView& view) {
  // With no session the kind is nullopt, so a view stamped while a session existed stops matching
  // once the session is gone, even if the generation did not move.
  const auto kind = app.session ? std::optional(app.session->kind()) : std::nullopt;
  return view.generation == app.session_generation && view.session_kind == kind;
}

// Replacing the whole view with a default drops the picture, the device pixels, the image
// rectangle and the terminal row caches together. The new stamp makes later calls return early
// until the session changes again.
void follow_session(const app::AppState& app, SessionView& view) {
  const auto kind = app.session ? std::optional(app.session->kind()) : std::nullopt;
  if (view_follows_session(app, view)) return;
  view = SessionView{};
  view.generation = app.session_generation;
  view.session_kind = kind;
}

void take_session_output(app::AppState& app, SessionView& view) {
  // Following first means a new session's output never lands in the picture or caches of the one
  // before it.
  follow_session(app, view);
  if (!app.session) return;
  SessionState& s = *app.session;
  switch (s.kind()) {
    case SessionState::Kind::Vnc:
      take_vnc_output(app, s, view);
      break;
    case SessionState::Kind::Device:
      take_device_output(app, s, view);
      break;
    case SessionState::Kind::Ssh:
      // SSH output goes into the session's own terminal screen, so the view is not passed.
      take_ssh_output(app, s);
      break;
    default:
      break;
  }
}

// --- Paint ---

kova::ui::Rect session_body(const app::AppState& app, const ViewState& view) {
  const kova::ui::Rect& c = view.content_rect;
  // The top is pushed down by header_height only outside fullscreen, matching draw_connected's
  // choice whether to draw the header.
  return {content_left(app, view), c.top + (app.fullscreen ? 0 : header_height), c.right, c.bottom};
}

void paint_session(const app::AppState& app, ViewState& view, PaintContext& ctx) {
  const kova::ui::Rect& c = view.content_rect;
  const double left = content_left(app, view);
  // Cleared before anything is drawn, so a missing profile or a status card leaves no stale
  // rectangle. The pointer mappings return nothing without one.
  view.session.image_rect.reset();
  const auto* profile = app::find_profile(app, app.screen.connection);
  // The profile was deleted while its session screen was open.
  if (!profile) {
    ctx.tr.draw(ctx.p, "Connection no longer exists.", {left + 24, c.top + 24}, {14, 0},
                ctx.theme.primary_text, std::max(c.right - left - 48, 0.0));
    return;
  }
  // status_card returns none only when a shown session exists and reports Connected, so the
  // dereference below never sees null.
  if (const auto card = status_card(app, *profile)) {
    draw_status_card(app, *profile, *card, view, ctx);
    return;
  }
  draw_connected(app, *profile, *shown_session(app), view, ctx);
}

std::optional<kova::ui::Rect> session_opaque_body(const app::AppState& app,
                                                  const ViewState& view) {
  // This mirrors paint_session's choice: a rectangle only when it will draw a connected body, none
  // for a missing profile or a status card.
  if (app.screen.kind != app::Screen::Kind::Session || !shown_session(app)) return std::nullopt;
  const auto* profile = app::find_profile(app, app.screen.connection);
  if (!profile || status_card(app, *profile)) return std::nullopt;
  return session_body(app, view);
}

// --- Pure pieces ---

std::string target_summary(const profiles::ConnectionProfile& p) {
  // Counts up to 12 UTF-8 characters with kova::utf8::next, so i is a byte offset on a character
  // boundary. For example, a 20-character ASCII host gives its first 12 characters plus "…", while
  // a host of exactly 12 gets no ellipsis.
  if (p.kind == ConnectionKind::Kova) {
    const std::string_view host = p.host;
    std::string out = "Kova device ";
    std::size_t i = 0;
    std::size_t taken = 0;
    while (i < host.size() && taken < 12) {
      kova::utf8::next(host, i);
      ++taken;
    }
    out += host.substr(0, i);
    if (i < host.size()) out += "…";
    return out;
  }
  std::string out;
  // "user@" is added only for SSH with a non-empty user, and the port only when non-zero. For
  // example, user "ops", host "h", port 22 gives "ops@h:22"; the same profile with port 0 gives
  // "ops@h".
  if (p.kind == ConnectionKind::Ssh && !p.user.empty()) out = p.user + "@";
  out += p.host;
  if (p.port != 0) out += ":" + std::to_string(p.port);
  return out;
}

}  // namespace remote::ui
