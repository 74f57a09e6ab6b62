// Which keysym a key press sends.
#include <gtest/gtest.h>

#include "rfb/input.h"

namespace remote::rfb {
namespace {

// Named keys map to fixed keysyms and win over any text, so Tab with "\t" gives 0xFF09. Otherwise
// only the first UTF-8 character counts: up to 0xFF it is its own keysym, and above that it is
// 0x01000000 plus the code point (euro U+20AC gives 0x010020AC). Empty text, overlong forms,
// surrogates and truncated sequences give no keysym.
TEST(KeyTranslation, Keysyms) {
  const struct {
    const char* name;
    std::optional<NamedKey> key;
    std::string_view text;
    std::optional<std::uint32_t> keysym;
  } cases[] = {
      {"Enter", NamedKey::Enter, "", 0xFF0D},
      {"Tab", NamedKey::Tab, "\t", 0xFF09},
      {"Space", NamedKey::Space, " ", 0x20},
      {"Backspace", NamedKey::Backspace, "", 0xFF08},
      {"Delete", NamedKey::Delete, "", 0xFFFF},
      {"Escape", NamedKey::Escape, "", 0xFF1B},
      {"Left", NamedKey::ArrowLeft, "", 0xFF51},
      {"Up", NamedKey::ArrowUp, "", 0xFF52},
      {"Right", NamedKey::ArrowRight, "", 0xFF53},
      {"Down", NamedKey::ArrowDown, "", 0xFF54},
      {"Home without text", NamedKey::Other, "", std::nullopt},
      {"other key with text", NamedKey::Other, "x", 0x78},
      {"A", std::nullopt, "A", 0x41},
      {"e acute", std::nullopt, "\xC3\xA9", 0xE9},
      {"first character only", std::nullopt, "ab", 0x61},
      {"last of Latin-1", std::nullopt, "\xC3\xBF", 0xFF},
      {"euro sign as a Unicode keysym", std::nullopt, "\xE2\x82\xAC", 0x010020AC},
      {"Cyrillic de", std::nullopt, "\xD0\xB4", 0x01000434},
      {"emoji", std::nullopt, "\xF0\x9F\x98\x80", 0x0101F600},
      {"overlong slash", std::nullopt, "\xC0\xAF", std::nullopt},
      {"surrogate", std::nullopt, "\xED\xA0\x80", std::nullopt},
      {"no text", std::nullopt, "", std::nullopt},
      {"broken text", std::nullopt, "\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keysym_for(c.key, c.text), c.keysym);
  }
}

// A press is sent as two events, key down then key up, with the same keysym.
TEST(KeyTranslation, PressGoesDownThenUp) {
  const auto events = key_press_events(0x41);
  EXPECT_EQ(events[0], (VncInputEvent{VncKeyEvent{true, 0x41}}));
  EXPECT_EQ(events[1], (VncInputEvent{VncKeyEvent{false, 0x41}}));
}

}  // namespace
}  // namespace remote::rfb
