// The parser's action stream, written as a compact transcript:
// P"run" for printable ASCII, U+XXXX for other characters, X0D for a control,
// ESC[(0] for an escape sequence (intermediate, final), and CSI[?|1;2| |A]
// for a control sequence (marker|params|intermediates|final), where a
// sub-parameter follows its value with ":".

#include "terminal/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace terminal {
namespace {

// Formats one code point through a printf pattern that takes an unsigned, so "U+%04X " turns 0xE9
// into "U+00E9 "; the longest output here, "U+10FFFF " plus its terminator, fits the 16-byte
// buffer.
std::string hex(const char* format, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(c));
  return buf;
}

// Receiver handed to Parser::advance, which calls these methods by name; each call is rendered
// into the transcript notation described at the top of the file.
class Recorder {
 public:
  std::string out;
  // Printable text not yet written to out; every other action flushes it first, so the text keeps
  // its place before that action in the transcript.
  std::string pending_run;

  // The second argument is ignored and runs only accumulate, so a run cut in two by a split reads
  // the same as one run.
  void print_ascii(std::string_view run, std::size_t) { pending_run += run; }
  void print(char32_t c) {
    flush();
    out += hex("U+%04X ", c);
  }
  void execute(char32_t c) {
    flush();
    out += hex("X%02X ", c);
  }
  void csi_dispatch(const ControlSequence& s) {
    flush();
    out += "CSI[";
    if (s.private_marker) out += s.private_marker;
    out += '|';
    for (std::size_t i = 0; i < s.count; ++i) {
      // A separator goes before every value but the first; is_sub(i) marks value i as a
      // sub-parameter of the one before it, so "38:2::1" prints with colons and the empty slot
      // shows as 0.
      if (i) out += s.is_sub(i) ? ':' : ';';
      out += std::to_string(s.params[i]);
    }
    out += '|';
    out.append(s.intermediates.data(), s.intermediate_count);
    out += '|';
    out += s.final_byte;
    out += "] ";
  }
  void esc_dispatch(char intermediate, char final_byte) {
    flush();
    out += "ESC[";
    if (intermediate) out += intermediate;
    out += final_byte;
    out += "] ";
  }
  // Consecutive runs merge, so a transcript does not depend on how the input
  // was split.
  void flush() {
    if (!pending_run.empty()) out += "P\"" + pending_run + "\" ";
    pending_run.clear();
  }
};

// Feeds one parser in two calls, the first split bytes and then the rest; split equal to the size
// gives the second call an empty span. The trailing space after the last action is dropped, and an
// empty transcript stays empty.
std::string parse(std::string_view input, std::size_t split) {
  Parser parser;
  Recorder rec;
  const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
  parser.advance({p, split}, rec);
  parser.advance({p + split, input.size() - split}, rec);
  rec.flush();
  if (!rec.out.empty()) rec.out.pop_back();
  return rec.out;
}

// final_state defaults to Ground; only cases that stop inside a sequence name another state.
struct Case {
  const char* name;
  std::string input;
  std::string actions;
  ParserState final_state = ParserState::Ground;
};

TEST(Parser, ActionTranscripts) {
  // Forty semicolons make 41 empty values, more than the 32 the expected transcript keeps.
  const std::string long_params = std::string("\x1b[") + std::string(40, ';') + "m";
  // A 100000-byte OSC body followed by BEL and "a": the string must be consumed without any action
  // and text must resume after it.
  const std::string long_osc = "\x1b]0;" + std::string(100000, 'x') +
                               "\x07"
                               "a";
  const std::vector<Case> cases = {
      {"text and controls", "ab\r\ncd", "P\"ab\" X0D X0A P\"cd\""},
      {"DEL is printable", "\x7f", "P\"\x7f\""},
      {"empty CSI", "\x1b[m", "CSI[|||m]"},
      {"empty groups count", "\x1b[;m", "CSI[|0;0||m]"},
      {"marker and intermediates apart from params", "\x1b[?25$p", "CSI[?|25|$|p]"},
      {"every marker", "\x1b[>1c\x1b[=2c\x1b[<3c", "CSI[>|1||c] CSI[=|2||c] CSI[<|3||c]"},
      {"sub-parameters kept in order", "\x1b[4:3;38:2::1:2:3m", "CSI[|4:3;38:2:0:1:2:3||m]"},
      {"leading colon is an empty first value", "\x1b[:5m", "CSI[|0:5||m]"},
      {"values saturate", "\x1b[65535;65536;4294967296H", "CSI[|65535;65535;65535||H]"},
      {"values beyond the limit dropped", long_params,
       "CSI[|" +
           [] {
             // Builds "0;0;...;0" with 32 values, the count the parser keeps out of the 41 in
             // long_params.
             std::string s;
             for (int i = 0; i < 32; ++i)
               s += i ? ";0" : "0";
             return s;
           }() +
           "||m]"},
      {"C0 inside CSI executes at once", "\x1b[1\n2H", "X0A CSI[|12||H]"},
      {"CAN and SUB abandon",
       "\x1b[1\x18"
       "A\x1b[\x1a"
       "B",
       "X18 P\"A\" X1A P\"B\""},
      {"ESC restarts a sequence", "\x1b[12\x1b[3A", "CSI[|3||A]"},
      {"C1 executes and abandons",
       "\x1b[1\xc2\x9b"
       "A",
       "X9B P\"A\""},
      {"OSC with BEL",
       "\x1b]2;t\xc3\xa9\x07"
       "a",
       "P\"a\""},
      {"long OSC is consumed", long_osc, "P\"a\""},
      {"DCS with ST", "\x1bP1$r\x07\x1b\\a", "P\"a\""},
      {"ESC dispatches",
       "\x1b(B\x1b"
       "7a\x1b#8",
       "ESC[(B] ESC[7] P\"a\" ESC[#8]"},
      {"two intermediates drop an escape sequence", "\x1b($Ba", "P\"a\""},
      {"ESC DEL waits for the final", "\x1b\x7f" "Ma", "ESC[M] P\"a\""},
      {"unfinished CSI waits", "\x1b[12", "", ParserState::CsiParam},
      {"unfinished OSC waits", "\x1b]0;abc", "", ParserState::OscString},
      {"UTF-8 characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "U+00E9 U+20AC U+1F600"},
      {"UTF-8 limits", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "X80 U+07FF U+0800 U+FFFF U+10000 U+10FFFF"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "U+FFFD U+FFFD U+FFFD U+FFFD"},
      {"lone continuation",
       "\x80"
       "a",
       "U+FFFD P\"a\""},
      {"truncated before control", "\xe2\x82\n", "U+FFFD X0A"},
  };
  // Each case is checked three ways: fed whole against the expected transcript, fed split at each
  // tested point against the whole result, and fed once without flushing to read the parser's
  // final state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = parse(c.input, c.input.size());
    EXPECT_EQ(whole, c.actions);
    // Long inputs are split at a few points only; the rest at every byte.
    const std::size_t step = c.input.size() > 200 ? c.input.size() / 7 : 1;
    for (std::size_t k = 0; k < c.input.size(); k += step) {
      ASSERT_EQ(parse(c.input, k), whole) << "split at " << k;
    }
    // A fresh parser fed once, so its state shows whether the input left a sequence open, e.g.
    // CsiParam after "ESC[12".
    Parser parser;
    Recorder rec;
    parser.advance({reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()}, rec);
    EXPECT_EQ(parser.state(), c.final_state);
  }
}

}  // namespace
}  // namespace terminal
