// The device's X display: its picture, read through the shared-memory
// extension and only when the damage extension reports a change, and input
// injected through the test extension.
//
// A Capture and an Injector each own their own connection to the display,
// so the capture loop and the input reader can run on two threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "media/device_service.h"

namespace kova::device_agent {

class Capture {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts watching the root
  // window for changes. Needs the shared-memory and damage extensions and a
  // 32-bit true-colour screen.
  static std::expected<std::unique_ptr<Capture>, std::string> open(const std::string& display);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The picture's size: the screen's, rounded down to even numbers (the
  // encoder works on 2 x 2 blocks).
  std::uint32_t width() const;
  std::uint32_t height() const;

  // Waits until the screen has changed since the last call, or `timeout`
  // passes; true when it changed. Does not block on the display otherwise.
  std::expected<bool, std::string> wait_for_change(std::chrono::milliseconds timeout);

  // Reads the whole screen. The pixels (blue, green, red, unused per pixel)
  // stay valid until the next grab.
  struct Picture {
    std::span<const std::uint8_t> pixels;
    std::size_t stride = 0;
  };
  std::expected<Picture, std::string> grab();

 private:
  struct State;
  explicit Capture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Injector {
 public:
  // Connects to `display` (empty: $DISPLAY); needs the test extension.
  static std::expected<std::unique_ptr<Injector>, std::string> open(const std::string& display);
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Injects one input event (pointer positions in screen pixels). Events the
  // display cannot express (an unknown key or button code, the press marker)
  // are ignored.
  void inject(const callstream::DeviceInput& input);

 private:
  struct State;
  explicit Injector(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The X key symbol for a Linux input event key code of the forwarded set
// (digits, letters, the listed control keys and the arrows); 0 for others.
unsigned long keysym_for_linux_code(std::uint32_t code);

}  // namespace kova::device_agent
