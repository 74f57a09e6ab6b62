// An X client on a test server's display showing one window of one solid
// colour, so a test knows exactly what the screen shows where. X's own
// headers stay in the .cpp: their macros would collide with ordinary names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kova::device_agent::testing {

class SolidWindow {
 public:
  // Opens `display` (":N") and maps a borderless window of colour `rgb` at
  // (x, y), w by h pixels; problem() says why not when that fails. Without
  // a window manager the server draws it exactly there.
  SolidWindow(const std::string& display, std::array<std::uint8_t, 3> rgb, int x, int y, unsigned w,
              unsigned h);
  ~SolidWindow();
  SolidWindow(const SolidWindow&) = delete;
  SolidWindow& operator=(const SolidWindow&) = delete;

  const std::string& problem() const { return problem_; }
  // The window's id in decimal, as xdotool takes it.
  std::string id() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string problem_;
};

}  // namespace kova::device_agent::testing
