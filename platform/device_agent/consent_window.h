// The question a device's owner answers before a controller may see and
// drive the screen: a small window on the device's own display, "Allow
// NAME (SHORT ID) to control this screen?", with Allow once, Always allow
// and Deny.
//
// The window runs in a child process of its own ("kova-remote device
// consent-window"), so a window system that misbehaves, or several
// controllers asking at once, never touch the agent's threads; the agent
// reads the answer from the child's output.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/endpoint_key.h"
#include "ui_toolkit/geometry.h"
#include "ui_toolkit/text.h"

namespace kova::device_agent {

enum class ConsentAnswer { AllowOnce, AlwaysAllow, Deny };

// The window's size, the room for the question and the buttons, in logical
// pixels (the window opens at scale 1 on the device's display).
struct ConsentLayout {
  ui::Size size;
  ui::Rect question;
  ui::Rect allow_once;
  ui::Rect always_allow;
  ui::Rect deny;
};
ConsentLayout consent_layout();
inline constexpr ui::TextStyle consent_question_style{15, 2};

// The controller chooses its own name, so its length is not its to decide:
// a long one would push the short id, the one part the owner can trust, out
// of the question's room and under the buttons. Longer names keep their
// beginning and end around a "…".
inline constexpr std::size_t max_shown_name_code_points = 24;

// The window's title, so the owner (and a test) can find it.
inline constexpr const char* consent_window_title = "Kova: allow control?";

// "Allow NAME", a line break, and "(first 12 digits of the id) to control
// this screen?"; a controller without a name is "a controller". The name
// stays on its one line (its own line breaks become spaces) and is shortened
// to max_shown_name_code_points; the window cuts it at its width too.
std::string consent_question(std::string_view controller_name, const p2p::EndpointKey& controller);

// Shows the question on `display` by running `program` (this program) as
// the window's process, and waits for the owner's answer. No answer within
// `limit`, or the window closed, is a denial. An error text when there is no
// window to be had (no such display, the program cannot run). The question
// is withdrawn (a denial) as soon as `cancel_fd` becomes readable.
std::expected<ConsentAnswer, std::string> ask_owner(const std::filesystem::path& program,
                                                    const std::string& display,
                                                    const std::string& question,
                                                    std::chrono::milliseconds limit,
                                                    int cancel_fd = -1);

// "device consent-window DISPLAY QUESTION": the window's process. Prints
// "allow-once", "always-allow" or "deny" and exits 0; exits 3 when no window
// can be opened on DISPLAY.
int consent_window_command(std::span<const std::string_view> args);

}  // namespace kova::device_agent
