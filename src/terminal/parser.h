#pragma once

// Escape-sequence parser of the DEC VT500-series kind: bytes in, actions out.
//
// The input is decoded as UTF-8 first (a character split across two calls is
// completed by the second; an invalid sequence becomes one U+FFFD), then run
// through a table-driven state machine with ground, escape, control sequence
// (CSI), operating-system command (OSC) and device control string (DCS)
// states. The parser never fails: a malformed sequence is consumed whole and
// the parser returns to ground. The contents of OSC, DCS, SOS, PM and APC
// strings are consumed without being stored, so no string can grow memory.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/utf8.h"
#include "terminal/limits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terminal {

// A complete control sequence: ESC "[" then parameters, then a final byte.
// Parameters are kept flat in input order: each ";"-separated group's first
// value, followed by that group's ":"-separated sub-parameters, which are
// marked in `sub_mask`. An empty value is 0; values saturate at
// max_csi_param_value; values past max_csi_params are dropped.
struct ControlSequence {
  std::array<std::uint16_t, max_csi_params> params{};
  std::uint32_t sub_mask = 0;  // bit i: params[i] is a sub-parameter
  std::uint8_t count = 0;      // values present; 0 for "ESC [ m"
  char private_marker = 0;     // one of "<=>?", or 0
  std::array<char, max_intermediate_bytes> intermediates{};
  std::uint8_t intermediate_count = 0;
  char final_byte = 0;  // 0x40 to 0x7E

  static_assert(max_csi_params <= 32, "sub_mask has one bit per value");

  bool is_sub(std::size_t i) const { return ((sub_mask >> i) & 1u) != 0; }
  // First value of group g, or `absent` when there is no such group.
  std::uint16_t param(std::size_t g, std::uint16_t absent) const {
    if (sub_mask == 0) return g < count ? params[g] : absent;
    for (std::size_t i = 0; i < count; ++i) {
      if (is_sub(i)) continue;
      if (g-- == 0) return params[i];
    }
    return absent;
  }
  // Count or position parameter: an absent group or 0 means 1.
  unsigned count_param(std::size_t g) const {
    const unsigned v = param(g, 0);
    return v == 0 ? 1 : v;
  }
  char intermediate() const { return intermediate_count == 1 ? intermediates[0] : 0; }
};

// Receives the parser's actions in input order. All views are valid only for
// the duration of the call. The parser is a template over its sink so a
// screen model's handlers inline into the scanning loop.
template <typename S>
concept ActionSink = requires(S& sink, std::string_view run, std::size_t readable, char32_t c,
                              char intermediate, char final_byte, const ControlSequence& sequence) {
  // A run of printable ASCII (0x20 to 0x7F), one character per byte. The
  // `readable` bytes from run.data() on (never fewer than run.size()) lie in
  // the caller's buffer and may be read, so a sink can load whole blocks
  // past the end of the run; only the run itself is text.
  sink.print_ascii(run, readable);
  // One printable non-ASCII character (a Unicode scalar value >= U+00A0).
  sink.print(c);
  // A C0 control (below U+0020, except ESC) or a C1 control (U+0080-U+009F).
  sink.execute(c);
  // ESC, at most one intermediate (0 for none), then a final byte.
  sink.esc_dispatch(intermediate, final_byte);
  sink.csi_dispatch(sequence);
};

// What the state machine asks of the sink after one character.
enum class Action : std::uint8_t { None, Print, Execute, EscDispatch, CsiDispatch };

enum class ParserState : std::uint8_t {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  DcsString,
  OscString,
  SosPmApcString,
};

class Parser {
 public:
  // Runs `bytes` through the state machine, calling `sink` for each action.
  // State (a partial sequence or UTF-8 character) carries over to the next
  // call. Cost is linear in the input with no allocation.
  template <ActionSink Sink>
  void advance(std::span<const std::uint8_t> bytes, Sink& sink);

  ParserState state() const { return state_; }

 private:
  // One character through the table: the general path that every byte
  // could take. advance() uses faster paths for common input that give the
  // same result. After CsiDispatch, csi_ holds the sequence; after
  // EscDispatch, csi_'s intermediates and final byte.
  Action step(char32_t c);
  template <ActionSink Sink>
  const std::uint8_t* advance_ground(const std::uint8_t* p, const std::uint8_t* end, Sink& sink);
  template <ActionSink Sink>
  const std::uint8_t* advance_general(const std::uint8_t* p, const std::uint8_t* end, Sink& sink);
  template <ActionSink Sink>
  [[gnu::always_inline]] inline const std::uint8_t* escape(const std::uint8_t* p,
                                                           const std::uint8_t* end,
                                                           Sink& sink);
  template <ActionSink Sink>
  void act(char32_t c, Sink& sink);
  template <ActionSink Sink>
  void dispatch_escape(Sink& sink);
  // Starts a UTF-8 character; false for a byte that cannot lead one.
  bool start_utf8(std::uint8_t lead);
  const std::uint8_t* complete_csi(const std::uint8_t* q, const std::uint8_t* end);
  bool finish_csi(char final_byte);
  void clear_sequence();
  void add_param_byte(char32_t c);
  void push_param();
  void collect(char32_t c);

  ParserState state_ = ParserState::Ground;

  // UTF-8 decoder: the code point so far, continuation bytes still needed,
  // and the allowed range of the next continuation byte (narrowed after the
  // lead byte so overlong forms and surrogates are rejected at once).
  char32_t utf8_code_ = 0;
  std::uint8_t utf8_needed_ = 0;
  std::uint8_t utf8_low_ = 0x80;
  std::uint8_t utf8_high_ = 0xBF;

  ControlSequence csi_;
  std::uint32_t param_value_ = 0;
  bool param_started_ = false;  // a digit, ":" or ";" was seen
  bool next_is_sub_ = false;    // the value being read follows a ":"
  bool too_many_intermediates_ = false;
};

namespace detail {

inline constexpr char32_t replacement_character = 0xFFFD;

// End of the run of printable ASCII (0x20-0x7F) that starts at p.
inline const std::uint8_t* printable_run_end(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  // As signed bytes, exactly the printable ones are above 0x1F (0x80 and up
  // are negative).
  const __m128i limit = _mm_set1_epi8(0x1F);
  const auto printable16 = [limit](const std::uint8_t* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, limit)));
  };
  // Thirty-two at a time where the input allows: nearly every run of text
  // in shell output ends within that, so one block decides it.
  while (end - p >= 32) {
    const std::uint32_t printable = printable16(p) | (printable16(p + 16) << 16);
    if (printable != 0xFFFFFFFFu) return p + std::countr_one(printable);
    p += 32;
  }
  while (end - p >= 16) {
    const std::uint32_t printable = printable16(p);
    if (printable != 0xFFFF) return p + std::countr_one(printable);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: subtracting 0x20 from each byte borrows,
    // setting its high bit, exactly when the byte is below 0x20, and a byte
    // at or above 0x80 has its own high bit set. A borrow only runs upward
    // from a failing byte, so the lowest marked byte is the first failing one.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t mask = ((word - 0x20 * ones) | word) & (0x80 * ones);
      if (mask != 0) return p + std::countr_zero(mask) / 8;
      p += 8;
    }
  }
  while (p < end && *p >= 0x20 && *p < 0x80)
    ++p;
  return p;
}

// A whole escape sequence other than a control sequence or string opener,
// ESC with at most one intermediate and a final byte, with the byte after
// it; nullptr for anything else, which the state machine then handles.
inline const std::uint8_t* short_escape(const std::uint8_t* p, const std::uint8_t* end) {
  if (end - p < 2) return nullptr;
  const std::uint8_t b = p[1];
  if (b >= 0x20 && b <= 0x2F) {
    return end - p >= 3 && p[2] >= 0x30 && p[2] <= 0x7E ? p + 3 : nullptr;
  }
  const bool opens_string_or_csi = b == '[' || b == ']' || b == 'P' || b == 'X' || b == '^' ||
                                   b == '_';
  return b >= 0x30 && b <= 0x7E && !opens_string_or_csi ? p + 2 : nullptr;
}

// An operating-system command of printable ASCII ended by BEL (a window
// title, the commonest string): the byte after it, or nullptr.
inline const std::uint8_t* short_osc(const std::uint8_t* p, const std::uint8_t* end) {
  if (end - p < 3 || p[1] != ']') return nullptr;
  const std::uint8_t* q = printable_run_end(p + 2, end);
  return q < end && *q == 0x07 ? q + 1 : nullptr;
}

}  // namespace detail

template <ActionSink Sink>
void Parser::advance(std::span<const std::uint8_t> bytes, Sink& sink) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (state_ == ParserState::Ground && utf8_needed_ == 0) {
      p = advance_ground(p, end, sink);
      if (p == end) break;
    }
    p = advance_general(p, end, sink);
  }
}

// Ground state with no partial character, the common case, one whole event
// per turn. Returns at the end of the input or at the first byte that needs
// the general path; every event here does exactly what step() would. Text
// (printable ASCII runs and whole UTF-8 characters) is taken in an inner
// loop of its own, so the event kind is only looked at again after it.
template <ActionSink Sink>
const std::uint8_t* Parser::advance_ground(const std::uint8_t* p, const std::uint8_t* end,
                                           Sink& sink) {
  while (p < end) {
    std::uint8_t b = *p;
    if (b >= 0x20) {
      for (;;) {
        if (b < 0x80) {
          const std::uint8_t* q = detail::printable_run_end(p, end);
          sink.print_ascii(
              std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p)),
              static_cast<std::size_t>(end - p));
          p = q;
          if (p == end) return p;
          b = *p;
          if (b < 0x80) break;
        }
        char32_t c;
        const std::size_t n =
            end - p >= 4 ? kova::utf8::decode_multibyte_padded(p, c)
                          : kova::utf8::decode_one(p, end, c);
        if (n == 0) return p;  // invalid or split: the general path decides
        p += n;
        if (c < 0xA0) {
          sink.execute(c);  // C1 control
          break;
        }
        sink.print(c);
        if (p == end) return p;
        b = *p;
        if (b < 0x20) break;
      }
      continue;
    }
    if (b == 0x1B) {
      const std::uint8_t* after = escape(p, end, sink);
      if (after == nullptr) return p;
      p = after;
    } else {  // C0 other than ESC, CAN and SUB included
      sink.execute(b);
      ++p;
    }
  }
  return p;
}

// A whole control sequence that lies within the buffer and holds only
// parameters, an optional leading marker, at most max_intermediate_bytes
// intermediates and a final byte is parsed in one pass. Anything else (a
// split sequence, a control or non-ASCII byte inside it, a malformed order)
// returns nullptr and is left to the table, which handles every case. On
// success the sequence is ready for dispatch. `q` is the byte after ESC "[",
// which lies within the buffer. Inline, since nearly every escape sequence
// in real output comes through here.
inline const std::uint8_t* Parser::complete_csi(const std::uint8_t* q, const std::uint8_t* end) {
  char marker = 0;
  if (*q >= 0x3C && *q <= 0x3F) marker = static_cast<char>(*q++);
  // Parameters in locals; the member state is written once at the end.
  std::uint8_t count = 0;
  std::uint32_t sub_mask = 0;
  std::uint32_t value = 0;
  bool started = false;
  bool sub = false;  // the value being read follows a ':'
  for (; q < end; ++q) {
    const unsigned digit = *q - 0x30u;  // ':' and ';' follow the digits
    if (digit > 0x0B) break;
    started = true;
    if (digit < 10) {
      value = std::min<std::uint32_t>(value * 10 + digit, max_csi_param_value);
    } else {
      if (count < max_csi_params) {
        csi_.params[count] = static_cast<std::uint16_t>(value);
        sub_mask |= std::uint32_t{sub} << count;
        ++count;
      }
      value = 0;
      sub = digit == 0x0A;  // ':'
    }
  }
  std::uint8_t intermediates = 0;
  for (; q < end && *q >= 0x20 && *q <= 0x2F; ++q) {
    if (intermediates == max_intermediate_bytes) return nullptr;
    csi_.intermediates[intermediates++] = static_cast<char>(*q);
  }
  if (q == end || *q < 0x40 || *q > 0x7E) return nullptr;
  if (started && count < max_csi_params) {
    csi_.params[count] = static_cast<std::uint16_t>(value);
    sub_mask |= std::uint32_t{sub} << count;
    ++count;
  }
  csi_.count = count;
  csi_.sub_mask = sub_mask;
  csi_.private_marker = marker;
  csi_.intermediate_count = intermediates;
  csi_.final_byte = static_cast<char>(*q);
  state_ = ParserState::Ground;
  return q + 1;
}

// A whole escape sequence in ground: dispatched, or skipped when it is a
// short string. nullptr when it is split, malformed or opens a longer
// string, for the state machine to handle.
template <ActionSink Sink>
const std::uint8_t* Parser::escape(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  if (end - p >= 3 && p[1] == '[') {
    // A control sequence, the commonest kind: whole, or left to the state
    // machine.
    const std::uint8_t* after = complete_csi(p + 2, end);
    if (after != nullptr) sink.csi_dispatch(csi_);
    return after;
  }
  if (const std::uint8_t* after = detail::short_escape(p, end)) {
    if (after - p == 3) {
      sink.esc_dispatch(static_cast<char>(p[1]), static_cast<char>(p[2]));
    } else if (p[1] != '\\') {  // a lone string terminator means nothing
      sink.esc_dispatch(0, static_cast<char>(p[1]));
    }
    return after;
  }
  return detail::short_osc(p, end);
}

// One step of the general path: inside a sequence or string, a character
// split across writes, or anything malformed.
template <ActionSink Sink>
const std::uint8_t* Parser::advance_general(const std::uint8_t* p, const std::uint8_t* end,
                                            Sink& sink) {
  const std::uint8_t b = *p;
  if (utf8_needed_ > 0) {
    if (b < utf8_low_ || b > utf8_high_) {
      // The character broke off early: one U+FFFD, then this byte starts
      // afresh.
      utf8_needed_ = 0;
      act(detail::replacement_character, sink);
      return p;
    }
    utf8_code_ = (utf8_code_ << 6) | (b & 0x3Fu);
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    if (--utf8_needed_ == 0) act(utf8_code_, sink);
    return p + 1;
  }
  if (b >= 0x80) {
    char32_t c;
    if (const std::size_t n = kova::utf8::decode_one(p, end, c)) {
      act(c, sink);
      return p + n;
    }
    if (!start_utf8(b)) act(detail::replacement_character, sink);
    return p + 1;
  }
  if (state_ >= ParserState::DcsString && b >= 0x20) {
    // Printable ASCII inside a string is consumed without effect.
    while (p < end && *p >= 0x20 && *p < 0x80)
      ++p;
    return p;
  }
  act(b, sink);
  return p + 1;
}

template <ActionSink Sink>
void Parser::dispatch_escape(Sink& sink) {
  sink.esc_dispatch(csi_.intermediate(), csi_.final_byte);
}

template <ActionSink Sink>
void Parser::act(char32_t c, Sink& sink) {
  switch (step(c)) {
    case Action::None:
      break;
    case Action::Print:
      if (c < 0x80) {
        const char ascii = static_cast<char>(c);
        sink.print_ascii(std::string_view(&ascii, 1), 1);
      } else {
        sink.print(c);
      }
      break;
    case Action::Execute:
      sink.execute(c);
      break;
    case Action::EscDispatch:
      dispatch_escape(sink);
      break;
    case Action::CsiDispatch:
      sink.csi_dispatch(csi_);
      break;
  }
}

}  // namespace terminal
