/*
 * Opens an X client on the given display and maps a window that covers the whole default screen
 * and listens only for key presses. It then gives that window input focus, so keys sent to the
 * display arrive there. next_key_press waits up to a limit for one KeyPress and returns its column
 * 0 keysym. When the display cannot be opened, the problem is kept and next_key_press returns
 * nothing.
 */
#include "x_key_witness.h"

#include <X11/Xutil.h>

#include "support/x_client.h"

namespace remote::ui::testing {

struct KeyWitness::State {
  explicit State(const std::string& display) : client(display) {}
  kova::testing::XClient client;
};

KeyWitness::KeyWitness(const std::string& display) : state_(std::make_unique<State>(display)) {
  kova::testing::XClient& client = state_->client;
  Display* d = client.display();
  if (d == nullptr) {
    problem_ = client.problem();
    return;
  }
  const int screen = XDefaultScreen(d);
  if (!client.map_window(0, 0, static_cast<unsigned>(XDisplayWidth(d, screen)),
                         static_cast<unsigned>(XDisplayHeight(d, screen)), 0, KeyPressMask,
                         "key window")) {
    problem_ = client.problem();
    return;
  }
  // XSync waits until the server has handled the focus request, so keys sent right after
  // construction reach this window.
  XSetInputFocus(d, client.window(), RevertToParent, CurrentTime);
  XSync(d, False);
}

KeyWitness::~KeyWitness() = default;

std::optional<std::uint32_t> KeyWitness::next_key_press(std::chrono::milliseconds limit) {
  Display* d = state_->client.display();
  if (d == nullptr) return std::nullopt;
  XEvent event;
  if (!kova::testing::wait_for_x_event(d, KeyPress, limit, event)) return std::nullopt;
  return static_cast<std::uint32_t>(XLookupKeysym(&event.xkey, 0));
}

}  // namespace remote::ui::testing
