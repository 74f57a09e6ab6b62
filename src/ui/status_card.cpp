// The status card: what it says about a session that is being set up, has
// ended or could not start, and how it is drawn.
#include <algorithm>
#include <string>
#include <vector>

#include "ssh/trust_store.h"
#include "ui/session_parts.h"
#include "ui_toolkit/widgets.h"

namespace remote::ui {

namespace {

using app::SessionState;
using kova::ui::Color;
using kova::ui::TextStyle;
using profiles::ConnectionKind;

// The card's geometry in logical pixels; heights and tops are from the
// card's top edge. It is at most card_max_width wide, card_margin from the
// screen area's sides, and grows by card_line_height per line of details.
constexpr double card_max_width = 460;
constexpr double card_margin = 20;
constexpr double card_min_top = 16;
constexpr double card_radius = 16;
constexpr double card_text_inset = 24;
// The card's height with no detail lines. Each detail line adds card_line_height and pushes the
// buttons down by as much; for example, two lines give 380 tall with the buttons at 288.
constexpr double card_base_height = 336;
constexpr double card_line_height = 22;
// The badge: a circle with the connection kind in it.
constexpr double badge_centre_y = 68;
constexpr double badge_radius = 34;
constexpr double badge_text_top = 58;
constexpr double badge_text_width = 60;
constexpr double name_top = 124;
constexpr double subtitle_top = 154;
// The status pill, its text after a dot.
constexpr double pill_top = 184;
constexpr double pill_height = 30;
constexpr double pill_padding = 44;
constexpr double pill_dot_x = 16;
constexpr double pill_dot_radius = 4;
constexpr double pill_text_x = 28;
constexpr double details_top = 230;
// The buttons' row, below the details; the row is centred on the card by
// starting this far left of its centre (one button, or more).
constexpr double buttons_top = 244;
// One button starts 66 left of the centre, so the 132-wide back button alone is centred. Two start
// 124 left: Retry 104, a 12 gap and Back 132 make 248, again centred.
constexpr double button_offset_px = 66;
constexpr double buttons_offset_px = 124;
constexpr double button_width = 104;
constexpr double back_button_width = 132;
constexpr double button_height = 38;
constexpr double button_gap = 12;

// One line centred on `cx` with its line box starting at `y`.
void draw_centred(PaintContext& ctx, std::string_view text, double cx, double y, TextStyle style,
                  Color color, double max_width) {
  // The width is capped at max_width, so over-long text starts max_width / 2 left of the centre
  // and draw limits it to that width.
  const double w = std::min(ctx.tr.measure(text, style).width, max_width);
  ctx.tr.draw(ctx.p, text, {cx - w / 2, y}, style, color, max_width);
}

Color tone_color(const kova::ui::Theme& t, StatusCard::Tone tone) {
  switch (tone) {
    case StatusCard::Tone::Neutral:
      return t.secondary_text;
    case StatusCard::Tone::InProgress:
      return t.accent;
    case StatusCard::Tone::Error:
      return t.danger;
  }
  return t.secondary_text;
}

// The second detail line for an unavailable transport, chosen by kind. SSH and VNC share one text.
std::string unavailable_kind_text(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::Ssh:
    case ConnectionKind::Vnc:
      return "Use Kova device control now, or install Remote with live network and host-key trust "
             "access.";
    case ConnectionKind::Rdp:
      return "Edit this saved profile to use SSH, VNC, or Kova device control.";
    case ConnectionKind::Kova:
      return "No connection was attempted.";
  }
  return {};
}

// A detail text broken at spaces into lines no wider than `width`, so a long
// failure text is shown whole rather than cut short. A single word wider
// than the card is ellipsised when drawn.
std::vector<std::string> wrap_words(const kova::ui::TextRenderer& tr, std::string_view text,
                                    TextStyle style, double width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  // Using <= lets a trailing space yield a final empty word. Empty text runs once, leaving one
  // empty line. A word is moved to a new line only when the current line is non-empty, so a single
  // over-wide word stays on a line of its own.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (!line.empty() && tr.measure(candidate, style).width > width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    // Stepping past the space ends the loop once start exceeds the text size.
    start = end + 1;
  }
  // The last line is kept, and an empty one is kept too when it would be the only line.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

void draw_card_buttons(const StatusCard& card, kova::ui::Rect box, double top, ViewState& view,
                       PaintContext& ctx) {
  // extra means more than one button. Back to list is always added last, so the list is never
  // empty.
  const bool extra = card.buttons.size() > 1;
  double x = box.center_x() - (extra ? buttons_offset_px : button_offset_px);
  for (const auto& [label, message] : card.buttons) {
    // The back button is found by its label; it is wider and drawn emphasised.
    const bool back = label == "Back to list";
    const double w = back ? back_button_width : button_width;
    const kova::ui::Rect r{x, top, x + w, top + button_height};
    kova::ui::draw_button(ctx.p, ctx.tr, ctx.theme, r, label,
                          back ? kova::ui::ButtonStyle::Emphasised : kova::ui::ButtonStyle::Normal,
                          {.hovered = r.contains(view.pointer)});
    register_region(view, r, message);
    x += w + button_gap;
  }
}

}  // namespace

void draw_status_card(const app::AppState& app, const profiles::ConnectionProfile& profile,
                      const StatusCard& card, ViewState& view, PaintContext& ctx) {
  const auto& t = ctx.theme;
  const kova::ui::Rect& c = view.content_rect;
  const double left = content_left(app, view);
  const double area_w = c.right - left;
  // The card is at most 460 wide with 20 kept clear on each side. When the area is 40 wide or
  // less, nothing is drawn.
  const double w = std::min(area_w - 2 * card_margin, card_max_width);
  if (w <= 0) return;
  const TextStyle detail_style{13, 0};
  std::vector<std::string> details;
  // Details are wrapped at the text width before the height is computed, so the height counts
  // wrapped lines.
  for (const auto& text : card.details)
    for (auto& line : wrap_words(ctx.tr, text, detail_style, w - 2 * card_text_inset))
      details.push_back(std::move(line));
  const auto lines = static_cast<double>(details.size());
  const double h = card_base_height + card_line_height * lines;
  // The card is centred vertically but never closer than 16 to the top, so a card taller than the
  // area keeps its top at 16.
  const double top = c.top + std::max((c.height() - h) / 2, card_min_top);
  const kova::ui::Rect box = kova::ui::Rect::from_xywh(left + (area_w - w) / 2, top, w, h);
  kova::ui::draw_card(ctx.p, t, box, card_radius);
  // The clip keeps text and buttons inside the card's box.
  ctx.p.push_clip(box);
  const double cx = box.center_x();
  const double text_w = w - 2 * card_text_inset;
  const Color tone = tone_color(t, card.tone);

  ctx.p.fill_circle({cx, top + badge_centre_y}, badge_radius, tone.with_alpha(0.14));
  ctx.p.stroke_circle({cx, top + badge_centre_y}, badge_radius, 2, tone.with_alpha(0.9));
  draw_centred(ctx, profiles::kind_document_text(profile.kind), cx, top + badge_text_top, {15, 3},
               t.primary_text, badge_text_width);
  draw_centred(ctx, profile.name, cx, top + name_top, {20, 3}, t.primary_text, text_w);
  const std::string subtitle =
      target_summary(profile) + " · " + std::string(profiles::kind_label(profile.kind));
  draw_centred(ctx, subtitle, cx, top + subtitle_top, {13, 0}, t.secondary_text, text_w);

  const TextStyle pill_style{13, 2};
  // The pill text is capped at 44 less than the text width. The pill is the text plus 44: 28
  // before the text for the dot and gap, and 16 after.
  const double pill_text_w = std::min(ctx.tr.measure(card.pill, pill_style).width, text_w - pill_padding);
  const double pill_w = pill_text_w + pill_padding;
  const kova::ui::Rect pill{cx - pill_w / 2, top + pill_top, cx + pill_w / 2, top + pill_top + pill_height};
  kova::ui::draw_pill(ctx.p, pill, tone, 0.16, 0.55);
  ctx.p.fill_circle({pill.left + pill_dot_x, pill.center_y()}, pill_dot_radius, tone);
  ctx.tr.draw(ctx.p, card.pill,
              {pill.left + pill_text_x, pill.center_y() - ctx.tr.line_height(pill_style) / 2}, pill_style,
              t.primary_text, pill_text_w);

  for (std::size_t i = 0; i < details.size(); ++i)
    draw_centred(ctx, details[i], cx, top + details_top + card_line_height * static_cast<double>(i), detail_style,
                 t.secondary_text, text_w);
  // The button row moves down by the same amount the wrapped details added to the height.
  draw_card_buttons(card, box, top + buttons_top + card_line_height * lines, view, ctx);
  ctx.p.pop_clip();
}


std::optional<StatusCard> status_card(const app::AppState& app,
                                      const profiles::ConnectionProfile& profile) {
  StatusCard card;
  const SessionState* s = shown_session(app);
  // The status is asked only for a shown session, so a session of another connection, or none,
  // gives the neutral "Not connected" card.
  const auto status = s ? app::session_status(app) : std::nullopt;
  if (!status) {
    card.pill = "Not connected";
    card.details = {"This transport is unavailable in this build.",
                    "Your saved connection is unchanged."};
  } else {
    switch (status->kind) {
      // No card for a connected session; paint_session relies on this to draw the header and body
      // instead.
      case SessionStatus::Kind::Connected:
        return std::nullopt;
      case SessionStatus::Kind::Connecting:
        card.tone = StatusCard::Tone::InProgress;
        // Kova devices wait on the target's consent, so they get their own texts while connecting.
        if (profile.kind == ConnectionKind::Kova) {
          card.pill = "Waiting for consent…";
          card.details = {
              "Opening an authenticated route to the exact target, then waiting for it to share a "
              "workspace "
              "surface…"};
        } else {
          card.pill = "Connecting…";
          card.details = {"Negotiating the transport and authenticating…"};
        }
        break;
      case SessionStatus::Kind::Ended:
        card.pill = "Session ended";
        card.details = {"The remote closed the session."};
        break;
      case SessionStatus::Kind::Unavailable:
        card.pill = "Connection not available";
        card.details = {status->text, unavailable_kind_text(profile.kind)};
        // Only an unavailable transport offers editing the profile.
        card.offer_edit = true;
        break;
      case SessionStatus::Kind::Failed:
        card.pill = "Connection failed";
        card.tone = StatusCard::Tone::Error;
        card.details = {status->text, "This is the real error — nothing is simulated."};
        break;
    }
  }
  bool key_button = false;
  // A key button appears only for SSH profiles whose host-key verdict is untrusted or changed. Any
  // other verdict adds none.
  if (profile.kind == ConnectionKind::Ssh) {
    if (const auto verdict = app::host_key_verdict(app, profile.id)) {
      if (std::holds_alternative<ssh::HostKeyUntrusted>(*verdict)) {
        card.buttons.emplace_back("Trust key", app::msg::RequestTrustSshHostKey{profile.id});
        key_button = true;
      } else if (std::holds_alternative<ssh::HostKeyChanged>(*verdict)) {
        card.buttons.emplace_back("Forget key", app::msg::RequestForgetSshHostKey{profile.id});
        key_button = true;
      }
    }
  }
  // Retry comes only with the Error tone (a failure) and never beside a key button, so an
  // untrusted key is handled before a retry is offered.
  if (card.tone == StatusCard::Tone::Error && !key_button)
    card.buttons.emplace_back("Retry", app::msg::RequestConnect{profile.id});
  if (card.offer_edit)
    card.buttons.emplace_back("Edit profile", app::msg::EditConnection{profile.id});
  // Back to list is always last, and it sends Disconnect.
  card.buttons.emplace_back("Back to list", app::msg::Disconnect{});
  return card;
}

}  // namespace remote::ui
