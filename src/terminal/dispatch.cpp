// The parser's actions on the screen: printing, then the controls, escape
// sequences and control sequences, chosen by their final byte, each a
// short function. The parser's loop is compiled in this file, so these
// handlers inline into it.

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terminal/screen.h"

namespace terminal {
namespace {

#include "terminal/width_table.inc"

// Cells a character takes: 0 for combining and other zero-width
// characters, 2 for wide ones, else 1.
inline unsigned char_width(char32_t c) {
  if (c < 0x300) return 1;
  if (c > 0x10FFFF) return 1;
  const unsigned block = width_stage1[c >> 8];
  const unsigned byte = width_stage2[block][(c & 0xFF) >> 2];
  return (byte >> ((c & 3) * 2)) & 3;
}

// Marks kept per cell; more are dropped, so no cell grows without bound.
constexpr std::size_t max_marks_per_cell = 7;

// The line-drawing character set's replacements for "_" to "~".
constexpr std::array<char16_t, 32> line_drawing{
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

char32_t map_line_drawing(char32_t c) {
  return c >= 0x5F && c <= 0x7E ? char32_t{line_drawing[c - 0x5F]} : c;
}

// Cells from ASCII bytes with the pen: the byte in the text word beside the
// pen's attributes, the pen's colour word. None is read. With `spill`, the
// cells after the run may be overwritten too (they lie past the line's
// blank mark, and the line has room for them), and `readable` bytes from
// `bytes` on may be read; otherwise only the run's own cells are written.
// `text` holds attribute bits only, all in its upper half.
void write_ascii(TerminalCell* cells, const std::uint8_t* bytes, unsigned n,
                 [[maybe_unused]] std::size_t readable, [[maybe_unused]] bool spill,
                 std::uint32_t text, std::uint32_t colours) {
  static_assert(sizeof(TerminalCell) == 8);
  static_assert((attribute_mask & 0xFFFFu) == 0);
  auto* out = reinterpret_cast<std::uint32_t*>(cells);
#if defined(__SSE2__)
  // A cell is built by interleaving: bytes widened to 16 bits, each beside
  // the upper half of the text word, makes the text words; each text word
  // beside the colour word makes the cell.
  const __m128i zero = _mm_setzero_si128();
  const __m128i text_high = _mm_set1_epi16(static_cast<short>(text >> 16));
  const __m128i colours4 = _mm_set1_epi32(static_cast<int>(colours));
  // Eight cells from eight bytes widened to 16 bits, as four stores.
  const auto eight_wide = [&](__m128i* v, __m128i wide) {
    const __m128i lo = _mm_unpacklo_epi16(wide, text_high);
    const __m128i hi = _mm_unpackhi_epi16(wide, text_high);
    _mm_storeu_si128(v, _mm_unpacklo_epi32(lo, colours4));
    _mm_storeu_si128(v + 1, _mm_unpackhi_epi32(lo, colours4));
    _mm_storeu_si128(v + 2, _mm_unpacklo_epi32(hi, colours4));
    _mm_storeu_si128(v + 3, _mm_unpackhi_epi32(hi, colours4));
  };
  // Sixteen cells from sixteen bytes, as eight stores.
  const auto sixteen = [&](std::uint32_t* o, const std::uint8_t* in) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    auto* v = reinterpret_cast<__m128i*>(o);
    eight_wide(v, _mm_unpacklo_epi8(b, zero));
    eight_wide(v + 4, _mm_unpackhi_epi8(b, zero));
  };
  if (spill && readable >= ((n + 15u) & ~15u)) {
    // Text that continues the line: whole blocks, the last one running on
    // into cells that are not shown.
    for (unsigned i = 0; i < n; i += 16)
      sixteen(out + 2 * i, bytes + i);
    return;
  }
  if (n >= 16) {
    // Whole blocks, the last one overlapping the one before: the overlap
    // writes the same cells twice, and no loop runs a byte at a time.
    unsigned i = 0;
    for (; i + 16 <= n; i += 16)
      sixteen(out + 2 * i, bytes + i);
    if (i < n) sixteen(out + 2 * (n - 16), bytes + n - 16);
    return;
  }
  // Eight cells from eight bytes, as four stores.
  const auto eight = [&](std::uint32_t* o, const std::uint8_t* in) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    eight_wide(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(b, zero));
  };
  if (n >= 8) {
    eight(out, bytes);
    eight(out + 2 * (n - 8), bytes + n - 8);
    return;
  }
  // A short run: two blocks that overlap where the run is shorter than
  // both, each written whole. Nothing is read back from the cells, so no
  // load waits on the stores of the run before.
  const auto four = [&](std::uint32_t* o, const std::uint8_t* in) {
    std::uint32_t word;
    std::memcpy(&word, in, sizeof word);
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
    const __m128i lo = _mm_unpacklo_epi16(b, text_high);
    auto* v = reinterpret_cast<__m128i*>(o);
    _mm_storeu_si128(v, _mm_unpacklo_epi32(lo, colours4));
    _mm_storeu_si128(v + 1, _mm_unpackhi_epi32(lo, colours4));
  };
  if (n >= 4) {
    four(out, bytes);
    four(out + 2 * (n - 4), bytes + n - 4);
    return;
  }
  if (n >= 2) {
    out[0] = text | bytes[0];
    out[1] = colours;
    out[2] = text | bytes[1];
    out[3] = colours;
    out[2 * n - 4] = text | bytes[n - 2];
    out[2 * n - 3] = colours;
    out[2 * n - 2] = text | bytes[n - 1];
    out[2 * n - 1] = colours;
    return;
  }
#endif
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = text | bytes[i];
    out[2 * i + 1] = colours;
  }
}

void append_number(std::string& out, unsigned v) {
  out += std::to_string(v);
}

// Replies kept at most, so a stream of requests the remote side never
// reads cannot grow memory.
constexpr std::size_t max_reply_bytes = 4096;

}  // namespace

void TerminalScreen::feed(std::span<const std::uint8_t> bytes) {
  parser_.advance(bytes, *this);
}

void TerminalScreen::feed(std::string_view bytes) {
  feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()));
}

void TerminalScreen::reply(std::string_view bytes) {
  if (replies_.size() + bytes.size() <= max_reply_bytes) replies_ += bytes;
}

// --- Printing ---

// A run of ASCII that fits on the cursor's line from the cursor, written
// straight into the cells. Inlined into the parser's loop and kept small,
// with anything unusual under the run handled out of line, since nearly
// every piece of text comes through here: a run that continues the line's
// text, or one that overwrites plain text, needs no more than the tests
// below.
void TerminalScreen::write_run(const std::uint8_t* bytes, unsigned n, std::size_t readable) {
  Line& l = line(cursor_row_);
  const unsigned at = cursor_column_;
  const unsigned end = at + n;
  TerminalCell* cells = l.cells.data();
  // Cells from the blank mark on may hold anything: a wide character seen
  // there only costs a needless call.
  const bool plain = at == l.blank_from ||
                     (at < l.blank_from && !cells[at].wide_continuation() &&
                      (end >= l.blank_from || !cells[end - 1].wide()));
  if (!plain || !l.marks.empty()) [[unlikely]] {
    prepare_run(l, at, end);
  }
  // Past the blank mark the cells may take anything, and the line's padding
  // has room for a block beyond its last column.
  static_assert(row_padding >= 16);
  write_ascii(cells + at, bytes, n, readable, end >= l.blank_from, pen_text_, pen_colours_);
  l.blank_from = std::max(l.blank_from, end);
  last_printed_ = bytes[n - 1];
  cursor_column_ = end == columns_ && !autowrap_ ? columns_ - 1 : end;
  damage(cursor_row_);
}

// The cells [at, end) of a line before a run is written there, when the run
// does not simply continue the line's text: deferred blanking up to the
// run's start is written now, and halves of wide characters or marks under
// the run are taken away.
void TerminalScreen::prepare_run(Line& l, unsigned at, unsigned end) {
  TerminalCell* cells = l.cells.data();
  if (at > l.blank_from) {
    std::fill(cells + l.blank_from, cells + at, TerminalCell{});
  } else if (!l.marks.empty() || (at < l.blank_from && cells[at].wide_continuation()) ||
             (end < l.blank_from && cells[end - 1].wide())) {
    split_wide(l, at, end);
    drop_marks(l, at, end);
  }
}

inline void TerminalScreen::print_ascii(std::string_view run, std::size_t readable) {
  // The cursor never passes the last column but by a pending wrap, so the
  // room left is never negative; an empty run has no room at all.
  const std::size_t n = run.size();
  if (!(insert_ | line_drawing_) && n - 1 < columns_ - cursor_column_) [[likely]] {
    write_run(reinterpret_cast<const std::uint8_t*>(run.data()), static_cast<unsigned>(n), readable);
    return;
  }
  print_wrapping(run, readable);
}

// Text that does not fit on the cursor's line: each line's part as a run of
// its own, or one character at a time in the modes that need it.
void TerminalScreen::print_wrapping(std::string_view run, std::size_t readable) {
  if (insert_ | line_drawing_ | !autowrap_) {
    print_slow(run);
    return;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(run.data());
  std::size_t left = run.size();
  while (left > 0) {
    if (cursor_column_ >= columns_) {
      cursor_column_ = 0;
      line_feed();
    }
    const auto n = static_cast<unsigned>(std::min<std::size_t>(left, columns_ - cursor_column_));
    write_run(bytes, n, readable);
    bytes += n;
    left -= n;
    readable -= n;
  }
}

// Text in insert mode, in the line-drawing set, or without auto-wrap: one
// character at a time.
void TerminalScreen::print_slow(std::string_view run) {
  for (const char byte : run) {
    const auto b = static_cast<std::uint8_t>(byte);
    put(line_drawing_ ? map_line_drawing(b) : char32_t{b}, 1);
  }
}

inline void TerminalScreen::print(char32_t character) {
  const unsigned width = char_width(character);
  if (width == 1 && !insert_ && cursor_column_ < columns_) {
    // One narrow character: like a run of one.
    Line& l = line(cursor_row_);
    const unsigned at = cursor_column_;
    TerminalCell* cells = l.cells.data();
    if (at >= l.blank_from) {
      std::fill(cells + l.blank_from, cells + at, TerminalCell{});
      l.blank_from = at + 1;
    } else if (cells[at].text_ & (TerminalCell::wide_bit | TerminalCell::continuation_bit |
                                  TerminalCell::marks_bit)) {
      split_wide(l, at, at + 1);
      drop_marks(l, at, at + 1);
    }
    cells[at] = TerminalCell(character | pen_text_, pen_colours_);
    last_printed_ = character;
    cursor_column_ = at + 1 == columns_ && !autowrap_ ? at : at + 1;
    damage(cursor_row_);
    return;
  }
  if (width == 0) {
    join_mark(character);
    return;
  }
  put(character, width);
}

// One character of `width` cells at the cursor: wrapping first when it does
// not fit, shifting the line in insert mode.
void TerminalScreen::put(char32_t character, unsigned width) {
  if (width > columns_) width = 1;  // a wide character on a one-column screen
  if (cursor_column_ + width > columns_) {
    if (autowrap_) {
      cursor_column_ = 0;
      line_feed();
    } else {
      cursor_column_ = columns_ - width;
    }
  }
  if (insert_) insert_characters(width);
  const unsigned at = cursor_column_;
  Line& l = line(cursor_row_);
  TerminalCell* cells = l.cells.data();
  if (at >= l.blank_from) {
    // On the blank part of the line: the cells before it are written now,
    // and nothing is under the character.
    std::fill(cells + l.blank_from, cells + at, TerminalCell{});
    l.blank_from = at + width;
  } else {
    settle(l);
    split_wide(l, at, at + width);
    drop_marks(l, at, at + width);
  }
  cells[at] = TerminalCell(character | pen_text_ | (width == 2 ? TerminalCell::wide_bit : 0u),
                           pen_colours_);
  if (width == 2) cells[at + 1] = TerminalCell(TerminalCell::continuation_bit | pen_text_, pen_colours_);
  last_printed_ = character;
  cursor_column_ = at + width;
  if (cursor_column_ == columns_ && !autowrap_) cursor_column_ = columns_ - 1;
  damage(cursor_row_);
}

// A zero-width character joins the character before the cursor.
void TerminalScreen::join_mark(char32_t mark) {
  if (cursor_column_ == 0) return;  // nothing before it on this line
  unsigned at = std::min(cursor_column_, columns_) - 1;
  Line& l = settled(cursor_row_);
  if (at > 0 && l.cells[at].wide_continuation()) --at;
  const auto same_cell = [at](const Mark& m) { return m.column == at; };
  if (static_cast<std::size_t>(std::ranges::count_if(l.marks, same_cell)) >= max_marks_per_cell)
    return;
  l.marks.push_back(Mark{static_cast<std::uint16_t>(at), mark});
  l.cells[at].text_ |= TerminalCell::marks_bit;
  damage(cursor_row_);
}

// --- Cursor ---

// LF, VT, FF and IND: down a line, scrolling the region at its bottom. The
// column stays, a pending wrap included.
inline void TerminalScreen::line_feed() {
  if (new_line_) cursor_column_ = 0;
  if (cursor_row_ == scroll_bottom_) {
    if (scroll_top_ == 0 && scroll_bottom_ == rows_ - 1) {
      scroll_screen_up();
    } else {
      scroll_up(scroll_top_, scroll_bottom_, 1);
    }
  } else if (cursor_row_ + 1 < rows_) {
    ++cursor_row_;
  }
}

// RI: up a line, scrolling the region down at its top.
void TerminalScreen::reverse_index() {
  if (cursor_row_ == scroll_top_) {
    scroll_down(scroll_top_, scroll_bottom_, 1);
  } else if (cursor_row_ > 0) {
    --cursor_row_;
  }
}

void TerminalScreen::backspace() {
  if (cursor_column_ > 0) --cursor_column_;
}

void TerminalScreen::tab_forward(unsigned n) {
  unsigned c = std::min(cursor_column_, columns_ - 1);
  while (n-- > 0 && c + 1 < columns_) {
    ++c;
    while (c + 1 < columns_ && tab_stops_[c] == 0)
      ++c;
  }
  cursor_column_ = c;
}

void TerminalScreen::tab_backward(unsigned n) {
  unsigned c = std::min(cursor_column_, columns_ - 1);
  while (n-- > 0 && c > 0) {
    --c;
    while (c > 0 && tab_stops_[c] == 0)
      --c;
  }
  cursor_column_ = c;
}

void TerminalScreen::set_column(unsigned column) {
  cursor_column_ = std::min(column, columns_ - 1);
}

// Absolute position; rows count from the region's top in origin mode and
// stay inside it.
void TerminalScreen::move_to(unsigned row, unsigned column) {
  move_to_origin_row(row);
  set_column(column);
}

void TerminalScreen::move_to_origin_row(unsigned row) {
  if (origin_) {
    cursor_row_ = std::min(scroll_top_ + std::min(row, rows_), scroll_bottom_);
  } else {
    cursor_row_ = std::min(row, rows_ - 1);
  }
}

// CUU and CUD stop at the region's edge when they start inside it.
void TerminalScreen::cursor_up(unsigned n) {
  const unsigned limit = cursor_row_ >= scroll_top_ ? scroll_top_ : 0;
  cursor_row_ = cursor_row_ - std::min(n, cursor_row_ - limit);
  cursor_column_ = std::min(cursor_column_, columns_ - 1);
}

void TerminalScreen::cursor_down(unsigned n) {
  const unsigned limit = cursor_row_ <= scroll_bottom_ ? scroll_bottom_ : rows_ - 1;
  cursor_row_ = cursor_row_ + std::min(n, limit - cursor_row_);
  cursor_column_ = std::min(cursor_column_, columns_ - 1);
}

// --- Controls ---

// Line ends come with nearly every line of output: they are taken here,
// inlined into the parser's loop, and the other controls out of line.
void TerminalScreen::execute(char32_t control) {
  if (control == 0x0D) {
    carriage_return();
  } else if (control == 0x0A) {
    line_feed();
  } else {
    execute_other(control);
  }
}

void TerminalScreen::execute_other(char32_t control) {
  switch (control) {
    case 0x08:
      backspace();
      break;
    case 0x09:
      tab_forward(1);
      break;
    case 0x0A:  // LF
    case 0x0B:  // VT
    case 0x0C:  // FF
      line_feed();
      break;
    case 0x0D:
      carriage_return();
      break;
    case 0x0E:  // SO: G1 in use
      shifted_ = true;
      line_drawing_ = (charsets_ & 2u) != 0;
      break;
    case 0x0F:  // SI: G0 in use
      shifted_ = false;
      line_drawing_ = (charsets_ & 1u) != 0;
      break;
    case 0x84:  // IND
      line_feed();
      break;
    case 0x85:  // NEL
      carriage_return();
      line_feed();
      break;
    case 0x88:  // HTS
      tab_stops_[std::min(cursor_column_, columns_ - 1)] = 1;
      break;
    case 0x8D:  // RI
      reverse_index();
      break;
    default:
      break;  // BEL, NUL and the rest: nothing on the screen
  }
}

void TerminalScreen::esc_dispatch(char intermediate, char final_byte) {
  if (intermediate == '(' || intermediate == ')') {
    const std::uint8_t bit = intermediate == '(' ? 1 : 2;
    charsets_ = final_byte == '0' ? (charsets_ | bit) : (charsets_ & ~bit);
    line_drawing_ = (charsets_ & (shifted_ ? 2u : 1u)) != 0;
    return;
  }
  if (intermediate == '#') {
    if (final_byte == '8') screen_alignment();
    return;
  }
  if (intermediate != 0) return;
  switch (final_byte) {
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case 'D':
      execute(0x84);
      break;
    case 'E':
      execute(0x85);
      break;
    case 'H':
      execute(0x88);
      break;
    case 'M':
      execute(0x8D);
      break;
    case 'c':
      reset();
      break;
    case '=':
      application_keypad_ = true;
      break;
    case '>':
      application_keypad_ = false;
      break;
    default:
      break;
  }
}

// --- Control sequences ---

// Plain sequences, nearly all of them, inline in the parser's loop; the
// rest out of line.
inline void TerminalScreen::csi_dispatch(const ControlSequence& s) {
  if ((s.intermediate_count | s.private_marker) == 0) [[likely]] {
    const unsigned index = static_cast<unsigned char>(s.final_byte) - 0x40u;
    if (index < plain_sequences_.size()) plain_sequences_[index](*this, s, s.count_param(0));
    return;
  }
  csi_dispatch_other(s);
}

void TerminalScreen::csi_dispatch_other(const ControlSequence& s) {
  if (s.intermediate_count > 0) {
    if (s.intermediate() == '!' && s.final_byte == 'p' && s.private_marker == 0) soft_reset();
    return;  // cursor shapes, requests and the like: nothing on the screen
  }
  if (s.private_marker == '?') {
    switch (s.final_byte) {
      case 'h':
        set_mode(s, true);
        break;
      case 'l':
        set_mode(s, false);
        break;
      case 'n':
        device_status(s);
        break;
      case 'J':  // selective erase: no cell is protected, so a plain erase
        erase_in_display(s.param(0, 0));
        break;
      case 'K':
        erase_in_line(s.param(0, 0));
        break;
      default:
        break;
    }
    return;
  }
  if (s.private_marker == '>') {
    if (s.final_byte == 'c' && s.param(0, 0) == 0) reply("\x1b[>1;10;0c");  // secondary DA
    return;
  }
}

// Plain sequences (no marker, no intermediates) by final byte, 0x40 to
// 0x7E, each a short function of the screen, the sequence and its first
// parameter as a count (absent or 0 is 1). Final bytes without a handler of
// their own mean nothing on this screen.
constexpr std::array<TerminalScreen::CsiHandler, 0x3F> TerminalScreen::plain_sequences_ = [] {
  using S = TerminalScreen;
  using C = const ControlSequence&;
  std::array<CsiHandler, 0x3F> t{};
  std::ranges::fill(t, [](S&, C, unsigned) {});
  const auto on = [&t](char final_byte, CsiHandler h) { t[static_cast<unsigned>(final_byte) - 0x40] = h; };
  on('@', [](S& s, C, unsigned n) { s.insert_characters(n); });  // ICH
  on('A', [](S& s, C, unsigned n) { s.cursor_up(n); });           // CUU
  on('B', [](S& s, C, unsigned n) { s.cursor_down(n); });         // CUD
  on('e', [](S& s, C, unsigned n) { s.cursor_down(n); });         // VPR
  const CsiHandler forward = [](S& s, C, unsigned n) {            // CUF, HPR
    s.set_column(std::min(s.cursor_column_, s.columns_ - 1) + std::min(n, s.columns_));
  };
  on('C', forward);
  on('a', forward);
  on('D', [](S& s, C, unsigned n) { s.cursor_column_ -= std::min(n, s.cursor_column_); });  // CUB
  on('E', [](S& s, C, unsigned n) {  // CNL
    s.cursor_down(n);
    s.carriage_return();
  });
  on('F', [](S& s, C, unsigned n) {  // CPL
    s.cursor_up(n);
    s.carriage_return();
  });
  const CsiHandler column = [](S& s, C, unsigned n) { s.set_column(n - 1); };  // CHA, HPA
  on('G', column);
  on('`', column);
  const CsiHandler position = [](S& s, C q, unsigned n) { s.move_to(n - 1, q.count_param(1) - 1); };
  on('H', position);  // CUP
  on('f', position);  // HVP
  on('I', [](S& s, C, unsigned n) { s.tab_forward(n); });                        // CHT
  on('J', [](S& s, C q, unsigned) { s.erase_in_display(q.param(0, 0)); });      // ED
  on('K', [](S& s, C q, unsigned) { s.erase_in_line(q.param(0, 0)); });         // EL
  on('L', [](S& s, C, unsigned n) { s.insert_lines(n); });                       // IL
  on('M', [](S& s, C, unsigned n) { s.delete_lines(n); });                       // DL
  on('P', [](S& s, C, unsigned n) { s.delete_characters(n); });                  // DCH
  on('S', [](S& s, C, unsigned n) { s.scroll_up(s.scroll_top_, s.scroll_bottom_, n); });  // SU
  on('T', [](S& s, C q, unsigned n) {  // SD, only in its one-parameter form
    if (q.count <= 1) s.scroll_down(s.scroll_top_, s.scroll_bottom_, n);
  });
  on('X', [](S& s, C, unsigned n) {  // ECH
    if (s.cursor_column_ < s.columns_) {
      s.erase_cells(s.cursor_row_, s.cursor_column_, s.cursor_column_ + std::min(n, s.columns_));
    }
  });
  on('Z', [](S& s, C, unsigned n) { s.tab_backward(n); });  // CBT
  on('b', [](S& s, C, unsigned n) {                         // REP
    if (s.last_printed_ != 0) {
      const unsigned times = std::min(n, s.columns_ * s.rows_);
      const unsigned width = std::max(char_width(s.last_printed_), 1u);
      for (unsigned i = 0; i < times; ++i)
        s.put(s.last_printed_, width);
    }
  });
  on('c', [](S& s, C q, unsigned) {  // DA
    if (q.param(0, 0) == 0) s.reply("\x1b[?62;22c");
  });
  on('d', [](S& s, C, unsigned n) {  // VPA
    s.move_to_origin_row(n - 1);
    s.cursor_column_ = std::min(s.cursor_column_, s.columns_ - 1);
  });
  on('g', [](S& s, C q, unsigned) {  // TBC
    if (q.param(0, 0) == 0) {
      s.tab_stops_[std::min(s.cursor_column_, s.columns_ - 1)] = 0;
    } else if (q.param(0, 0) == 3) {
      std::ranges::fill(s.tab_stops_, std::uint8_t{0});
    }
  });
  on('h', [](S& s, C q, unsigned) { s.set_mode(q, true); });
  on('l', [](S& s, C q, unsigned) { s.set_mode(q, false); });
  on('m', [](S& s, C q, unsigned) { s.select_graphic_rendition(q); });
  on('n', [](S& s, C q, unsigned) { s.device_status(q); });
  on('r', [](S& s, C q, unsigned) {  // DECSTBM
    const unsigned top = q.count_param(0);
    const unsigned bottom = q.param(1, 0) == 0 ? s.rows_ : std::min<unsigned>(q.param(1, 0), s.rows_);
    if (top < bottom) {
      s.scroll_top_ = top - 1;
      s.scroll_bottom_ = bottom - 1;
      s.move_to(0, 0);
    }
  });
  on('s', [](S& s, C q, unsigned) {  // SCOSC
    if (q.count == 0) s.save_cursor();
  });
  on('u', [](S& s, C q, unsigned) {  // SCORC
    if (q.count == 0) s.restore_cursor();
  });
  return t;
}();

void TerminalScreen::set_mode(const ControlSequence& s, bool on) {
  for (std::size_t i = 0; i < s.count; ++i) {
    if (s.is_sub(i)) continue;
    const unsigned mode = s.params[i];
    if (s.private_marker == 0) {
      if (mode == 4) insert_ = on;        // IRM
      if (mode == 20) new_line_ = on;     // LNM
      continue;
    }
    switch (mode) {
      case 1:  // DECCKM
        application_cursor_ = on;
        break;
      case 6:  // DECOM
        origin_ = on;
        move_to(0, 0);
        break;
      case 7:  // DECAWM
        autowrap_ = on;
        break;
      case 25:  // DECTCEM
        cursor_visible_ = on;
        break;
      case 66:  // DECNKM
        application_keypad_ = on;
        break;
      case 47:
      case 1047:
        if (!on && mode == 1047 && alternate_screen()) {
          for (Line& l : alternate_.lines)
            blank_line(l);
        }
        use_alternate(on, false);
        break;
      case 1048:
        if (on) {
          save_cursor();
        } else {
          restore_cursor();
        }
        break;
      case 1049:
        if (on) {
          save_cursor();
          use_alternate(true, true);
        } else {
          use_alternate(false, false);
          restore_cursor();
        }
        break;
      default:
        break;
    }
  }
}

void TerminalScreen::device_status(const ControlSequence& s) {
  const unsigned what = s.param(0, 0);
  if (what == 5 && s.private_marker == 0) {
    reply("\x1b[0n");
    return;
  }
  if (what != 6) return;
  const unsigned row = origin_ ? cursor_row_ - scroll_top_ : cursor_row_;
  std::string r = s.private_marker == '?' ? "\x1b[?" : "\x1b[";
  append_number(r, row + 1);
  r += ';';
  append_number(r, std::min(cursor_column_, columns_ - 1) + 1);
  r += 'R';
  reply(r);
}

// What one plain SGR value does to the pen: the bits of the text word and of
// the colour word it clears, then those it sets. A table instead of a switch,
// since the values in a program's output follow no pattern a branch
// predictor could learn. Values without an entry, and the zero entries,
// change nothing.
struct PenChange {
  std::uint32_t text_clear = 0;
  std::uint32_t text_set = 0;
  std::uint32_t colours_clear = 0;
  std::uint32_t colours_set = 0;
};

constexpr std::array<PenChange, 108> pen_changes = [] {
  std::array<PenChange, 108> t{};
  const auto attribute_on = [&t](unsigned v, std::uint32_t a) { t[v].text_set = a; };
  const auto attribute_off = [&t](unsigned v, std::uint32_t a) { t[v].text_clear = a; };
  const auto foreground = [&t](unsigned v, std::uint32_t ref) { t[v] = {0, 0, 0xFFFFu, ref}; };
  const auto background = [&t](unsigned v, std::uint32_t ref) {
    t[v] = {0, 0, 0xFFFF0000u, ref << 16};
  };
  t[0] = {attribute_mask, 0, 0xFFFFFFFFu, 0};
  attribute_on(1, Bold);
  attribute_on(2, Dim);
  attribute_on(3, Italic);
  attribute_on(4, Underline);
  attribute_on(5, Blink);
  attribute_on(6, Blink);
  attribute_on(7, Inverse);
  attribute_on(8, Invisible);
  attribute_on(9, Strike);
  attribute_on(21, Underline);
  attribute_off(22, Bold | Dim);
  attribute_off(23, Italic);
  attribute_off(24, Underline);
  attribute_off(25, Blink);
  attribute_off(27, Inverse);
  attribute_off(28, Invisible);
  attribute_off(29, Strike);
  for (unsigned i = 0; i < 8; ++i) {
    foreground(30 + i, 1 + i);
    background(40 + i, 1 + i);
    foreground(90 + i, 1 + 8 + i);
    background(100 + i, 1 + 8 + i);
  }
  foreground(39, 0);
  background(49, 0);
  return t;
}();

// SGR: each value changes the pen in order; 38 and 48 take their colour from
// the following groups ("38;5;n", "38;2;r;g;b") or from their own
// sub-parameters ("38:5:n", "38:2::r:g:b").
void TerminalScreen::select_graphic_rendition(const ControlSequence& s) {
  if (s.count == 0) {
    pen_text_ = 0;
    pen_colours_ = 0;
    return;
  }
  std::size_t i = 0;
  while (i < s.count) {
    const unsigned v = s.params[i];
    std::size_t next = i + 1;
    std::size_t subs = 0;  // sub-parameters that follow this value
    while (next < s.count && s.is_sub(next)) {
      ++next;
      ++subs;
    }
    if (v == 38 || v == 48) {
      next = extended_colour(s, i, subs);
    } else if (v == 4 && subs > 0 && s.params[i + 1] == 0) {  // "4:0": no underline
      pen_text_ &= ~Underline;
    } else if (v < pen_changes.size()) {
      const PenChange& c = pen_changes[v];
      pen_text_ = (pen_text_ & ~c.text_clear) | c.text_set;
      pen_colours_ = (pen_colours_ & ~c.colours_clear) | c.colours_set;
    }
    i = next;
  }
}

// SGR 38 or 48 at params[i], followed by `subs` sub-parameters: sets the
// colour and returns the index of the next value to read.
std::size_t TerminalScreen::extended_colour(const ControlSequence& s, std::size_t i,
                                            std::size_t subs) {
  const bool background = s.params[i] == 48;
  const auto set_colour = [this, background](std::uint32_t ref) {
    if (background) {
      pen_colours_ = (pen_colours_ & 0xFFFFu) | (ref << 16);
    } else {
      pen_colours_ = (pen_colours_ & 0xFFFF0000u) | ref;
    }
  };
  std::size_t next = i + 1 + subs;
  // The colour's values: its own sub-parameters, or the groups after it.
  std::array<unsigned, 5> a{};
  std::size_t have = 0;
  const std::size_t limit = subs > 0 ? i + 1 + subs : s.count;
  for (std::size_t k = i + 1; k < limit && have < a.size(); ++k)
    a[have++] = s.params[k];
  if (have == 0) return next;
  if (a[0] == 5) {
    if (have >= 2 && a[1] <= 255) set_colour(1 + a[1]);
    if (subs == 0) next = std::min<std::size_t>(i + 3, s.count);
  } else if (a[0] == 2) {
    // "38:2:cs:r:g:b" carries a colour space first.
    const std::size_t first = subs >= 5 ? 2 : 1;
    if (have >= first + 3) {
      const unsigned r = a[first];
      const unsigned g = a[first + 1];
      const unsigned b = a[first + 2];
      if (r <= 255 && g <= 255 && b <= 255) set_colour(direct_ref((r << 16) | (g << 8) | b));
    }
    if (subs == 0) next = std::min<std::size_t>(i + 5, s.count);
  } else if (subs == 0) {
    next = s.count;  // an unknown colour form: the rest cannot be read
  }
  return next;
}

}  // namespace terminal
