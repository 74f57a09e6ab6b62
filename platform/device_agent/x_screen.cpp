/*
 * Reads the X screen and drives its input over two separate Xlib connections. Capture::open checks
 * for the shared-memory and damage extensions and the pixel format, then builds one shared-memory
 * image the size of the screen and a damage watch on the root window. After that, wait_for_change
 * clears the damage, and grab copies the screen into that same image, so each grab overwrites the
 * last picture. Injector::open checks for the test extension and remembers the screen size, and
 * inject turns pointer, button and key events into fake X events. A process-wide error handler,
 * installed on the first connection, records protocol errors instead of ending the process.
 */
#include "device_agent/x_screen.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kova::device_agent {
namespace {

using Clock = std::chrono::steady_clock;

// Xlib reports protocol errors through one process-wide handler; the
// default one ends the process. Ours only remembers that one happened, and
// the call that can fail (attaching shared memory) checks afterwards.
std::atomic<int> last_x_error{0};
// Returning normally lets Xlib carry on; the caller resets and reads last_x_error around the one
// request it cares about.
int remember_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}
void install_error_handler() {
  // A function-local static runs its initializer once, even when two threads open connections at
  // the same time, so the handler is set only once.
  static const bool installed = [] {
    XSetErrorHandler(remember_x_error);
    return true;
  }();
  (void)installed;
}

std::expected<Display*, std::string> connect(const std::string& name) {
  install_error_handler();
  // A null name makes Xlib fall back to $DISPLAY, which is also the name the error text reports.
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return std::unexpected(std::string("cannot open X display ") + (shown ? shown : "(DISPLAY unset)"));
  }
  return display;
}

}  // namespace

struct Capture::State {
  Display* display = nullptr;
  Window root = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  Damage damage = 0;
  int damage_event_base = 0;
  bool changed = true;  // the first wait reports a change: nothing was sent yet
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Each resource is released only if open got far enough to make it, and a null display means
  // nothing was made. The damage watch and the server's attachment go before the image and the
  // local mapping, and the connection closes last because the other calls need it.
  ~State() {
    if (display == nullptr) return;
    if (damage != 0) XDamageDestroy(display, damage);
    if (attached) XShmDetach(display, &shm);
    if (image != nullptr) XDestroyImage(image);
    // shmat reports failure as (char*)-1, which open stores here before returning, so that value
    // is not detached.
    if (shm.shmaddr != nullptr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    XCloseDisplay(display);
  }

  // Takes every event waiting on the connection; notes damage.
  void drain_events() {
    // XPending does not wait; it reports how many events have arrived, so this loop empties the
    // queue without blocking.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Damage events are numbered from the extension's event base, so the notify type is only
      // known relative to damage_event_base.
      if (event.type == damage_event_base + XDamageNotify) changed = true;
    }
  }
};

Capture::Capture(std::unique_ptr<State> state) : state_(std::move(state)) {}
Capture::~Capture() = default;

std::expected<std::unique_ptr<Capture>, std::string> Capture::open(const std::string& display_name) {
  auto display = connect(display_name);
  if (!display) return std::unexpected(display.error());
  auto s = std::make_unique<State>();
  s->display = *display;
  Display* d = s->display;
  int event_base = 0, error_base = 0;
  if (!XShmQueryExtension(d)) return std::unexpected("the X display has no shared-memory extension");
  if (!XDamageQueryExtension(d, &s->damage_event_base, &error_base))
    return std::unexpected("the X display has no damage extension");
  (void)event_base;
  const int screen = DefaultScreen(d);
  s->root = RootWindow(d, screen);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  const auto screen_width = static_cast<std::uint32_t>(DisplayWidth(d, screen));
  const auto screen_height = static_cast<std::uint32_t>(DisplayHeight(d, screen));
  // Clearing the low bit rounds down to even: a 1366 x 767 screen is shared as 1366 x 766. The
  // image below still spans the full screen, so the rows and columns past width() and height() are
  // read but not reported.
  s->width = screen_width & ~1u;
  s->height = screen_height & ~1u;
  if (s->width == 0 || s->height == 0) return std::unexpected("the X screen is too small to share");
  // These masks put red, green and blue in bytes 2, 1 and 0 of a pixel. With 32 bits per pixel and
  // least-significant byte first, as checked next, memory holds blue, green, red, unused.
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000 ||
      visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
    return std::unexpected("the X screen's pixel format is not 24-bit true colour");
  s->image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &s->shm,
                             screen_width, screen_height);
  if (s->image == nullptr || s->image->bits_per_pixel != 32 || s->image->byte_order != LSBFirst)
    return std::unexpected("the X screen's pixels are not 32-bit little-endian");
  // One row is bytes_per_line, padding included; a 1920 x 1080 screen at 4 bytes per pixel needs
  // 7680 x 1080 = 8294400 bytes.
  const auto bytes = static_cast<std::size_t>(s->image->bytes_per_line) * screen_height;
  s->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s->shm.shmid < 0) return std::unexpected(std::string("shmget: ") + std::strerror(errno));
  s->shm.shmaddr = s->image->data = static_cast<char*>(shmat(s->shm.shmid, nullptr, 0));
  if (s->shm.shmaddr == reinterpret_cast<char*>(-1)) {
    const int error = errno;
    shmctl(s->shm.shmid, IPC_RMID, nullptr);
    return std::unexpected(std::string("shmat: ") + std::strerror(error));
  }
  s->shm.readOnly = False;
  // Reset before the attach and read after XSync, which makes the server process the request and
  // deliver any error to remember_x_error first.
  last_x_error = 0;
  const bool attached = XShmAttach(d, &s->shm) != 0;
  XSync(d, False);
  // Marked for removal at once: the segment goes away with the last user,
  // even when this process is killed.
  shmctl(s->shm.shmid, IPC_RMID, nullptr);
  // Returning here leaves attached false, so the destructor does not detach, but it still unmaps
  // the segment and closes the connection.
  if (!attached || last_x_error != 0)
    return std::unexpected("the X server cannot share memory with this process");
  s->attached = true;
  // ReportNonEmpty sends one event when the damage goes from empty to non-empty; no further event
  // comes until wait_for_change subtracts the damage.
  s->damage = XDamageCreate(d, s->root, XDamageReportNonEmpty);
  XSync(d, False);
  return std::unique_ptr<Capture>(new Capture(std::move(s)));
}

std::uint32_t Capture::width() const { return state_->width; }
std::uint32_t Capture::height() const { return state_->height; }

std::expected<bool, std::string> Capture::wait_for_change(std::chrono::milliseconds timeout) {
  State& s = *state_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    s.drain_events();
    if (s.changed) {
      s.changed = false;
      // Cleared before the picture is read, so a change during the read
      // reports again.
      XDamageSubtract(s.display, s.damage, None, None);
      XFlush(s.display);
      return true;
    }
    // Truncated to whole milliseconds, so with under one millisecond left the wait ends as no
    // change instead of polling for zero time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(s.display), POLLIN, 0};
    // A readable socket means events may have arrived, and the loop goes round to drain them. A
    // timeout returns 0, and the next pass finds no time left. An interrupted poll simply goes
    // round again.
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return std::unexpected(std::string("poll: ") + std::strerror(errno));
    // Hang-up or error on the socket means the server is gone, so this is reported as an error
    // rather than as a timeout.
    if (n > 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
      return std::unexpected("the X display closed the connection");
  }
}

std::expected<Capture::Picture, std::string> Capture::grab() {
  State& s = *state_;
  // The server copies the root window into the shared segment, so the pixels do not travel over
  // the socket.
  if (!XShmGetImage(s.display, s.root, s.image, 0, 0, AllPlanes))
    return std::unexpected("could not read the X screen");
  const auto stride = static_cast<std::size_t>(s.image->bytes_per_line);
  // The span covers every row of the full-size image, and the stride gives the byte distance
  // between rows.
  return Picture{{reinterpret_cast<const std::uint8_t*>(s.image->data),
                  stride * static_cast<std::size_t>(s.image->height)},
                 stride};
}

struct Injector::State {
  Display* display = nullptr;
  int width = 0;
  int height = 0;
  ~State() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

Injector::Injector(std::unique_ptr<State> state) : state_(std::move(state)) {}
Injector::~Injector() = default;

std::expected<std::unique_ptr<Injector>, std::string> Injector::open(const std::string& display_name) {
  auto display = connect(display_name);
  if (!display) return std::unexpected(display.error());
  auto s = std::make_unique<State>();
  s->display = *display;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(s->display, &event_base, &error_base, &major, &minor))
    return std::unexpected("the X display has no test extension for input");
  const int screen = DefaultScreen(s->display);
  // The full, unrounded screen size, against which pointer positions are clamped.
  s->width = DisplayWidth(s->display, screen);
  s->height = DisplayHeight(s->display, screen);
  return std::unique_ptr<Injector>(new Injector(std::move(s)));
}

void Injector::inject(const callstream::DeviceInput& input) {
  State& s = *state_;
  using Kind = callstream::DeviceInput::Kind;
  switch (input.kind) {
    case Kind::PointerMove: {
      // A fractional device position lies inside the pixel it falls on.
      const int x = static_cast<int>(std::clamp(std::floor(input.x), 0.0, double(s.width - 1)));
      const int y = static_cast<int>(std::clamp(std::floor(input.y), 0.0, double(s.height - 1)));
      XTestFakeMotionEvent(s.display, DefaultScreen(s.display), x, y, CurrentTime);
      break;
    }
    case Kind::Button: {
      unsigned button = 0;
      // The Linux button codes for left, right and middle; X numbers the middle button 2 and the
      // right button 3.
      if (input.code == 0x110) button = 1;
      else if (input.code == 0x111) button = 3;
      else if (input.code == 0x112) button = 2;
      // Unknown buttons return before XFlush because nothing was queued.
      if (button == 0) return;
      XTestFakeButtonEvent(s.display, button, input.pressed ? True : False, CurrentTime);
      break;
    }
    case Kind::Key: {
      const KeySym sym = keysym_for_linux_code(input.code);
      if (sym == 0) return;
      // The key code comes from the display's current keyboard mapping; 0 means no key there
      // produces the symbol.
      const KeyCode code = XKeysymToKeycode(s.display, sym);
      if (code == 0) return;
      XTestFakeKeyEvent(s.display, code, input.pressed ? True : False, CurrentTime);
      break;
    }
    case Kind::PressMarker:
      return;  // the button event that follows carries the press
  }
  // Nothing else flushes this connection, so each injected event is sent at once instead of
  // waiting in Xlib's buffer.
  XFlush(s.display);
}

unsigned long keysym_for_linux_code(std::uint32_t code) {
  static constexpr char top_row[] = "qwertyuiop";
  static constexpr char home_row[] = "asdfghjkl";
  static constexpr char bottom_row[] = "zxcvbnm";
  // Linux numbers keys by position: codes 2 to 10 are the digits 1 to 9, so code 5 gives XK_4. The
  // digit keysyms are consecutive, as the addition needs.
  if (code >= 2 && code <= 10) return XK_1 + (code - 2);
  // Lower-case Latin letter keysyms equal their ASCII codes, so code 17 gives top_row[1], 'w',
  // which is XK_w. Capitals come from an injected Shift key, not from upper-case symbols.
  if (code >= 16 && code <= 25) return static_cast<unsigned long>(top_row[code - 16]);
  if (code >= 30 && code <= 38) return static_cast<unsigned long>(home_row[code - 30]);
  if (code >= 44 && code <= 50) return static_cast<unsigned long>(bottom_row[code - 44]);
  switch (code) {
    case 11: return XK_0;
    case 1: return XK_Escape;
    case 14: return XK_BackSpace;
    case 15: return XK_Tab;
    case 28: return XK_Return;
    case 29: return XK_Control_L;
    case 42: return XK_Shift_L;
    case 54: return XK_Shift_R;
    case 56: return XK_Alt_L;
    case 57: return XK_space;
    case 97: return XK_Control_R;
    case 100: return XK_Alt_R;
    case 103: return XK_Up;
    case 105: return XK_Left;
    case 106: return XK_Right;
    case 108: return XK_Down;
    default: return 0;
  }
}

}  // namespace kova::device_agent
