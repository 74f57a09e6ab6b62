/*
 * Connects the model to the screens' view state. apply_message runs the model reducer, resyncs the
 * text inputs and then moves the navigation flap. Hit regions recorded during a paint are searched
 * newest first to turn a click into a message. visible_rows keeps the filtered list as indexes
 * into app.profiles and rebuilds it only when a hash of its inputs changes.
 */
#include "ui/view.h"

#include <cstdlib>
#include <functional>
#include <string_view>

#include "model/reducer.h"
#include "model/visible.h"
#include "ui/form_view.h"
#include "ui/list_model.h"

namespace remote::ui {

namespace {

// Folds value into seed together with shifted copies of the running seed, so the same value mixed
// at different positions moves the result differently.
void mix_hash(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Everything the visible list and the summary depend on. Hashing is linear
// in the list but far cheaper than lower-casing, sorting and validating it.
std::size_t visible_key(const app::AppState& app) {
  const std::hash<std::string_view> h;
  std::size_t seed = h(app.search_text);
  // Only whether the variable is set counts, not its value, so switching live sessions on or off
  // gives a new key and forces a rebuild.
  mix_hash(seed, std::getenv("REMOTE_LIVE_SESSIONS") != nullptr);
  mix_hash(seed, app.profiles.size());
  for (const auto& p : app.profiles) {
    mix_hash(seed, h(p.name));
    mix_hash(seed, h(p.host));
    mix_hash(seed, h(p.user));
    mix_hash(seed, h(p.group));
    // Packs the small fields into one word, the enums four bits apart below the port. Port 22 with
    // favorite true and kind, auth and presence at 0 gives (22 << 16) | (1 << 12) = 1445888.
    mix_hash(seed, (std::size_t{p.port} << 16) | (std::size_t{p.favorite} << 12) |
                       (static_cast<std::size_t>(p.kind) << 8) |
                       (static_cast<std::size_t>(p.auth) << 4) |
                       static_cast<std::size_t>(p.presence));
  }
  return seed;
}

}  // namespace

void apply_message(app::AppState& app, ViewState& view, const app::AppMessage& message,
                   kova::doc::Document& document) {
  app::apply_message(app, message, document);
  sync_inputs(app, view);
  if (std::holds_alternative<app::msg::ToggleNavigation>(message)) {
    view.flap.toggle(view.narrow_layout);
  } else if (std::holds_alternative<app::msg::ShowConnections>(message) ||
             std::holds_alternative<app::msg::Back>(message) ||
             std::holds_alternative<app::msg::NewConnectionForm>(message)) {
    if (view.narrow_layout && view.flap.is_open(true)) view.flap.close();
  }
}

void register_region(ViewState& view, Rect rect, std::optional<app::AppMessage> message) {
  view.regions.push_back({rect, std::move(message)});
}

const HitRegion* hit_test(const std::vector<HitRegion>& regions, Point point) {
  // Walks backwards, so the region registered last, which was drawn on top, wins where regions
  // overlap.
  for (auto it = regions.rbegin(); it != regions.rend(); ++it)
    if (it->rect.contains(point)) return &*it;
  return nullptr;
}

double content_left(const app::AppState& app, const ViewState& view) {
  const Rect& c = view.content_rect;
  if (app.screen.kind == app::Screen::Kind::Session && app.fullscreen) return c.left;
  if (view.narrow_layout) return c.left + rail_width;
  // Example: halfway through the flap's slide (reveal 0.5), the screen starts 32 px right of the
  // content's left edge.
  return c.left + rail_width * view.flap.reveal();
}

Rect toggle_rect(const ViewState& view) {
  return Rect::from_xywh(view.content_rect.left + 12, view.content_rect.top + 12, 40, 40);
}

const VisibleCache& visible_rows(const app::AppState& app, ViewState& view) {
  const std::size_t key = visible_key(app);
  // On the first call key is still empty and cannot equal a hash, so the list is always built
  // once.
  if (view.visible.key == key) return view.visible;
  view.visible.rows.clear();
  const auto* base = app.profiles.data();
  for (const auto* p : app::visible_connections(app.profiles, app.search_text))
    view.visible.rows.push_back(static_cast<std::size_t>(p - base));
  view.visible.summary = summary_text(app.profiles);
  view.visible.key = key;
  return view.visible;
}

}  // namespace remote::ui
