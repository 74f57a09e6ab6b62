// Arbitrary bytes into the screen model, split into writes at points chosen
// by the input itself. Checks the invariants drawing relies on: the cursor
// stays inside the grid (the column may equal columns only as the pending
// wrap), every cell holds a Unicode scalar value, the halves of a wide
// character stay together, colour references resolve, replies stay bounded,
// and splitting the input never changes the result.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "terminal/screen.h"

namespace {

void check(const terminal::TerminalScreen& s) {
  if (s.cursor_row() >= s.rows() || s.cursor_column() > s.columns()) std::abort();
  for (unsigned r = 0; r < s.rows(); ++r) {
    const auto row = s.row(r);
    if (row.size() != s.columns()) std::abort();
    for (std::size_t i = 0; i < row.size(); ++i) {
      const terminal::TerminalCell c = row[i];
      const char32_t ch = c.character();
      if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) std::abort();
      if (c.wide() && (i + 1 >= row.size() || !row[i + 1].wide_continuation())) std::abort();
      if (c.wide_continuation() && (i == 0 || !row[i - 1].wide())) std::abort();
      for (std::uint16_t ref : {c.foreground_ref(), c.background_ref()}) {
        if (ref >= terminal::first_direct_ref &&
            s.colour(ref).kind != terminal::Colour::Kind::Direct)
          std::abort();
      }
      if (c.has_marks() && s.marks(r, static_cast<unsigned>(i)).empty()) std::abort();
    }
  }
}

bool same(const terminal::TerminalScreen& a, const terminal::TerminalScreen& b) {
  if (a.cursor_row() != b.cursor_row() || a.cursor_column() != b.cursor_column()) return false;
  for (unsigned r = 0; r < a.rows(); ++r) {
    if (!std::ranges::equal(a.row(r), b.row(r))) return false;
  }
  return a.text() == b.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: write size for the split feed (1 to 64 bytes); second: grid
  // width, so narrow grids and wrapping get exercised.
  const std::size_t step = 1 + data[0] % 64;
  const unsigned columns = 1 + data[1] % 100;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);

  terminal::TerminalScreen whole(columns, 6);
  whole.feed(bytes);
  check(whole);
  const std::string replies = whole.take_replies();
  if (replies.size() > 4096) std::abort();

  terminal::TerminalScreen split(columns, 6);
  std::string split_replies;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    split.feed(bytes.subspan(at, std::min(step, bytes.size() - at)));
    check(split);
    split_replies += split.take_replies();
  }
  if (!same(whole, split)) std::abort();
  // Split feeding takes the replies more often, so fewer are dropped; what
  // both kept must agree.
  if (!split_replies.starts_with(replies)) std::abort();
  return 0;
}
