/*
 * Turns a key event into the bytes a terminal sends to the program it runs. terminal_key_bytes
 * drops releases and picks an encoder by the event's kind. Named keys become either single bytes,
 * prefixed with ESC under Alt, or xterm sequences built by letter_key and tilde_key, which append
 * the modifier parameter. Character keys under Control map through control_code, and the rest use
 * the event's text. The only screen state read is the application-cursor flag in KeyModes, which
 * picks ESC O over ESC [ for unmodified arrows, Home and End.
 */
#include "terminal/key.h"

#include <string_view>

namespace terminal {
namespace {

constexpr std::string_view esc = "\x1b";

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Control 4; 1 for none.
unsigned modifier_parameter(Modifier m) {
  // Each modifier adds its own bit, so Shift with Control gives 1 + 1 + 4 = 6.
  return 1 + (has_modifier(m, Modifier::Shift) ? 1u : 0u) + (has_modifier(m, Modifier::Alt) ? 2u : 0u) +
         (has_modifier(m, Modifier::Control) ? 4u : 0u);
}

// Keys ending in a letter: ESC [ x, or ESC O x in application mode; with
// modifiers ESC [ 1 ; m x.
std::string letter_key(char final_byte, bool application, Modifier m) {
  const unsigned mod = modifier_parameter(m);
  // With a modifier the application form is dropped, so Control+Up is always ESC [ 1 ; 5 A, even
  // in application cursor mode.
  if (mod > 1) return std::string(esc) + "[1;" + std::to_string(mod) + final_byte;
  return std::string(esc) + (application ? 'O' : '[') + final_byte;
}

// Keys ending in "~": ESC [ n ~, with modifiers ESC [ n ; m ~.
std::string tilde_key(unsigned number, Modifier m) {
  const unsigned mod = modifier_parameter(m);
  std::string out = std::string(esc) + "[" + std::to_string(number);
  // Without modifiers the parameter is left out, so Delete is ESC [ 3 ~ and Shift+Delete is ESC [
  // 3 ; 2 ~.
  if (mod > 1) out += ";" + std::to_string(mod);
  return out + "~";
}

std::string with_alt(const KeyEvent& event, std::string bytes) {
  // An empty result stays empty, so a key with nothing to send never sends a lone ESC under Alt.
  if (has_modifier(event.modifiers, Modifier::Alt) && !bytes.empty()) bytes.insert(0, esc);
  return bytes;
}

// An event text counts only when it holds something.
std::optional<std::string_view> event_text(const KeyEvent& event) {
  if (event.text && !event.text->empty()) return std::string_view(*event.text);
  return std::nullopt;
}

std::string text_or_nothing(const KeyEvent& event) {
  return std::string(event_text(event).value_or(std::string_view{}));
}

std::string encode_named(const KeyEvent& event, KeyModes modes) {
  const Modifier m = event.modifiers;
  const bool control = has_modifier(m, Modifier::Control);
  switch (event.named) {
    case NamedKey::Enter:
      return with_alt(event, "\r");  // never a line feed
    case NamedKey::Tab:
      // Shift+Tab sends the back-tab sequence ESC [ Z whatever other modifiers are held, and Alt
      // adds no ESC to it.
      if (has_modifier(m, Modifier::Shift)) return std::string(esc) + "[Z";
      return with_alt(event, "\t");
    case NamedKey::Space:
      // Control+Space sends one NUL byte; std::string(1, '\0') is needed, since a string literal
      // would end at the NUL.
      return with_alt(event, control ? std::string(1, '\0') : " ");
    case NamedKey::Backspace:
      return with_alt(event, control ? "\x08" : "\x7f");  // DEL, never BS, unless asked
    case NamedKey::Escape:
      return with_alt(event, std::string(esc));
    case NamedKey::ArrowUp:
      return letter_key('A', modes.application_cursor, m);
    case NamedKey::ArrowDown:
      return letter_key('B', modes.application_cursor, m);
    case NamedKey::ArrowRight:
      return letter_key('C', modes.application_cursor, m);
    case NamedKey::ArrowLeft:
      return letter_key('D', modes.application_cursor, m);
    case NamedKey::Home:
      return letter_key('H', modes.application_cursor, m);
    case NamedKey::End:
      return letter_key('F', modes.application_cursor, m);
    case NamedKey::Insert:
      return tilde_key(2, m);
    case NamedKey::Delete:
      return tilde_key(3, m);
    case NamedKey::PageUp:
      return tilde_key(5, m);
    case NamedKey::PageDown:
      return tilde_key(6, m);
    case NamedKey::F1:
      // F1 to F4 always take the ESC O form when unmodified, whatever the cursor mode.
      return letter_key('P', true, m);
    case NamedKey::F2:
      return letter_key('Q', true, m);
    case NamedKey::F3:
      return letter_key('R', true, m);
    case NamedKey::F4:
      return letter_key('S', true, m);
    case NamedKey::F5:
      return tilde_key(15, m);
    case NamedKey::F6:
      return tilde_key(17, m);
    case NamedKey::F7:
      return tilde_key(18, m);
    case NamedKey::F8:
      return tilde_key(19, m);
    case NamedKey::F9:
      return tilde_key(20, m);
    case NamedKey::F10:
      return tilde_key(21, m);
    case NamedKey::F11:
      return tilde_key(23, m);
    case NamedKey::F12:
      return tilde_key(24, m);
    case NamedKey::Modifier:
    case NamedKey::Other:
      break;
  }
  // Modifier keys, and keys this switch does not name, send only the event's text, if it has any.
  return text_or_nothing(event);
}

// The control code of Control with a key, as xterm sends it: letters, and
// "@ [ \ ] ^ _" with their places on a US keyboard's digit row.
std::optional<char> control_code(char c) {
  // Clearing bit 0x20 upper-cases the letter, and subtracting 0x40 gives its control code: 'c'
  // (0x63) becomes 'C' (0x43), then 0x03.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return static_cast<char>((c & ~0x20) - 0x40);
  switch (c) {
    case ' ':
    case '@':
    case '2':
      return '\0';
    case '[':
    case '3':
      return '\x1b';
    case '\\':
    case '4':
      return '\x1c';
    case ']':
    case '5':
      return '\x1d';
    case '^':
    case '6':
    case '~':
    case '`':
      return '\x1e';
    case '_':
    case '/':
    case '-':
    case '7':
      return '\x1f';
    case '8':
    case '?':
      return '\x7f';
    default:
      return std::nullopt;
  }
}

std::string encode_character(const KeyEvent& event) {
  // These are single bytes in UTF-8, so the first byte decides.
  if (has_modifier(event.modifiers, Modifier::Control) && event.character.size() == 1) {
    // A character with no control code falls through and is sent as plain text, so Control has no
    // effect on it.
    if (const auto code = control_code(event.character.front()))
      return with_alt(event, std::string(1, *code));
  }
  // The event's text is preferred when it is not empty; otherwise the character itself is sent.
  return with_alt(event, std::string(event_text(event).value_or(event.character)));
}

}  // namespace

std::string terminal_key_bytes(const KeyEvent& event, KeyModes modes) {
  // Key releases never produce bytes.
  if (!event.pressed) return {};
  switch (event.kind) {
    case KeyKind::Named:
      return encode_named(event, modes);
    case KeyKind::Character:
      return encode_character(event);
    case KeyKind::Other:
      return text_or_nothing(event);
  }
  return {};
}

}  // namespace terminal
