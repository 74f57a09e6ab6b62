/*
 * Asks the owner through a small window in a separate process. ask_owner spawns this program as
 * "device consent-window" with the display and the question, then reads the one word it prints
 * within a time limit. consent_window_command paints the question and three buttons, waits for a
 * click and prints the answer's word. Exit status 3 means no window could be opened. Painting and
 * hit testing both use consent_layout, so the buttons are hit where they are drawn.
 */
#include "device_agent/consent_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/utf8.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/frontend.h"
#include "ui_toolkit/text.h"
#include "ui_toolkit/theme.h"
#include "ui_toolkit/widgets.h"

extern char** environ;

namespace kova::device_agent {
namespace {

// Lets ask_owner tell "no window could be shown" apart from a Deny.
constexpr int no_window_status = 3;
constexpr double window_width = 480;
constexpr double window_height = 150;
constexpr double margin = 20;
constexpr double button_height = 36;
constexpr double button_gap = 12;
// (480 - 40 - 24) / 3 is about 138.67 per button.
constexpr double button_width = (window_width - 2 * margin - 2 * button_gap) / 3;
// The answers as the window's process prints them.
constexpr std::string_view allow_once_word = "allow-once";
constexpr std::string_view always_allow_word = "always-allow";
constexpr std::string_view deny_word = "deny";

std::optional<ConsentAnswer> answer_at(const ConsentLayout& l, ui::Point at) {
  if (l.allow_once.contains(at)) return ConsentAnswer::AllowOnce;
  if (l.always_allow.contains(at)) return ConsentAnswer::AlwaysAllow;
  if (l.deny.contains(at)) return ConsentAnswer::Deny;
  return std::nullopt;
}

void paint(ui::Canvas& canvas, const ui::TextRenderer& text, const std::string& question,
           std::optional<ConsentAnswer> hovered) {
  const auto theme = ui::Theme::dark();
  const ConsentLayout l = consent_layout();
  ui::Painter p(canvas);
  text.set_scale(p.scale());
  p.clear(theme.window_background);
  // The name's line is cut at the window's width, so no name, however its
  // glyphs are shaped, pushes the id's line under the buttons.
  const auto split = question.rfind('\n');
  const std::string_view whole = question;
  const std::string_view who = whole.substr(0, split), what = split == whole.npos ? "" : whole.substr(split + 1);
  const double name_height =
      text.draw(p, who, {l.question.left, l.question.top}, consent_question_style, theme.primary_text,
                l.question.width())
          .height;
  text.draw_wrapped(p, what, {l.question.left, l.question.top + name_height}, l.question.width(),
                    consent_question_style, theme.primary_text);
  const auto button = [&](ui::Rect r, std::string_view label, ui::ButtonStyle style,
                          ConsentAnswer answer) {
    ui::draw_button(p, text, theme, r, label, style, {.hovered = hovered == answer});
  };
  button(l.allow_once, "Allow once", ui::ButtonStyle::Primary, ConsentAnswer::AllowOnce);
  button(l.always_allow, "Always allow", ui::ButtonStyle::Normal, ConsentAnswer::AlwaysAllow);
  button(l.deny, "Deny", ui::ButtonStyle::Destructive, ConsentAnswer::Deny);
}

std::string_view word_of(ConsentAnswer a) {
  switch (a) {
    case ConsentAnswer::AllowOnce: return allow_once_word;
    case ConsentAnswer::AlwaysAllow: return always_allow_word;
    case ConsentAnswer::Deny: return deny_word;
  }
  return deny_word;
}

}  // namespace

ConsentLayout consent_layout() {
  // top = 150 - 20 - 36 = 94. The buttons start at x = 20, about 170.67 and about 321.33. The
  // question area ends at y = 88.
  const double top = window_height - margin - button_height;
  const auto at = [&](int i) {
    return ui::Rect::from_xywh(margin + i * (button_width + button_gap), top, button_width, button_height);
  };
  const ui::Rect question{margin, margin, window_width - margin, top - button_gap / 2};
  return {{window_width, window_height}, question, at(0), at(1), at(2)};
}

std::string consent_question(std::string_view controller_name, const p2p::EndpointKey& controller) {
  const std::string line = ui::sanitize_line(controller_name);
  // Where each code point starts, and the end.
  std::vector<std::size_t> starts;
  // utf8::next always advances at least one byte, so this loop ends even on invalid bytes.
  for (std::size_t i = 0; i < line.size(); utf8::next(line, i)) starts.push_back(i);
  starts.push_back(line.size());
  const std::size_t count = starts.size() - 1;
  std::string who = line;
  // A long name keeps its head and tail around an ellipsis. For a limit of 9, tail = 4 and head =
  // 4, giving 4 + 1 + 4 = 9 code points.
  if (count > max_shown_name_code_points) {
    const std::size_t tail = max_shown_name_code_points / 2;
    const std::size_t head = max_shown_name_code_points - 1 - tail;
    who = line.substr(0, starts[head]) + "\u2026" + line.substr(starts[count - tail]);
  }
  if (who.empty()) who = "a controller";
  return "Allow " + who + "\n(" + controller.to_string().substr(0, 12) + ") to control this screen?";
}

std::expected<ConsentAnswer, std::string> ask_owner(const std::filesystem::path& program,
                                                    const std::string& display,
                                                    const std::string& question,
                                                    std::chrono::milliseconds limit,
                                                    int cancel_fd) {
  int out[2];
  // O_CLOEXEC closes both ends in the child at exec. The dup2 onto stdout makes a copy without the
  // flag, so the child still writes there.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args{program.string(), "device", "consent-window", display, question};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::unexpected("cannot run " + program.string() + ": " + std::strerror(rc));
  }
  // The answer is one short line; anything longer is not an answer.
  std::string said;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  char buffer[64];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p[2] = {{out[0], POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    // Waits in slices of at most 1 s. A poll error other than EINTR gives up.
    if (::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    // A readable cancel descriptor (the agent's stop event) ends the wait.
    if (p[1].revents != 0) break;
    if (p[0].revents == 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // End of file, a read error or more than 64 bytes in total ends reading.
    if (n <= 0 || said.size() + static_cast<std::size_t>(n) > sizeof buffer) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // The window is ours to close: unanswered, it must not stay on the
  // owner's screen asking a question nobody waits for.
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (said == allow_once_word) return ConsentAnswer::AllowOnce;
  if (said == always_allow_word) return ConsentAnswer::AlwaysAllow;
  // Only silence plus exit status 3 is reported as an error. Any other outcome, including a
  // timeout, a cancel, a crash or an unknown word, is a Deny.
  if (said.empty() && WIFEXITED(status) && WEXITSTATUS(status) == no_window_status)
    return std::unexpected("no window can be opened on display " + display);
  return ConsentAnswer::Deny;
}

int consent_window_command(std::span<const std::string_view> args) {
  if (args.size() != 2) {
    std::fputs("usage: kova-remote device consent-window DISPLAY QUESTION\n", stderr);
    return 2;
  }
  const std::string display(args[0]);
  const std::string question(args[1]);
  // Sets DISPLAY so that the toolkit opens the window on the shared display.
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  auto text = ui::TextRenderer::create();
  if (!text) {
    std::fprintf(stderr, "consent window: %s\n", text.error().message.c_str());
    return no_window_status;
  }
  const ConsentLayout layout = consent_layout();
  auto window = ui::open_window({.title = consent_window_title, .logical = layout.size, .scale = 1});
  if (!window) {
    std::fprintf(stderr, "consent window: %s\n", window.error().message.c_str());
    return no_window_status;
  }
  ui::Frontend& f = **window;
  std::optional<ConsentAnswer> hovered;
  std::optional<ConsentAnswer> pressed;
  std::optional<ConsentAnswer> answer;
  bool dirty = true;
  while (!answer) {
    if (dirty) {
      paint(f.canvas(), *text, question, hovered);
      f.present();
      dirty = false;
    }
    for (const ui::Event& event : f.wait_events(std::nullopt)) {
      if (std::holds_alternative<ui::QuitEvent>(event)) {
        // Closing the window counts as Deny.
        answer = ConsentAnswer::Deny;
      } else if (const auto* move = std::get_if<ui::PointerMoveEvent>(&event)) {
        const auto now = answer_at(layout, move->position);
        // A repaint happens only when the hovered button changes.
        dirty = dirty || now != hovered;
        hovered = now;
      } else if (const auto* button = std::get_if<ui::PointerButtonEvent>(&event);
                 button && button->button == ui::PointerButton::Primary) {
        // A button answers when it is released over where it was pressed.
        const auto at = answer_at(layout, button->position);
        // A press records the button under the pointer. A release answers only over that same
        // button, so moving off before releasing cancels the click.
        if (button->pressed) pressed = at;
        else if (at && at == pressed) answer = at;
      } else if (std::holds_alternative<ui::ResizeEvent>(event)) {
        dirty = true;
      }
    }
  }
  // This single line on stdout is the answer ask_owner reads.
  std::printf("%s\n", std::string(word_of(*answer)).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace kova::device_agent
