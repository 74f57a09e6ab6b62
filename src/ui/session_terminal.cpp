// The SSH session's body: the terminal grid, drawn from per-row runs that
// are rebuilt only for rows whose cells changed.
#include <algorithm>
#include <optional>
#include <vector>

#include "ui/session_parts.h"

namespace remote::ui {

namespace {

using kova::ui::Color;
using kova::ui::FontFace;

constexpr double terminal_inset = 16;
constexpr double terminal_row_height = 21;
constexpr double terminal_cell_width = 8.4;
constexpr double terminal_text_size = 14;

// A cell colour as drawn; none for the default, which the caller decides.
std::optional<Color> resolve(const terminal::Colour& c, const kova::ui::TerminalPalette& palette) {
  switch (c.kind) {
    case terminal::Colour::Kind::Default:
      return std::nullopt;
    case terminal::Colour::Kind::Indexed:
      return palette_colour(palette, c.index);
    case terminal::Colour::Kind::Direct:
      return Color{((c.rgb >> 16) & 0xFF) / 255.0, ((c.rgb >> 8) & 0xFF) / 255.0,
                   (c.rgb & 0xFF) / 255.0, 1};
  }
  return std::nullopt;
}

}  // namespace

Color palette_colour(const kova::ui::TerminalPalette& palette, unsigned index) {
  if (index < 16) return palette.indexed[index];
  if (index < 232) {
    static constexpr double levels[] = {0, 95, 135, 175, 215, 255};
    const unsigned i = index - 16;
    return Color{levels[i / 36] / 255, levels[(i / 6) % 6] / 255, levels[i % 6] / 255, 1};
  }
  const double v = (8.0 + 10.0 * std::min(index - 232, 23u)) / 255;
  return Color{v, v, v, 1};
}

std::vector<TerminalRun> row_runs(const terminal::TerminalScreen& screen, unsigned row,
                                  const kova::ui::TerminalPalette& palette) {
  using terminal::Attribute;
  const auto cells = screen.row(row);
  std::vector<TerminalRun> runs;
  std::size_t i = 0;
  while (i < cells.size()) {
    const terminal::TerminalCell first = cells[i];
    const auto alike = [&](terminal::TerminalCell c) {
      return c.foreground_ref() == first.foreground_ref() &&
             c.background_ref() == first.background_ref() && c.attributes() == first.attributes();
    };
    TerminalRun run;
    run.column = static_cast<unsigned>(i);
    std::size_t end = i;
    while (end < cells.size() && alike(cells[end])) {
      // A run's text is drawn as one string, placed by the font's advances,
      // and a wide character's glyph seldom spans exactly its two cells (a
      // missing glyph's box, a fallback font): it is drawn as a run of its
      // own, so the text after it starts at its own column again.
      if (cells[end].wide() && end > i) break;
      screen.append_text(row, static_cast<unsigned>(end), run.text);
      ++end;
      if (cells[end - 1].wide()) {
        while (end < cells.size() && cells[end].wide_continuation())
          ++end;
        break;
      }
    }
    run.cells = static_cast<unsigned>(end - i);
    // Colours as drawn: inverse swaps them (the defaults included), dim
    // fades the text towards the background, invisible text is not drawn.
    const auto fg = resolve(screen.foreground(first), palette);
    const auto bg = resolve(screen.background(first), palette);
    Color text = fg.value_or(palette.foreground);
    std::optional<Color> fill = bg;
    if (first.has(Attribute::Inverse)) {
      fill = text;
      text = bg.value_or(palette.background);
    }
    if (first.has(Attribute::Dim)) {
      const Color under = fill.value_or(palette.background);
      text = Color{(text.r + under.r) / 2, (text.g + under.g) / 2, (text.b + under.b) / 2, text.a};
    }
    run.foreground = text;
    run.background = fill;
    run.bold = first.has(Attribute::Bold);
    run.underline = first.has(Attribute::Underline);
    run.strike = first.has(Attribute::Strike);
    if (first.has(Attribute::Invisible)) run.text.clear();
    // Blanks paint nothing of their own, so spaces at either end of the
    // text are dropped (leading ones move the text's column); the run's
    // cells still carry its background and lines.
    while (!run.text.empty() && run.text.back() == ' ')
      run.text.pop_back();
    const std::size_t lead = std::min(run.text.find_first_not_of(' '), run.text.size());
    run.text.erase(0, lead);
    const bool drawn = !run.text.empty() || run.background || run.underline || run.strike;
    if (drawn) {
      if (run.text.empty() || lead == 0) {
        runs.push_back(std::move(run));
      } else {
        // The background and lines from the run's first cell, the text from
        // its first visible character.
        if (run.background || run.underline || run.strike) {
          TerminalRun lines = run;
          lines.text.clear();
          runs.push_back(std::move(lines));
          run.background.reset();
          run.underline = false;
          run.strike = false;
        }
        run.column += static_cast<unsigned>(lead);
        run.cells -= static_cast<unsigned>(lead);
        runs.push_back(std::move(run));
      }
    }
    i = end;
  }
  return runs;
}

void take_ssh_output(app::AppState& app, app::SessionState& s) {
  if (s.ssh()->pump_output()) app.needs_redraw = true;
}

void draw_terminal(const terminal::TerminalScreen& screen, kova::ui::Rect body, SessionView& sv,
                   PaintContext& ctx) {
  const auto palette = kova::ui::TerminalPalette::dark();
  ctx.p.fill_rect(body, palette.background);
  ctx.p.push_clip(body);
  const double x0 = body.left + terminal_inset;
  const double y0 = body.top + terminal_inset;
  sv.terminal_rows.resize(screen.rows());
  if (sv.terminal_colours != screen.colour_generation()) {
    // A direct colour's reference may stand for another colour now.
    for (auto& cache : sv.terminal_rows)
      cache.cells.clear();
    sv.terminal_colours = screen.colour_generation();
  }
  for (unsigned r = 0; r < screen.rows(); ++r) {
    const auto cells = screen.row(r);
    auto& cache = sv.terminal_rows[r];
    // Marks live beside the cells, so rows holding any are always rebuilt.
    const bool marks = std::ranges::any_of(cells, [](auto c) { return c.has_marks(); });
    if (marks || !std::ranges::equal(cells, cache.cells)) {
      cache.cells.assign(cells.begin(), cells.end());
      cache.runs = row_runs(screen, r, palette);
    }
    const double y = y0 + terminal_row_height * r;
    for (const auto& run : cache.runs) {
      const double x = x0 + terminal_cell_width * run.column;
      const double width = terminal_cell_width * run.cells;
      if (run.background)
        ctx.p.fill_rect(kova::ui::Rect::from_xywh(x, y, width, terminal_row_height), *run.background);
      if (!run.text.empty())
        ctx.tr.draw(ctx.p, run.text, {x, y}, {terminal_text_size, run.bold ? 3 : 0, FontFace::Terminal},
                    run.foreground);
      if (run.underline)
        ctx.p.fill_rect(kova::ui::Rect::from_xywh(x, y + 17, width, 1), run.foreground);
      if (run.strike)
        ctx.p.fill_rect(kova::ui::Rect::from_xywh(x, y + 10, width, 1), run.foreground);
    }
  }
  if (screen.cursor_visible()) {
    const unsigned column = std::min(screen.cursor_column(), screen.columns() - 1);
    const double cx = x0 + terminal_cell_width * column;
    const double cy = y0 + terminal_row_height * screen.cursor_row();
    ctx.p.fill_rect(kova::ui::Rect::from_xywh(cx, cy, terminal_cell_width, 16.8),
                    palette.foreground.with_alpha(0.6));
  }
  ctx.p.pop_clip();
}

}  // namespace remote::ui
