#pragma once

// Key presses turned into the bytes an xterm-256color terminal sends, in
// the cursor-key mode the remote program chose. The user-interface toolkit
// maps its own key codes onto these types.

#include <cstdint>
#include <optional>
#include <string>

namespace terminal {

enum class NamedKey : std::uint8_t {
  Enter,
  Tab,
  Space,
  Backspace,
  Escape,
  ArrowUp,
  ArrowDown,
  ArrowRight,
  ArrowLeft,
  Home,
  End,
  Delete,
  PageUp,
  PageDown,
  Insert,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  // Keys without a sequence of their own: they send the event's text, if any.
  Modifier,  // Shift, Control, Alt, Super, Caps Lock on their own
  Other,
};

enum class KeyKind : std::uint8_t {
  Named,      // `named` says which
  Character,  // `character` holds the text the key produces
  Other,
};

// Bit set of held modifiers.
enum class Modifier : std::uint8_t {
  None = 0,
  Shift = 1 << 0,
  Control = 1 << 1,
  Alt = 1 << 2,
  Super = 1 << 3,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_modifier(Modifier set, Modifier m) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(m)) != 0;
}

struct KeyEvent {
  KeyKind kind = KeyKind::Other;
  NamedKey named = NamedKey::Other;  // for KeyKind::Named
  std::string character;             // for KeyKind::Character, UTF-8
  Modifier modifiers = Modifier::None;
  std::optional<std::string> text;  // what the platform says the press types, UTF-8
  bool pressed = true;              // false for a release
};

// The modes of the screen that change what keys send.
struct KeyModes {
  bool application_cursor = false;  // DECCKM: arrows, Home and End as ESC O x
  bool application_keypad = false;  // DECKPAM; the toolkit reports no keypad keys apart
};

// The bytes one key event sends to the remote shell, possibly none. Pure.
// Releases send nothing. Cursor and editing keys follow the modes, with
// Shift, Alt and Control as xterm's modifier parameter; Shift+Tab is back
// tab; Control with a letter or the usual punctuation sends its control
// code; Alt puts ESC before what the key sends otherwise.
std::string terminal_key_bytes(const KeyEvent& event, KeyModes modes = {});

}  // namespace terminal
