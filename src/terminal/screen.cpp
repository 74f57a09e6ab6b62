// The grid: lines, deferred blanking, erasing, scrolling, insertion and
// deletion, the two screens and the saved cursors.

#include "terminal/screen.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace terminal {
namespace {

// A plain loop: compilers turn it into wide stores, where a library fill
// call costs more than the stores themselves for a row of cells.
void fill(TerminalCell* cells, std::size_t n, TerminalCell value) {
  for (std::size_t i = 0; i < n; ++i)
    cells[i] = value;
}

}  // namespace

TerminalScreen::TerminalScreen(unsigned columns, unsigned rows)
    : columns_(std::clamp(columns, 1u, max_screen_columns)),
      rows_(std::clamp(rows, 1u, max_screen_rows)),
      damage_(rows_, 0) {
  for (Buffer* b : {&main_, &alternate_}) {
    b->lines.resize(rows_);
    for (Line& l : b->lines)
      l.cells.resize(std::size_t{columns_} + row_padding);
    b->order.resize(2 * std::size_t{rows_});
    for (unsigned r = 0; r < rows_; ++r)
      b->order[r] = &b->lines[r];
    b->first = 0;
  }
  reset();
}

void TerminalScreen::reset() {
  for (Buffer* b : {&main_, &alternate_}) {
    for (Line& l : b->lines) {
      l.blank_from = 0;
      l.marks.clear();
    }
  }
  active_ = &main_;
  shown_ = active_->shown();
  cursor_row_ = 0;
  cursor_column_ = 0;
  pen_text_ = 0;
  pen_colours_ = 0;
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  tab_stops_.assign(columns_, 0);
  for (unsigned c = 8; c < columns_; c += 8)
    tab_stops_[c] = 1;
  autowrap_ = true;
  origin_ = false;
  insert_ = false;
  new_line_ = false;
  cursor_visible_ = true;
  application_cursor_ = false;
  application_keypad_ = false;
  charsets_ = 0;
  shifted_ = false;
  line_drawing_ = false;
  last_printed_ = 0;
  saved_main_ = SavedCursor{};
  saved_alternate_ = SavedCursor{};
  direct_.clear();
  free_direct_.clear();
  direct_refs_.clear();
  ++colour_generation_;
  damage_all();
}

// DECSTR: modes and the pen back to their defaults; the text stays.
void TerminalScreen::soft_reset() {
  cursor_visible_ = true;
  insert_ = false;
  origin_ = false;
  autowrap_ = true;
  application_cursor_ = false;
  application_keypad_ = false;
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  pen_text_ = 0;
  pen_colours_ = 0;
  charsets_ = 0;
  shifted_ = false;
  line_drawing_ = false;
  (active_ == &main_ ? saved_main_ : saved_alternate_) = SavedCursor{};
}

void TerminalScreen::settle(Line& l) const {
  if (l.blank_from < columns_) {
    fill(l.cells.data() + l.blank_from, columns_ - l.blank_from, TerminalCell{});
    l.blank_from = columns_;
  }
}

std::span<const TerminalCell> TerminalScreen::row(unsigned r) const {
  return std::span<const TerminalCell>(settled(r).cells.data(), columns_);
}

void TerminalScreen::clear_damage() {
  std::ranges::fill(damage_, std::uint8_t{0});
  all_damaged_ = false;
  any_damage_ = false;
}

// What erasing leaves: a space with the pen's background and nothing else,
// as terminals with background colour erase do.
TerminalCell TerminalScreen::blank_cell() const {
  return TerminalCell(U' ', pen_colours_ & 0xFFFF0000u);
}

void TerminalScreen::blank_line_coloured(Line& l) {
  fill(l.cells.data(), columns_, blank_cell());
  l.blank_from = columns_;
}

void TerminalScreen::drop_marks(Line& l, unsigned from, unsigned to) {
  if (l.marks.empty()) return;
  std::erase_if(l.marks, [&](const Mark& m) { return m.column >= from && m.column < to; });
}

// Before cells [from, to) change, a wide character cut by either edge loses
// its other half too, so no half is left without the other.
void TerminalScreen::split_wide(Line& l, unsigned from, unsigned to) {
  // Cells from the line's blank mark on are blank whatever they hold.
  TerminalCell* cells = l.cells.data();
  const unsigned shown = std::min(columns_, l.blank_from);
  if (from > 0 && from < shown && cells[from].wide_continuation()) {
    cells[from - 1] = blank_cell();
    drop_marks(l, from - 1, from);
  }
  if (to > 0 && to < shown && cells[to - 1].wide()) {
    cells[to] = blank_cell();
  }
}

void TerminalScreen::erase_cells(unsigned r, unsigned from, unsigned to) {
  to = std::min(to, columns_);
  if (from >= to) return;
  Line& l = line(r);
  const TerminalCell blank = blank_cell();
  drop_marks(l, from, to);
  damage(r);
  if (to >= l.blank_from && blank == TerminalCell{}) {
    // The cells from `to` on are blank already: the line is blank from
    // `from` on, which the mark says without writing a cell.
    if (from > 0 && from < l.blank_from) split_wide(l, from, to);
    l.blank_from = std::min(l.blank_from, from);
    return;
  }
  settle(l);
  split_wide(l, from, to);
  fill(l.cells.data() + from, to - from, blank);
}

// Lines [top, bottom] move up by n; n blank lines come in at the bottom.
void TerminalScreen::scroll_up(unsigned top, unsigned bottom, unsigned n) {
  if (top > bottom) return;
  n = std::min(n, bottom - top + 1);
  if (top == 0 && bottom == rows_ - 1) {
    for (unsigned i = 0; i < n; ++i)
      scroll_screen_up();
    return;
  }
  Line** order = active_->shown();
  std::rotate(order + top, order + top + n, order + bottom + 1);
  for (unsigned r = bottom + 1 - n; r <= bottom; ++r)
    blank_line(line(r));
  damage_all();
}

// Lines [top, bottom] move down by n; n blank lines come in at the top.
void TerminalScreen::scroll_down(unsigned top, unsigned bottom, unsigned n) {
  if (top > bottom) return;
  n = std::min(n, bottom - top + 1);
  Line** order = active_->shown();
  std::rotate(order + top, order + bottom + 1 - n, order + bottom + 1);
  for (unsigned r = top; r < top + n; ++r)
    blank_line(line(r));
  damage_all();
}

// IL and DL act only inside the scroll region, and return the carriage.
void TerminalScreen::insert_lines(unsigned n) {
  if (cursor_row_ < scroll_top_ || cursor_row_ > scroll_bottom_) return;
  scroll_down(cursor_row_, scroll_bottom_, n);
  carriage_return();
}

void TerminalScreen::delete_lines(unsigned n) {
  if (cursor_row_ < scroll_top_ || cursor_row_ > scroll_bottom_) return;
  scroll_up(cursor_row_, scroll_bottom_, n);
  carriage_return();
}

// ICH: blanks open at the cursor, the rest of the line moves right and
// whatever passes the last column is lost.
void TerminalScreen::insert_characters(unsigned n) {
  const unsigned at = cursor_column_;
  if (at >= columns_) return;
  n = std::min(n, columns_ - at);
  Line& l = settled(cursor_row_);
  split_wide(l, at, at);
  TerminalCell* cells = l.cells.data();
  // The blanks open inside a wide character: its right half, which would
  // move on alone, goes too.
  if (cells[at].wide_continuation()) cells[at] = blank_cell();
  std::copy_backward(cells + at, cells + columns_ - n, cells + columns_);
  fill(cells + at, n, blank_cell());
  if (cells[columns_ - 1].wide()) cells[columns_ - 1] = blank_cell();
  if (!l.marks.empty()) {
    drop_marks(l, columns_ - n, columns_);
    for (Mark& m : l.marks)
      if (m.column >= at) m.column = static_cast<std::uint16_t>(m.column + n);
  }
  damage(cursor_row_);
}

// DCH: the cells after the deleted ones move left; blanks come in at the end.
void TerminalScreen::delete_characters(unsigned n) {
  const unsigned at = cursor_column_;
  if (at >= columns_) return;
  n = std::min(n, columns_ - at);
  Line& l = settled(cursor_row_);
  split_wide(l, at, at + n);
  TerminalCell* cells = l.cells.data();
  std::copy(cells + at + n, cells + columns_, cells + at);
  fill(cells + columns_ - n, n, blank_cell());
  if (!l.marks.empty()) {
    drop_marks(l, at, at + n);
    for (Mark& m : l.marks)
      if (m.column >= at + n) m.column = static_cast<std::uint16_t>(m.column - n);
  }
  damage(cursor_row_);
}

void TerminalScreen::erase_in_display(unsigned mode) {
  switch (mode) {
    case 0:  // from the cursor to the end
      erase_cells(cursor_row_, cursor_column_, columns_);
      for (unsigned r = cursor_row_ + 1; r < rows_; ++r)
        erase_cells(r, 0, columns_);
      break;
    case 1:  // from the start to the cursor, inclusive
      for (unsigned r = 0; r < cursor_row_; ++r)
        erase_cells(r, 0, columns_);
      erase_cells(cursor_row_, 0, cursor_column_ + 1);
      break;
    case 2:
      for (unsigned r = 0; r < rows_; ++r)
        erase_cells(r, 0, columns_);
      damage_all();
      break;
    default:  // 3 erases saved lines, of which there are none
      break;
  }
}

void TerminalScreen::erase_in_line(unsigned mode) {
  switch (mode) {
    case 0:
      erase_cells(cursor_row_, cursor_column_, columns_);
      break;
    case 1:
      erase_cells(cursor_row_, 0, cursor_column_ + 1);
      break;
    case 2:
      erase_cells(cursor_row_, 0, columns_);
      break;
    default:
      break;
  }
}

void TerminalScreen::save_cursor() {
  SavedCursor& s = active_ == &main_ ? saved_main_ : saved_alternate_;
  s = SavedCursor{cursor_row_, cursor_column_, pen_text_, pen_colours_,
                  origin_,     autowrap_,      charsets_, shifted_};
}

void TerminalScreen::restore_cursor() {
  const SavedCursor& s = active_ == &main_ ? saved_main_ : saved_alternate_;
  cursor_row_ = std::min(s.row, rows_ - 1);
  cursor_column_ = std::min(s.column, columns_);
  pen_text_ = s.pen_text;
  pen_colours_ = s.pen_colours;
  origin_ = s.origin;
  autowrap_ = s.autowrap;
  charsets_ = s.charsets;
  shifted_ = s.shifted;
  line_drawing_ = (charsets_ & (shifted_ ? 2u : 1u)) != 0;
}

// Switches between the main and the alternate screen; `clear` blanks the
// alternate one on the way in.
void TerminalScreen::use_alternate(bool alternate, bool clear) {
  Buffer* target = alternate ? &alternate_ : &main_;
  if (target == active_) return;
  active_ = target;
  shown_ = active_->shown();
  if (alternate && clear) {
    for (Line& l : alternate_.lines)
      blank_line(l);
  }
  damage_all();
}

// DECALN: every cell an "E", the region and the cursor reset.
void TerminalScreen::screen_alignment() {
  scroll_top_ = 0;
  scroll_bottom_ = rows_ - 1;
  origin_ = false;
  for (unsigned r = 0; r < rows_; ++r) {
    Line& l = line(r);
    l.marks.clear();
    fill(l.cells.data(), columns_, TerminalCell(U'E', 0));
    l.blank_from = columns_;
  }
  move_to(0, 0);
  damage_all();
}

// The reference of a direct colour: the same colour gets the same one.
// When every reference is taken, those no cell or pen uses any more are
// freed; if none is, the nearest colour of the 256-colour palette stands in.
std::uint16_t TerminalScreen::direct_ref(std::uint32_t rgb) {
  if (const auto it = direct_refs_.find(rgb); it != direct_refs_.end()) return it->second;
  constexpr std::size_t capacity = 0x10000 - first_direct_ref;
  if (free_direct_.empty() && direct_.size() == capacity) collect_direct_colours();
  std::uint16_t ref;
  if (!free_direct_.empty()) {
    ref = free_direct_.back();
    free_direct_.pop_back();
    direct_[ref - first_direct_ref] = rgb;
  } else if (direct_.size() < capacity) {
    ref = static_cast<std::uint16_t>(first_direct_ref + direct_.size());
    direct_.push_back(rgb);
  } else {
    const auto level = [](std::uint32_t v) { return v < 48 ? 0u : v < 115 ? 1u : (v - 35) / 40; };
    const unsigned index = 16 + 36 * level(rgb >> 16) + 6 * level((rgb >> 8) & 0xFF) +
                           level(rgb & 0xFF);
    return static_cast<std::uint16_t>(1 + index);
  }
  direct_refs_.emplace(rgb, ref);
  return ref;
}

void TerminalScreen::collect_direct_colours() {
  std::vector<std::uint8_t> used(direct_.size(), 0);
  const auto mark = [&](std::uint32_t colours) {
    for (std::uint32_t ref : {colours & 0xFFFFu, colours >> 16}) {
      if (ref >= first_direct_ref) used[ref - first_direct_ref] = 1;
    }
  };
  for (const Buffer* b : {&main_, &alternate_}) {
    for (const Line& l : b->lines) {
      const unsigned n = std::min(l.blank_from, columns_);
      for (unsigned c = 0; c < n; ++c)
        mark(l.cells[c].colours_);
    }
  }
  mark(pen_colours_);
  mark(saved_main_.pen_colours);
  mark(saved_alternate_.pen_colours);
  free_direct_.clear();
  direct_refs_.clear();
  for (std::size_t i = 0; i < used.size(); ++i) {
    const auto ref = static_cast<std::uint16_t>(first_direct_ref + i);
    if (used[i]) {
      direct_refs_.emplace(direct_[i], ref);
    } else {
      free_direct_.push_back(ref);
    }
  }
  ++colour_generation_;
}

Colour TerminalScreen::colour(std::uint16_t ref) const {
  if (ref == 0) return Colour{};
  if (ref < first_direct_ref) return Colour::indexed(static_cast<std::uint8_t>(ref - 1));
  const std::size_t i = ref - first_direct_ref;
  return i < direct_.size() ? Colour::direct(direct_[i]) : Colour{};
}

std::u32string TerminalScreen::marks(unsigned r, unsigned column) const {
  std::u32string out;
  for (const Mark& m : line(r).marks)
    if (m.column == column) out += m.mark;
  return out;
}

void TerminalScreen::append_text(unsigned r, unsigned column, std::string& out) const {
  const TerminalCell c = row(r)[column];
  if (c.wide_continuation()) return;
  kova::utf8::append(out, c.character());
  if (c.has_marks()) {
    for (char32_t m : marks(r, column))
      kova::utf8::append(out, m);
  }
}

std::string TerminalScreen::text() const {
  std::string out;
  for (unsigned r = 0; r < rows_; ++r) {
    if (r > 0) out += '\n';
    const std::size_t start = out.size();
    std::size_t keep = start;
    for (unsigned c = 0; c < columns_; ++c) {
      append_text(r, c, out);
      if (out.size() > start && out.back() != ' ') keep = out.size();
    }
    out.resize(keep);
  }
  return out;
}

}  // namespace terminal
