#pragma once

// The terminal grid fed with the bytes a remote shell prints, as a terminal
// of the type the session announces ("xterm-256color") shows them: text with
// wide and combining characters, cursor movement, erasing, insertion and
// deletion of characters and lines, scroll regions, the alternate screen,
// saved cursors, tab stops, the modes programs switch, and graphic
// rendition with 256 and direct colours. Reports a program asks for (device
// attributes, status, cursor position) are collected for the caller to send
// back. No scrollback and no resizing.
//
// Owned and used by one thread (the user-interface thread); no locking.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "terminal/parser.h"

namespace terminal {

// A colour as a cell or the pen holds it.
struct Colour {
  enum class Kind : std::uint8_t { Default, Indexed, Direct };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;  // Indexed: 0-7 normal, 8-15 bright, 16-255 the 256-colour palette
  std::uint32_t rgb = 0;   // Direct: 0xRRGGBB

  static constexpr Colour indexed(std::uint8_t i) { return {Kind::Indexed, i, 0}; }
  static constexpr Colour direct(std::uint32_t rgb) { return {Kind::Direct, 0, rgb & 0xFFFFFF}; }
  constexpr bool operator==(const Colour&) const = default;
};

// Rendition flags of a cell, as a bit set.
enum Attribute : std::uint32_t {
  Bold = 1u << 24,
  Dim = 1u << 25,
  Italic = 1u << 26,
  Underline = 1u << 27,
  Blink = 1u << 28,
  Inverse = 1u << 29,
  Invisible = 1u << 30,
  Strike = 1u << 31,
};
inline constexpr std::uint32_t attribute_mask = 0xFF000000u;

// One character cell in 64 bits, so rows copy and print cheaply: a text
// word (the character, its width role, whether combining marks join it, and
// the rendition flags) and a colour word (foreground and background
// references). Colour references are 0 for the default, 1 + i for palette
// index i, and above that a direct colour kept by the screen
// (TerminalScreen::foreground).
class TerminalCell {
 public:
  // The blank cell: space, default colours, no attributes.
  constexpr TerminalCell() = default;

  // The character; 0 in the right half of a wide character.
  constexpr char32_t character() const { return text_ & character_mask; }
  // The left half of a character two cells wide.
  constexpr bool wide() const { return (text_ & wide_bit) != 0; }
  // The right half of a wide character: drawn by the cell before it.
  constexpr bool wide_continuation() const { return (text_ & continuation_bit) != 0; }
  // Combining marks join this cell's character (TerminalScreen::marks).
  constexpr bool has_marks() const { return (text_ & marks_bit) != 0; }
  constexpr std::uint32_t attributes() const { return text_ & attribute_mask; }
  constexpr bool has(Attribute a) const { return (text_ & a) != 0; }
  constexpr bool bold() const { return has(Bold); }
  constexpr std::uint16_t foreground_ref() const { return static_cast<std::uint16_t>(colours_); }
  constexpr std::uint16_t background_ref() const {
    return static_cast<std::uint16_t>(colours_ >> 16);
  }

  constexpr bool operator==(const TerminalCell&) const = default;

 private:
  friend class TerminalScreen;

  static constexpr std::uint32_t character_mask = 0x1FFFFF;
  static constexpr std::uint32_t marks_bit = 1u << 21;
  static constexpr std::uint32_t wide_bit = 1u << 22;
  static constexpr std::uint32_t continuation_bit = 1u << 23;

  constexpr TerminalCell(std::uint32_t text, std::uint32_t colours)
      : text_(text), colours_(colours) {}

  std::uint32_t text_ = U' ';
  std::uint32_t colours_ = 0;
};

static_assert(sizeof(TerminalCell) == 8);

// Colour references of the palette: 0 default, 1 + i for index i.
inline constexpr std::uint16_t first_direct_ref = 257;

class TerminalScreen {
 public:
  // Sizes below 1 are raised to 1 and sizes above max_screen_columns or
  // max_screen_rows lowered to them. Every cell starts blank, the cursor at
  // row 0, column 0, the pen at default colours without attributes.
  TerminalScreen(unsigned columns, unsigned rows);

  // Runs the bytes through the parser into the grid. Any bytes are accepted;
  // partial sequences and characters carry over to the next call.
  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::string_view bytes);

  unsigned columns() const { return columns_; }
  unsigned rows() const { return rows_; }
  // 0 to columns; the value columns means a wrap is pending: the next
  // printed character goes to the start of the next line.
  unsigned cursor_column() const { return cursor_column_; }
  unsigned cursor_row() const { return cursor_row_; }
  bool cursor_visible() const { return cursor_visible_; }

  // Modes that change what the keyboard sends.
  bool application_cursor_keys() const { return application_cursor_; }
  bool application_keypad() const { return application_keypad_; }
  bool alternate_screen() const { return active_ != &main_; }

  // Row r (0 at the top) as a view into the grid, valid until the next feed.
  std::span<const TerminalCell> row(unsigned r) const;
  TerminalCell cell(unsigned r, unsigned column) const { return row(r)[column]; }

  // What a cell's colour references stand for.
  Colour colour(std::uint16_t ref) const;
  Colour foreground(TerminalCell c) const { return colour(c.foreground_ref()); }
  Colour background(TerminalCell c) const { return colour(c.background_ref()); }
  // Moves up whenever a direct colour reference may have been given a new
  // colour; a reader that keeps cells to compare must drop them then.
  std::uint64_t colour_generation() const { return colour_generation_; }

  // The combining marks joined to the cell at (r, column), in order; empty
  // for most cells.
  std::u32string marks(unsigned r, unsigned column) const;
  // The cell's text as UTF-8: its character and marks; empty for the right
  // half of a wide character.
  void append_text(unsigned r, unsigned column, std::string& out) const;
  // The whole screen as text: rows top to bottom joined with "\n", trailing
  // blanks of each row removed, a wide character written once.
  std::string text() const;

  // Bytes the screen answers with (device attributes, status and cursor
  // position reports), in order, taken by the caller to send to the remote
  // side. Bounded: a flood of requests cannot grow memory.
  std::string take_replies() { return std::exchange(replies_, {}); }

  // Damage: whether any cell of row r may have changed since clear_damage()
  // (scrolling or erasing the display damages every row). A new screen is
  // wholly damaged. The cursor is not part of damage; compare it yourself.
  bool row_damaged(unsigned r) const { return all_damaged_ || damage_[r] != 0; }
  bool any_damage() const { return any_damage_; }
  void clear_damage();

 private:
  friend class Parser;

  // Parser actions (dispatch.cpp).
  void print_ascii(std::string_view run, std::size_t readable);
  void print(char32_t character);
  void execute(char32_t control);
  void execute_other(char32_t control);
  void esc_dispatch(char intermediate, char final_byte);
  void csi_dispatch(const ControlSequence& sequence);
  void csi_dispatch_other(const ControlSequence& sequence);
  using CsiHandler = void (*)(TerminalScreen&, const ControlSequence&, unsigned count);
  static const std::array<CsiHandler, 0x3F> plain_sequences_;

  // A combining mark joined to a cell: its column and the mark.
  struct Mark {
    std::uint16_t column;
    char32_t mark;
  };
  struct Line {
    // columns_ cells, then row_padding never shown, so printing may store
    // whole blocks past the last column.
    std::vector<TerminalCell> cells;
    // Blanking is deferred: the cells from this column on are blank
    // (default colours) whatever they hold; they are written when printing
    // reaches past the mark or a reader asks for the row.
    unsigned blank_from = 0;
    std::vector<Mark> marks;  // usually empty
  };
  // The main or the alternate screen: its lines, and the order in which
  // they are shown, so scrolling moves pointers instead of cells. The order
  // has room for twice the rows and the shown ones start at `first`: a
  // scroll of the whole screen, the commonest kind, only moves `first` on
  // and appends the lines that leave at the top, and the window goes back
  // to the start once every rows scrolls.
  struct Buffer {
    std::vector<Line> lines;
    std::vector<Line*> order;
    unsigned first = 0;
    Line** shown() { return order.data() + first; }
  };
  // What DECSC saves and DECRC restores.
  struct SavedCursor {
    unsigned row = 0;
    unsigned column = 0;
    std::uint32_t pen_text = 0;
    std::uint32_t pen_colours = 0;
    bool origin = false;
    bool autowrap = true;
    std::uint8_t charsets = 0;
    bool shifted = false;
  };

  // --- Grid (screen.cpp) ---
  Line& line(unsigned r) const { return *shown_[r]; }
  // Writes out deferred blanking, for any operation other than printing.
  void settle(Line& l) const;
  Line& settled(unsigned r) const {
    Line& l = line(r);
    settle(l);
    return l;
  }
  void damage(unsigned r) {
    damage_[r] = 1;
    any_damage_ = true;
  }
  void damage_all() {
    all_damaged_ = true;
    any_damage_ = true;
  }
  TerminalCell blank_cell() const;
  void blank_line(Line& l) {
    l.marks.clear();
    if ((pen_colours_ >> 16) == 0) {
      l.blank_from = 0;  // deferred
    } else {
      blank_line_coloured(l);
    }
  }
  void blank_line_coloured(Line& l);
  void erase_cells(unsigned r, unsigned from, unsigned to);  // [from, to)
  void drop_marks(Line& l, unsigned from, unsigned to);
  void split_wide(Line& l, unsigned from, unsigned to);
  void scroll_up(unsigned top, unsigned bottom, unsigned n);
  // The whole screen up by one line, the commonest scroll: the window onto
  // the order moves on and the line that left at the top comes in blank.
  void scroll_screen_up() {
    Buffer& b = *active_;
    if (b.first == rows_) {
      std::copy(b.shown(), b.shown() + rows_, b.order.data());
      b.first = 0;
    }
    Line** order = b.shown();
    Line* const leaving = order[0];
    order[rows_] = leaving;
    ++b.first;
    shown_ = b.shown();
    blank_line(*leaving);
    damage_all();
  }
  void scroll_down(unsigned top, unsigned bottom, unsigned n);
  void insert_lines(unsigned n);
  void delete_lines(unsigned n);
  void insert_characters(unsigned n);
  void delete_characters(unsigned n);
  void erase_in_display(unsigned mode);
  void erase_in_line(unsigned mode);
  void reset();
  void soft_reset();
  void use_alternate(bool alternate, bool clear);
  void save_cursor();
  void restore_cursor();
  void screen_alignment();
  std::uint16_t direct_ref(std::uint32_t rgb);
  void collect_direct_colours();

  // --- Cursor and text (dispatch.cpp) ---
  [[gnu::always_inline]] inline void line_feed();
  void reverse_index();
  void carriage_return() { cursor_column_ = 0; }
  void backspace();
  void tab_forward(unsigned n);
  void tab_backward(unsigned n);
  void move_to(unsigned row, unsigned column);
  void move_to_origin_row(unsigned row);  // DECOM-relative
  void cursor_up(unsigned n);
  void cursor_down(unsigned n);
  void set_column(unsigned column);
  [[gnu::always_inline]] inline void write_run(const std::uint8_t* bytes, unsigned n,
                                              std::size_t readable);
  [[gnu::noinline]] void prepare_run(Line& l, unsigned at, unsigned end);
  [[gnu::noinline]] void print_wrapping(std::string_view run, std::size_t readable);
  void print_slow(std::string_view run);
  void put(char32_t character, unsigned width);
  void join_mark(char32_t mark);
  void select_graphic_rendition(const ControlSequence& s);
  std::size_t extended_colour(const ControlSequence& s, std::size_t i, std::size_t subs);
  void set_mode(const ControlSequence& s, bool on);
  void device_status(const ControlSequence& s);
  void reply(std::string_view bytes);

  unsigned columns_;
  unsigned rows_;
  static constexpr unsigned row_padding = 16;
  Buffer main_;
  Buffer alternate_;
  Buffer* active_ = &main_;
  // active_->shown(), kept at hand: every piece of text looks its line up
  // there, so the lookup is one load shorter.
  Line** shown_ = nullptr;

  unsigned cursor_row_ = 0;
  unsigned cursor_column_ = 0;  // 0 to columns, see cursor_column()
  // The pen: attribute bits of the text word, and the colour word.
  std::uint32_t pen_text_ = 0;
  std::uint32_t pen_colours_ = 0;
  unsigned scroll_top_ = 0;
  unsigned scroll_bottom_ = 0;  // inclusive
  std::vector<std::uint8_t> tab_stops_;

  bool autowrap_ = true;
  bool origin_ = false;
  bool insert_ = false;
  bool new_line_ = false;  // LNM: line feeds also return the carriage
  bool cursor_visible_ = true;
  bool application_cursor_ = false;
  bool application_keypad_ = false;
  // Character sets: bit 0 set when G0 is the line-drawing set, bit 1 for
  // G1; `shifted_` after SO selects G1.
  std::uint8_t charsets_ = 0;
  bool shifted_ = false;
  bool line_drawing_ = false;  // the set in use is the line-drawing one
  char32_t last_printed_ = 0;  // for REP; 0 when there is none
  SavedCursor saved_main_;
  SavedCursor saved_alternate_;

  // Direct colours: reference first_direct_ref + i is direct_[i].
  std::vector<std::uint32_t> direct_;
  std::vector<std::uint16_t> free_direct_;
  std::unordered_map<std::uint32_t, std::uint16_t> direct_refs_;
  std::uint64_t colour_generation_ = 0;

  std::string replies_;
  std::vector<std::uint8_t> damage_;  // by logical row
  bool all_damaged_ = true;
  bool any_damage_ = true;
  Parser parser_;
};

}  // namespace terminal
