// The session screen and its input: rectangle math, pointer mapping, key
// translation per session kind, the status cards' texts per status, and the
// terminal grid drawn from a session fed known bytes.
#include "ui/session_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/remote_app.h"
#include "fixtures.h"
#include "model/session.h"
#include "ssh/session.h"
#include "ui/access_tree.h"
#include "ui/session_input.h"
#include "ui_toolkit/access.h"
#include "ui_toolkit/theme.h"

namespace remote::ui::testing {
namespace {

using kova::ui::Key;
using kova::ui::KeyEvent;
using kova::ui::Modifiers;
using kova::ui::Rect;

// Checks picture_rect on a 1200 x 800 body. In fit mode the frame is scaled by the smaller ratio
// and centred. For 3840 x 2160 that is min(1200/3840, 800/2160) = 0.3125, giving 1200 x 675 with
// (800 - 675) / 2 = 62.5 above and below. In 1:1 mode each side larger than the body is cut down
// to it on its own, so the 4k frame fills the body and 2000 x 400 becomes 1200 x 400 at top 200.
TEST(SessionView, PictureRectangleInFitAndOneToOne) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool fit;
    Rect expected;
  };
  const Rect body{0, 0, 1200, 800};
  // Small fit uses min(1200/800, 800/600) = 4/3, making 1066.67 x 800 centred across. A 0 x 0
  // frame is treated as 1 x 1, a one-pixel square around the body's centre (600, 400).
  const Case cases[] = {
      {"4k fit: reduced, centred vertically", 3840, 2160, true, {0, 62.5, 1200, 737.5}},
      {"4k 1:1: compressed to the body, not cropped", 3840, 2160, false, {0, 0, 1200, 800}},
      {"small 1:1: native size, centred", 800, 600, false, {200, 100, 1000, 700}},
      {"small fit: enlarged",
       800,
       600,
       true,
       {(1200 - 3200.0 / 3) / 2, 0, (1200 + 3200.0 / 3) / 2, 800}},
      {"wide 1:1: only the width is compressed", 2000, 400, false, {0, 200, 1200, 600}},
      {"zero size taken as one pixel", 0, 0, false, {599.5, 399.5, 600.5, 400.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect r = picture_rect(body, c.w, c.h, c.fit);
    // Compared within 1e-9 because edges such as 3200/3 are not exact in binary floating point.
    EXPECT_NEAR(r.left, c.expected.left, 1e-9);
    EXPECT_NEAR(r.top, c.expected.top, 1e-9);
    EXPECT_NEAR(r.right, c.expected.right, 1e-9);
    EXPECT_NEAR(r.bottom, c.expected.bottom, 1e-9);
  }
}

// map_to_framebuffer turns a point on screen into a framebuffer pixel through the drawn rectangle.
// Here 640 x 480 is drawn for a 1280 x 960 frame, a factor of two, so (420, 290), which is (320,
// 240) into the rectangle, maps to (640, 480). Left and top edges are inside, right and bottom
// edges outside, and fractions are cut off: (739.9999, 529.9999) lands on (1279, 959) and the 1:1
// case maps (10.5, 47.9) to (10, 47).
TEST(SessionView, PointerMapsThroughTheDrawnRectangle) {
  using Mapped = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    const char* name;
    Rect drawn;
    std::uint32_t w, h;
    kova::ui::Point at;
    Mapped expected;
  };
  const Rect r{100, 50, 740, 530};  // 640 x 480 drawn
  // An empty rectangle and a framebuffer with a zero side give no pixel at all.
  const Case cases[] = {
      {"top-left corner", r, 1280, 960, {100, 50}, std::pair<std::uint16_t, std::uint16_t>{0, 0}},
      {"middle, scaled by two",
       r,
       1280,
       960,
       {420, 290},
       std::pair<std::uint16_t, std::uint16_t>{640, 480}},
      {"one pixel inside the right edge",
       r,
       1280,
       960,
       {739, 529},
       std::pair<std::uint16_t, std::uint16_t>{1278, 958}},
      {"a hair inside the right edge clamps to w - 1",
       r,
       1280,
       960,
       {739.9999, 529.9999},
       std::pair<std::uint16_t, std::uint16_t>{1279, 959}},
      {"exactly on the right edge", r, 1280, 960, {740, 100}, std::nullopt},
      {"exactly on the bottom edge", r, 1280, 960, {200, 530}, std::nullopt},
      {"left of the picture", r, 1280, 960, {99.9, 100}, std::nullopt},
      {"empty rectangle", Rect{10, 10, 10, 20}, 64, 48, {10, 15}, std::nullopt},
      {"no framebuffer size", r, 0, 960, {200, 100}, std::nullopt},
      {"1:1 picture",
       Rect{0, 0, 64, 48},
       64,
       48,
       {10.5, 47.9},
       std::pair<std::uint16_t, std::uint16_t>{10, 47}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The optionals compare equal only when both are empty or both hold the same pair, so a
    // missing or an extra mapping fails too.
    EXPECT_EQ(map_to_framebuffer(c.drawn, c.w, c.h, c.at), c.expected);
  }
}

// target_summary builds the one-line target text: user@host:port for SSH with a user, host:port
// otherwise, no port when it is 0. A Kova device shows "Kova device " and at most 12 characters of
// the host, with an ellipsis only when the host was longer.
TEST(SessionView, TargetSummaryPerKind) {
  struct Case {
    const char* name;
    profiles::ConnectionProfile profile;
    std::string expected;
  };
  auto with_user = profile("a", ConnectionKind::Ssh, "build.lan", 22);
  with_user.user = "ops";
  auto vnc_user = profile("b", ConnectionKind::Vnc, "desk.lan", 5901);
  // The user set here must not reach the VNC summary.
  vnc_user.user = "ignored";
  const Case cases[] = {
      {"ssh with user", with_user, "ops@build.lan:22"},
      {"ssh without user", profile("c", ConnectionKind::Ssh, "10.0.0.2", 2222), "10.0.0.2:2222"},
      {"vnc never shows a user", vnc_user, "desk.lan:5901"},
      {"port 0 is left out", profile("d", ConnectionKind::Rdp, "old.lan", 0), "old.lan"},
      {"device: 12 characters and an ellipsis",
       profile("e", ConnectionKind::Kova, endpoint_id(), 0),
       "Kova device " + endpoint_id().substr(0, 12) + "…"},
      {"short device host: no ellipsis", profile("f", ConnectionKind::Kova, "abc", 0),
       "Kova device abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_summary(c.profile), c.expected);
  }
}

// Builds a character key event as the toolkit would deliver it: the code point, the text it typed
// (empty when Control swallowed it) and the modifier bits.
KeyEvent character(char32_t c, std::string text, std::uint8_t mods = 0) {
  KeyEvent e;
  e.key = Key::Character;
  e.character = c;
  e.text = std::move(text);
  e.modifiers = Modifiers{mods};
  return e;
}
// Builds an event for a named key; text stays empty unless a case needs it, to show it is ignored
// or preferred.
KeyEvent named(Key key, std::string text = {}, std::uint8_t mods = 0) {
  KeyEvent e;
  e.key = key;
  e.text = std::move(text);
  e.modifiers = Modifiers{mods};
  return e;
}

// terminal_key converts the toolkit event and terminal_key_bytes encodes it as shell bytes.
// Control with a letter gives the letter's control code whatever Shift says (0x63 masked to 0x03).
// Control with a key that has no control code falls back to its text. Alt puts ESC before the
// text. Modifiers on cursor keys use the xterm parameter 1 + Shift = 2, so Shift+Up is ESC [1;2A.
// A function key ignores its text, as F5 with "x" shows.
TEST(SessionInput, KeysForTheTerminal) {
  struct Case {
    const char* name;
    KeyEvent key;
    std::string bytes;
  };
  const Case cases[] = {
      {"Enter is a carriage return", named(Key::Enter), "\r"},
      {"Backspace is DEL", named(Key::Backspace), "\x7f"},
      {"Control+c", character(U'c', "", kova::ui::ModControl), "\x03"},
      {"Control+Shift+C", character(U'c', "", kova::ui::ModControl | kova::ui::ModShift), "\x03"},
      {"Control+1 sends its text", character(U'1', "1", kova::ui::ModControl), "1"},
      {"é sends its UTF-8", character(U'é', "é"), "\xc3\xa9"},
      {"shifted text", character(U'a', "A", kova::ui::ModShift), "A"},
      {"Alt+b puts ESC first", character(U'b', "b", kova::ui::ModAlt), "\x1b" "b"},
      {"Up with Shift carries the modifier", named(Key::Up, "", kova::ui::ModShift), "\x1b[1;2A"},
      {"Delete", named(Key::Delete), "\x1b[3~"},
      {"Home", named(Key::Home), "\x1b[H"},
      {"Escape", named(Key::Escape), "\x1b"},
      {"Page Up", named(Key::PageUp), "\x1b[5~"},
      {"Insert", named(Key::Insert), "\x1b[2~"},
      {"F1", named(Key::F1), "\x1bOP"},
      {"F5", named(Key::F5, "x"), "\x1b[15~"},
      {"F12", named(Key::F12), "\x1b[24~"},
      {"Shift+Tab", named(Key::Tab, "", kova::ui::ModShift), "\x1b[Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal::terminal_key_bytes(terminal_key(c.key)), c.bytes);
  }
}

// vnc_keysym prefers the typed text: shifted a sends 0x41 from "A", é sends its Latin-1 value
// 0xE9, and F3 with text "x" sends 0x78. Keys without text use X keysyms in the 0xFF00 range. A
// character without text and Home without text give no keysym.
TEST(SessionInput, KeysForVncAndDevices) {
  struct VncCase {
    const char* name;
    KeyEvent key;
    std::optional<std::uint32_t> keysym;
  };
  const VncCase vnc[] = {
      {"A by its text", character(U'a', "A", kova::ui::ModShift), 0x41},
      {"é by its Latin-1 code", character(U'é', "é"), 0xE9},
      {"Enter", named(Key::Enter), 0xFF0D},
      {"Tab", named(Key::Tab), 0xFF09},
      {"Space", named(Key::Space, " "), 0x20},
      {"Backspace", named(Key::Backspace), 0xFF08},
      {"Delete", named(Key::Delete), 0xFFFF},
      {"Escape", named(Key::Escape), 0xFF1B},
      {"Left", named(Key::Left), 0xFF51},
      {"Up", named(Key::Up), 0xFF52},
      {"Right", named(Key::Right), 0xFF53},
      {"Down", named(Key::Down), 0xFF54},
      {"F3 with text sends its text", named(Key::F3, "x"), 0x78},
      {"a character without text", character(U'c', "", kova::ui::ModControl), std::nullopt},
      {"Home without text", named(Key::Home), std::nullopt},
  };
  for (const auto& c : vnc) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vnc_keysym(c.key), c.keysym);
  }
  struct DeviceCase {
    std::uint32_t usage;
    std::string_view code;
    std::optional<std::uint32_t> linux_code;
  };
  // physical_code names a USB HID usage (0x04 is KeyA) and device::key_code turns that name into a
  // Linux input code (KeyA is 30). Minus has a name but no Linux code. Usages 0 and 0x10000 have
  // no name, so both steps give nothing.
  const DeviceCase devices[] = {
      {0x04, "KeyA", 30},         {0x1D, "KeyZ", 44},
      {0x1E, "Digit1", 2},        {0x27, "Digit0", 11},
      {0x28, "Enter", 28},        {0x29, "Escape", 1},
      {0x52, "ArrowUp", 103},     {0xE1, "ShiftLeft", 42},
      {0xE4, "ControlRight", 97}, {0x2D, "Minus", std::nullopt},
      {0, "", std::nullopt},      {0x10000, "", std::nullopt},
  };
  for (const auto& c : devices) {
    // The usage number in the trace shows which row failed.
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(physical_code(c.usage), c.code);
    EXPECT_EQ(device::key_code(physical_code(c.usage)), c.linux_code);
  }
}

// vnc_button_mask sets or clears one bit of the RFB button mask: primary is bit 0 (1), middle bit
// 1 (2), secondary bit 2 (4). Pressing primary, secondary and middle gives 1, 5, 7, and releasing
// primary gives 6. Releasing it again leaves the mask at 6.
TEST(SessionInput, VncButtonMask) {
  using kova::ui::PointerButton;
  std::uint8_t mask = 0;
  mask = vnc_button_mask(mask, PointerButton::Primary, true);
  EXPECT_EQ(mask, 1);
  mask = vnc_button_mask(mask, PointerButton::Secondary, true);
  EXPECT_EQ(mask, 5);
  mask = vnc_button_mask(mask, PointerButton::Middle, true);
  EXPECT_EQ(mask, 7);
  mask = vnc_button_mask(mask, PointerButton::Primary, false);
  EXPECT_EQ(mask, 6);
  mask = vnc_button_mask(mask, PointerButton::Primary, false);
  EXPECT_EQ(mask, 6);
}

// --- Status cards ---

// One profile of each kind, the session screen of `which` showing `session`.
struct CardApp {
  // Indices 0 to 3 are SSH, VNC, RDP and Kova, the order the `which` argument of show relies on.
  std::vector<profiles::ConnectionProfile> list{
      profile("Shell box", ConnectionKind::Ssh, "shell.lan", 22),
      profile("Desk", ConnectionKind::Vnc, "desk.lan", 5901),
      profile("Old desk", ConnectionKind::Rdp, "old.lan", 3389),
      profile("Tablet", ConnectionKind::Kova, endpoint_id(), 0)};
  // The app gets these profiles and no discovered devices; the tests read drawn texts and their
  // rectangles from Painted and drive clicks and keys through it.
  Painted painted{
      std::make_unique<app::RemoteApp>(list, std::vector<profiles::DiscoveredDevice>{})};

  // Sets the session, the connection it belongs to and the session screen for the same profile id,
  // so the view sees one consistent session screen.
  void show(std::size_t which, std::optional<app::SessionState> session) {
    auto& s = painted.state();
    s.session = std::move(session);
    s.session_connection = list[which].id;
    s.screen = app::Screen::session(list[which].id);
  }
};

// A handle with no worker behind it: the test plays the worker's part on
// the shared cells and queues.
std::shared_ptr<ssh::SessionShared> fake_ssh(app::AppState& state, SessionStatus status) {
  auto shared = std::make_shared<ssh::SessionShared>();
  // The status is set before the session is built, so the first paint already shows it.
  shared->status.set(std::move(status));
  // The size 80, 24 gives the 24 rows that the accessibility test counts: three written rows plus
  // 21 blank ones.
  state.session = app::SessionState::of(ssh::SshSession(shared, 80, 24));
  // The caller keeps the shared cells to push output, pop input and change the status or verdict.
  return shared;
}

// Each case paints one status card, checks that its texts appear in the given order and that the
// absent texts appear nowhere. A connecting device shows "Waiting for consent…" where SSH shows
// "Connecting…". A failure adds the `real` sentence and Retry. An unavailable RDP profile offers
// Edit profile instead, and no session at all shows "Not connected".
TEST(SessionView, StatusCardsPerStatus) {
  using app::SessionState;
  struct Case {
    const char* name;
    std::size_t which;
    std::optional<SessionState> session;
    std::vector<std::string> texts;  // drawn, in this order top to bottom or left to right
    std::vector<std::string> absent;
  };
  // Only the failed case expects this sentence.
  const std::string real = "This is the real error — nothing is simulated.";
  std::vector<Case> cases;
  cases.push_back({"ssh connecting",
                   0,
                   SessionState::review(SessionStatus::connecting()),
                   {"SSH", "Shell box", "shell.lan:22 · SSH", "Connecting…",
                    "Negotiating the transport and authenticating…", "Back to list"},
                   {"Retry", "Edit profile", "Waiting for consent…"}});
  cases.push_back({"device connecting waits for consent",
                   3,
                   SessionState::review(SessionStatus::connecting()),
                   {"Kova", "Tablet", "Waiting for consent…",
                    "Opening an authenticated route to the exact target, then waiting for it to "
                    "share a workspace "
                    "surface…",
                    "Back to list"},
                   {"Connecting…", "Retry"}});
  cases.push_back({"ended",
                   1,
                   SessionState::review(SessionStatus::ended()),
                   {"VNC", "Session ended", "The remote closed the session.", "Back to list"},
                   {"Retry", "Edit profile"}});
  // The detail comes from readiness_text itself, so the card must show exactly that text.
  cases.push_back({"rdp unavailable offers editing",
                   2,
                   SessionState::review(SessionStatus::unavailable(
                       app::readiness_text(app::Readiness::NoClientBackend, ConnectionKind::Rdp))),
                   {"RDP", "Connection not available",
                    app::readiness_text(app::Readiness::NoClientBackend, ConnectionKind::Rdp),
                    "Edit this saved profile to use SSH, VNC, or Kova device control.",
                    "Edit profile", "Back to list"},
                   {"Retry"}});
  cases.push_back({"vnc failed offers retry",
                   1,
                   SessionState::failed("Connection refused"),
                   {"Desk", "desk.lan:5901 · VNC", "Connection failed", "Connection refused", real,
                    "Retry", "Back to list"},
                   {"Edit profile", "Trust key", "Forget key"}});
  cases.push_back({"no session",
                   0,
                   std::nullopt,
                   {"Not connected", "This transport is unavailable in this build.",
                    "Your saved connection is unchanged.", "Back to list"},
                   {"Retry"}});
  // c.session is moved from, so the loop takes the cases by non-const reference.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CardApp a;
    a.show(c.which, std::move(c.session));
    a.painted.paint();
    // Everything drawn, in drawing order; long details wrap over lines.
    std::string all;
    for (const auto& drawn : a.painted.log().texts)
      all += drawn.text + " ";
    // Each search starts after the previous match, which enforces the order; ASSERT_NE ends the
    // case at the first text that is missing.
    std::size_t at = 0;
    for (const auto& text : c.texts) {
      const auto found = all.find(text, at);
      ASSERT_NE(found, std::string::npos) << "\"" << text << "\" is not drawn in order in: " << all;
      at = found + text.size();
    }
    // Absent texts are searched over the whole joined string, in any position.
    for (const auto& text : c.absent)
      EXPECT_EQ(all.find(text), std::string::npos) << text;
  }
}

// Retry on a failed VNC session opens a Connect confirmation rather than connecting at once. It
// must sit left of Back to list. Back to list returns to the list screen and drops the session.
TEST(SessionView, RetryAndBackButtonsAct) {
  ::setenv("REMOTE_LIVE_SESSIONS", "1", 1);  // a VNC profile may be connected again
  CardApp a;
  a.show(1, app::SessionState::failed("Connection refused"));
  a.painted.paint();
  EXPECT_LT(a.painted.text_rect("Retry").right, a.painted.text_rect("Back to list").left);
  a.painted.click_text("Retry");
  ASSERT_TRUE(a.painted.state().pending_confirmation);
  EXPECT_EQ(a.painted.state().pending_confirmation->kind, app::PendingConfirmation::Kind::Connect);
  // The confirmation is cleared and the screen painted again, so the next click acts on a fresh
  // frame with nothing pending.
  a.painted.state().pending_confirmation.reset();
  a.painted.paint();
  a.painted.click_text("Back to list");
  EXPECT_EQ(a.painted.state().screen.kind, app::Screen::Kind::List);
  EXPECT_FALSE(a.painted.state().session);
  ::unsetenv("REMOTE_LIVE_SESSIONS");
}

// A failure with a host-key verdict shows a key button in place of Retry. Trust key appears for an
// untrusted key and Forget key for a changed one, and each button opens the matching confirmation.
TEST(SessionView, HostKeyButtonsReplaceRetry) {
  struct Case {
    const char* name;
    ssh::HostKeyVerdict verdict;
    const char* button;
    app::PendingConfirmation::Kind opens;
  };
  const ssh::HostKeyIdentity id{"ssh-ed25519", "SHA256:abc"};
  const Case cases[] = {
      {"first sight", ssh::HostKeyUntrusted{id}, "Trust key",
       app::PendingConfirmation::Kind::TrustSshHostKey},
      {"changed key", ssh::HostKeyChanged{id, id}, "Forget key",
       app::PendingConfirmation::Kind::ForgetSshHostKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CardApp a;
    // show sets the SSH session screen with no session; fake_ssh then installs the failed session,
    // and the verdict is written to its shared cell before painting.
    a.show(0, std::nullopt);
    auto shared = fake_ssh(a.painted.state(), SessionStatus::failed("host key rejected"));
    shared->verdict.set(c.verdict);
    a.painted.paint();
    EXPECT_TRUE(a.painted.drew("Connection failed"));
    EXPECT_FALSE(a.painted.drew("Retry"));
    EXPECT_LT(a.painted.text_rect(c.button).right, a.painted.text_rect("Back to list").left);
    a.painted.click_text(c.button);
    ASSERT_TRUE(a.painted.state().pending_confirmation);
    EXPECT_EQ(a.painted.state().pending_confirmation->kind, c.opens);
  }
}

// After show, the VNC profile is erased from the state's list, so the screen names an id that no
// longer exists. Only the message is drawn, without status or Back to list, starting at x = 64 +
// 24.
TEST(SessionView, DeletedConnectionShowsOnlyItsMessage) {
  CardApp a;
  a.show(1, app::SessionState::review(SessionStatus::connecting()));
  a.painted.state().profiles.erase(a.painted.state().profiles.begin() + 1);
  const auto& log = a.painted.paint();
  EXPECT_TRUE(a.painted.drew("Connection no longer exists."));
  EXPECT_FALSE(a.painted.drew("Connecting…"));
  EXPECT_FALSE(a.painted.drew("Back to list"));
  EXPECT_EQ(a.painted.text_rect("Connection no longer exists.").left, 64 + 24);
  (void)log;
}

// --- The terminal ---

TEST(SessionView, TerminalGridDrawnFromShellOutput) {
  // Two chunks of output are pushed before the first paint. The grid starts at (64 + 16, 48 + 16),
  // with cells 8.4 wide, rows 21 high and size 14. "plain " is 6 cells, so "red bold" starts at
  // column 6, and 6 + 8 + 1 = 15 puts "tail" at 15. Then \r\n sends "green" to row 1. Bold is
  // weight 3, normal 0, and SGR 31 and 32 take palette entries 1 and 2.
  CardApp a;
  a.show(0, std::nullopt);
  auto shared = fake_ssh(a.painted.state(), SessionStatus::connected());
  ASSERT_TRUE(shared->output.push("plain \x1b[1;31mred bold\x1b[0m tail\r\n"));
  ASSERT_TRUE(shared->output.push("\x1b[32mgreen\x1b[0m"));
  a.painted.paint();
  const auto palette = kova::ui::TerminalPalette::dark();
  const double x0 = 64 + 16;
  const double y0 = 48 + 16;
  struct Expect {
    const char* text;
    unsigned row, column;
    kova::ui::Color color;
    int weight;
  };
  const Expect runs[] = {
      {"plain", 0, 0, palette.foreground, 0},
      {"red bold", 0, 6, palette.indexed[1], 3},
      {"tail", 0, 15, palette.foreground, 0},
      {"green", 1, 0, palette.indexed[2], 0},
  };
  for (const auto& e : runs) {
    SCOPED_TRACE(e.text);
    const auto* drawn = a.painted.log().find(e.text);
    ASSERT_NE(drawn, nullptr);
    EXPECT_NEAR(drawn->rect.left, x0 + 8.4 * e.column, 1e-6);
    EXPECT_NEAR(drawn->rect.top, y0 + 21.0 * e.row, 1e-6);
    EXPECT_EQ(drawn->color, e.color);
    EXPECT_EQ(drawn->weight, e.weight);
    EXPECT_EQ(drawn->size, 14);
  }
  // Header: the name, the summary and the disconnect button; no scale chips.
  EXPECT_TRUE(a.painted.drew("Shell box"));
  // The header names the kind "shell", where the status card says "SSH".
  EXPECT_TRUE(a.painted.drew("· shell.lan:22 · shell"));
  EXPECT_TRUE(a.painted.drew("Disconnect"));
  EXPECT_FALSE(a.painted.drew("Fullscreen"));
  // Output arriving later is taken at the next paint.
  ASSERT_TRUE(shared->output.push(" more"));
  a.painted.paint();
  ASSERT_TRUE(a.painted.drew("more"));
  EXPECT_NEAR(a.painted.text_rect("more").left, x0 + 8.4 * 6, 1e-6);
  EXPECT_NEAR(a.painted.text_rect("more").top, y0 + 21.0, 1e-6);
}

// While the status is connecting, typed keys are dropped. Once it is connected, each typed
// character is queued as its own input item, in order. Control+W, N and F reach the shell as 0x17,
// 0x0e and 0x06. With Shift added, Control+N is taken by the application, sends nothing and
// switches to the form screen.
TEST(SessionInput, TypedKeysReachTheShellOnlyWhileConnected) {
  CardApp a;
  a.show(0, std::nullopt);
  auto shared = fake_ssh(a.painted.state(), SessionStatus::connecting());
  a.painted.type("x");
  EXPECT_FALSE(shared->input.try_pop()) << "a key reached a shell that is still connecting";

  // Only the shared status cell changes; the same session now forwards keys.
  shared->status.set(SessionStatus::connected());
  a.painted.type("ls");
  a.painted.key(Key::Enter);
  a.painted.key(Key::Escape);
  a.painted.character(U'c', "", {kova::ui::ModControl});
  // Control+W, N and F belong to the shell while it has the screen
  // (Control+W deletes a word); the session stays.
  a.painted.character(U'w', "", {kova::ui::ModControl});
  a.painted.character(U'n', "", {kova::ui::ModControl});
  a.painted.character(U'f', "", {kova::ui::ModControl});
  std::vector<std::string> sent;
  while (auto input = shared->input.try_pop())
    sent.push_back(input->bytes);
  EXPECT_EQ(sent, (std::vector<std::string>{"l", "s", "\r", "\x1b", "\x03", "\x17", "\x0e",
                                            "\x06"}));
  EXPECT_EQ(a.painted.state().screen.kind, app::Screen::Kind::Session);
  // With Shift they are the application's shortcuts again.
  a.painted.character(U'n', "", {kova::ui::ModControl | kova::ui::ModShift});
  EXPECT_FALSE(shared->input.try_pop());
  EXPECT_EQ(a.painted.state().screen.kind, app::Screen::Kind::Form);
}

// Control+Shift+W ends a connected shell from the application's side: nothing is sent and the
// screen returns to the list.
TEST(SessionInput, ControlShiftWDisconnectsAConnectedShell) {
  CardApp a;
  a.show(0, std::nullopt);
  auto shared = fake_ssh(a.painted.state(), SessionStatus::connected());
  a.painted.paint();
  a.painted.character(U'w', "", {kova::ui::ModControl | kova::ui::ModShift});
  EXPECT_FALSE(shared->input.try_pop());
  EXPECT_EQ(a.painted.state().screen.kind, app::Screen::Kind::List);
}

// Cursor keys follow the mode the program set; reports it asks for go back
// through the session's input.
TEST(SessionInput, KeysFollowTheProgramsModesAndReportsGoBack) {
  // The first Up uses normal cursor mode, ESC [A. The output then writes "ab", turns on
  // application cursor mode with ESC [?1h and asks for the cursor position with ESC [6n. At the
  // next paint the answer ESC [1;3R (row 1, column 3, counted from 1 after two characters) is
  // queued, so the second Up becomes ESC OA.
  CardApp a;
  a.show(0, std::nullopt);
  auto shared = fake_ssh(a.painted.state(), SessionStatus::connected());
  a.painted.paint();
  a.painted.key(Key::Up);
  ASSERT_TRUE(shared->output.push("ab\x1b[?1h\x1b[6n"));
  a.painted.paint();
  a.painted.key(Key::Up);
  std::vector<std::string> sent;
  while (auto input = shared->input.try_pop())
    sent.push_back(input->bytes);
  EXPECT_EQ(sent, (std::vector<std::string>{"\x1b[A", "\x1b[1;3R", "\x1bOA"}));
}

// The accessibility node of the terminal carries the screen's text.
TEST(SessionView, TerminalTextIsTheSurfacesValue) {
  CardApp a;
  a.show(0, std::nullopt);
  auto shared = fake_ssh(a.painted.state(), SessionStatus::connected());
  // Trailing blanks of each row are dropped ("$ echo hi   " and "$ "), and rows are joined with
  // newlines. The wide character stays UTF-8. The 24-row grid adds 21 empty rows, hence 21 more
  // newlines.
  ASSERT_TRUE(shared->output.push("$ echo hi   \r\nhi \xe4\xb8\xad\r\n$ "));
  a.painted.paint();
  const auto root = build_access_tree(a.painted.state(), a.painted.app().view());
  const auto* surface = kova::ui::find_access_node(root, "remote.session.surface");
  ASSERT_NE(surface, nullptr);
  ASSERT_TRUE(surface->value);
  EXPECT_EQ(*surface->value, "$ echo hi\nhi \xe4\xb8\xad\n$" + std::string(21, '\n'));
}

// Runs carry what the cells hold: backgrounds, inverse, underline,
// strike-through, dim, invisible text and 256 and direct colours.
TEST(SessionView, TerminalRunsCarryColoursAndAttributes) {
  // A 20 x 2 screen gets A on red, B inverse, C underlined and struck through, and D invisible. It
  // then gets E in 256-colour 196 on direct blue and two blanks on blue. Colour 196 is pure red in
  // the xterm table, hence {1, 0, 0, 1}. E stays at column 4 because the hidden D still takes
  // column 3.
  terminal::TerminalScreen screen(20, 2);
  screen.feed("\x1b[41mA\x1b[m\x1b[7mB\x1b[m\x1b[4;9mC\x1b[m\x1b[8mD\x1b[m"
              "\x1b[38;5;196;48;2;0;0;255mE\x1b[m\x1b[44m  \x1b[m");
  const auto palette = kova::ui::TerminalPalette::dark();
  const auto runs = row_runs(screen, 0, palette);
  ASSERT_EQ(runs.size(), 5u);  // the invisible D draws nothing at all
  EXPECT_EQ(runs[0].text, "A");
  EXPECT_EQ(runs[0].background, palette.indexed[1]);
  EXPECT_EQ(runs[1].text, "B");
  // Inverse swaps the palette's default foreground and background.
  EXPECT_EQ(runs[1].foreground, palette.background);
  EXPECT_EQ(runs[1].background, palette.foreground);
  EXPECT_EQ(runs[2].text, "C");
  EXPECT_TRUE(runs[2].underline);
  EXPECT_TRUE(runs[2].strike);
  EXPECT_EQ(runs[3].text, "E");
  EXPECT_EQ(runs[3].column, 4u);
  EXPECT_EQ(runs[3].foreground, (kova::ui::Color{1, 0, 0, 1}));
  EXPECT_EQ(runs[3].background, (kova::ui::Color{0, 0, 1, 1}));
  EXPECT_EQ(runs[4].text, "");  // blanks on a background still fill it
  EXPECT_EQ(runs[4].column, 5u);
  EXPECT_EQ(runs[4].cells, 2u);
  EXPECT_EQ(runs[4].background, palette.indexed[4]);
}

// "ab" fills columns 0 and 1, and each of the two wide characters takes two cells and a run of its
// own. "cd|" starts at column 6 and spans 20 - 6 = 14 cells.
TEST(SessionView, TerminalTextAfterAWideCharacterStartsAtItsOwnColumn) {
  // Each run is drawn as one string, so a wide glyph that is not exactly
  // two cells wide would shift everything after it in the same run.
  terminal::TerminalScreen screen(20, 2);
  screen.feed("ab\xe4\xb8\xad\xe6\x96\x87" "cd|");
  const auto runs = row_runs(screen, 0, kova::ui::TerminalPalette::dark());
  struct Expected {
    std::string text;
    unsigned column, cells;
  };
  // The last run takes the blanks to the row's end too.
  const std::vector<Expected> expected = {
      {"ab", 0, 2}, {"\xe4\xb8\xad", 2, 2}, {"\xe6\x96\x87", 4, 2}, {"cd|", 6, 14}};
  ASSERT_EQ(runs.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(runs[k].text, expected[k].text) << k;
    EXPECT_EQ(runs[k].column, expected[k].column) << k;
    EXPECT_EQ(runs[k].cells, expected[k].cells) << k;
  }
}

// In fullscreen the header shows an exit hint instead of Disconnect. The first Escape only leaves
// fullscreen, sends nothing and stays on the session screen. A second Escape, out of fullscreen,
// reaches the shell.
TEST(SessionInput, EscapeInFullScreenLeavesItInsteadOfReachingTheShell) {
  CardApp a;
  a.show(0, std::nullopt);
  auto shared = fake_ssh(a.painted.state(), SessionStatus::connected());
  a.painted.state().fullscreen = true;
  a.painted.paint();
  EXPECT_TRUE(a.painted.drew("Esc to exit fullscreen"));
  EXPECT_FALSE(a.painted.drew("Disconnect"));
  a.painted.key(Key::Escape);
  EXPECT_FALSE(a.painted.state().fullscreen);
  EXPECT_FALSE(shared->input.try_pop());
  EXPECT_EQ(a.painted.state().screen.kind, app::Screen::Kind::Session);
  a.painted.key(Key::Escape);
  ASSERT_TRUE(shared->input.try_pop());
}

}  // namespace
}  // namespace remote::ui::testing
