// Real programs' output, recorded through a pseudo-terminal at 80x24 (see
// scripts/record_terminal_program.py), fed to the screen and to tmux, the
// reference terminal: the final screens must agree cell by cell, in text,
// colours and attributes, and in the cursor's place.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "terminal/screen.h"
#include "describe.h"

namespace terminal {
namespace {

using kova::testing::describe;

namespace fs = std::filesystem;

// Runs a shell command; its standard output, or a failure.
std::string run(const std::string& command) {
  // The whole pipe is read before pclose, which waits for the command to finish; a nonzero exit
  // status fails the test but the output read so far is still returned.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
    out.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// What tmux shows for one cell.
struct ReferenceCell {
  std::string text;  // empty for the right half of a wide character
  Colour foreground;
  Colour background;
  // Bits from the same flag set the screen uses, so they compare directly with
  // TerminalCell::attributes().
  std::uint32_t attributes = 0;
};

// Filled to 24 rows of 80 cells by tmux_screen; the cursor fields are zero-based, as tmux reports
// cursor_x and cursor_y.
struct ReferenceScreen {
  std::vector<std::vector<ReferenceCell>> rows;
  unsigned cursor_column = 0;
  unsigned cursor_row = 0;
};

// Applies one SGR list as tmux writes it in "capture-pane -e".
void apply_sgr(const std::vector<unsigned>& v, ReferenceCell& pen) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const unsigned p = v[i];
    if (p == 0) {
      // SGR 0 resets the whole pen; its text is irrelevant since parse_row overwrites text when it
      // copies the pen into a cell.
      pen = ReferenceCell{};
    } else if (p >= 1 && p <= 9) {
      // Indexed by the SGR value itself: 0 never reaches this branch, and 5 and 6 both map to
      // Blink.
      static constexpr std::uint32_t flags[] = {0,     Bold,  Dim,     Italic,    Underline,
                                                Blink, Blink, Inverse, Invisible, Strike};
      pen.attributes |= flags[p];
    } else if (p >= 30 && p <= 37) {
      pen.foreground = Colour::indexed(static_cast<std::uint8_t>(p - 30));
    } else if (p >= 40 && p <= 47) {
      pen.background = Colour::indexed(static_cast<std::uint8_t>(p - 40));
    } else if (p >= 90 && p <= 97) {
      // Bright foregrounds 90-97 become palette indices 8-15 (90 - 82 = 8); backgrounds 100-107
      // map the same way through p - 92.
      pen.foreground = Colour::indexed(static_cast<std::uint8_t>(p - 82));
    } else if (p >= 100 && p <= 107) {
      pen.background = Colour::indexed(static_cast<std::uint8_t>(p - 92));
    } else if (p == 39) {
      pen.foreground = {};
    } else if (p == 49) {
      pen.background = {};
    } else if ((p == 38 || p == 48) && i + 1 < v.size()) {
      Colour& c = p == 38 ? pen.foreground : pen.background;
      if (v[i + 1] == 5 && i + 2 < v.size()) {
        c = Colour::indexed(static_cast<std::uint8_t>(v[i + 2]));
        i += 2;
      } else if (v[i + 1] == 2 && i + 4 < v.size()) {
        c = Colour::direct((v[i + 2] << 16) | (v[i + 3] << 8) | v[i + 4]);
        i += 4;
      }
    }
  }
}

// One row of "capture-pane -e -p" output: text with SGR sequences. The
// rendition carries over from one row to the next.
std::vector<ReferenceCell> parse_row(const std::string& line, unsigned columns,
                                     ReferenceCell& pen) {
  std::vector<ReferenceCell> cells;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      // Starting with one 0 makes "ESC[m" yield {0}, a reset; every ';' or ':' opens a new value,
      // so colons and semicolons are read alike.
      std::vector<unsigned> values{0};
      while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) ||
                                 line[j] == ';' || line[j] == ':')) {
        if (line[j] == ';' || line[j] == ':') {
          values.push_back(0);
        } else {
          values.back() = values.back() * 10 + static_cast<unsigned>(line[j] - '0');
        }
        ++j;
      }
      // Only an 'm' final is applied; any other sequence is skipped, and i moves one past where
      // the parameters stopped.
      if (j < line.size() && line[j] == 'm') apply_sgr(values, pen);
      i = j + 1;
      continue;
    }
    wchar_t wc = 0;
    // Decoding follows the LC_CTYPE locale set in SetUpTestSuite; a NUL returns 0 and an invalid
    // or incomplete sequence returns a value far above 4, and either way one byte is skipped.
    const std::size_t n = std::mbrtowc(&wc, line.data() + i, line.size() - i, &state);
    if (n == 0 || n > 4) {
      ++i;
      continue;
    }
    const int width = ::wcwidth(wc);
    // Zero-width characters join the previous cell's text; when that cell is the empty right half
    // of a wide character, they join its left half instead.
    if (width == 0 && !cells.empty()) {
      std::size_t k = cells.size() - 1;
      if (cells[k].text.empty() && k > 0) --k;
      cells[k].text.append(line, i, n);
    } else {
      ReferenceCell cell = pen;
      cell.text.assign(line, i, n);
      cells.push_back(cell);
      if (width == 2) {
        ReferenceCell right = pen;
        right.text.clear();
        cells.push_back(right);
      }
    }
    i += n;
  }
  // Pads a short row with blank default cells, then cuts anything past the width.
  while (cells.size() < columns) {
    ReferenceCell blank;  // tmux leaves trailing blank cells out
    blank.text = " ";
    cells.push_back(blank);
  }
  cells.resize(columns);
  return cells;
}

// The program's output through tmux at 80x24: a pane that copies the file
// to its terminal untouched (no output processing, no echo of what tmux
// answers to the program's queries) and says when it is done.
ReferenceScreen tmux_screen(const fs::path& file) {
  // The pid and a per-process counter name each tmux server's socket, so concurrent test processes
  // and repeated calls never share a server.
  static int sessions = 0;
  const std::string socket =
      "kova-ref-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  // No config file is read; the pane switches off output processing and echo, copies the file,
  // signals "fed", then sleeps so it stays open until kill-server.
  run(tmux + "new-session -d -s ref -x 80 -y 24 \"stty -opost -echo; cat '" + file.string() +
      "'; " + tmux + "wait-for -S fed; exec sleep 600\"");
  // Blocks until the pane signals, so the capture happens only after cat has written the whole
  // file.
  run(tmux + "wait-for fed");
  const std::string captured = run(tmux + "capture-pane -p -e -N -t ref");
  const std::string cursor = run(tmux + "display -p -t ref '#{cursor_x} #{cursor_y}'");
  run(tmux + "kill-server");
  ReferenceScreen out;
  ReferenceCell pen;
  std::size_t start = 0;
  // The pen carries across rows because colours set on one row stay in force on the next; at most
  // 24 rows are taken and any missing ones are added as blank rows below.
  while (start < captured.size() && out.rows.size() < 24) {
    const std::size_t end = captured.find('\n', start);
    out.rows.push_back(parse_row(captured.substr(start, end - start), 80, pen));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (out.rows.size() < 24)
    out.rows.push_back(parse_row("", 80, pen));
  // If the cursor reply cannot be read, the fields keep their 0 defaults.
  std::sscanf(cursor.c_str(), "%u %u", &out.cursor_column, &out.cursor_row);
  return out;
}


class ReferenceTerminal : public testing::TestWithParam<std::string> {
 protected:
  // Runs once before every program: mbrtowc and wcwidth in parse_row need the UTF-8 locale, and
  // tmux must be installed.
  static void SetUpTestSuite() {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0)
        << "tmux, the reference terminal, is missing: run scripts/deps";
  }
};

TEST_P(ReferenceTerminal, SameScreenAsTmux) {
  // Each parameter names one recording, "<name>.out" in the directory KOVA_TERMINAL_PROGRAMS.
  const fs::path file = fs::path(KOVA_TERMINAL_PROGRAMS) / (GetParam() + ".out");
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  TerminalScreen screen(80, 24);
  screen.feed(bytes);
  const ReferenceScreen want = tmux_screen(file);

  unsigned differing_rows = 0;
  for (unsigned r = 0; r < 24; ++r) {
    bool same = true;
    // Scanning a row stops at its first mismatch, so each differing row reports one failure and
    // counts once.
    for (unsigned c = 0; c < 80 && same; ++c) {
      const TerminalCell cell = screen.cell(r, c);
      const ReferenceCell& ref = want.rows[r][c];
      std::string text;
      // The cell's text is taken as append_text renders it, so it is compared in the same form as
      // tmux's captured text.
      screen.append_text(r, c, text);
      same = text == ref.text && describe(screen.foreground(cell)) == describe(ref.foreground) &&
             describe(screen.background(cell)) == describe(ref.background) &&
             cell.attributes() == ref.attributes;
      if (!same) {
        ADD_FAILURE() << "row " << r << " column " << c << ": ours \"" << text << "\" "
                      << describe(screen.foreground(cell)) << " on "
                      << describe(screen.background(cell)) << " attributes " << std::hex
                      << cell.attributes() << std::dec << ", tmux \"" << ref.text << "\" "
                      << describe(ref.foreground) << " on " << describe(ref.background)
                      << " attributes " << std::hex << ref.attributes;
      }
    }
    differing_rows += same ? 0 : 1;
  }
  EXPECT_EQ(differing_rows, 0u);
  // Both columns are capped at 79, so a cursor at column 80 with a wrap pending compares equal to
  // tmux's cursor on the last column.
  EXPECT_EQ(std::min(screen.cursor_column(), 79u), std::min(want.cursor_column, 79u));
  EXPECT_EQ(screen.cursor_row(), want.cursor_row);
}

INSTANTIATE_TEST_SUITE_P(Programs, ReferenceTerminal,
                         testing::Values("bash_line_editing", "python_repl", "vim_scroll",
                                         "vim_leave", "less_scroll_back", "man_scroll_back", "top",
                                         "watch", "tmux_inside", "palette_cjk_emoji"));

}  // namespace
}  // namespace terminal
