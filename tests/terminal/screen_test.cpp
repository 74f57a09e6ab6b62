// Transcripts: bytes in, cells and cursor out. Every case also runs with its
// input split at every byte boundary and fed one byte at a time, since shell
// output arrives in arbitrary chunks.

#include "terminal/screen.h"
#include "describe.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace terminal {
namespace {

using kova::testing::describe;

// Expectation for one cell; omitted fields mean the default colour and no attributes, so {0, 0,
// 'x'} also checks the default pen. Background comes last, so a background check spells out the
// foreground and attributes too, as in {0, 0, ' ', {}, 0, ix(4)}.
struct CellCheck {
  unsigned row;
  unsigned column;
  // 0 is expected for the right half of a wide character, as the emoji case checks at column 3.
  char32_t character;
  Colour foreground = {};
  std::uint32_t attributes = 0;
  Colour background = {};
};

// Short form of an indexed palette colour, keeping the case tables compact.
constexpr Colour ix(std::uint8_t i) {
  return Colour::indexed(i);
}

// One case: the screen size, the input bytes, the expected text and cursor, optional checks of
// single cells, and the bytes the screen must have queued as replies.
struct Transcript {
  const char* name;
  unsigned columns;
  unsigned rows;
  std::string input;
  std::vector<std::string> text;  // top rows, trailing blanks trimmed; the rest blank
  unsigned cursor_row;
  // May equal columns: 80 on an 80-column screen means a full row with the wrap still pending.
  unsigned cursor_column;
  std::vector<CellCheck> cells = {};
  // Compared with take_replies after the input, so it lists every answer in order; left empty, the
  // input must provoke none.
  std::string replies = {};
};

// Joins each cell's text as append_text renders it, then cuts trailing spaces; on an all-blank row
// find_last_not_of gives npos, and npos + 1 wraps to 0, erasing everything.
std::string row_text(const TerminalScreen& screen, unsigned r) {
  std::string out;
  for (unsigned c = 0; c < screen.columns(); ++c)
    screen.append_text(r, c, out);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}


// Every row is checked, not just those listed, so rows beyond t.text must be blank; then the
// cursor, the chosen cells, and the replies.
void expect_transcript(TerminalScreen& screen, const Transcript& t) {
  for (unsigned r = 0; r < screen.rows(); ++r) {
    const std::string want = r < t.text.size() ? t.text[r] : "";
    EXPECT_EQ(row_text(screen, r), want) << "row " << r;
  }
  EXPECT_EQ(screen.cursor_row(), t.cursor_row);
  EXPECT_EQ(screen.cursor_column(), t.cursor_column);
  for (const CellCheck& c : t.cells) {
    const TerminalCell cell = screen.cell(c.row, c.column);
    SCOPED_TRACE(testing::Message() << "cell " << c.row << "," << c.column);
    EXPECT_EQ(cell.character(), c.character);
    EXPECT_EQ(describe(screen.foreground(cell)), describe(c.foreground));
    EXPECT_EQ(describe(screen.background(cell)), describe(c.background));
    EXPECT_EQ(cell.attributes(), c.attributes);
  }
  // take_replies also empties the queue (RepliesAreBounded shows a second call returns ""), so it
  // is checked last.
  EXPECT_EQ(screen.take_replies(), t.replies);
}

// n = 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

const std::vector<Transcript>& transcripts() {
  // A function-local static, built once on the first call.
  static const std::vector<Transcript> cases = {
      // Printing and wrapping.
      {"full row leaves wrap pending", 80, 24, repeat("x", 80), {repeat("x", 80)}, 0, 80},
      {"81st character starts next row", 80, 24, repeat("x", 81), {repeat("x", 80), "x"}, 1, 1},
      {"wrap on last row scrolls", 4, 2, "abcdefghi", {"efgh", "i"}, 1, 1},
      {"zero size is raised to one", 0, 0, "ab", {"b"}, 0, 1},
      {"DEL is printed", 10, 2, "a\x7f", {"a\x7f"}, 0, 2, {{0, 1, 0x7F}}},
      {"LF keeps a pending wrap", 4, 3, "abcd\ne", {"abcd", "", "e"}, 2, 1},
      {"BS from a pending wrap goes to the last column", 4, 2, "abcd\bX", {"abcX"}, 0, 4},
      {"autowrap off overwrites the last column", 4, 2, "\x1b[?7labcdef", {"abcf"}, 0, 3},
      {"autowrap back on", 4, 2, "\x1b[?7l\x1b[?7habcdef", {"abcd", "ef"}, 1, 2},
      // Line feeds and C0 controls.
      {"CR LF on last row scrolls to a blank default row",
       4,
       2,
       "\x1b[31mab\r\ncd\r\n",
       {"cd"},
       1,
       0,
       {{0, 0, 'c', ix(1)}, {1, 0, ' '}}},
      {"LF keeps the column", 10, 3, "ab\nc", {"ab", "  c"}, 1, 3},
      {"VT and FF are line feeds",
       10,
       3,
       "a\x0b"
       "b\x0c"
       "c",
       {"a", " b", "  c"},
       2,
       3},
      {"line feed mode returns the carriage", 10, 3, "\x1b[20hab\ncd\x1b[20l\ne", {"ab", "cd", "  e"},
       2, 3},
      {"BS stops at column 0", 10, 2, "\b\bab\b\bX", {"Xb"}, 0, 1},
      {"HT from column 75 stops at the last column", 80, 2, "\x1b[76G\t", {}, 0, 79},
      {"HT from column 8 goes to 16", 80, 2, "\x1b[9G\t", {}, 0, 16},
      {"HT from column 0 goes to 8", 80, 2, "\tx", {"        x"}, 0, 9},
      {"HT with wrap pending", 80, 2, repeat("x", 80) + "\t", {repeat("x", 80)}, 0, 79},
      {"tab stops set and cleared", 40, 2,
       "\x1b[3g\x1b[5G\x1bH\x1b[15G\x1bH\r\tA\tB\x1b[15G\x1b[g\r\t\tC",
       {"    A         B" + std::string(24, ' ') + "C"}, 0, 40},
      {"CHT and CBT", 40, 2, "\x1b[2IA\x1b[2ZB", {"        B       A"}, 0, 9},
      {"BEL, NUL, SO and SI do nothing",
       10,
       2,
       std::string("a\x07\0\x0e\x0f"
                   "b",
                   6),
       {"ab"},
       0,
       2},
      // Cursor movement.
      {"CUP is one-based", 80, 24, "\x1b[5;10H", {}, 4, 9},
      {"CUP without parameters homes", 80, 24, "\x1b[5;10H\x1b[H", {}, 0, 0},
      {"CUP with zeros homes", 80, 24, "\x1b[5;10H\x1b[0;0H", {}, 0, 0},
      {"CUP clamps", 80, 24, "\x1b[99;99H", {}, 23, 79},
      {"HVP is CUP", 80, 24, "\x1b[2;3f", {}, 1, 2},
      {"CUP reads the group after sub-parameters", 80, 24, "\x1b[5:3;10H", {}, 4, 9},
      {"CUU 0 moves one", 10, 5, "\x1b[3;1H\x1b[0A", {}, 1, 0},
      {"CUU without parameter moves one", 10, 5, "\x1b[3;1H\x1b[A", {}, 1, 0},
      {"CUU clamps at top", 10, 5, "\x1b[3;1H\x1b[9A", {}, 0, 0},
      {"CUD clamps at bottom", 10, 5, "\x1b[99B", {}, 4, 0},
      {"CUF clamps at last column", 10, 5, "\x1b[99C", {}, 0, 9},
      {"CUB clamps at column 0", 10, 5, "abc\x1b[9D", {"abc"}, 0, 0},
      {"CUF from wrap pending", 4, 2, "abcd\x1b[C", {"abcd"}, 0, 3},
      {"CUB from wrap pending then print", 4, 2, "abcd\x1b[DX", {"abcX"}, 0, 4},
      {"CHA", 10, 2, "\x1b[4Gx\x1b[Gy\x1b[99Gz", {"y  x     z"}, 0, 10},
      {"HPA, VPA, HPR, VPR", 10, 5, "\x1b[3`\x1b[4d\x1b[2a\x1b[e", {}, 4, 4},
      {"CNL and CPL return the carriage", 10, 5, "ab\x1b[2Ecd\x1b[Fe", {"ab", "e", "cd"}, 1, 1},
      {"huge parameter saturates", 80, 24, "\x1b[99999999999999999999C", {}, 0, 79},
      {"sequences with intermediates change nothing", 10, 5, "\x1b[3;1H\x1b[1 A", {}, 2, 0},
      {"unknown private sequences change nothing", 10, 5, "\x1b[3;1H\x1b[?1A", {}, 2, 0},
      // Erasing.
      {"ED 2 blanks everything, cursor stays", 10, 3, "abc\r\ndef\x1b[2J", {}, 1, 3},
      {"ED 3 leaves the screen (no saved lines)", 10, 3, "abc\r\ndef\x1b[3J", {"abc", "def"}, 1, 3},
      {"selective ED 2 is ED 2", 10, 3, "abc\r\ndef\x1b[?2J", {}, 1, 3},
      {"ED 0 erases from the cursor to the end", 10, 3, "abc\r\ndef\x1b[1;2H\x1b[J", {"a"}, 0, 1},
      {"ED 1 erases from the start to the cursor", 10, 3, "abc\r\ndef\x1b[2;2H\x1b[1J", {"", "  f"},
       1, 1},
      {"EL erases to line end", 10, 2, "abcdef\x1b[3G\x1b[K", {"ab"}, 0, 2},
      {"EL 1 erases from the line start to the cursor", 10, 2, "abcdef\x1b[3G\x1b[1K",
       {"   def"}, 0, 2},
      {"EL 2 erases the whole line", 10, 2, "abcdef\x1b[3G\x1b[2K", {}, 0, 2},
      {"EL with wrap pending erases nothing", 4, 2, "abcd\x1b[K", {"abcd"}, 0, 4},
      {"ECH erases without moving", 10, 2, "abcdef\x1b[2G\x1b[3X", {"a   ef"}, 0, 1},
      {"erase uses the pen's background only",
       4,
       2,
       "\x1b[1;32;44mab\x1b[2K",
       {},
       0,
       2,
       {{0, 0, ' ', {}, 0, ix(4)}}},
      // Insertion and deletion.
      {"ICH opens blanks", 10, 2, "abcdef\x1b[2G\x1b[2@", {"a  bcdef"}, 0, 1},
      {"ICH pushes cells off the end", 6, 2, "abcdef\x1b[3G\x1b[2@", {"ab  cd"}, 0, 2},
      {"DCH pulls the line left", 10, 2, "abcdef\x1b[2G\x1b[2P", {"adef"}, 0, 1},
      {"insert mode shifts as it prints", 10, 2, "abcd\x1b[2G\x1b[4hXY\x1b[4lZ", {"aXYZcd"}, 0, 4},
      {"REP repeats the last character", 10, 2, "ab\x1b[3b", {"abbbb"}, 0, 5},
      {"REP with nothing printed does nothing", 10, 2, "\x1b[3b", {}, 0, 0},
      {"IL inserts lines in the region", 10, 5, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[L",
       {"a", "", "b", "c", "d"}, 1, 0},
      {"DL deletes lines in the region", 10, 5, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2M", {"a", "d"}, 1, 0},
      {"IL outside the region does nothing", 10, 5, "a\r\nb\x1b[3;5r\x1b[1;1H\x1b[L", {"a", "b"}, 0,
       0},
      // Scrolling.
      {"scroll region keeps the rows outside", 10, 5,
       "top\x1b[2;4r\x1b[4;1Hx\ny\nz\x1b[5;1Hbottom", {"top", "x", " y", "  z", "bottom"}, 4, 6},
      {"RI at the region's top scrolls down", 10, 4, "a\r\nb\r\nc\x1b[2;3r\x1b[2;1H\x1bM",
       {"a", "", "b"}, 1, 0},
      {"IND and NEL", 10, 4, "ab\x1b" "Dc\x1b" "Ed", {"ab", "  c", "d"}, 2, 1},
      {"SU and SD", 10, 4, "a\r\nb\r\nc\r\nd\x1b[2S\x1b[T", {"", "c", "d"}, 3, 1},
      {"a bad region is ignored", 10, 4, "\x1b[2;2r\x1b[4;1H\nx", {"", "", "", "x"}, 3, 1},
      {"origin mode counts from the region", 10, 6, "\x1b[2;4r\x1b[?6h\x1b[1;1Ha\x1b[9;1Hb",
       {"", "a", "", "b"}, 3, 1},
      {"origin mode off homes to the screen", 10, 6, "\x1b[2;4r\x1b[?6h\x1b[?6lz", {"z"}, 0, 1},
      // Saved cursor and the alternate screen.
      {"DECSC and DECRC keep position and pen",
       10,
       3,
       "\x1b[2;3H\x1b[31m\x1b"
       "7\x1b[m\x1b[H\x1b"
       "8x",
       {"", "  x"},
       1,
       3,
       {{1, 2, 'x', ix(1)}}},
      {"CSI s and CSI u", 10, 3, "\x1b[2;3H\x1b[s\x1b[H\x1b[ux", {"", "  x"}, 1, 3},
      {"1049 saves, clears and restores", 10, 3,
       "main\x1b[?1049halt\x1b[2;1Hmore\x1b[?1049lX", {"mainX"}, 0, 5},
      {"47 keeps the alternate screen's text", 10, 3,
       "main\x1b[?47halt\x1b[?47l\x1b[?47h", {"    alt"}, 0, 7},
      {"RIS resets everything", 10, 3, "\x1b[31mab\x1b[2;3r\x1b" "cx", {"x"}, 0, 1, {{0, 0, 'x'}}},
      {"DECALN fills with E", 3, 2, "\x1b#8", {"EEE", "EEE"}, 0, 0},
      // Graphic rendition.
      {"SGR bold, colour, 22, reset",
       10,
       2,
       "\x1b[1;31mA\x1b[22mB\x1b[mC",
       {"ABC"},
       0,
       3,
       {{0, 0, 'A', ix(1), Bold}, {0, 1, 'B', ix(1)}, {0, 2, 'C'}}},
      {"SGR every attribute on and off",
       10,
       2,
       "\x1b[1;2;3;4;5;7;8;9mA\x1b[22;23;24;25;27;28;29mB",
       {"AB"},
       0,
       2,
       {{0, 0, 'A', {}, Bold | Dim | Italic | Underline | Blink | Inverse | Invisible | Strike},
        {0, 1, 'B'}}},
      {"SGR 4:0 ends underline, 4:3 keeps it", 10, 2, "\x1b[4:3mA\x1b[4:0mB", {"AB"}, 0, 2,
       {{0, 0, 'A', {}, Underline}, {0, 1, 'B'}}},
      {"SGR 256 colours, both forms",
       10,
       2,
       "\x1b[38;5;33;48;5;31mA\x1b[38:5:200mB",
       {"AB"},
       0,
       2,
       {{0, 0, 'A', ix(33), 0, ix(31)}, {0, 1, 'B', ix(200), 0, ix(31)}}},
      {"SGR direct colours, every form",
       10,
       2,
       "\x1b[38;2;1;2;3mA\x1b[48:2::4:5:6mB\x1b[38:2:7:8:9mC\x1b[39;49mD",
       {"ABCD"},
       0,
       4,
       {{0, 0, 'A', Colour::direct(0x010203)},
        {0, 1, 'B', Colour::direct(0x010203), 0, Colour::direct(0x040506)},
        {0, 2, 'C', Colour::direct(0x070809), 0, Colour::direct(0x040506)},
        {0, 3, 'D'}}},
      {"SGR out of range colours are ignored", 10, 2, "\x1b[31m\x1b[38;5;256m\x1b[38;2;1;2;300mA",
       {"A"}, 0, 1, {{0, 0, 'A', ix(1)}}},
      {"SGR colour after a 256-colour group", 10, 2, "\x1b[38;5;9;1mA", {"A"}, 0, 1,
       {{0, 0, 'A', ix(9), Bold}}},
      {"SGR backgrounds", 10, 2, "\x1b[41mA\x1b[103mB\x1b[49mC", {"ABC"}, 0, 3,
       {{0, 0, 'A', {}, 0, ix(1)}, {0, 1, 'B', {}, 0, ix(11)}, {0, 2, 'C'}}},
      {"SGR bright colour",
       10,
       2,
       "\x1b[93mE\x1b[39mF",
       {"EF"},
       0,
       2,
       {{0, 0, 'E', ix(11)}, {0, 1, 'F'}}},
      {"SGR colour range ends",
       10,
       2,
       "\x1b[30ma\x1b[37mb\x1b[90mc\x1b[97md\x1b[38;38;98me",
       {"abcde"},
       0,
       5,
       {{0, 0, 'a', ix(0)}, {0, 1, 'b', ix(7)}, {0, 2, 'c', ix(8)}, {0, 3, 'd', ix(15)},
        {0, 4, 'e', ix(15)}}},
      {"SGR empty group resets", 10, 2, "\x1b[31;;1mX", {"X"}, 0, 1, {{0, 0, 'X', {}, Bold}}},
      {"SGR 33rd value is dropped",
       10,
       2,
       "\x1b[" + repeat("0;", 32) + "31mX",
       {"X"},
       0,
       1,
       {{0, 0, 'X'}}},
      {"SGR 32nd value counts",
       10,
       2,
       "\x1b[" + repeat("0;", 31) + "31mX",
       {"X"},
       0,
       1,
       {{0, 0, 'X', ix(1)}}},
      // Line drawing.
      {"line-drawing set through G0 and through SO", 10, 2, "\x1b(0lqk\x1b(Bq\x1b)0\x0eq\x0fq",
       {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q\xe2\x94\x80q"}, 0, 6},
      // UTF-8, wide characters and combining marks.
      {"two, three and four byte characters",
       10,
       2,
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!",
       {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!"},
       0,
       5,
       {{0, 2, 0x1F600}, {0, 3, 0}, {0, 4, '!'}}},
      {"CJK takes two cells each", 10, 2, "\xe4\xb8\xad\xe6\x96\x87x",
       {"\xe4\xb8\xad\xe6\x96\x87x"}, 0, 5, {{0, 4, 'x'}}},
      {"wide character wraps whole", 5, 2, "abcd\xe4\xb8\xad", {"abcd", "\xe4\xb8\xad"}, 1, 2},
      {"overwriting half a wide character blanks the other", 10, 2,
       "\xe4\xb8\xad\xe6\x96\x87\x1b[2Gx\x1b[4Gy", {" x y"}, 0, 4},
      {"combining mark joins the cell before", 10, 2, "e\xcc\x81x", {"e\xcc\x81x"}, 0, 2,
       {{0, 0, 'e'}, {0, 1, 'x'}}},
      {"blanks inserted in a wide character take both its halves", 10, 2,
       "\xe4\xb8\xadx\x1b[2G\x1b[@", {"   x"}, 0, 1},
      {"insert mode inside a wide character", 10, 2, "\xe4\xb8\xady\x1b[4h\b\b3",
       {" 3 y"}, 0, 2},
      {"combining mark after a wide character", 10, 2, "\xe4\xb8\xad\xcc\x81x",
       {"\xe4\xb8\xad\xcc\x81x"}, 0, 3},
      {"combining mark at a pending wrap", 3, 2, "abc\xcc\x81", {"abc\xcc\x81"}, 0, 3},
      {"overwritten cell loses its marks", 10, 2, "e\xcc\x81\bx", {"x"}, 0, 1},
      {"invalid lead byte",
       10,
       2,
       "\xff"
       "A",
       {"\xef\xbf\xbd"
        "A"},
       0,
       2},
      {"truncated sequence is one replacement",
       10,
       2,
       "\xe2\x82"
       "A",
       {"\xef\xbf\xbd"
        "A"},
       0,
       2},
      {"overlong form", 10, 2, "\xc0\xaf", {"\xef\xbf\xbd\xef\xbf\xbd"}, 0, 2},
      {"surrogate", 10, 2, "\xed\xa0\x80", {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, 0, 3},
      {"ESC inside a character",
       10,
       2,
       "\xc3\x1b[31mA",
       {"\xef\xbf\xbd"
        "A"},
       0,
       2,
       {{0, 1, 'A', ix(1)}}},
      {"C1 control in UTF-8 is executed, not printed",
       10,
       2,
       "a\xc2\x85"
       "b",
       {"a", "b"},
       1,
       1},
      {"C1 CSI does not start a sequence",
       10,
       2,
       "\xc2\x9b"
       "2J",
       {"2J"},
       0,
       2},
      // Reports.
      {"DA, DSR and CPR are answered", 10, 5, "\x1b[c\x1b[>c\x1b[5n\x1b[3;4H\x1b[6n\x1b[?6n", {}, 2,
       3, {}, "\x1b[?62;22c\x1b[>1;10;0c\x1b[0n\x1b[3;4R\x1b[?3;4R"},
      {"CPR in origin mode counts from the region", 10, 5, "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[6n", {},
       2, 1, {}, "\x1b[2;2R"},
      {"CPR at a pending wrap names the last column", 4, 2, "abcd\x1b[6n", {"abcd"}, 0, 4, {},
       "\x1b[1;4R"},
      // Ignored and malformed sequences.
      {"OSC ended by BEL",
       10,
       2,
       "a\x1b]0;title\x07"
       "b",
       {"ab"},
       0,
       2},
      {"OSC keeps going past controls it ignores",
       10,
       2,
       "a\x1b]0;x\ry\x07"
       "b",
       {"ab"},
       0,
       2},
      {"empty OSC",
       10,
       2,
       "a\x1b]\x07"
       "b",
       {"ab"},
       0,
       2},
      {"ASCII charset choice is inert", 10, 2, "a\x1b(Bb\x1b)Bc", {"abc"}, 0, 3},
      {"ESC DEL waits for the final",
       10,
       2,
       "a\x1b\x7f"
       "7b",
       {"ab"},
       0,
       2},
      {"OSC ended by ESC backslash", 10, 2, "a\x1b]0;t\xc3\xa9\x1b\\b", {"ab"}, 0, 2},
      {"DCS is consumed", 10, 2, "a\x1bPq#0;2;0\x07x\x1b\\b", {"ab"}, 0, 2},
      {"APC is consumed", 10, 2, "a\x1b_hidden\x1b\\b", {"ab"}, 0, 2},
      {"CAN abandons a CSI", 10, 2, "\x1b[31\x18mX", {"mX"}, 0, 2, {{0, 1, 'X'}}},
      {"SUB abandons a CSI", 10, 2, "\x1b[31\x1amX", {"mX"}, 0, 2},
      {"CAN abandons an OSC", 10, 2, "\x1b]0;t\x18x", {"x"}, 0, 1},
      {"control inside CSI runs at once", 10, 2, "abc\x1b[2\rC", {"abc"}, 0, 2},
      {"marker after parameters drops the sequence", 10, 2, "\x1b[2?Cx", {"x"}, 0, 1},
      {"too many intermediates drop the sequence", 10, 2, "\x1b[2 !\"Cx", {"x"}, 0, 1},
      {"non-ASCII inside CSI drops it",
       10,
       2,
       "\x1b[2\xc3\xa9"
       "Cx",
       {"x"},
       0,
       1},
      // Rows scrolled in or erased keep their old cells in memory until
      // written; every way of reaching past the written part must show blank.
      {"scrolled-in row is blank before a later write",
       4,
       2,
       "abcd\r\nefgh\r\n\x1b[3GX",
       {"efgh", "  X"},
       1,
       3},
      {"long text scrolls many reused rows", 3, 2, "abcdefghij", {"ghi", "j"}, 1, 1},
      {"erased row end is blank before a later write",
       6,
       2,
       "abcdef\x1b[2G\x1b[K\x1b[5GX",
       {"a   X"},
       0,
       5},
      {"erased line is blank around a later write", 6, 2, "abcdef\x1b[2K\x1b[3GX", {"  X"}, 0, 3},
      {"erased display is blank before a later write",
       4,
       2,
       "abcd\r\nefgh\x1b[2J\x1b[2;3HX",
       {"", "  X"},
       1,
       3},
      {"erased wide character end is blank", 6, 2, "ab\xe4\xb8\xad\x1b[4G\x1b[K\x1b[6Gx",
       {"ab   x"}, 0, 6},
      // The readline case: a word deleted and a letter inserted mid-line.
      {"line editing with DCH and ICH", 40, 2,
       "$ echo hello world\b\b\b\b\b\b\x1b[P\b\b\x1b[@x", {"$ echo helxloworld"}, 0, 11},
  };
  return cases;
}

// Flattens the grid row by row so two screens compare with one ==, using TerminalCell's own
// equality for every cell.
std::vector<TerminalCell> all_cells(const TerminalScreen& s) {
  std::vector<TerminalCell> out;
  for (unsigned r = 0; r < s.rows(); ++r) {
    const auto row = s.row(r);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The whole feed is checked against the case; its cells and cursor then serve as the reference for
// the split and byte-wise feeds.
TEST(TerminalScreen, Transcripts) {
  for (const Transcript& t : transcripts()) {
    SCOPED_TRACE(t.name);
    TerminalScreen whole(t.columns, t.rows);
    whole.feed(t.input);
    expect_transcript(whole, t);

    // Any split gives exactly the same grid and cursor.
    const std::vector<TerminalCell> want = all_cells(whole);
    // k runs from 1 to size - 1, so both halves are non-empty; splitting at 0 or at the size would
    // only repeat the whole feed.
    for (std::size_t k = 1; k < t.input.size(); ++k) {
      TerminalScreen split(t.columns, t.rows);
      split.feed(std::string_view(t.input).substr(0, k));
      split.feed(std::string_view(t.input).substr(k));
      ASSERT_EQ(all_cells(split), want) << "split at " << k;
      ASSERT_EQ(split.cursor_row(), whole.cursor_row()) << "split at " << k;
      ASSERT_EQ(split.cursor_column(), whole.cursor_column()) << "split at " << k;
    }
    // One byte per call separates every UTF-8 sequence and every escape sequence across calls.
    TerminalScreen bytewise(t.columns, t.rows);
    for (char c : t.input)
      bytewise.feed(std::string_view(&c, 1));
    ASSERT_EQ(all_cells(bytewise), want) << "byte at a time";
    ASSERT_EQ(bytewise.cursor_column(), whole.cursor_column()) << "byte at a time";
  }
}

// Runs of every length from every start column, over a row that already
// holds text: the run's cells get the character and the pen, the cells
// before and after it keep what they had, and the rest wraps to the next row.
TEST(TerminalScreen, PrintsRunsOfEveryLength) {
  // Lengths reach 2 * columns, so runs from every start cross one or two row ends: start 36 with
  // length 74 ends at index 109, still inside the 111 cells of three rows, so the screen never
  // scrolls.
  constexpr unsigned columns = 37;
  const std::string old_text = repeat("#", columns);
  for (unsigned start = 0; start < columns; ++start) {
    for (unsigned length = 1; length <= 2 * columns; ++length) {
      SCOPED_TRACE(testing::Message() << "start " << start << " length " << length);
      TerminalScreen s(columns, 3);
      // Rows 0 and 1 are filled with '#' (the first row's pending wrap is taken by CR LF), then
      // the cursor goes to row 0, column start, with bold and SGR 35 set before the run.
      s.feed(old_text + "\r\n" + old_text + "\x1b[1;" + std::to_string(start + 1) + "H\x1b[1;35m");
      std::string run;
      for (unsigned i = 0; i < length; ++i)
        run += static_cast<char>('!' + i % 90);
      s.feed(run);
      for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < columns; ++c) {
          // The cell's position in row-major order; the run covers start to start + length - 1
          // because printing continues at column 0 of the next row. Start 30, length 10 covers row
          // 0 columns 30-36 and row 1 columns 0-2.
          const unsigned index = r * columns + c;
          char32_t character = U' ';
          std::uint16_t foreground = 0;
          bool bold = false;
          if (index >= start && index < start + length) {
            character = static_cast<char32_t>(run[index - start]);
            // The foreground reference and bold that cells written after SGR 1;35 must carry;
            // every other cell expects 0 and no bold.
            foreground = 1 + 5;
            bold = true;
          } else if (r < 2) {
            character = U'#';
          }
          const TerminalCell cell = s.cell(r, c);
          ASSERT_EQ(cell.character(), character) << "cell " << r << "," << c;
          ASSERT_EQ(cell.foreground_ref(), foreground) << "cell " << r << "," << c;
          ASSERT_EQ(cell.bold(), bold) << "cell " << r << "," << c;
        }
      }
      // at is one past the run's last index; (at - 1) / columns is the row of the last cell
      // printed and the column is one past it, so start 30 with length 7 leaves row 0 column 37
      // (wrap pending), and length 8 leaves row 1 column 1.
      const unsigned at = start + length;
      EXPECT_EQ(s.cursor_row(), (at - 1) / columns);
      EXPECT_EQ(s.cursor_column(), at - (at - 1) / columns * columns);
    }
  }
}

// Shell output of every kind from a seed: runs of text of any length,
// characters valid and broken, sequences whole, split, malformed and
// ignored, short sequences with many distinct parameters, and stray bytes.
std::string noisy_output(unsigned seed, std::size_t events) {
  // Fragments picked at random, covering cases the transcripts test one at a time; some are
  // incomplete on their own, such as a lone ESC or a cut-off UTF-8 sequence, so they combine with
  // whatever follows.
  static const std::vector<std::string> pieces = {"\xc3\xa9",
                                                  "\xe2\x82\xac",
                                                  "\xf0\x9f\x98\x80",
                                                  "\xc2\x85",
                                                  "\xe2\x82",
                                                  "\xed\xa0\x80",
                                                  "\xf4\x90\x80\x80",
                                                  "\xc0\xaf",
                                                  "\x80",
                                                  "\xff",
                                                  "\r\n",
                                                  "\r",
                                                  "\n",
                                                  "\t",
                                                  "\b",
                                                  "\x07",
                                                  "\x1b",
                                                  "\x1b(B",
                                                  "\x1b"
                                                  "7",
                                                  "\x1b]0;title\x07",
                                                  "\x1bP1$r\x1b\\",
                                                  "\x1b[m",
                                                  "\x1b[0m",
                                                  "\x1b[1;31m",
                                                  "\x1b[22;39m",
                                                  "\x1b[38;5;208m",
                                                  "\x1b[4:3m",
                                                  "\x1b[?25l",
                                                  "\x1b[K",
                                                  "\x1b[1K",
                                                  "\x1b[2K",
                                                  "\x1b[J",
                                                  "\x1b[2J",
                                                  "\x1b[H",
                                                  "\x1b[3C",
                                                  "\x1b[2D",
                                                  "\x1b[1;2$p",
                                                  "\x1b[1\x18",
                                                  "\x1b[;;;;;;m",
                                                  "\x1b[99999A",
                                                  "\x7f",
                                                  "\xe4\xb8\xad",
                                                  "\xcc\x81",
                                                  "\xef\xb8\x8f",
                                                  "\x1b[38;5;208;48;2;1;2;3m",
                                                  "\x1b[38:2::9:8:7;4:3m",
                                                  "\x1b[3;7r",
                                                  "\x1b[r",
                                                  "\x1b[?1049h",
                                                  "\x1b[?1049l",
                                                  "\x1b[?47h",
                                                  "\x1b[?6h",
                                                  "\x1b[?6l",
                                                  "\x1b[?7l",
                                                  "\x1b[?7h",
                                                  "\x1b[4h",
                                                  "\x1b[4l",
                                                  "\x1b(0",
                                                  "\x1b(B",
                                                  "\x0e",
                                                  "\x0f",
                                                  "\x1b"
                                                  "8",
                                                  "\x1bM",
                                                  "\x1b"
                                                  "D",
                                                  "\x1bH",
                                                  "\x1b[3g",
                                                  "\x1b[6n",
                                                  "\x1b[c",
                                                  "\x1b#8",
                                                  "\x1b" "c"};
  // A fixed seed gives the same engine output everywhere; the distribution's mapping can differ
  // between standard libraries, so a seed reproduces its input on the same toolchain.
  std::mt19937 rng(seed);
  // Uniform over 0 to n - 1; n must be at least 1.
  const auto pick = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::string out;
  for (std::size_t i = 0; i < events; ++i) {
    // Six outcomes: text runs and fragments take two each, a CSI with random parameters one, and a
    // random byte one.
    switch (pick(6)) {
      case 0:
      case 1:
        // One to 70 printable ASCII characters (0x20 to 0x7E), enough to fill and wrap every width
        // tested.
        for (std::size_t n = 1 + pick(70); n > 0; --n)
          out += static_cast<char>(0x20 + pick(95));
        break;
      case 2:
      case 3:
        out += pieces[pick(pieces.size())];
        break;
      case 4:
        // A first parameter 0-29, a second 0-99 half of the time, then one of the 28 characters in
        // the literal, so pick(28) never reaches its terminator.
        out += "\x1b[" + std::to_string(pick(30));
        if (pick(2) != 0) out += ";" + std::to_string(pick(100));
        out += "ABCDGHJKmf@LMPSTXbdrEFIZ`aeg"[pick(28)];
        break;
      default:
        // Any byte value, ESC, C0 controls and UTF-8 lead or continuation bytes included.
        out += static_cast<char>(pick(256));
        break;
    }
  }
  return out;
}

// Whole writes take the parser's block and cache paths, which a byte at a
// time never can; the screens must agree in every cell, the cursor, the pen
// and damage.
TEST(TerminalScreen, LargeWritesMatchBytewiseFeeding) {
  const struct {
    unsigned columns;
    unsigned rows;
  } sizes[] = {{80, 24}, {7, 3}, {1, 1}, {33, 2}};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::string input = noisy_output(seed, 3000);
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << " size " << size.columns << "x" << size.rows);
      TerminalScreen bytewise(size.columns, size.rows);
      // The byte-at-a-time screen is the reference; its replies are taken once here and compared
      // against both chunk sizes.
      const std::string bytewise_replies = [&] {
        for (char c : input)
          bytewise.feed(std::string_view(&c, 1));
        return bytewise.take_replies();
      }();
      // 4096-byte chunks send large blocks in one call, while 37 puts chunk boundaries at varied
      // points inside sequences and characters.
      for (std::size_t chunk : {std::size_t{4096}, std::size_t{37}}) {
        TerminalScreen s(size.columns, size.rows);
        for (std::size_t at = 0; at < input.size(); at += chunk)
          s.feed(std::string_view(input).substr(at, chunk));
        ASSERT_EQ(all_cells(s), all_cells(bytewise)) << "chunk " << chunk;
        EXPECT_EQ(s.cursor_row(), bytewise.cursor_row());
        EXPECT_EQ(s.cursor_column(), bytewise.cursor_column());
        EXPECT_EQ(s.take_replies(), bytewise_replies);
        // text() compares the joined rows as well as the raw cells.
        EXPECT_EQ(s.text(), bytewise.text());
        for (unsigned r = 0; r < size.rows; ++r)
          EXPECT_EQ(s.row_damaged(r), bytewise.row_damaged(r)) << "row " << r;
      }
    }
  }
}

// A new screen: cursor visible, normal cursor keys and keypad, main screen, every cell a default
// TerminalCell; 24 blank rows join to 23 newlines because trailing blanks are cut.
TEST(TerminalScreen, StartsBlankWithDefaultModes) {
  const TerminalScreen s(80, 24);
  EXPECT_EQ(s.columns(), 80u);
  EXPECT_EQ(s.rows(), 24u);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_FALSE(s.application_cursor_keys());
  EXPECT_FALSE(s.application_keypad());
  EXPECT_FALSE(s.alternate_screen());
  for (TerminalCell c : all_cells(s))
    ASSERT_EQ(c, TerminalCell{});
  EXPECT_EQ(s.text(), std::string(23, '\n'));
}

TEST(TerminalScreen, ModesFollowTheProgram) {
  TerminalScreen s(80, 24);
  // DECCKM (?1h), keypad application mode (ESC =), cursor hiding (?25l) and the alternate screen
  // (?1049h) switch on together; the next feed turns each one back off.
  s.feed("\x1b[?1h\x1b=\x1b[?25l\x1b[?1049h");
  EXPECT_TRUE(s.application_cursor_keys());
  EXPECT_TRUE(s.application_keypad());
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_TRUE(s.alternate_screen());
  s.feed("\x1b[?1l\x1b>\x1b[?25h\x1b[?1049l");
  EXPECT_FALSE(s.application_cursor_keys());
  EXPECT_FALSE(s.application_keypad());
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_FALSE(s.alternate_screen());
}

// The accessibility text: rows joined with newlines, trailing blanks gone,
// a wide character once, marks after their character.
TEST(TerminalScreen, TextJoinsRowsWithoutTrailingBlanks) {
  TerminalScreen s(6, 3);
  // Row 0 loses its two trailing spaces; the CJK character fills two cells but appears once; z at
  // column 6 (one-based) of row 3 keeps five leading blanks.
  s.feed("ab  \r\n\xe4\xb8\xad e\xcc\x81\x1b[3;6Hz");
  EXPECT_EQ(s.text(), "ab\n\xe4\xb8\xad e\xcc\x81\n     z");
}

// Scrolls of the whole screen, of a region, up and down, many times over
// and across a switch to the alternate screen: every line stays where the
// scrolls put it.
TEST(TerminalScreen, LinesFollowLongRunsOfScrolling) {
  TerminalScreen s(8, 4);
  std::string numbered;
  // Thirty lines L0 to L29 on four rows: 26 scrolls leave L26 to L29.
  for (int i = 0; i < 30; ++i)
    numbered += (i > 0 ? "\r\nL" : "L") + std::to_string(i);
  s.feed(numbered);
  EXPECT_EQ(s.text(), "L26\nL27\nL28\nL29");
  // The cursor starts at the region's bottom row, so each LF scrolls only rows 2-3, and since LF
  // keeps the column, B lands one column right of A.
  s.feed("\x1b[2;3r\x1b[3H\nA\nB");  // the region (rows 2-3) scrolls twice
  EXPECT_EQ(s.text(), "L26\nA\n B\nL29");
  s.feed("\x1b[r\x1b[4H");
  for (int i = 0; i < 10; ++i)
    s.feed("\r\nM" + std::to_string(i));
  EXPECT_EQ(s.text(), "M6\nM7\nM8\nM9");
  // Filling and scrolling the alternate screen must leave the main screen's lines as they were
  // when 1049 ends.
  s.feed("\x1b[?1049hscratch\r\n\r\n\r\n\r\n\r\nx\x1b[?1049l");
  EXPECT_EQ(s.text(), "M6\nM7\nM8\nM9");
  s.feed("\x1b[H\x1bM\x1b[2S\x1b[2H\x1b[LX");  // RI at the top, SU 2, IL 1
  // Traced: RI at the top gives blank, M6, M7, M8; SU 2 gives M7, M8, blank, blank; IL at row 2
  // gives M7, blank, M8, blank; X fills row 2.
  EXPECT_EQ(s.text(), "M7\nX\nM8\n");
  // From the bottom row, two CR LF scroll twice: X and M7 leave, M8 moves to the top, and Y lands
  // on the bottom row.
  s.feed("\x1b[4H\r\n\r\nY");
  EXPECT_EQ(s.text(), "M8\n\n\nY");
}

// Direct colours live in a table of references; once every reference is
// taken, those no cell uses come back, and colours on screen stay exact.
TEST(TerminalScreen, DirectColoursOutlastTheirTable) {
  // One cell holds a direct background while 70000 distinct direct foregrounds are written one
  // after another to cell 0,0, each replacing the last; i is split into its red, green and blue
  // bytes, so the last write is direct(69999).
  TerminalScreen s(10, 3);
  s.feed("\x1b[2;1H\x1b[48;2;9;9;9mK");
  std::string input;
  for (unsigned i = 0; i < 70000; ++i) {
    input += "\x1b[H\x1b[38;2;" + std::to_string(i >> 16) + ";" + std::to_string((i >> 8) & 255) +
             ";" + std::to_string(i & 255) + "mX";
  }
  s.feed(input);
  EXPECT_EQ(s.foreground(s.cell(0, 0)), Colour::direct(69999));
  EXPECT_EQ(s.background(s.cell(1, 0)), Colour::direct(0x090909));
  // SGR 38 changes only the foreground, so the pen keeps the 9,9,9 background from the first feed
  // and every X at 0,0 carries it.
  EXPECT_EQ(s.background(s.cell(0, 0)), Colour::direct(0x090909));
}

// Requests a program never reads back cannot grow memory.
TEST(TerminalScreen, RepliesAreBounded) {
  // 10000 cursor position requests with the cursor at home, each answered "ESC[1;1R"; the queue is
  // held to 4096 bytes and still begins with a whole reply.
  TerminalScreen s(80, 24);
  std::string input;
  for (int i = 0; i < 10000; ++i)
    input += "\x1b[6n";
  s.feed(input);
  const std::string replies = s.take_replies();
  EXPECT_LE(replies.size(), 4096u);
  EXPECT_TRUE(replies.starts_with("\x1b[1;1R"));
  EXPECT_EQ(s.take_replies(), "");
}

TEST(TerminalScreen, HugeSizeIsClamped) {
  // 2^31 in each dimension is cut down to max_screen_columns and max_screen_rows.
  const TerminalScreen s(1u << 31, 1u << 31);
  EXPECT_EQ(s.columns(), max_screen_columns);
  EXPECT_EQ(s.rows(), max_screen_rows);
}

TEST(TerminalScreen, DamageMarksWrittenRows) {
  // Per-row damage as a string of '0' and '1', top row first.
  const auto damaged = [](const TerminalScreen& s) {
    std::string out;
    for (unsigned r = 0; r < s.rows(); ++r)
      out += s.row_damaged(r) ? '1' : '0';
    return out;
  };
  const struct {
    const char* name;
    std::string input;
    std::string rows;
  } cases[] = {
      {"cursor moves and ignored sequences", "\x1b[3;1H\x1b[5C\x1b]0;t\x07\x1b[31m\r\n", "0000"},
      {"printing", "\x1b[3;1Hab\xc3\xa9", "0010"},
      {"wrapping", "\x1b[2;8Habcd", "0110"},
      {"erase in line", "\x1b[2;1H\x1b[K\x1b[4;1H\x1b[2K", "0101"},
      {"erase in display", "\x1b[2J", "1111"},
      {"scrolling", "\x1b[4;1H\n", "1111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalScreen s(10, 4);
    // A new screen starts with every row damaged; clear_damage resets them all, so only the
    // input's effects show afterwards.
    EXPECT_EQ(damaged(s), "1111");
    EXPECT_TRUE(s.any_damage());
    s.clear_damage();
    EXPECT_EQ(damaged(s), "0000");
    EXPECT_FALSE(s.any_damage());
    s.feed(c.input);
    // For "wrapping", CUP 2;8 on 10 columns puts "abc" on row 2 (one-based) and "d" wraps to row
    // 3, giving "0110"; an LF on the last row moves every row, giving "1111".
    EXPECT_EQ(damaged(s), c.rows);
    // any_damage must agree with the rows: true exactly when some row is marked.
    EXPECT_EQ(s.any_damage(), c.rows != "0000");
  }
}

}  // namespace
}  // namespace terminal
