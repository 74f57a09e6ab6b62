#include "rfb/input.h"

#include "core/utf8.h"

namespace remote::rfb {
namespace {

std::optional<std::uint32_t> named_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::Enter:
      return 0xFF0D;
    case NamedKey::Tab:
      return 0xFF09;
    case NamedKey::Space:
      return 0x0020;
    case NamedKey::Backspace:
      return 0xFF08;
    case NamedKey::Delete:
      return 0xFFFF;
    case NamedKey::Escape:
      return 0xFF1B;
    case NamedKey::ArrowLeft:
      return 0xFF51;
    case NamedKey::ArrowUp:
      return 0xFF52;
    case NamedKey::ArrowRight:
      return 0xFF53;
    case NamedKey::ArrowDown:
      return 0xFF54;
    case NamedKey::Other:
      break;
  }
  return std::nullopt;
}

// X keysyms for characters: Latin-1 has its own (its code points), every
// other character is its code point with 0x01000000 added. A bare code
// point above U+00FF names some other keysym or none at all, so a server
// would type a wrong character or nothing.
constexpr std::uint32_t unicode_keysym_base = 0x01000000;

// The keysym of the first character of UTF-8 text; nothing for empty or
// broken text.
std::optional<std::uint32_t> first_character_keysym(std::string_view text) {
  if (text.empty()) return std::nullopt;
  char32_t cp = 0;
  if (kova::utf8::decode_one(text, 0, cp) == 0) return std::nullopt;
  if (cp <= 0xFF) return cp;
  return unicode_keysym_base | cp;
}

}  // namespace

std::optional<std::uint32_t> keysym_for(std::optional<NamedKey> key, std::string_view text) {
  if (key) {
    if (auto sym = named_keysym(*key)) return sym;
  }
  return first_character_keysym(text);
}

}  // namespace remote::rfb
