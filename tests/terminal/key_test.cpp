/*
 * Tests terminal_key_bytes by tables of key events and the exact bytes each must produce, checked
 * under the normal, application-cursor and application-keypad modes. The shared mode_free_keys
 * table runs under every mode, so a key may sit there only if its bytes never depend on the mode.
 * Arrows, Home and End get per-mode tables because their form changes. Events are built by named
 * and character, which mark every event as a press.
 */
#include "terminal/key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terminal {
namespace {

// Builds a pressed Named event with no key character; `text` stays empty unless given, as in the
// row where an Other named key sends its text.
KeyEvent named(NamedKey key, Modifier mods = Modifier::None,
               std::optional<std::string> text = std::nullopt) {
  return KeyEvent{KeyKind::Named, key, {}, mods, std::move(text), true};
}

// Builds a pressed Character event. `ch` is the key's own character and `text` what was typed; the
// rows show that `text` wins when present, except where Control turns a letter into a control
// byte.
KeyEvent character(std::string ch, Modifier mods = Modifier::None,
                   std::optional<std::string> text = std::nullopt) {
  return KeyEvent{KeyKind::Character, NamedKey::Other, std::move(ch), mods, std::move(text), true};
}

// `name` feeds SCOPED_TRACE, so a failing row is reported by its label rather than only by its
// bytes.
struct Case {
  const char* name;
  KeyEvent event;
  std::string bytes;
};

// EXPECT rather than ASSERT keeps checking the remaining rows after one fails, and each failure
// carries its row's name.
void expect_table(const std::vector<Case>& cases, KeyModes modes) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_key_bytes(c.event, modes), c.bytes);
  }
}

// Short names so rows can combine modifiers with |, as in ctrl | alt.
constexpr Modifier ctrl = Modifier::Control;
constexpr Modifier alt = Modifier::Alt;
constexpr Modifier shift = Modifier::Shift;

// Keys whose bytes are the same in every mode.
const std::vector<Case>& mode_free_keys() {
  // Built once as a function-local static and shared by reference across the three tests. The
  // modifier parameter in the expected CSI bytes is one plus the sum of Shift 1, Alt 2 and Control
  // 4: Shift+F5 gives 2, Alt+Left gives 3, Control+F1 gives 5, and Control+Alt+Delete gives
  // 1+2+4=7. Control letters map to their alphabet position: a gives 0x01, c gives 0x03, w gives
  // 0x17. Control+Shift+C also gives 0x03, so case does not matter.
  static const std::vector<Case> cases = {
      {"Enter is CR", named(NamedKey::Enter), "\r"},
      {"Alt+Enter", named(NamedKey::Enter, alt), "\x1b\r"},
      {"Tab", named(NamedKey::Tab), "\t"},
      {"Shift+Tab is back tab", named(NamedKey::Tab, shift), "\x1b[Z"},
      {"Space", named(NamedKey::Space), " "},
      {"Control+Space is NUL", named(NamedKey::Space, ctrl), std::string(1, '\0')},
      {"Backspace is DEL", named(NamedKey::Backspace), "\x7f"},
      {"Control+Backspace is BS", named(NamedKey::Backspace, ctrl), "\x08"},
      {"Alt+Backspace deletes a word", named(NamedKey::Backspace, alt), "\x1b\x7f"},
      {"Escape", named(NamedKey::Escape), "\x1b"},
      {"Insert", named(NamedKey::Insert), "\x1b[2~"},
      {"Delete", named(NamedKey::Delete), "\x1b[3~"},
      {"Page Up", named(NamedKey::PageUp), "\x1b[5~"},
      {"Page Down", named(NamedKey::PageDown), "\x1b[6~"},
      {"Shift+Page Up", named(NamedKey::PageUp, shift), "\x1b[5;2~"},
      {"F1", named(NamedKey::F1), "\x1bOP"},
      {"F2", named(NamedKey::F2), "\x1bOQ"},
      {"F3", named(NamedKey::F3), "\x1bOR"},
      {"F4", named(NamedKey::F4), "\x1bOS"},
      {"F5", named(NamedKey::F5), "\x1b[15~"},
      {"F6", named(NamedKey::F6), "\x1b[17~"},
      {"F7", named(NamedKey::F7), "\x1b[18~"},
      {"F8", named(NamedKey::F8), "\x1b[19~"},
      {"F9", named(NamedKey::F9), "\x1b[20~"},
      {"F10", named(NamedKey::F10), "\x1b[21~"},
      {"F11", named(NamedKey::F11), "\x1b[23~"},
      {"F12", named(NamedKey::F12), "\x1b[24~"},
      {"Control+F1", named(NamedKey::F1, ctrl), "\x1b[1;5P"},
      {"Shift+F5", named(NamedKey::F5, shift), "\x1b[15;2~"},
      {"Control+Alt+Delete", named(NamedKey::Delete, ctrl | alt), "\x1b[3;7~"},
      {"modifier key alone sends nothing", named(NamedKey::Modifier, ctrl), ""},
      {"other named key sends its text", named(NamedKey::Other, Modifier::None, "~"), "~"},
      // Character keys.
      {"plain letter", character("a", Modifier::None, "a"), "a"},
      {"text wins over key character", character("a", shift, "A"), "A"},
      {"key character when no text", character("q"), "q"},
      {"UTF-8 text unchanged", character("\xc3\xa9", Modifier::None, "\xc3\xa9"), "\xc3\xa9"},
      {"Control+a", character("a", ctrl), "\x01"},
      {"Control+c", character("c", ctrl, "c"), "\x03"},
      {"Control+Shift+C", character("C", ctrl | shift, "C"), "\x03"},
      {"Control+w", character("w", ctrl), "\x17"},
      {"Control+Z", character("Z", ctrl), "\x1a"},
      {"Control+@", character("2", ctrl), std::string(1, '\0')},
      {"Control+[", character("[", ctrl), "\x1b"},
      {"Control+\\", character("\\", ctrl), "\x1c"},
      {"Control+]", character("]", ctrl), "\x1d"},
      {"Control+^", character("6", ctrl), "\x1e"},
      {"Control+_", character("-", ctrl), "\x1f"},
      {"Control+/", character("/", ctrl), "\x1f"},
      {"Control+1 sends its text", character("1", ctrl, "!"), "!"},
      {"Control+1 without text", character("1", ctrl), "1"},
      {"Control with non-letter UTF-8", character("\xc3\xa9", ctrl), "\xc3\xa9"},
      {"Control with empty character", character("", ctrl, "x"), "x"},
      {"Alt puts ESC first", character("b", alt, "b"), "\x1b"
                                                        "b"},
      {"Control+Alt+x", character("x", ctrl | alt), "\x1b\x18"},
      {"Super alone changes nothing", character("k", Modifier::Super, "k"), "k"},
      // Other kinds.
      {"other kind with text", KeyEvent{KeyKind::Other, NamedKey::Other, {}, Modifier::None, "z", true},
       "z"},
      {"other kind without text", KeyEvent{}, ""},
      {"release", KeyEvent{KeyKind::Named, NamedKey::Enter, {}, Modifier::None, {}, false}, ""},
  };
  return cases;
}

// An empty KeyModes means normal cursor mode, where unmodified cursor keys use the CSI form ESC [
// letter and modified ones ESC [1;param letter.
TEST(TerminalKeyBytes, NormalCursorMode) {
  expect_table(mode_free_keys(), {});
  expect_table(
      {
          {"Up", named(NamedKey::ArrowUp), "\x1b[A"},
          {"Down", named(NamedKey::ArrowDown), "\x1b[B"},
          {"Right", named(NamedKey::ArrowRight), "\x1b[C"},
          {"Left", named(NamedKey::ArrowLeft), "\x1b[D"},
          {"Home", named(NamedKey::Home), "\x1b[H"},
          {"End", named(NamedKey::End), "\x1b[F"},
          {"Shift+Up", named(NamedKey::ArrowUp, shift), "\x1b[1;2A"},
          {"Alt+Left", named(NamedKey::ArrowLeft, alt), "\x1b[1;3D"},
          {"Control+Right", named(NamedKey::ArrowRight, ctrl), "\x1b[1;5C"},
          {"Control+End", named(NamedKey::End, ctrl), "\x1b[1;5F"},
      },
      {});
}

// Only unmodified cursor keys switch to the SS3 form ESC O letter here; any modifier keeps the
// same CSI bytes as in normal mode.
TEST(TerminalKeyBytes, ApplicationCursorMode) {
  const KeyModes app{.application_cursor = true};
  expect_table(mode_free_keys(), app);
  expect_table(
      {
          {"Up", named(NamedKey::ArrowUp), "\x1bOA"},
          {"Down", named(NamedKey::ArrowDown), "\x1bOB"},
          {"Right", named(NamedKey::ArrowRight), "\x1bOC"},
          {"Left", named(NamedKey::ArrowLeft), "\x1bOD"},
          {"Home", named(NamedKey::Home), "\x1bOH"},
          {"End", named(NamedKey::End), "\x1bOF"},
          {"modified keys keep the CSI form", named(NamedKey::ArrowUp, shift), "\x1b[1;2A"},
          {"Control+Left", named(NamedKey::ArrowLeft, ctrl), "\x1b[1;5D"},
      },
      app);
}

// The toolkit reports no numeric keypad keys apart from the main ones, so
// the keypad mode changes nothing it can send.
TEST(TerminalKeyBytes, ApplicationKeypadMode) {
  // The ArrowUp check shows that the keypad flag alone does not switch cursor keys to their
  // application form.
  const KeyModes keypad{.application_keypad = true};
  expect_table(mode_free_keys(), keypad);
  EXPECT_EQ(terminal_key_bytes(named(NamedKey::ArrowUp), keypad), "\x1b[A");
}

}  // namespace
}  // namespace terminal
