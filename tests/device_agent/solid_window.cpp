#include "solid_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace kova::device_agent::testing {

struct SolidWindow::State {
  Display* display = nullptr;
  Window window = 0;
};

SolidWindow::SolidWindow(const std::string& display, std::array<std::uint8_t, 3> rgb, int x, int y,
                         unsigned w, unsigned h)
    : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(display.c_str());
  if (state_->display == nullptr) {
    problem_ = "cannot open X display " + display;
    return;
  }
  Display* d = state_->display;
  const int screen = XDefaultScreen(d);
  XColor colour{};
  colour.red = static_cast<unsigned short>(rgb[0] * 257);
  colour.green = static_cast<unsigned short>(rgb[1] * 257);
  colour.blue = static_cast<unsigned short>(rgb[2] * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(d, XDefaultColormap(d, screen), &colour) == 0) {
    problem_ = "the X server has no cell for the window's colour";
    return;
  }
  // The server paints the background itself, so the client never has to
  // answer an expose.
  state_->window = XCreateSimpleWindow(d, XRootWindow(d, screen), x, y, w, h, 0, 0, colour.pixel);
  XSelectInput(d, state_->window, StructureNotifyMask);
  XMapWindow(d, state_->window);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  XEvent event;
  for (bool mapped = false; !mapped;) {
    if (std::chrono::steady_clock::now() > end) {
      problem_ = "the solid window was never mapped";
      return;
    }
    while (!mapped && XPending(d) > 0) {
      XNextEvent(d, &event);
      mapped = event.type == MapNotify;
    }
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSync(d, False);
}

SolidWindow::~SolidWindow() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

std::string SolidWindow::id() const { return std::to_string(state_->window); }

}  // namespace kova::device_agent::testing
