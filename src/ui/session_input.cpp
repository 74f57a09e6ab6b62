/*
 * Turns toolkit key and pointer events into each live session's own input: terminal byte sequences
 * for SSH, keysyms and a button mask for VNC, and Linux input codes for a device. Each public
 * entry first asks live whether the session screen shows this connection's session, no
 * confirmation is pending, and the session is of the wanted kind and connected; only then does it
 * encode and send. Lookup tables map toolkit keys and buttons to each target's names, and a USB
 * usage table backs physical_code. VNC pointer events carry view.vnc_buttons, which session_button
 * updates before sending, so later moves still report held buttons.
 */
#include "ui/session_input.h"

#include <array>
#include <string>
#include <utility>

#include "core/utf8.h"
#include "device/input.h"
#include "model/session.h"

namespace remote::ui {

namespace {

using app::SessionState;
using kova::ui::Key;
using kova::ui::KeyEvent;
using kova::ui::PointerButton;

// The session must also belong to the connection the screen shows; a session kept for another
// connection counts as off screen.
bool on_session_screen(const app::AppState& app) {
  return app.screen.kind == app::Screen::Kind::Session && app.session &&
         app.session_connection == app.screen.connection;
}

// on_session_screen checks app.session for null first, so the later app.session->kind() call is
// only reached with a session present.
bool live(const app::AppState& app, SessionState::Kind kind) {
  if (!on_session_screen(app) || app.pending_confirmation || app.session->kind() != kind)
    return false;
  const auto status = app::session_status(app);
  return status && status->kind == SessionStatus::Kind::Connected;
}

void send_vnc(app::AppState& app, const rfb::VncInputEvent& event) {
  // A full queue drops the event; the user interface never waits.
  (void)app.session->vnc()->send(event);
}

// What each pointer button is to each target: its bit in the VNC button
// mask and its Linux input code on a device.
struct ButtonCodes {
  PointerButton button;
  std::uint8_t vnc_bit;
  std::uint32_t device_code;
};
constexpr std::array<ButtonCodes, 3> button_codes{{
    {PointerButton::Primary, 1, device::button_left},
    {PointerButton::Middle, 2, device::button_middle},
    {PointerButton::Secondary, 4, device::button_right},
}};

// Linear search of the three entries. A button not listed falls back to the Primary entry, so it
// acts as the left button.
const ButtonCodes& codes_of(PointerButton button) {
  for (const auto& codes : button_codes)
    if (codes.button == button) return codes;
  return button_codes[0];
}

// The toolkit's named keys as the terminal encoder names them. Character is
// taken apart; a key missing here is one the encoder knows only by its text.
constexpr std::array<std::pair<Key, terminal::NamedKey>, 27> terminal_keys{{
    {Key::Enter, terminal::NamedKey::Enter},       {Key::Tab, terminal::NamedKey::Tab},
    {Key::Space, terminal::NamedKey::Space},       {Key::Backspace, terminal::NamedKey::Backspace},
    {Key::Delete, terminal::NamedKey::Delete},     {Key::Escape, terminal::NamedKey::Escape},
    {Key::Left, terminal::NamedKey::ArrowLeft},    {Key::Right, terminal::NamedKey::ArrowRight},
    {Key::Up, terminal::NamedKey::ArrowUp},        {Key::Down, terminal::NamedKey::ArrowDown},
    {Key::Home, terminal::NamedKey::Home},         {Key::End, terminal::NamedKey::End},
    {Key::PageUp, terminal::NamedKey::PageUp},     {Key::PageDown, terminal::NamedKey::PageDown},
    {Key::Insert, terminal::NamedKey::Insert},     {Key::F1, terminal::NamedKey::F1},
    {Key::F2, terminal::NamedKey::F2},             {Key::F3, terminal::NamedKey::F3},
    {Key::F4, terminal::NamedKey::F4},             {Key::F5, terminal::NamedKey::F5},
    {Key::F6, terminal::NamedKey::F6},             {Key::F7, terminal::NamedKey::F7},
    {Key::F8, terminal::NamedKey::F8},             {Key::F9, terminal::NamedKey::F9},
    {Key::F10, terminal::NamedKey::F10},           {Key::F11, terminal::NamedKey::F11},
    {Key::F12, terminal::NamedKey::F12},
}};

// The toolkit's named keys that have a keysym of their own; every other
// named key sends only its text.
constexpr std::array<std::pair<Key, rfb::NamedKey>, 10> vnc_keys{{
    {Key::Enter, rfb::NamedKey::Enter},
    {Key::Tab, rfb::NamedKey::Tab},
    {Key::Space, rfb::NamedKey::Space},
    {Key::Backspace, rfb::NamedKey::Backspace},
    {Key::Delete, rfb::NamedKey::Delete},
    {Key::Escape, rfb::NamedKey::Escape},
    {Key::Left, rfb::NamedKey::ArrowLeft},
    {Key::Up, rfb::NamedKey::ArrowUp},
    {Key::Right, rfb::NamedKey::ArrowRight},
    {Key::Down, rfb::NamedKey::ArrowDown},
}};

// Linear scan where the first matching pair wins. A key not listed gives nullopt, and each caller
// picks its own fallback.
template <typename Named, std::size_t N>
std::optional<Named> look_up(const std::array<std::pair<Key, Named>, N>& table, Key key) {
  for (const auto& [from, to] : table)
    if (from == key) return to;
  return std::nullopt;
}

using CodeTable = std::array<std::string, 0xE8>;

// Letters fill 26 consecutive usages from 0x04, so 0x04 is KeyA and 0x1D is KeyZ. Digits 1 to 9
// run from 0x1E to 0x26, and Digit0 follows at 0x27. Any usage not filled here or from named keeps
// an empty string.
CodeTable make_code_table() {
  CodeTable t{};
  for (std::uint32_t i = 0; i < 26; ++i)
    t[0x04 + i] = std::string("Key") + static_cast<char>('A' + i);
  for (std::uint32_t i = 0; i < 9; ++i)
    t[0x1E + i] = std::string("Digit") + static_cast<char>('1' + i);
  t[0x27] = "Digit0";
  const std::array<std::pair<std::uint32_t, const char*>, 30> named{{
      {0x28, "Enter"},        {0x29, "Escape"},     {0x2A, "Backspace"}, {0x2B, "Tab"},
      {0x2C, "Space"},        {0x2D, "Minus"},      {0x2E, "Equal"},     {0x2F, "BracketLeft"},
      {0x30, "BracketRight"}, {0x31, "Backslash"},  {0x33, "Semicolon"}, {0x34, "Quote"},
      {0x35, "Backquote"},    {0x36, "Comma"},      {0x37, "Period"},    {0x38, "Slash"},
      {0x4C, "Delete"},       {0x4F, "ArrowRight"}, {0x50, "ArrowLeft"}, {0x51, "ArrowDown"},
      {0x52, "ArrowUp"},      {0x4A, "Home"},       {0x4D, "End"},       {0xE0, "ControlLeft"},
      {0xE1, "ShiftLeft"},    {0xE2, "AltLeft"},    {0xE3, "MetaLeft"},  {0xE4, "ControlRight"},
      {0xE5, "ShiftRight"},   {0xE6, "AltRight"},
  }};
  // A usage listed twice would keep the later name.
  for (const auto& [usage, name] : named)
    t[usage] = name;
  // 0xE7 is the highest index, which is why CodeTable holds 0xE8 entries.
  t[0xE7] = "MetaRight";
  return t;
}

}  // namespace

std::string_view physical_code(std::uint32_t usb_usage) {
  // Built once, on the first call, as a function-local static.
  static const CodeTable table = make_code_table();
  // A usage at or past the table's end returns an empty view instead of indexing out of range.
  if (usb_usage >= table.size()) return {};
  return table[usb_usage];
}

terminal::KeyEvent terminal_key(const KeyEvent& key) {
  using terminal::KeyKind;
  terminal::KeyEvent out;
  out.pressed = key.pressed;
  // Only the low four bits of the toolkit's modifier mask pass into the terminal's modifier type;
  // higher bits are dropped.
  out.modifiers = static_cast<terminal::Modifier>(key.modifiers.bits & 0x0F);
  // Text is kept for every kind, so the encoder can fall back on it for keys of kind Other.
  if (!key.text.empty()) out.text = key.text;
  if (key.key == Key::Character) {
    out.kind = KeyKind::Character;
    // The key's code point is appended to out.character as UTF-8.
    kova::utf8::append(out.character, key.character);
  } else if (const auto named = look_up(terminal_keys, key.key)) {
    out.kind = KeyKind::Named;
    out.named = *named;
  } else {
    out.kind = KeyKind::Other;
  }
  return out;
}

std::optional<std::uint32_t> vnc_keysym(const KeyEvent& key) {
  std::optional<rfb::NamedKey> named;
  // For a Character key, named stays empty and keysym_for works from the text alone. A named key
  // missing from vnc_keys is passed as NamedKey::Other, not left empty.
  if (key.key != Key::Character) named = look_up(vnc_keys, key.key).value_or(rfb::NamedKey::Other);
  return rfb::keysym_for(named, key.text);
}

std::uint8_t vnc_button_mask(std::uint8_t mask, PointerButton button, bool pressed) {
  const std::uint8_t bit = codes_of(button).vnc_bit;
  // Example: with mask 1 (Primary held), pressing Secondary ORs in 4 to give 5; releasing Primary
  // then clears bit 1 to give 4.
  return pressed ? static_cast<std::uint8_t>(mask | bit) : static_cast<std::uint8_t>(mask & ~bit);
}

bool device_key(app::AppState& app, const KeyEvent& key) {
  // Only on the session screen: a device session left running behind the
  // list must not swallow what is typed into the list's search field.
  if (!live(app, SessionState::Kind::Device) || key.physical == 0) return false;
  // Returning false leaves full-screen Escape to the routing that runs after this.
  if (key.key == Key::Escape && app.fullscreen) return false;
  // A key the device has no code for is still consumed (true below), just not sent.
  if (const auto code = device::key_code(physical_code(key.physical)))
    app::send_device_input(app, device::KeyEvent{key.pressed, *code});
  return true;
}

bool remote_has_keyboard(const app::AppState& app) {
  return live(app, SessionState::Kind::Ssh) || live(app, SessionState::Kind::Vnc);
}

bool session_key(app::AppState& app, const KeyEvent& key) {
  // Releases are never consumed here; for a press, rfb::key_press_events supplies the VNC events.
  if (!key.pressed) return false;
  if (live(app, SessionState::Kind::Ssh)) {
    // What the keys send follows the modes the remote program chose.
    const terminal::TerminalScreen& screen = app.session->ssh()->screen();
    const std::string bytes = terminal::terminal_key_bytes(
        terminal_key(key), {.application_cursor = screen.application_cursor_keys(),
                            .application_keypad = screen.application_keypad()});
    // A key the encoder turns into no bytes is left unconsumed.
    if (bytes.empty()) return false;
    // Busy or closed: the key is lost, as a stalled terminal would lose it.
    (void)app.session->ssh()->send_text(bytes);
    app.needs_redraw = true;
    return true;
  }
  if (live(app, SessionState::Kind::Vnc)) {
    // Control with a character key carries no text: the key's own
    // character goes, between Control's press and release.
    const bool control_character = key.key == Key::Character && key.modifiers.control() &&
                                   key.text.empty() && key.character >= 0x20 &&
                                   key.character < 0x7F;
    const auto keysym = control_character ? std::optional<std::uint32_t>(key.character)
                                          : vnc_keysym(key);
    if (!keysym) return false;
    constexpr std::uint32_t control_left = 0xFFE3;
    // Control is pressed before the key's events and released after them, whatever Control state
    // the server was told earlier.
    if (control_character) send_vnc(app, rfb::VncKeyEvent{true, control_left});
    for (const auto& event : rfb::key_press_events(*keysym))
      send_vnc(app, event);
    if (control_character) send_vnc(app, rfb::VncKeyEvent{false, control_left});
    app.needs_redraw = true;
    return true;
  }
  return false;
}

void session_pointer_moved(app::AppState& app, SessionView& view, kova::ui::Point at) {
  if (live(app, SessionState::Kind::Vnc)) {
    // A position outside the drawn picture maps to nothing, and no event is sent. Every move
    // carries the current mask, so held buttons stay held on the server.
    if (const auto fb = map_vnc_pointer(app, view, at))
      send_vnc(app, rfb::VncPointerEvent{view.vnc_buttons, fb->first, fb->second});
  } else if (live(app, SessionState::Kind::Device)) {
    if (const auto move = map_device_pointer(app, view, at)) app::send_device_input(app, *move);
  }
}

bool session_button(app::AppState& app, SessionView& view,
                    const kova::ui::PointerButtonEvent& button) {
  if (live(app, SessionState::Kind::Vnc)) {
    const auto fb = map_vnc_pointer(app, view, button.position);
    if (!fb) return false;
    // The mask changes only when the position maps. A release outside the picture therefore
    // returns false above and leaves its bit set in vnc_buttons.
    view.vnc_buttons = vnc_button_mask(view.vnc_buttons, button.button, button.pressed);
    send_vnc(app, rfb::VncPointerEvent{view.vnc_buttons, fb->first, fb->second});
    return true;
  }
  if (live(app, SessionState::Kind::Device)) {
    if (!map_device_pointer(app, view, button.position)) return false;
    // A primary press is preceded by a PressMarker in the device's input. Releases and other
    // buttons send only the ButtonEvent.
    if (button.pressed && button.button == PointerButton::Primary)
      app::send_device_input(app, device::PressMarker{});
    app::send_device_input(app,
                           device::ButtonEvent{button.pressed, codes_of(button.button).device_code});
    return true;
  }
  return false;
}

}  // namespace remote::ui
