// Drives a real SDL window on a private Xvfb display, with keys and clicks
// injected by xdotool as a person would type them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/eventually.h"
#include "ui_toolkit/frontend.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Declared here for posix_spawnp, so children inherit the test's current environment, including
// the DISPLAY that the tests set with setenv before running xdotool.
extern char** environ;

namespace kova::ui {
namespace {

using namespace std::chrono_literals;

// Runs `argv` and returns its exit status and standard output.
std::pair<int, std::string> run(std::vector<std::string> argv) {
  // Close-on-exec keeps the read end out of the child. The write end reaches the child only as fd
  // 1, because dup2 clears the flag on the new descriptor.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copy of the write end. Otherwise the read loop below would never see
  // end of file after the child exits.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return {-1, "cannot run " + argv[0] + ": " + std::strerror(rc)};
  }
  std::string text;
  std::array<char, 256> buf;
  ssize_t n;
  while ((n = read(out[0], buf.data(), buf.size())) > 0) text.append(buf.data(), static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // Reaping the child gives its exit status. A child killed by a signal reports -1, the same as a
  // failed spawn, so callers comparing with 0 treat both as failure.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A private X server on a display it picks itself (-displayfd), so parallel
// tests never collide.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Give the server the write end without close-on-exec, as fd 3.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    // With -displayfd, Xvfb picks a free display and writes its number, ended by a newline, to fd
    // 3. With -noreset, it does not reset when its last client disconnects.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Closing the parent's write end means that if Xvfb exits early, the read below returns 0 at
    // once instead of waiting out the timeout.
    close(fds[1]);
    if (rc != 0) {
      error_ = std::string("cannot start Xvfb (install the xvfb package, see scripts/deps): ") + std::strerror(rc);
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    // Here the server did start, so pid_ stays set and the destructor still stops it.
    if (number.empty()) {
      error_ = "Xvfb did not report a display within 10 seconds";
      return;
    }
    display_ = ":" + number;
  }
  ~Xvfb() {
    // pid_ is 0 when Xvfb never started. Otherwise the server gets SIGTERM and is then reaped, so
    // no zombie is left behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
  std::string error_;
};

// Writes the variant index of each event, separated by spaces. It is used only in failure
// messages.
std::string describe(const std::vector<Event>& events) {
  std::ostringstream s;
  for (const auto& e : events) s << e.index() << ' ';
  return s.str();
}

// Collects events until `done` says so or ten seconds pass.
template <typename Done>
std::vector<Event> collect_until(Frontend& f, Done done) {
  std::vector<Event> all;
  // The deadline is fixed once. Each wait returns after at most 100 ms, so `done` is rechecked
  // often. Everything gathered is returned even on timeout, so assertions can report it.
  auto give_up = Frontend::Clock::now() + 10s;
  while (Frontend::Clock::now() < give_up) {
    for (auto& e : f.wait_events(Frontend::Clock::now() + 100ms)) all.push_back(std::move(e));
    if (done(all)) break;
  }
  return all;
}

TEST(SdlWindow, ReceivesKeysPointerResizeAndWakeUps) {
  Xvfb x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  // Both settings must be in place before open_window, so that SDL and every xdotool child use the
  // private server through its X11 backend.
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  auto xdotool = run({"xdotool", "version"});
  ASSERT_EQ(xdotool.first, 0) << "xdotool is missing (install the xdotool package, see scripts/deps): "
                              << xdotool.second;

  WindowOptions options;
  options.title = "kova-ui-window-test";
  options.logical = {320, 200};
  options.scale = 1;
  auto opened = open_window(options);
  ASSERT_TRUE(opened) << opened.error().message;
  Frontend& f = **opened;
  EXPECT_FALSE(f.headless());
  EXPECT_EQ(f.logical_size(), (Size{320, 200}));
  {
    Painter p(f.canvas());
    p.clear(Color::rgb(0x204080));
  }
  f.present();

  // With --sync, xdotool waits until a window with this title exists. It prints matching ids one
  // per line, and the first one is taken.
  auto found = run({"xdotool", "search", "--sync", "--name", "kova-ui-window-test"});
  ASSERT_EQ(found.first, 0) << "window not found";
  std::string id = found.second.substr(0, found.second.find('\n'));
  // Waiting for focus ensures the keystrokes injected next go to this window.
  ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", id}).first, 0);
  ASSERT_EQ(run({"xdotool", "key", "--delay", "20", "x", "ctrl+n", "Escape"}).first, 0);
  // The coordinates are relative to the window. The click produces a press followed by a release,
  // which is the last event injected.
  ASSERT_EQ(run({"xdotool", "mousemove", "--window", id, "40", "30", "click", "1"}).first, 0);

  // Waiting for the button release, which was injected after the keys, lets the earlier key events
  // arrive in the same batch.
  auto events = collect_until(f, [](const std::vector<Event>& all) {
    bool released = false;
    for (const auto& e : all) {
      if (auto* b = std::get_if<PointerButtonEvent>(&e); b && !b->pressed) released = true;
    }
    return released;
  });
  std::vector<KeyEvent> presses;
  std::optional<PointerButtonEvent> click;
  for (const auto& e : events) {
    if (auto* k = std::get_if<KeyEvent>(&e); k && k->pressed) presses.push_back(*k);
    // Only presses are kept. If several presses arrive, `click` holds the last one.
    if (auto* b = std::get_if<PointerButtonEvent>(&e); b && b->pressed) click = *b;
  }
  // The returned pointer points into `presses`, which is not changed afterwards.
  auto find = [&](Key key, char32_t ch) -> const KeyEvent* {
    for (const auto& k : presses) {
      if (k.key == key && k.character == ch) return &k;
    }
    return nullptr;
  };
  const KeyEvent* x_key = find(Key::Character, 'x');
  ASSERT_NE(x_key, nullptr) << "events seen: " << describe(events);
  EXPECT_EQ(x_key->text, "x");
  EXPECT_NE(x_key->physical, 0u);
  const KeyEvent* ctrl_n = find(Key::Character, 'n');
  ASSERT_NE(ctrl_n, nullptr);
  EXPECT_TRUE(ctrl_n->modifiers.control());
  // The chord still reports the character 'n', but a control chord carries no text.
  EXPECT_TRUE(ctrl_n->text.empty());
  EXPECT_NE(find(Key::Escape, 0), nullptr);
  ASSERT_TRUE(click.has_value());
  EXPECT_EQ(click->button, PointerButton::Primary);
  EXPECT_EQ(click->position, (Point{40, 30}));

  // Text input follows the focused field: off, keys carry no text (they
  // reach shortcuts, not an input method); on again, they do.
  const auto typed = [&](const char* key) -> std::optional<KeyEvent> {
    EXPECT_EQ(run({"xdotool", "key", key}).first, 0);
    // Taking the first character of the key name only works for single-letter keys, such as "y"
    // and "z" here.
    const char32_t ch = static_cast<char32_t>(key[0]);
    // Waiting for the key's release means its press is already among the events collected.
    auto seen = collect_until(f, [ch](const std::vector<Event>& all) {
      for (const auto& e : all)
        if (auto* k = std::get_if<KeyEvent>(&e); k && !k->pressed && k->character == ch) return true;
      return false;
    });
    for (const auto& e : seen)
      if (auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && k->character == ch) return *k;
    return std::nullopt;
  };
  f.set_text_input_area(std::nullopt);
  const auto off = typed("y");
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->text.empty());
  f.set_text_input_area(Rect{20, 20, 22, 38});
  const auto on = typed("z");
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->text, "z");

  // With scale 1, the logical size and the canvas's device size are both expected to follow the
  // new window size.
  ASSERT_EQ(run({"xdotool", "windowsize", id, "500", "260"}).first, 0);
  auto resized = collect_until(f, [](const std::vector<Event>& all) {
    for (const auto& e : all) {
      if (auto* r = std::get_if<ResizeEvent>(&e); r && r->logical.width == 500) return true;
    }
    return false;
  });
  EXPECT_EQ(f.logical_size(), (Size{500, 260})) << "events seen: " << describe(resized);
  EXPECT_EQ(f.canvas().device_width(), 500);
  f.present();

  // Idle: the wait sleeps until another thread wakes it.
  auto waker = f.waker();
  // The 50 ms delay gives the main thread time to enter its untimed wait, so the wake has to end a
  // sleep that has no deadline.
  std::thread t([waker] {
    std::this_thread::sleep_for(50ms);
    waker->wake();
  });
  bool woke = false;
  // Events other than the wake, such as ones left over from the resize, are ignored until a
  // WakeEvent appears.
  while (!woke) {
    for (const auto& e : f.wait_events(std::nullopt)) woke |= std::holds_alternative<WakeEvent>(e);
  }
  // The thread is joined before the frontend is destroyed. The waker copy held here is used once
  // more afterwards.
  t.join();
  opened->reset();
  waker->wake();  // the window is gone: harmless
}

// What the X server shows in window `id`, as 0xRRGGBB words; nothing when it
// cannot be read.
std::vector<std::uint32_t> window_pixels(Display* display, ::Window id, int w, int h) {
  // The window's contents are read back from the server itself, independently of SDL.
  XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<std::uint32_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
  XDestroyImage(image);
  return out;
}

std::vector<std::uint32_t> canvas_pixels(const Canvas& c) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < c.device_height(); ++y)
    for (int x = 0; x < c.device_width(); ++x) out.push_back(c.pixel(x, y) & 0xffffff);
  return out;
}

// Either way of presenting: the window shows exactly the canvas, a frame
// painted the same sends nothing, and a small change sends its tiles only.
TEST(SdlWindow, PresentsOnlyWhatChanged) {
  Xvfb x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  // A separate Xlib connection is opened for reading the window back. It must stay open until both
  // cases have finished.
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  const struct {
    const char* name;
    Presenter presenter;
  } cases[] = {{"window surface", Presenter::WindowSurface}, {"renderer", Presenter::Renderer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowOptions options;
    // A distinct title per presenter lets xdotool find the window of the current case.
    options.title = std::string("kova-ui-present-") + (c.presenter == Presenter::Renderer ? "r" : "s");
    options.logical = {320, 200};
    options.scale = 1;
    options.presenter = c.presenter;
    auto opened = open_window(options);
    ASSERT_TRUE(opened) << opened.error().message;
    Frontend& f = **opened;
    const auto paint = [&f](Rect mark) {
      Painter p(f.canvas());
      p.clear(Color::rgb(0x204080));
      p.fill_rect({0, 0, 320, 30}, Color::rgb(0xe0e0e0));
      p.fill_rect(mark, Color::rgb(0xc03020));
    };
    paint({10, 40, 60, 90});
    f.present();
    // The first present uploads the whole canvas once: 320 × 200 = 64000 pixels.
    EXPECT_EQ(f.uploads().frames, 1u);
    EXPECT_EQ(f.uploads().pixels, 320u * 200u);

    auto found = run({"xdotool", "search", "--sync", "--name", options.title});
    ASSERT_EQ(found.first, 0) << "window not found";
    // stoul stops at the first newline, so only the first id is parsed.
    const auto id = static_cast<::Window>(std::stoul(found.second));
    // The window is shown once mapped (its first exposure redraws it).
    const auto shows_canvas = [&] {
      // Pumping events for 20 ms lets the frontend handle exposure and redraw before each
      // comparison.
      f.wait_events(Frontend::Clock::now() + 20ms);
      return window_pixels(display, id, 320, 200) == canvas_pixels(f.canvas());
    };
    EXPECT_TRUE(kova::testing::eventually(shows_canvas));

    // This is the identical frame, so neither counter may move.
    paint({10, 40, 60, 90});
    f.present();
    EXPECT_EQ(f.uploads().frames, 1u);
    EXPECT_EQ(f.uploads().pixels, 320u * 200u);

    // The mark moves 10 pixels down within the first tile column: the two
    // bands of rows it left (40-50) and the two it entered (90-100), 64 x 64
    // pixels in all, are sent.
    paint({10, 50, 60, 100});
    f.present();
    EXPECT_EQ(f.uploads().frames, 2u);
    // The total is 64000 + 64 × 64 = 68096 pixels over two uploaded frames.
    EXPECT_EQ(f.uploads().pixels, 320u * 200u + 64u * 64u);
    EXPECT_TRUE(kova::testing::eventually(shows_canvas));
    // The window is destroyed before the next case opens its own window on the same server.
    opened->reset();
  }
  // The connection is closed while Xvfb is still running, because the server is only stopped when
  // `x` goes out of scope after this line.
  XCloseDisplay(display);
}

}  // namespace
}  // namespace kova::ui
