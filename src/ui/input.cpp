/*
 * Routes each window event to whichever part of the application should act on it: a reducer
 * message, a scroll offset, the focused text input or the hover tooltip. handle_event first lets
 * the session view follow the current session and the inputs follow the model. It then sends the
 * event by its type to the key, move, wheel or button handler, or straight to the focused input,
 * and syncs the inputs again. Keys are offered in a fixed order: device keys, a pending
 * confirmation, shortcuts, the live session, the list's slash key, named keys, and finally the
 * focused input. Button presses hit-test the regions registered during the last paint and apply
 * the message found there.
 */
#include "ui/input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <variant>

#include "model/reducer.h"
#include "ui/form_view.h"
#include "ui/list_view.h"
#include "ui/session_input.h"

namespace remote::ui {

namespace {

using app::FormField;
using kova::ui::Key;
using kova::ui::KeyEvent;
using profiles::ConnectionKind;

// One wheel line scrolls the list this far.
constexpr double wheel_line_px = 48;

// Every message goes through apply_message together with the document, so the model and the
// document change in one step.
void apply(app::AppState& app, ViewState& view, InputContext& ctx,
           const app::AppMessage& message) {
  apply_message(app, view, message, ctx.document);
}

bool is_list(const app::AppState& app) { return app.screen.kind == app::Screen::Kind::List; }
bool is_session(const app::AppState& app) { return app.screen.kind == app::Screen::Kind::Session; }
// Only in the narrow layout does an open flap cover the content; there it closes on Escape or on a
// click beside it.
bool flap_open_over_content(const ViewState& view) {
  return view.narrow_layout && view.flap.is_open(true);
}

// The fields Tab cycles through for each kind: SSH and RDP use all five, VNC drops User, and Kova
// keeps only Name and Host. The return after the switch covers a value outside the enum.
std::span<const FormField> field_order(ConnectionKind kind) {
  static constexpr std::array<FormField, 5> full{FormField::Name, FormField::Host, FormField::Port,
                                                 FormField::User, FormField::Group};
  static constexpr std::array<FormField, 4> vnc{FormField::Name, FormField::Host, FormField::Port,
                                                FormField::Group};
  static constexpr std::array<FormField, 2> kova{FormField::Name, FormField::Host};
  switch (kind) {
    case ConnectionKind::Vnc: return vnc;
    case ConnectionKind::Kova: return kova;
    case ConnectionKind::Ssh:
    case ConnectionKind::Rdp: return full;
  }
  return full;
}

// Finds the selected profile's position among the visible rows; with no selection, or one that is
// filtered out, the index stays 0. Down from there gives row 1 and Up gives row 0. Example: with 3
// rows and the selection at index 2, Down gives min(3, 2) = 2, so the selection stays on the last
// row.
void move_selection(app::AppState& app, ViewState& view, InputContext& ctx, bool down) {
  const auto& rows = visible_rows(app, view).rows;
  if (rows.empty()) return;
  std::size_t index = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (app.selection == app.profiles[rows[i]].id) index = i;
  index = down ? std::min(index + 1, rows.size() - 1) : (index == 0 ? 0 : index - 1);
  apply(app, view, ctx, app::msg::Select{app.profiles[rows[index]].id});
  scroll_into_view(view, index, rows.size());
}

// The branches are taken in precedence order: the flap closes first; a form or a windowed session
// is left to the caller's Back; a full-screen session leaves full screen; the list's search field
// is cleared and blurred. The sync makes the search input show the emptied text.
void on_escape(app::AppState& app, ViewState& view) {
  if (flap_open_over_content(view)) {
    view.flap.close();
  } else if (app.screen.is_form() || (is_session(app) && !app.fullscreen)) {
    return;  // Back, applied by the caller
  } else if (is_session(app)) {
    app.fullscreen = false;
  } else if (is_list(app) && app.focused_field == FormField::Search) {
    app.search_text.clear();
    app::blur_focused(app);
    sync_inputs(app, view);
  }
  // A redraw is requested even when no branch matched.
  app.needs_redraw = true;
}

// Named keys (step 9 of routing); true when consumed.
bool on_named_key(app::AppState& app, ViewState& view, const KeyEvent& key, InputContext& ctx) {
  // Enter is consumed on every screen, even when it neither connects nor saves, so it never
  // reaches a focused input. Up and Down move the selection only when no field has focus, which
  // leaves them to the search input while it is focused.
  switch (key.key) {
    case Key::Enter:
      if (is_list(app) && app.selection) apply(app, view, ctx, app::msg::RequestConnect{*app.selection});
      else if (app.screen.is_form()) apply(app, view, ctx, app::msg::SaveForm{});
      return true;
    case Key::Tab:
      if (!app.screen.is_form()) return false;
      apply(app, view, ctx, app::msg::FocusField{next_field(app.form.kind, app.focused_field)});
      return true;
    case Key::Down:
    case Key::Up:
      if (!is_list(app) || app.focused_field) return false;
      move_selection(app, view, ctx, key.key == Key::Down);
      return true;
    case Key::Escape:
      if (!flap_open_over_content(view) && (app.screen.is_form() || (is_session(app) && !app.fullscreen)))
        apply(app, view, ctx, app::msg::Back{});
      else on_escape(app, view);
      return true;
    default:
      return false;
  }
}

// Device keys see releases as well as presses, and releases stop there. While a confirmation is
// pending, only Escape and Enter act on it; every other key goes to the focused input.
void on_key(app::AppState& app, ViewState& view, const KeyEvent& key, const kova::ui::Event& event,
            InputContext& ctx) {
  if (device_key(app, key)) return;
  if (!key.pressed) return;
  if (app.pending_confirmation) {
    if (key.key == Key::Escape) return apply(app, view, ctx, app::msg::CancelPending{});
    if (key.key == Key::Enter) return apply(app, view, ctx, app::msg::ConfirmPending{});
    input_event(app, view, event, ctx.clipboard, ctx.tr);
    return;
  }
  if (const auto shortcut = shortcut_for(app, key)) {
    switch (*shortcut) {
      case Shortcut::NewConnection: return apply(app, view, ctx, app::msg::NewConnectionForm{});
      // From any other screen the connections list is shown first, so that the search field the
      // focus goes to is on screen.
      case Shortcut::FocusSearch:
        if (!is_list(app)) apply(app, view, ctx, app::msg::ShowConnections{});
        return apply(app, view, ctx, app::msg::FocusField{FormField::Search});
      case Shortcut::Disconnect: return apply(app, view, ctx, app::msg::Disconnect{});
    }
  }
  // In full screen Escape is the way out, never a key for the remote.
  const bool fullscreen_escape = key.key == Key::Escape && is_session(app) && app.fullscreen;
  if (!fullscreen_escape && session_key(app, key)) return;
  // Slash focuses the search only on the list, with nothing focused and without Control or Super.
  // Any other character goes to the focused input.
  if (key.key == Key::Character) {
    if (key.character == U'/' && is_list(app) && !app.focused_field && !key.modifiers.control() &&
        !key.modifiers.super())
      return apply(app, view, ctx, app::msg::FocusField{FormField::Search});
  } else if (on_named_key(app, view, key, ctx)) {
    return;
  }
  input_event(app, view, event, ctx.clipboard, ctx.tr);
}

// Whether a frame can show the pointer gone from `from` to `to`. Over the
// body of a connected session (its remote picture or terminal) nothing
// follows the pointer unless a button or overlay lies under either point;
// a pointer the remote side draws comes back as a new picture.
bool move_shows(const app::AppState& app, const ViewState& view, kova::ui::Point from,
                kova::ui::Point to) {
  // With a focused field or a pending confirmation, every move may change what is drawn.
  if (app.focused_field || app.pending_confirmation) return true;
  const auto body = session_opaque_body(app, view);
  if (!body || !body->contains(from) || !body->contains(to)) return true;
  return hit_test(view.regions, from) || hit_test(view.regions, to);
}

void on_move(app::AppState& app, ViewState& view, const kova::ui::PointerMoveEvent& move,
             const kova::ui::Event& event, InputContext& ctx) {
  // Redraw and session forwarding happen only on real movement. The pointer is not passed to the
  // session while a confirmation covers it.
  if (!(view.pointer == move.position)) {
    if (move_shows(app, view, view.pointer, move.position)) app.needs_redraw = true;
    view.pointer = move.position;
    if (!app.pending_confirmation) session_pointer_moved(app, view.session, view.pointer);
  }
  std::optional<kova::ui::TooltipTarget> target;
  // The tooltip targets the region under the pointer when its message has tooltip text. set_target
  // reports whether anything visible changed.
  if (const auto* region = hit_test(view.regions, view.pointer); region && region->message)
    if (auto text = tooltip_text(app, view, *region->message)) target = kova::ui::TooltipTarget{region->rect, *text};
  if (view.tooltip.set_target(std::move(target), ctx.now)) app.needs_redraw = true;
  // The focused input receives every move event, including one whose position did not change.
  if (app.focused_field) input_event(app, view, event, ctx.clipboard, ctx.tr);
}

// The list, and a form taller than the window, scroll by the wheel.
void on_wheel(app::AppState& app, ViewState& view, const kova::ui::WheelEvent& wheel) {
  // While a confirmation is pending, nothing scrolls under it.
  if (app.pending_confirmation) return;
  double* scroll = nullptr;
  double limit = 0;
  if (is_list(app)) {
    scroll = &view.list_scroll;
    limit = view.list_scroll_max;
  } else if (app.screen.is_form()) {
    scroll = &view.form_scroll;
    limit = view.form_scroll_max;
  } else {
    return;
  }
  // Pixel deltas are used as they are, and line deltas become 48 px each, both with the sign
  // flipped. Example: one line with dy = 1 from scroll 100 gives 52.
  const double change =
      wheel.unit == kova::ui::WheelUnit::Pixels ? -wheel.dy : -wheel_line_px * wheel.dy;
  // The upper bound is kept at 0 or above, because std::clamp needs the low bound to be at most
  // the high one. A NaN delta survives the clamp, and isfinite then drops it.
  const double next = std::clamp(*scroll + change, 0.0, std::max(limit, 0.0));
  if (std::isfinite(next) && next != *scroll) {
    *scroll = next;
    app.needs_redraw = true;
  }
}

// The pointer position is stored before the session sees the button, so hover and hit tests use
// where the click happened.
void on_button(app::AppState& app, ViewState& view, const kova::ui::PointerButtonEvent& button,
               const kova::ui::Event& event, InputContext& ctx) {
  view.pointer = button.position;
  if (!app.pending_confirmation && session_button(app, view.session, button)) return;
  // Releases are not hit-tested; they go only to the focused input.
  if (!button.pressed) {
    input_event(app, view, event, ctx.clipboard, ctx.tr);
    return;
  }
  if (button.button != kova::ui::PointerButton::Primary) return;
  const HitRegion* region = hit_test(view.regions, button.position);
  // With a confirmation pending, only its Confirm and Cancel regions respond; every other click is
  // ignored.
  if (app.pending_confirmation) {
    if (!region || !region->message) return;
    const auto& m = *region->message;
    if (std::holds_alternative<app::msg::ConfirmPending>(m) || std::holds_alternative<app::msg::CancelPending>(m))
      apply(app, view, ctx, m);
    return;
  }
  if (flap_open_over_content(view)) {
    const Rect& c = view.content_rect;
    const Rect rail{c.left, c.top, c.left + rail_width, c.bottom};
    // A click beside the open flap only closes the flap. The rail and the toggle keep their
    // clicks.
    if (!rail.contains(button.position) && !toggle_rect(view).contains(button.position)) {
      view.flap.close();
      app.needs_redraw = true;
      return;
    }
  }
  // A click on empty space takes the focus away from any field.
  if (!region || !region->message) {
    app::blur_focused(app);
    app.needs_redraw = true;
    return;
  }
  // The message is copied out of the region before apply runs, because apply is handed the view
  // that holds the regions.
  const app::AppMessage message = *region->message;
  apply(app, view, ctx, message);
  // A click that focuses a field is also passed to the newly focused input.
  if (std::holds_alternative<app::msg::FocusField>(message)) input_event(app, view, event, ctx.clipboard, ctx.tr);
}

}  // namespace

// Only pressed character keys held with Control or Super can be shortcuts. Example: in a connected
// terminal, Control+W returns nothing, while Control+Shift+W (character W, folded to w) means
// Disconnect.
std::optional<Shortcut> shortcut_for(const app::AppState& app, const KeyEvent& key) {
  if (!key.pressed || key.key != Key::Character) return std::nullopt;
  if (!key.modifiers.control() && !key.modifiers.super()) return std::nullopt;
  // A remote shell or desktop needs these keys (Control+W deletes a word);
  // while one has the screen, the application's shortcuts take Shift too.
  if (remote_has_keyboard(app) && !key.modifiers.shift()) return std::nullopt;
  char32_t c = key.character;
  // Upper case is folded so that the Shift variants still match their letters.
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  if (c == U'n') return Shortcut::NewConnection;
  if (c == U'f') return Shortcut::FocusSearch;
  if (c == U'w' && is_session(app)) return Shortcut::Disconnect;
  return std::nullopt;
}

// With no focus Tab goes to the first field and from the last field it wraps to the first. A
// focused field that is not in the kind's order, such as Search or User on a VNC form, goes to
// order[1], which is Host. Example on VNC: Port goes to Group, and Group goes to Name.
FormField next_field(ConnectionKind kind, std::optional<FormField> focused) {
  const auto order = field_order(kind);
  if (!focused) return order.front();
  const auto it = std::find(order.begin(), order.end(), *focused);
  if (it == order.end()) return order[1];
  return std::next(it) == order.end() ? order.front() : *std::next(it);
}

// The navigation and favourite texts depend on the current state. A favourite toggle whose profile
// is no longer found has no tooltip.
std::optional<std::string> tooltip_text(const app::AppState& app, const ViewState& view,
                                        const app::AppMessage& message) {
  if (std::holds_alternative<app::msg::ToggleNavigation>(message))
    return view.flap.is_open(view.narrow_layout) ? "Close navigation" : "Open navigation";
  if (std::holds_alternative<app::msg::NewConnectionForm>(message)) return "Add connection (Ctrl+N)";
  if (std::holds_alternative<app::msg::ShowConnections>(message)) return "Connections";
  if (const auto* fav = std::get_if<app::msg::ToggleFavorite>(&message)) {
    const auto* p = app::find_profile(app, fav->id);
    if (!p) return std::nullopt;
    return p->favorite ? "Remove from favourites" : "Add to favourites";
  }
  return std::nullopt;
}

void handle_event(app::AppState& app, ViewState& view, const kova::ui::Event& event, InputContext& ctx) {
  // A session started or ended since the last paint: its picture, drawn
  // rectangle and button mask belong to the old one.
  follow_session(app, view.session);
  // The model may have moved the focus or set texts since (a document
  // synchronisation, an operation): the inputs follow before they take the
  // event, and again after it.
  sync_inputs(app, view);
  // Any event other than a pointer move hides a shown tooltip.
  if (!std::holds_alternative<kova::ui::PointerMoveEvent>(event) && view.tooltip.dismiss())
    app.needs_redraw = true;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, KeyEvent>) on_key(app, view, e, event, ctx);
        else if constexpr (std::is_same_v<E, kova::ui::PointerMoveEvent>) on_move(app, view, e, event, ctx);
        else if constexpr (std::is_same_v<E, kova::ui::WheelEvent>) on_wheel(app, view, e);
        else if constexpr (std::is_same_v<E, kova::ui::PointerButtonEvent>) on_button(app, view, e, event, ctx);
        else if constexpr (std::is_same_v<E, kova::ui::TextEvent> || std::is_same_v<E, kova::ui::CompositionEvent>)
          input_event(app, view, event, ctx.clipboard, ctx.tr);
      },
      event);
  sync_inputs(app, view);
}

}  // namespace remote::ui
