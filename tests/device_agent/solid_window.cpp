/*
 * Builds the solid-colour window. The X connection lives in the hidden State, so only this file
 * needs X's headers, and it stays open as long as the object because an X window lasts only as
 * long as the connection that made it. Each failing step stores its reason in problem_ and stops.
 */
#include "solid_window.h"

#include "support/x_client.h"

namespace kova::device_agent::testing {

struct SolidWindow::State {
  explicit State(const std::string& display) : client(display) {}
  kova::testing::XClient client;
};

SolidWindow::SolidWindow(const std::string& display, std::array<std::uint8_t, 3> rgb, int x, int y,
                         unsigned w, unsigned h)
    : state_(std::make_unique<State>(display)) {
  kova::testing::XClient& client = state_->client;
  Display* d = client.display();
  if (d == nullptr) {
    problem_ = client.problem();
    return;
  }
  XColor colour{};
  // Multiplying by 257 spreads an 8-bit channel over X's 16 bits: 0x20 becomes 0x2020 and 0xff
  // becomes 0xffff.
  colour.red = static_cast<unsigned short>(rgb[0] * 257);
  colour.green = static_cast<unsigned short>(rgb[1] * 257);
  colour.blue = static_cast<unsigned short>(rgb[2] * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  // A zero return means no colour cell could be had; on success, colour.pixel holds the server's
  // value, which becomes the window's background.
  if (XAllocColor(d, XDefaultColormap(d, XDefaultScreen(d)), &colour) == 0) {
    problem_ = "the X server has no cell for the window's colour";
    return;
  }
  // The server paints the background itself, so the client never has to
  // answer an expose.
  if (!client.map_window(x, y, w, h, colour.pixel, NoEventMask, "solid window"))
    problem_ = client.problem();
}

SolidWindow::~SolidWindow() = default;

std::string SolidWindow::id() const { return std::to_string(state_->client.window()); }

}  // namespace kova::device_agent::testing
