/*
 * Runs each frame's update and paint around the screens. update_app mirrors the inputs, steps the
 * navigation flap by the clamped time since the previous update, follows and feeds the session
 * view, and advances the tooltip, setting needs_redraw whenever something visible changed.
 * paint_app then clears the click regions and draws in a fixed order: the background (around a
 * connected session's opaque body), the current screen clipped to the screen area, the notice, and
 * then either the confirmation dialog alone or the scrim, toggle, rail and tooltip. The rail and
 * the dialog register a catch-all region before their buttons, so presses on their empty parts do
 * nothing.
 */
#include "ui/shell_view.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "model/session.h"
#include "ui/form_view.h"
#include "ui/list_model.h"
#include "ui/list_view.h"
#include "ui/session_view.h"
#include "ui_toolkit/widgets.h"

namespace remote::ui {

namespace {

using app::PendingConfirmation;
using kova::ui::Align;
using kova::ui::Color;
using kova::ui::TextStyle;

// A stalled frame moves the flap at most as far as this step.
constexpr double max_flap_step_seconds = 0.1;

// The first update has no previous time and steps by zero. The clamp to 0–0.1 s turns a clock
// reading earlier than the last one into no step, and a 2 s stall into a 0.1 s step, so the flap
// never jumps.
void animate_flap(app::AppState& app, ViewState& view, Clock::time_point now) {
  double dt = 0;
  if (view.last_paint) dt = std::chrono::duration<double>(now - *view.last_paint).count();
  view.last_paint = now;
  dt = std::clamp(dt, 0.0, max_flap_step_seconds);
  // animate reports whether the flap moved; only then is a frame requested.
  if (view.flap.animate(view.narrow_layout, dt, view.reduced_motion)) app.needs_redraw = true;
}

// A live terminal or remote desktop takes typed text, with an input
// method's composition, as a focused field does.
bool session_takes_text(const app::AppState& app) {
  using Kind = app::SessionState::Kind;
  // Only connected SSH and VNC sessions take typed text; device sessions and every other screen do
  // not.
  if (app.screen.kind != app::Screen::Kind::Session || !app.session) return false;
  if (app.session->kind() != Kind::Ssh && app.session->kind() != Kind::Vnc) return false;
  const auto status = app::session_status(app);
  return status && status->kind == app::SessionStatus::Kind::Connected;
}

void draw_rail(const app::AppState& app, ViewState& view, PaintContext& ctx) {
  const auto& t = ctx.theme;
  const Rect& c = view.content_rect;
  // slide() 1 puts the rail's left edge on the content's left edge and 0 puts it a full rail_width
  // further left, out of view. In between, the rail is partly off-screen.
  const double left = c.left - (1 - view.flap.slide()) * rail_width;
  const Rect rail{left, c.top, left + rail_width, c.bottom};
  ctx.p.fill_rect(rail, t.raised);
  kova::ui::draw_chrome_hairline(ctx.p, t, {rail.right, rail.top}, {rail.right, rail.bottom});
  // Register the strip first so clicks on its empty parts do nothing.
  register_region(view, rail, std::nullopt);
  ctx.p.fill_rounded(Rect{left + 16, c.top + 18, left + 48, c.top + 44}, 5, t.accent);
  ctx.p.fill_rounded(Rect{left + 26, c.top + 44, left + 38, c.top + 49}, 1, t.accent);

  struct Item {
    std::string_view glyph;
    bool selected;
    app::AppMessage message;
  };
  // The list item is highlighted only while the list screen shows; the new-connection item never
  // is.
  const std::array<Item, 2> items{
      Item{"≡", app.screen.kind == app::Screen::Kind::List, app::msg::ShowConnections{}},
      Item{"+", false, app::msg::NewConnectionForm{}}};
  // Items start 72 below the top, are 40 tall, and step by 56, which leaves 16 between them.
  double top = c.top + 72;
  for (const auto& item : items) {
    const Rect r{left + 12, top, left + rail_width - 12, top + 40};
    // A selected item keeps its own fill and gets no hover tint.
    if (item.selected) {
      ctx.p.fill_rounded(r, 8, kova::ui::mix(t.raised, t.primary_text, 0.08));
      ctx.p.stroke_rounded(r, 8, 1, t.border);
    } else if (r.contains(view.pointer)) {
      ctx.p.fill_rounded(r, 8, t.positive.with_alpha(0.16));
    }
    const TextStyle glyph{22, 3};
    ctx.tr.draw_in(ctx.p, item.glyph, Rect{r.left, r.top + 6, r.right, r.top + 6 + ctx.tr.line_height(glyph)},
                   glyph, item.selected ? t.primary_text : t.secondary_text);
    register_region(view, r, item.message);
    top += 56;
  }
}

void draw_toggle(ViewState& view, PaintContext& ctx) {
  const auto& t = ctx.theme;
  const Rect r = toggle_rect(view);
  ctx.p.fill_rounded(r, 8, t.raised);
  if (r.contains(view.pointer)) ctx.p.stroke_rounded(r, 8, 1, t.border);
  // Open, the toggle shows a back chevron. Closed, it shows three 18-wide bars spaced 6 apart
  // around its centre.
  if (view.flap.is_open(view.narrow_layout)) {
    const TextStyle glyph{22, 3};
    ctx.tr.draw_in(ctx.p, "‹", Rect{r.left, r.top + 6, r.right, r.top + 6 + ctx.tr.line_height(glyph)}, glyph,
                   t.primary_text);
  } else {
    for (int i = -1; i <= 1; ++i) {
      const double y = r.center_y() + 6 * i;
      ctx.p.fill_rounded(Rect{r.center_x() - 9, y - 1, r.center_x() + 9, y + 1}, 1, t.primary_text);
    }
  }
  register_region(view, r, app::msg::ToggleNavigation{});
}

void draw_notice(const app::AppState& app, const ViewState& view, PaintContext& ctx) {
  const auto& t = ctx.theme;
  const Rect& c = view.content_rect;
  // The toast is 32 narrower than the content but at most 520. The wrap width is kept at 1 or more
  // so the wrapped measure never gets zero or a negative width.
  const double w = std::clamp(c.width() - 32, 0.0, 520.0);
  const double wrap = std::max(w - 24, 1.0);
  const TextStyle text{12, 0};
  // The box holds one line of notice in its 54; each further line of a
  // wrapped notice makes it taller, upwards, so the notice is shown whole.
  const double extra =
      std::max(ctx.tr.measure_wrapped(*app.notice, wrap, text) - ctx.tr.line_height(text), 0.0);
  // The box runs from 70 above the content bottom (plus extra for each wrapped line) down to 16
  // above it, but never starts above the content top. A very short window may leave it empty, and
  // then nothing is drawn.
  const Rect box{c.right - 16 - w, std::max(c.bottom - 70 - extra, c.top), c.right - 16,
                 c.bottom - 16};
  if (box.empty()) return;
  kova::ui::draw_edges(ctx.p, box, 10);
  ctx.p.fill_rounded(box, 10, kova::ui::mix(t.window_background, t.attention, 0.18));
  ctx.p.stroke_rounded(box, 10, 1, t.attention);
  // The clip keeps a notice that outgrew a capped box from spilling below or beside it.
  ctx.p.push_clip(box);
  ctx.tr.draw(ctx.p, "Action needs review", {box.left + 12, box.top + 9}, {12.5, 2}, t.primary_text,
              std::max(w - 24, 0.0));
  ctx.tr.draw_wrapped(ctx.p, *app.notice, {box.left + 12, box.top + 27}, wrap, text, t.secondary_text);
  ctx.p.pop_clip();
}

void draw_dialog(const app::AppState& app, ViewState& view, PaintContext& ctx) {
  const auto& t = ctx.theme;
  const Rect& c = view.content_rect;
  // The caller draws the dialog only when a confirmation is pending, which this dereference needs.
  const DialogTexts texts = dialog_texts(app, *app.pending_confirmation);
  ctx.p.fill_rect(c, Color{0.02, 0.03, 0.05, 0.62});
  // The scrim blocks clicks on everything under it.
  register_region(view, c, std::nullopt);
  // The card is the content width less 32, kept between 280 and 460; its height is fixed at 224
  // and it is centred on the content.
  const double w = std::clamp(c.width() - 32, 280.0, 460.0);
  const double h = 224;
  const Rect card = Rect::from_xywh(c.center_x() - w / 2, c.center_y() - h / 2, w, h);
  kova::ui::draw_edges(ctx.p, card, 14);
  ctx.p.fill_rounded(card, 14, t.panel_ground);
  ctx.p.stroke_rounded(card, 14, 1, t.border);
  ctx.p.push_clip(card);
  const double text_w = w - 48;
  ctx.tr.draw(ctx.p, texts.title, {card.left + 24, card.top + 28}, {18, 3}, t.primary_text, text_w);
  if (!texts.target.empty())
    ctx.tr.draw(ctx.p, texts.target, {card.left + 24, card.top + 58}, {12.5, 0}, t.secondary_text, text_w);
  // The body stops above the buttons rather than running under them.
  ctx.p.push_clip(Rect{card.left, card.top, card.right, card.bottom - 62});
  ctx.tr.draw_wrapped(ctx.p, texts.body, {card.left + 24, card.top + 92}, text_w, {13, 0}, t.secondary_text);
  ctx.p.pop_clip();
  // Cancel is 112 wide and Confirm 102, 12 apart, both 40 tall and 18 in from the card's right and
  // bottom edges.
  const Rect cancel{card.right - 244, card.bottom - 58, card.right - 132, card.bottom - 18};
  const Rect confirm{card.right - 120, card.bottom - 58, card.right - 18, card.bottom - 18};
  kova::ui::draw_button(ctx.p, ctx.tr, t, cancel, "Cancel", kova::ui::ButtonStyle::Normal,
                        {.hovered = cancel.contains(view.pointer)});
  // Only deletion gets the destructive style; every other confirmation uses the primary style.
  const bool destructive = app.pending_confirmation->kind == PendingConfirmation::Kind::Delete;
  kova::ui::draw_button(ctx.p, ctx.tr, t, confirm, texts.confirm,
                        destructive ? kova::ui::ButtonStyle::Destructive : kova::ui::ButtonStyle::Primary,
                        {.hovered = confirm.contains(view.pointer)});
  // This pops the card clip; the body's inner clip was already popped after the body text.
  ctx.p.pop_clip();
  // Registered after the scrim's catch-all region, so these two buttons still take their clicks.
  register_region(view, cancel, app::msg::CancelPending{});
  register_region(view, confirm, app::msg::ConfirmPending{});
}

}  // namespace

DialogTexts dialog_texts(const app::AppState& app, const PendingConfirmation& pending) {
  const auto* profile = app::find_profile(app, pending.connection);
  // Without a profile, the texts name a generic subject and the target stays empty, so the dialog
  // skips its subject line.
  const std::string name = profile ? profile->name : "this saved connection";
  DialogTexts d;
  if (profile) d.target = target_text(*profile);
  switch (pending.kind) {
    case PendingConfirmation::Kind::Connect:
      d.title = "Connect to " + name + "?";
      d.body = "This opens a live remote session. Remote will recheck the saved target and access before "
               "anything is sent.";
      d.confirm = "Connect";
      break;
    case PendingConfirmation::Kind::Delete:
      d.title = "Delete " + name + "?";
      d.body = "This removes the shared saved profile from Remote. It does not modify the remote machine.";
      d.confirm = "Delete";
      break;
    case PendingConfirmation::Kind::TrustSshHostKey:
      d.title = "Trust SSH key for " + name + "?";
      // The key's algorithm and fingerprint come from the pending confirmation itself, not from
      // the profile.
      d.body = "Verify this out of band before trusting: " + pending.key_algorithm + " " +
               pending.key_fingerprint + ". This pin is private to this device.";
      d.confirm = "Trust key";
      break;
    case PendingConfirmation::Kind::ForgetSshHostKey:
      d.title = "Forget SSH key for " + name + "?";
      d.body = "This removes only this device's saved host-key pin. Reconnect to inspect and explicitly trust "
               "a replacement key.";
      d.confirm = "Forget key";
      break;
  }
  return d;
}

void update_app(app::AppState& app, ViewState& view, Clock::time_point now) {
  // Inputs are mirrored first so the flap and tooltip see the current layout and pointer.
  sync_inputs(app, view);
  animate_flap(app, view, now);
  // A session that ended frees its picture at the first update after it.
  follow_session(app, view.session);
  if (app.screen.kind == app::Screen::Kind::Session) take_session_output(app, view.session);
  if (view.tooltip.advance(now)) app.needs_redraw = true;
}

void paint_app(app::AppState& app, ViewState& view, PaintContext& ctx) {
  // Each paint registers every clickable area again, so the last frame's regions must go first.
  view.regions.clear();
  const Rect& c = view.content_rect;
  // A connected session's body covers all its pixels, so only the area around it is filled with
  // the background.
  if (const auto body = session_opaque_body(app, view))
    ctx.p.fill_rect_around(c, *body, ctx.theme.window_background);
  else
    ctx.p.fill_rect(c, ctx.theme.window_background);
  // Screens draw only from content_left rightwards, the same left edge they lay out from.
  ctx.p.push_clip(Rect{content_left(app, view), c.top, c.right, c.bottom});
  switch (app.screen.kind) {
    case app::Screen::Kind::List: paint_list(app, view, ctx); break;
    case app::Screen::Kind::Form: paint_form(app, view, ctx); break;
    case app::Screen::Kind::Session:
      paint_session(app, view, ctx);
      // The text input area is set to the session body only while the session takes text, so
      // input-method composition is placed over the terminal or desktop.
      if (session_takes_text(app)) ctx.p.set_text_input_area(session_body(app, view));
      break;
  }
  ctx.p.pop_clip();
  // The notice is drawn after the screen clip is popped, so it may lie over the whole content, and
  // it comes before the dialog so the dialog covers it.
  if (app.notice) draw_notice(app, view, ctx);
  if (app.pending_confirmation) {
    draw_dialog(app, view, ctx);
    // With a dialog open, no scrim, toggle, rail or tooltip is drawn over it.
    return;
  }
  const double reveal = view.flap.reveal();
  const bool fullscreen_session = app.screen.kind == app::Screen::Kind::Session && app.fullscreen;
  // A full-screen session covers the content: no scrim, toggle or rail.
  if (view.narrow_layout && !fullscreen_session) {
    // Below a reveal of 0.001 no scrim is drawn. At full reveal the scrim is black at 0.26 alpha.
    if (reveal > 0.001) {
      ctx.p.fill_rect(c, Color{0, 0, 0, reveal * 0.26});
      // Under the scrim only the rail and the toggle react; a press
      // elsewhere closes the flap (input routing).
    }
    // In the narrow layout the toggle is drawn whether the flap is open or closed.
    draw_toggle(view, ctx);
  }
  // The rail is drawn in either layout whenever the flap shows any of it, except over a fullscreen
  // session.
  if (reveal > 0.001 && !fullscreen_session) draw_rail(app, view, ctx);
  if (const auto* tip = view.tooltip.shown())
    kova::ui::draw_tooltip(ctx.p, ctx.tr, ctx.theme, tip->anchor, tip->text, c);
}

bool shell_wants_frame(const ViewState& view) {
  // A frame is wanted while the flap is still moving or a tooltip is waiting to appear.
  return view.flap.moving(view.narrow_layout, view.reduced_motion) || view.tooltip.pending();
}

}  // namespace remote::ui
