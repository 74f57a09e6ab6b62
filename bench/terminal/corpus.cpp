/*
 * Generates deterministic terminal output for benchmarks. A xorshift64* generator seeded from the
 * caller's integer drives both generators, so equal size and seed give equal bytes on every
 * machine. mixed_corpus picks each piece with a roll of 0 to 99 from fixed tables of words, UTF-8,
 * escape sequences, CR LF and tabs, while ascii_corpus writes random printable lines. Both
 * overshoot, then truncate to exactly the requested size, which can cut the last sequence.
 */
#include "corpus.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace terminal::bench {
namespace {

// xorshift64*: small, fast and the same on every machine.
class Random {
 public:
  // The constant's high 32 bits survive any 32-bit seed, so the state is never zero, which would
  // make xorshift return zero forever.
  explicit Random(unsigned seed) : state_(0x9E3779B97F4A7C15ULL ^ seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // n must be nonzero; results lie in [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

void append_word(std::string& out, Random& rng) {
  const std::size_t length = 1 + rng.below(9);
  for (std::size_t i = 0; i < length; ++i) {
    out += static_cast<char>('a' + rng.below(26));
  }
}

constexpr std::array<std::string_view, 6> utf8_pieces{
    "\xc3\xa9",         "\xc3\x9f",           // 2 bytes
    "\xe2\x82\xac",     "\xe2\x94\x80",       // 3 bytes
    "\xf0\x9f\x98\x80", "\xf0\x9d\x84\x9e"};  // 4 bytes

constexpr std::array<std::string_view, 6> colour_changes{"\x1b[1;31m", "\x1b[0m",  "\x1b[93m",
                                                         "\x1b[22m",   "\x1b[32m", "\x1b[m"};

constexpr std::array<std::string_view, 5> cursor_moves{"\x1b[5;10H", "\x1b[2A", "\x1b[3C", "\x1b[G",
                                                       "\x1b[H"};

constexpr std::array<std::string_view, 3> erases{"\x1b[K", "\x1b[2K", "\x1b[1K"};

// Titles, modes and charsets, 256 and direct colours, underline, scroll
// regions, and insertion and deletion of lines and characters, as full-screen
// programs send them.
constexpr std::array<std::string_view, 14> screen_work{
    "\x1b]0;user@host: ~/src\x07", "\x1b[?25l", "\x1b[?25h",  "\x1b(B",   "\x1b[38;5;208m",
    "\x1b[48;2;30;30;46m",          "\x1b[4m",   "\x1b[3;20r", "\x1b[r",   "\x1b[2L",
    "\x1b[M",                       "\x1b[3P",   "\x1b[2@",    "\x1b[4X"};

}  // namespace

std::string mixed_corpus(std::size_t bytes, unsigned seed) {
  Random rng(seed);
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    // The bands give 55% words with a space, 12% UTF-8, 10% colour, 5% cursor moves, 4% erases, 9%
    // CR LF, 4% screen work and 1% tabs.
    const std::size_t roll = rng.below(100);
    if (roll < 55) {
      append_word(out, rng);
      out += ' ';
    } else if (roll < 67) {
      out += rng.pick(utf8_pieces);
    } else if (roll < 77) {
      out += rng.pick(colour_changes);
    } else if (roll < 82) {
      out += rng.pick(cursor_moves);
    } else if (roll < 86) {
      out += rng.pick(erases);
    } else if (roll < 95) {
      out += "\r\n";
    } else if (roll < 99) {
      out += rng.pick(screen_work);
    } else {
      out += '\t';
    }
  }
  // Each append starts below bytes and adds far fewer than the 64 reserved extra bytes, so the
  // string never reallocates before this cut.
  out.resize(bytes);
  return out;
}

std::string ascii_corpus(std::size_t bytes, unsigned seed) {
  Random rng(seed);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    // Lines have 0 to 99 characters from 0x20 to 0x7E, so a bare CR LF line can occur.
    const std::size_t line = rng.below(100);
    for (std::size_t i = 0; i < line; ++i)
      out += static_cast<char>(0x20 + rng.below(95));
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

}  // namespace terminal::bench
