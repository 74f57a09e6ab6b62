// UTF-8 for text that arrives from files, peers, terminals and the keyboard.
// Strict: overlong forms, surrogates and values above U+10FFFF are invalid.
// The decoding itself is inline, since a terminal's output runs through it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

// The explicit direction embeddings, overrides and isolates (U+202A..E,
// U+2066..9). Text keeps its natural direction without them; inside a name
// they only serve to make it read as something else ("\u202Eevil" shows
// as "live"), so drawn labels replace them and inputs drop them.
constexpr bool is_direction_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// What a first byte starts: the sequence's length (0 when no valid text has
// this byte first, 1 for ASCII) and the range its second byte must lie in.
// That range is what excludes overlong forms (E0, F0), surrogates (ED) and
// values above U+10FFFF (F4); every later byte lies in 80..BF.
struct Lead {
  std::uint8_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

constexpr Lead lead(std::uint8_t b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  return {};
}

// The payload bits of a first byte that starts a sequence of `length`.
constexpr char32_t lead_bits(std::uint8_t b, std::size_t length) {
  return length == 1 ? b : b & (0x7Fu >> length);
}

// The length of the valid sequence at p (p < end), with its code point in
// `cp`; 0 when the bytes there are invalid or run past `end`.
inline std::size_t decode_one(const std::uint8_t* p, const std::uint8_t* end, char32_t& cp) {
  const Lead l = lead(p[0]);
  if (l.length == 0 || static_cast<std::size_t>(end - p) < l.length) return 0;
  if (l.length == 1) {
    cp = p[0];
    return 1;
  }
  if (p[1] < l.low || p[1] > l.high) return 0;
  char32_t value = (lead_bits(p[0], l.length) << 6) | (p[1] & 0x3Fu);
  for (std::size_t k = 2; k < l.length; ++k) {
    if ((p[k] & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (p[k] & 0x3Fu);
  }
  cp = value;
  return l.length;
}

// The same for `s[pos]` (pos < s.size()).
inline std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  return decode_one(p + pos, p + s.size(), cp);
}

// decode_one for a multi-byte sequence where four bytes can be read from p
// (what lies past the sequence is not looked at): 0 also for ASCII. The
// length and the checks come from arithmetic rather than branches, since the
// lengths of characters in text follow no pattern a predictor could learn.
inline std::size_t decode_multibyte_padded(const std::uint8_t* p, char32_t& cp) {
  const std::uint32_t first = p[0];
  if (first < 0xC2 || first > 0xF4) return 0;
  const std::size_t n = 2 + std::size_t{first >= 0xE0} + std::size_t{first >= 0xF0};
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native != std::endian::little) word = std::byteswap(word);
  static constexpr std::array<std::uint32_t, 5> cont_mask{0, 0, 0xC000, 0xC0C000, 0xC0C0C000};
  static constexpr std::array<std::uint32_t, 5> cont_bits{0, 0, 0x8000, 0x808000, 0x80808000};
  static constexpr std::array<char32_t, 5> lowest{0, 0, 0x80, 0x800, 0x10000};
  const char32_t all = ((first & (0x7Fu >> n)) << 18) | ((p[1] & 0x3Fu) << 12) |
                       ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  cp = all >> (6 * (4 - n));
  // Each check as 0 or 1, combined without short-circuit branches.
  const std::size_t valid = std::size_t{(word & cont_mask[n]) == cont_bits[n]} &
                            std::size_t{cp >= lowest[n]} & std::size_t{cp <= 0x10FFFF} &
                            std::size_t{cp - 0xD800 >= 0x800};
  return n & -valid;
}

// Lenient reading for display: the code point at `s[i]` (i < s.size()),
// advancing `i` past it. An invalid byte reads as `replacement` and advances
// by one, so every input makes progress.
char32_t next(std::string_view s, std::size_t& i);

// The code points of `text`, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode(std::string_view text);

bool valid(std::string_view text);

// `text` with each broken sequence (the longest start of a valid one, or a
// single byte that starts none) replaced by one U+FFFD.
std::string lossy(std::string_view text);

// The longest prefix of at most `max_bytes` bytes made of whole valid
// sequences; it ends early at the first invalid one.
std::string_view valid_prefix(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of a valid code point.
void append(std::string& out, char32_t cp);

}  // namespace kova::utf8
