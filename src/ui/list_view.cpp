/*
 * Paints the connection list: a header with title, summary, New button and search input, then
 * either an empty-state message or the profiles as cards at a fixed pitch, scrolled by
 * view.list_scroll. row_metrics caches the text-dependent sizes in view.metrics and recomputes
 * them only when the renderer's scale changes. paint_list records list_top through draw_header,
 * along with compact_rows and list_scroll_max; scroll_into_view reuses these metrics for keyboard
 * selection. Each clickable part registers a hit region carrying its AppMessage, and row regions
 * are clipped to the list area.
 */
#include "ui/list_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "ui/list_model.h"
#include "ui_toolkit/widgets.h"

namespace remote::ui {

namespace {

using kova::ui::Align;
using kova::ui::Color;
using kova::ui::TextStyle;
using profiles::ConnectionProfile;

// Below this pane width the header uses its short title and button label.
constexpr double short_header_below = 520;
// Below this pane width, times the text scale, rows put their actions on a
// line of their own.
constexpr double compact_rows_below = 620;
// Vertical space between cards, so the row pitch is the row height plus 8.
constexpr double row_gap = 8;

// The left edge comes from content_left rather than from the content rectangle itself.
struct ListFrame {
  double left;    // pane left
  double right;   // content right
  double top;     // content top
  double bottom;  // content bottom
  double width() const { return right - left; }
};

ListFrame frame_of(const app::AppState& app, const ViewState& view) {
  const Rect& c = view.content_rect;
  return {content_left(app, view), c.right, c.top, c.bottom};
}

double row_height(const RowMetrics& m, bool compact) {
  return compact ? m.compact_height : m.wide_height;
}

// Ten vertices alternate between the outer radius 7 and the inner radius 2.94. They start straight
// up (-π/2) and step π/5, which is 36°. A favourite gets a filled star; any other profile gets an
// outlined one.
void draw_star(kova::ui::Painter& p, Point centre, bool filled, const kova::ui::Theme& t) {
  std::array<Point, 10> points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double r = i % 2 == 0 ? 7.0 : 2.94;
    const double a = -std::numbers::pi / 2 + static_cast<double>(i) * std::numbers::pi / 5;
    points[i] = {centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
  }
  if (filled)
    p.fill_polygon(points, t.attention);
  else
    p.stroke_polygon(points, 1.2, t.secondary_text);
}

// Hovered only when the pointer is inside the list's visible area too.
bool hovered(const ViewState& view, Rect r, Rect clip) {
  return r.contains(view.pointer) && clip.contains(view.pointer);
}

// A row's region covers only what is drawn of it: the part of a row scrolled
// under the header must not take the header's clicks.
void register_clipped(ViewState& view, Rect r, Rect clip, app::AppMessage message) {
  const Rect visible = r.intersect(clip);
  if (!visible.empty()) register_region(view, visible, std::move(message));
}

// The threshold grows with the text scale. Example: a 600 px pane is compact at scale 1 (600 <
// 620), and at scale 1.5 any pane narrower than 930 px is.
bool compact_at(double pane_width, double text_scale) {
  return pane_width < compact_rows_below * text_scale;
}

struct RowGeometry {
  Rect card;
  Rect status;
  Rect edit;
};

// Cards are inset 24 px on each side. In the wide layout the actions are centred vertically; in
// the compact layout they start on their own line below core_height. Example in the wide layout:
// with f.right = 1000 and status_width = 100, status spans 860–960, and with edit_width = 76, Edit
// spans 772–848, 12 px to its left.
RowGeometry row_geometry(const ListFrame& f, const RowMetrics& m, double top, double h,
                         bool compact) {
  RowGeometry g;
  g.card = {f.left + 24, top, f.right - 24, top + h};
  const double action_right = compact ? f.right - 36 : f.right - 40;
  const double action_top = compact ? top + m.core_height : top + (h - m.button_height) / 2;
  g.status = {action_right - m.status_width, action_top, action_right,
              action_top + m.button_height};
  g.edit = {g.status.left - 12 - m.edit_width, action_top, g.status.left - 12,
            action_top + m.button_height};
  return g;
}

void draw_row(const app::AppState& app, ViewState& view, PaintContext& ctx, const ListFrame& f,
              const ConnectionProfile& profile, double top, Rect clip) {
  const RowMetrics& m = view.metrics;
  const bool compact = view.compact_rows;
  const double h = row_height(m, compact);
  const auto& t = ctx.theme;
  auto& p = ctx.p;
  const RowGeometry g = row_geometry(f, m, top, h, compact);
  const bool selected = app.selection == profile.id;
  // Selection takes precedence over hover in the card's emphasis.
  kova::ui::draw_card(p, t, g.card, 12,
                      selected                      ? kova::ui::Emphasis::Selected
                      : hovered(view, g.card, clip) ? kova::ui::Emphasis::Hovered
                                                    : kova::ui::Emphasis::Resting);
  register_clipped(view, g.card, clip, app::msg::Select{profile.id});

  // The presence dot is centred vertically on the card; an online profile also gets a faint 9 px
  // halo.
  const double middle = top + h / 2;
  const Point dot{f.left + 46, middle};
  switch (profile.presence) {
    case profiles::Presence::Online:
      p.fill_circle(dot, 9, t.positive.with_alpha(0.25));
      p.fill_circle(dot, 5, t.positive);
      break;
    case profiles::Presence::Offline:
      p.fill_circle(dot, 5, t.danger);
      break;
    case profiles::Presence::Unknown:
      p.fill_circle(dot, 5, t.secondary_text);
      break;
  }

  // Text stops before the actions (wide) or the card's padding (compact).
  const double text_left = f.left + 68;
  const TextStyle lu{12, 0};
  const double last_used_width =
      profile.last_used.empty() ? 0 : ctx.tr.measure(profile.last_used, lu).width;
  // In the wide layout, text stops before room reserved for the last-used label, capped at 160,
  // with a 16 px gap on each side. Example: Edit at 772 with a 200 px label gives 772 − 16 − 160 −
  // 16 = 580.
  const double text_right =
      compact ? g.card.right - 20 : g.edit.left - 16 - std::min(last_used_width, 160.0) - 16;
  // 32 px are held back for the star drawn after the name.
  const double name_room = std::max(text_right - text_left - 32, 0.0);
  const auto name =
      ctx.tr.draw(p, profile.name, {text_left, top + 13}, {16, 2}, t.primary_text, name_room);
  // The star follows the width the name actually took, so a truncated name keeps the star beside
  // it.
  const Point star{text_left + name.width + 16, top + 21};
  draw_star(p, star, profile.favorite, t);
  // The star's hit area is a 22 px square, larger than the 7 px star itself.
  register_clipped(view, Rect{star.x - 11, star.y - 11, star.x + 11, star.y + 11}, clip,
                   app::msg::ToggleFavorite{profile.id});

  const double line = top + m.second_line;
  const std::string_view kind = profiles::kind_document_text(profile.kind);
  const Color kc = kind_color(profile.kind, t);
  // The kind pill is its text width plus 8 px of padding on each side.
  const double pill_w = ctx.tr.measure(kind, {11, 2}).width + 16;
  const Rect pill{text_left, line - 2, text_left + pill_w, line + m.small_line + 2};
  kova::ui::draw_pill(p, pill, kc, 0.18, 0.0, 6);
  ctx.tr.draw_in(p, kind, pill, {11, 2}, kc);
  const double target_left = pill.right + 12;
  const double target_room = std::max(text_right - target_left, 0.0);
  const auto target_size = ctx.tr.measure(target_text(profile), {13, 0});
  const auto target = ctx.tr.draw(p, target_text(profile),
                                  {target_left, line - (target_size.height - m.small_line) / 2},
                                  {13, 0}, t.secondary_text, target_room);
  // The group is shown only in the wide layout, and only when at least 24 px remain before
  // text_right.
  if (!compact && !profile.group.empty()) {
    const double group_left = target_left + target.width + 14;
    if (group_left + 24 < text_right)
      ctx.tr.draw(p, "· " + profile.group,
                  {group_left, line - (target_size.height - m.small_line) / 2 + 1}, {12, 0},
                  t.secondary_text, text_right - group_left);
  }

  const ConnectStatus status = connect_status(profile);
  // Only a connectable profile gets a clickable Connect button; every other status is shown as a
  // pill with no region.
  if (status == ConnectStatus::Connectable) {
    kova::ui::draw_button(p, ctx.tr, t, g.status, "Connect", kova::ui::ButtonStyle::Primary,
                          {.hovered = hovered(view, g.status, clip)});
    register_clipped(view, g.status, clip, app::msg::RequestConnect{profile.id});
  } else {
    const Color sc = status_color(status, t);
    kova::ui::draw_pill(p, g.status, sc, 0.12, 0.75, 8);
    ctx.tr.draw_in(p, status_pill_text(status), g.status, {11.5, 2}, sc);
  }
  kova::ui::draw_button(p, ctx.tr, t, g.edit, "Edit", kova::ui::ButtonStyle::Normal,
                        {.hovered = hovered(view, g.edit, clip)});
  register_clipped(view, g.edit, clip, app::msg::EditConnection{profile.id});

  // In the wide layout the last-used label is right-aligned just left of Edit, in the same width
  // capped at 160 that text_right reserved. In the compact layout it sits on the action line,
  // starting at text_left.
  if (profile.last_used.empty()) return;
  if (!compact) {
    const double room = std::min(last_used_width, 160.0);
    ctx.tr.draw_in(p, profile.last_used,
                   Rect{g.edit.left - 16 - room, g.edit.top, g.edit.left - 16, g.edit.bottom}, lu,
                   t.secondary_text, Align::End);
  } else if (text_left + last_used_width <= g.edit.left - 12) {
    // Shown whole or not at all: closer than 12 to Edit it is left out.
    ctx.tr.draw_in(p, profile.last_used,
                   Rect{text_left, g.edit.top, g.edit.left - 12, g.edit.bottom}, lu,
                   t.secondary_text, Align::Start);
  }
}

// Two empty cases: profiles that exist but none of which match get one line of text; having no
// profiles at all gets an icon, a title, a hint and a New button. Scrolling is reset so that the
// next non-empty list starts at the top.
void draw_empty(const app::AppState& app, ViewState& view, PaintContext& ctx, const ListFrame& f) {
  view.list_scroll = 0;
  view.list_scroll_max = 0;
  const auto& t = ctx.theme;
  const double list_top = f.top + view.list_top;
  const double cx = f.left + f.width() / 2;
  if (!app.profiles.empty()) {
    const double w = std::max(f.width() - 48, 0.0);
    ctx.tr.draw_in(ctx.p, "No machines match your search.",
                   Rect{cx - w / 2, list_top + 48, cx + w / 2, list_top + 68}, {14, 0},
                   t.secondary_text);
    return;
  }
  // The icon sits 30% of the way down the free area, but at least 24 px down, plus 36. Example:
  // 400 px of free height puts its centre 156 px below list_top.
  const double cy = list_top + std::max(0.3 * (f.bottom - list_top), 24.0) + 36;
  ctx.p.fill_circle({cx, cy}, 36, t.accent.with_alpha(0.12));
  ctx.p.stroke_circle({cx, cy}, 36, 2, t.accent.with_alpha(0.8));
  ctx.p.line({cx - 12, cy}, {cx + 12, cy}, 2.6, t.accent);
  ctx.p.line({cx, cy - 12}, {cx, cy + 12}, 2.6, t.accent);
  const double title_top = cy + 60;
  const TextStyle title{19, 3};
  const double title_h = ctx.tr.line_height(title);
  const double w = std::max(f.width() - 48, 0.0);
  ctx.tr.draw_in(ctx.p, "No machines yet",
                 Rect{cx - w / 2, title_top, cx + w / 2, title_top + title_h}, title,
                 t.primary_text);
  // The hint keeps a wrap width of at least 120 px even in a very narrow pane.
  const double wrap = std::max(f.width() - 48, 120.0);
  const double text_top = title_top + title_h + 6;
  const double text_h = ctx.tr.draw_wrapped(
      ctx.p, "Add one to reach it over SSH, VNC, or the Kova relay.", {cx - wrap / 2, text_top},
      wrap, {13.5, 0}, t.secondary_text, Align::Center);
  const std::string_view label = "+ New connection";
  const double bw = std::max(ctx.tr.measure(label, kova::ui::button_text).width + 32, 168.0);
  const Rect button{cx - bw / 2, text_top + text_h + 16, cx + bw / 2, text_top + text_h + 56};
  kova::ui::draw_button(ctx.p, ctx.tr, t, button, label, kova::ui::ButtonStyle::Primary,
                        {.hovered = button.contains(view.pointer)});
  register_region(view, button, app::msg::NewConnectionForm{});
}

// Title, summary, new button and search field; sets `list_top`.
void draw_header(ViewState& view, PaintContext& ctx, const ListFrame& f) {
  const auto& t = ctx.theme;
  const bool short_header = f.width() < short_header_below;
  const TextStyle title{22, 3};
  const double title_h = ctx.tr.line_height(title);
  const std::string_view label = short_header ? "+ New" : "+ New connection";
  const double bw = std::max(ctx.tr.measure(label, kova::ui::button_text).width + 28,
                             short_header ? 88.0 : 150.0);
  const double title_mid = f.top + 16 + title_h / 2;
  const Rect button{f.right - 24 - bw, title_mid - 16, f.right - 24, title_mid + 16};
  const double text_room = std::max(button.left - 12 - (f.left + 24), 0.0);
  ctx.tr.draw(ctx.p, short_header ? "Remote" : "Remote Machines", {f.left + 24, f.top + 16}, title,
              t.primary_text, text_room);
  const TextStyle summary{13, 0};
  const double summary_h = ctx.tr.line_height(summary);
  ctx.tr.draw(ctx.p, view.visible.summary, {f.left + 24, f.top + 16 + title_h + 4}, summary,
              t.secondary_text, text_room);
  kova::ui::draw_button(ctx.p, ctx.tr, t, button, label, kova::ui::ButtonStyle::Primary,
                        {.hovered = button.contains(view.pointer)});
  register_region(view, button, app::msg::NewConnectionForm{});

  // The search field starts at least 72 px below the frame top, even when the title and summary
  // are shorter than that. Its right edge never falls left of its left edge.
  const double search_top = f.top + std::max(16 + title_h + 4 + summary_h + 12, 64.0) + 8;
  const Rect search{f.left + 24, search_top, std::max(f.right - 24, f.left + 24), search_top + 36};
  view.inputs[static_cast<std::size_t>(app::FormField::Search)].draw(ctx.p, ctx.tr, t, search);
  register_region(view, search, app::msg::FocusField{app::FormField::Search});
  // list_top is stored relative to the frame top, 16 px below the search field, and paint_list and
  // scroll_into_view depend on it.
  view.list_top = search.bottom + 16 - f.top;
}

}  // namespace

// The cache is keyed by scale. A scale of 0 means nothing has been measured yet, which
// scroll_into_view checks. "Hg" is measured to get a line height that covers both ascenders and
// descenders.
const RowMetrics& row_metrics(ViewState& view, const kova::ui::TextRenderer& tr) {
  RowMetrics& m = view.metrics;
  if (m.scale == tr.scale()) return m;
  m.scale = tr.scale();
  m.name_line = tr.measure("Hg", {16, 2}).height;
  m.small_line = tr.measure("Hg", {11, 0}).height;
  m.button_line = tr.measure("Hg", {13, 0}).height;
  m.second_line = m.name_line + 13 + 5;
  // Buttons are at least 32 px high, and a wide row is at least 72 px. A compact row stacks the
  // action line under the core, at least 116 px in all.
  m.button_height = std::max(m.button_line + 12, 32.0);
  m.edit_width = std::max(tr.measure("Edit", {13, 0}).width + 24, 76.0);
  m.core_height = (m.small_line + 4) + m.second_line + 16;
  m.wide_height = std::max(m.core_height, 72.0);
  m.compact_height = std::max(m.button_height + m.core_height + 12, 116.0);
  // The status slot is as wide as the widest of Connect and the pill texts plus 18, and at least
  // 100, so the slot keeps the same width whatever status a row has.
  double widest = tr.measure("Connect", kova::ui::button_text).width;
  for (const auto status :
       {ConnectStatus::NeedsAccess, ConnectStatus::NotSupported, ConnectStatus::FixProfile})
    widest = std::max(widest, tr.measure(status_pill_text(status), {11.5, 2}).width);
  m.status_width = std::max(widest + 18, 100.0);
  return m;
}

void paint_list(app::AppState& app, ViewState& view, PaintContext& ctx) {
  const ListFrame f = frame_of(app, view);
  const VisibleCache& visible = visible_rows(app, view);
  const RowMetrics& m = row_metrics(view, ctx.tr);
  // The header runs first because it sets list_top, which the row layout below reads.
  draw_header(view, ctx, f);
  if (visible.rows.empty()) {
    draw_empty(app, view, ctx, f);
    return;
  }
  view.compact_rows = compact_at(f.width(), m.scale);
  const double h = row_height(m, view.compact_rows);
  const double pitch = h + row_gap;
  const double list_top = f.top + view.list_top;
  const double n = static_cast<double>(visible.rows.size());
  // The maximum scroll is the content height, n pitches minus the last gap, less the viewport.
  // Example: h = 72 gives pitch 80, so 10 rows make 792 px; in a 500 px viewport the maximum is
  // 292.
  view.list_scroll_max = std::max(pitch * n - row_gap - (f.bottom - list_top), 0.0);
  view.list_scroll = std::clamp(view.list_scroll, 0.0, view.list_scroll_max);
  // The clip's bottom is kept no higher than list_top, so a window shorter than the header gives
  // an empty clip rather than an inverted one.
  const Rect clip{view.content_rect.left, list_top, view.content_rect.right,
                  std::max(f.bottom, list_top)};
  if (clip.empty()) return;
  ctx.p.push_clip(clip);
  // Closed-form layout: only the rows that meet the list area are visited.
  const auto first = static_cast<std::size_t>(std::max(std::floor(view.list_scroll / pitch), 0.0));
  for (std::size_t i = first; i < visible.rows.size(); ++i) {
    const double top = list_top + static_cast<double>(i) * pitch - view.list_scroll;
    if (top >= clip.bottom) break;
    if (top + h <= clip.top) continue;
    draw_row(app, view, ctx, f, app.profiles[visible.rows[i]], top, clip);
  }
  ctx.p.pop_clip();
}

// Compactness is estimated here from the content width less rail_width, rather than from the
// painted frame. The viewport is at least one row high. Example with pitch 80, h = 72, viewport
// 300 and scroll 0: index 5 has row_top 400, and 472 > 300 sets the scroll to 172. Index 1 then
// has row_top 80 < 172, so the scroll becomes 80.
void scroll_into_view(ViewState& view, std::size_t index, std::size_t count) {
  const RowMetrics& m = view.metrics;
  if (m.scale == 0) return;  // nothing painted yet: the first paint clamps
  const Rect& c = view.content_rect;
  const bool compact = compact_at(c.width() - rail_width, m.scale);
  const double h = row_height(m, compact);
  const double pitch = h + row_gap;
  const double viewport = std::max(c.height() - view.list_top, h);
  view.list_scroll_max = std::max(pitch * static_cast<double>(count) - row_gap - viewport, 0.0);
  const double row_top = static_cast<double>(index) * pitch;
  if (row_top < view.list_scroll)
    view.list_scroll = row_top;
  else if (row_top + h > view.list_scroll + viewport)
    view.list_scroll = row_top + h - viewport;
  view.list_scroll = std::clamp(view.list_scroll, 0.0, view.list_scroll_max);
}

}  // namespace remote::ui
