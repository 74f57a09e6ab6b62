// A test's own X client: one connection to a test server's display and one
// plain window on it, mapped before the test goes on. Xlib's macros would
// collide with ordinary names, so only .cpp files include this header.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace kova::testing {

// The next event of `type` within `limit`; false when none came.
inline bool wait_for_x_event(Display* display, int type, std::chrono::milliseconds limit,
                             XEvent& event) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == type) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class XClient {
 public:
  // Opens `display` (":N"); problem() says why not when that fails.
  explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) problem_ = "cannot open X display " + display;
  }
  ~XClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Creates a borderless window of background `pixel` at (x, y), w by h
  // pixels, that reports `events` besides its own mapping, maps it and waits
  // until the server has; false with problem() naming `what` when it never
  // does. Without a window manager the server puts it exactly there.
  bool map_window(int x, int y, unsigned w, unsigned h, unsigned long pixel, long events,
                  std::string_view what) {
    if (display_ == nullptr) return false;
    window_ = XCreateSimpleWindow(display_, XDefaultRootWindow(display_), x, y, w, h, 0, 0, pixel);
    XSelectInput(display_, window_, events | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    if (!wait_for_x_event(display_, MapNotify, std::chrono::seconds(10), event)) {
      problem_ = "the " + std::string(what) + " was never mapped";
      return false;
    }
    XSync(display_, False);
    return true;
  }

  Display* display() const { return display_; }
  Window window() const { return window_; }
  const std::string& problem() const { return problem_; }

 private:
  Display* display_;
  Window window_ = 0;
  std::string problem_;
};

}  // namespace kova::testing
