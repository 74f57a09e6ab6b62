// Three processes on loopback, each the real program: a relay, a device
// sharing a private Xvfb display, and a controller running headless, driven
// only through "kova-remote ctl" as a user's script would drive it.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <functional>
#include <regex>
#include <sstream>

#include "../ui/x_key_witness.h"
#include "device_agent/consent_window.h"
#include "device_net/identity.h"
#include "device_net/relay_client.h"
#include "device_net/relay_service.h"
#include "device_net/secure_stream.h"
#include "support/child.h"
#include "support/eventually.h"
#include "support/xvfb.h"
#include "solid_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kova::testing::eventually;
using kova::testing::Xvfb;
using nlohmann::json;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A directory of its own for one process's home, state and runtime files.
struct Home {
  fs::path root;
  Home() {
    std::string pattern = (fs::temp_directory_path() / "kova-3p-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (const char* d : {"home", "state", "run"}) fs::create_directory(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
  }
  ~Home() { fs::remove_all(root); }
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> out{"HOME=" + (root / "home").string(),
                                 "XDG_STATE_HOME=" + (root / "state").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin",
                                 "USER=tester", "ASAN_OPTIONS=detect_leaks=0"};
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
};

// The program (its arguments after argv[0]) running in the background, its
// output in `log`.
std::unique_ptr<kova::testing::Child> start_program(std::vector<std::string> args,
                                                    std::vector<std::string> env, fs::path log) {
  args.insert(args.begin(), KOVA_REMOTE_PROGRAM);
  return std::make_unique<kova::testing::Child>(std::move(args), std::move(env), std::move(log));
}

struct Ran {
  int status = -1;
  std::string out;
};

Ran run(std::vector<std::string> args, std::vector<std::string> env, const fs::path& scratch) {
  const auto p = start_program(std::move(args), std::move(env), scratch);
  Ran r;
  r.status = p->wait_exit();
  r.out = p->log();
  return r;
}

std::vector<std::uint8_t> png_pixels(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

struct Box {
  std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;  // right, bottom exclusive
  std::size_t count = 0;
};

// Where a colour covers the snapshot: its bounding box and pixel count.
Box find_colour(const fs::path& shot, std::array<int, 3> rgb) {
  std::uint32_t w = 0, h = 0;
  const auto pixels = png_pixels(shot, w, h);
  Box box;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto* p = &pixels[(std::size_t{y} * w + x) * 4];
      bool near = true;
      for (int i = 0; i < 3; ++i) near = near && std::abs(p[i] - rgb[static_cast<std::size_t>(i)]) <= 12;
      if (!near) continue;
      ++box.count;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box;
}

// The mean colour over `area` of the snapshot; nothing when it cannot be
// read or the area is empty or outside it.
std::optional<std::array<double, 3>> mean_colour(const fs::path& shot, const Box& area) {
  std::uint32_t w = 0, h = 0;
  const auto pixels = png_pixels(shot, w, h);
  if (pixels.empty() || area.left >= area.right || area.top >= area.bottom || area.right > w ||
      area.bottom > h)
    return std::nullopt;
  std::array<double, 3> sum{};
  for (std::uint32_t y = area.top; y < area.bottom; ++y)
    for (std::uint32_t x = area.left; x < area.right; ++x)
      for (std::size_t i = 0; i < 3; ++i) sum[i] += pixels[(std::size_t{y} * w + x) * 4 + i];
  const double n = static_cast<double>(area.right - area.left) * (area.bottom - area.top);
  for (auto& channel : sum) channel /= n;
  return sum;
}

// Whether each channel of `mean` is within `tolerance` of `rgb`.
bool close_to(const std::optional<std::array<double, 3>>& mean, std::array<int, 3> rgb,
              double tolerance = 16) {
  if (!mean) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs((*mean)[i] - rgb[i]) > tolerance) return false;
  return true;
}

std::string text(const std::optional<std::array<double, 3>>& mean) {
  if (!mean) return "(no picture)";
  return std::to_string((*mean)[0]) + "," + std::to_string((*mean)[1]) + "," + std::to_string((*mean)[2]);
}

const std::string connection_id = "6a0c2a9e-3f4b-4d8e-9b1a-2f7c5d6e8a90";
const std::string connection = "remote.connection:" + connection_id;

class ThreeProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.error().empty()) << x.error();
    ASSERT_EQ(x.run({"xsetroot", "-solid", "#20c040"}).status, 0) << "xsetroot (x11-xserver-utils)";
    // A key held down longer than the repeat delay (a loaded machine between
    // two "ctl input" calls) would be repeated by the server.
    ASSERT_EQ(x.run({"xset", "r", "off"}).status, 0) << "xset (x11-xserver-utils)";
    relay = start_program({"relay", "serve", "--listen", "127.0.0.1:0"},
                                   relay_home.env(), relay_home.root / "relay.log");
    const auto listening = relay->line_starting("relay listening on 127.0.0.1:");
    ASSERT_TRUE(listening) << relay->log();
    relay_address = listening->substr(std::string("relay listening on ").size());
    device_id = id_of(device_home);
    controller_id = id_of(controller_home);
    ASSERT_EQ(device_id.size(), 64u);
    ASSERT_EQ(controller_id.size(), 64u);
  }

  std::string id_of(const Home& home) {
    const Ran r = run({"device", "id"}, home.env(), home.root / "id.log");
    return r.out.substr(0, r.out.find('\n'));
  }

  void start_device(std::vector<std::string> extra) {
    std::vector<std::string> args{"device", "serve", "--relay", relay_address, "--display", x.display(),
                                  "--name", "Lab screen"};
    args.insert(args.end(), extra.begin(), extra.end());
    device = start_program(args, device_home.env(), device_home.root / "device.log");
    ASSERT_TRUE(device->line_starting("device " + device_id + " online")) << device->log();
  }

  void start_controller() {
    controller = start_program({"--headless"}, controller_home.env({"KOVA_RELAY=" + relay_address}),
                               controller_home.root / "controller.log");
    ASSERT_TRUE(eventually([&] { return ctl({"connections"}).status == 0; })) << controller->log();
    const std::string profile =
        json{{"UpsertConnection",
              {{"id", connection_id}, {"name", "Lab screen"}, {"host", device_id}, {"port", 0},
               {"user", ""}, {"kind", "Kova"}, {"auth", "DeviceIdentity"}, {"group", ""}}}}
            .dump();
    const Ran r = ctl({"change", profile});
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // `log`: where its output goes; calls at once need their own.
  Ran ctl(std::vector<std::string> args, const std::string& log = "ctl.log") {
    args.insert(args.begin(), "ctl");
    return run(args, controller_home.env(), controller_home.root / log);
  }

  // The session screen's status text, from the accessibility tree; empty
  // when there is none.
  std::string status_text() {
    const Ran r = ctl({"tree"});
    std::function<std::string(const json&)> find = [&](const json& node) -> std::string {
      if (!node.is_object()) return {};
      if (node.value("id", "") == "remote.session.status") return node.value("label", "");
      for (const auto& child : node.value("children", json::array()))
        if (auto found = find(child); !found.empty()) return found;
      return {};
    };
    return find(json::parse(r.out, nullptr, false));
  }

  // Connects the profile; the outcome's message when it failed.
  std::optional<std::string> connect(const std::string& log = "ctl.log") {
    const Ran r = ctl({"invoke", connection, "connect"}, log);
    if (r.status == 0) return std::nullopt;
    // A ctl that failed before any outcome (no endpoint, timed out) prints
    // no object: its whole output is the message.
    const auto brace = r.out.find('{');
    if (brace == std::string::npos) return "ctl exited " + std::to_string(r.status) + ": " + r.out;
    const auto outcome = json::parse(r.out.substr(brace), nullptr, false);
    return outcome.is_object() ? outcome.value("message", r.out) : r.out;
  }

  fs::path shot() {
    const fs::path path = controller_home.root / "shot.png";
    fs::remove(path);
    ctl({"snapshot", path.string()});
    return path;
  }

  Xvfb x{"640x480x24"};
  Home relay_home, device_home, controller_home;
  std::unique_ptr<kova::testing::Child> relay, device, controller;
  std::string relay_address, device_id, controller_id;
};

TEST_F(ThreeProcesses, ThePictureShowsTheScreenAndClicksAndKeysArriveOnIt) {
  start_device({"--allow", controller_id});
  start_controller();
  ASSERT_EQ(connect(), std::nullopt) << controller->log();

  // The green root, drawn somewhere in the controller's window at the
  // device's aspect.
  Box green;
  ASSERT_TRUE(eventually([&] {
    green = find_colour(shot(), {0x20, 0xc0, 0x40});
    return green.count > 10000;
  })) << status_text() << "\n" << controller->log() << device->log();
  const double drawn_width = green.right - green.left, drawn_height = green.bottom - green.top;
  EXPECT_NEAR(drawn_width / drawn_height, 640.0 / 480.0, 0.02);
  EXPECT_TRUE(device->line_starting("allowed control to tester@"));

  // A change on the device's screen shows too.
  ASSERT_EQ(x.run({"xsetroot", "-solid", "#c02070"}).status, 0);
  EXPECT_TRUE(eventually([&] { return find_colour(shot(), {0xc0, 0x20, 0x70}).count > 10000; }));

  // A click a quarter across and half down lands there on the device.
  const double at_x = green.left + drawn_width * 0.25, at_y = green.top + drawn_height * 0.5;
  const std::string sx = std::to_string(at_x), sy = std::to_string(at_y);
  ASSERT_EQ(ctl({"input", "move", sx, sy}).status, 0);
  ASSERT_EQ(ctl({"input", "press", sx, sy}).status, 0);
  ASSERT_EQ(ctl({"input", "release", sx, sy}).status, 0);
  std::smatch where;
  std::string located;
  ASSERT_TRUE(eventually([&] {
    located = x.run({"xdotool", "getmouselocation"}).out;
    static const std::regex pattern("x:(\\d+) y:(\\d+) ");
    if (!std::regex_search(located, where, pattern)) return false;
    return std::abs(std::stoi(where[1]) - 160) <= 3 && std::abs(std::stoi(where[2]) - 240) <= 3;
  })) << located;

  // Typed keys reach an X client on the device.
  remote::ui::testing::KeyWitness witness(x.display());
  ASSERT_TRUE(witness.problem().empty()) << witness.problem();
  for (const char* usage : {"11", "12"}) {  // USB HID usages of H and I
    ASSERT_EQ(ctl({"input", "key-down", usage}).status, 0);
    ASSERT_EQ(ctl({"input", "key-up", usage}).status, 0);
  }
  EXPECT_EQ(witness.next_key_press(20s), std::optional<std::uint32_t>(XK_h));
  EXPECT_EQ(witness.next_key_press(20s), std::optional<std::uint32_t>(XK_i));

  // The device stopping ends the session with its text.
  EXPECT_EQ(device->stop(), 0) << device->log();
  EXPECT_TRUE(eventually([&] { return status_text() == "Connection failed: Target disconnected"; }))
      << status_text();
}

// A window of one colour, opened and then moved on the device's screen,
// shows where it is and no longer where it was.
TEST_F(ThreeProcesses, AWindowMovedOnTheDevicesScreenShowsAtItsNewPlace) {
  start_device({"--allow", controller_id});
  start_controller();
  ASSERT_EQ(connect(), std::nullopt) << controller->log();
  Box picture;  // the green root, so the whole picture as drawn
  ASSERT_TRUE(eventually([&] {
    picture = find_colour(shot(), {0x20, 0xc0, 0x40});
    return picture.count > 10000;
  })) << status_text() << "\n" << controller->log() << device->log();

  // The middle half of a rectangle of the device's screen, as drawn in the
  // snapshot: scaling and the encoder soften the edges, so they stay out.
  const auto drawn = [&](int left, int top, int w, int h) {
    const double sx = (picture.right - picture.left) / 640.0, sy = (picture.bottom - picture.top) / 480.0;
    const auto at = [](double v) { return static_cast<std::uint32_t>(v); };
    return Box{at(picture.left + (left + w / 4.0) * sx), at(picture.top + (top + h / 4.0) * sy),
               at(picture.left + (left + w * 3 / 4.0) * sx), at(picture.top + (top + h * 3 / 4.0) * sy)};
  };
  constexpr std::array<int, 3> green{0x20, 0xc0, 0x40}, blue{0x20, 0x40, 0xe0};
  const Box before = drawn(40, 40, 160, 120), after = drawn(400, 300, 160, 120);
  kova::device_agent::testing::SolidWindow window(x.display(), {0x20, 0x40, 0xe0}, 40, 40, 160, 120);
  ASSERT_TRUE(window.problem().empty()) << window.problem();
  std::optional<std::array<double, 3>> at_before, at_after;
  const auto look = [&] {
    const auto path = shot();
    at_before = mean_colour(path, before);
    at_after = mean_colour(path, after);
  };
  EXPECT_TRUE(eventually([&] {
    look();
    return close_to(at_before, blue) && close_to(at_after, green);
  })) << "where it opened: " << text(at_before) << ", where it will go: " << text(at_after);

  ASSERT_EQ(x.run({"xdotool", "windowmove", window.id(), "400", "300"}).status, 0) << "xdotool";
  EXPECT_TRUE(eventually([&] {
    look();
    return close_to(at_before, green) && close_to(at_after, blue);
  })) << "where it was: " << text(at_before) << ", where it went: " << text(at_after);
}

TEST_F(ThreeProcesses, AListedDeviceAppearsInTheFormOnline) {
  start_controller();
  ASSERT_EQ(ctl({"act", "remote.connection.new", "activate"}).status, 0);
  ASSERT_EQ(ctl({"act", "remote.kind:Kova", "activate"}).status, 0);
  // The form's devices as "name|endpoint|Online or Offline" lines.
  const auto devices = [&] {
    std::string out;
    std::function<void(const json&)> walk = [&](const json& node) {
      if (!node.is_object()) return;
      if (node.value("id", "") == "remote.form.devices")
        for (const auto& item : node.value("children", json::array()))
          out += item.value("label", "") + "|" + item.value("value", "") + "|" +
                 item.value("description", "") + "\n";
      for (const auto& child : node.value("children", json::array())) walk(child);
    };
    walk(json::parse(ctl({"tree"}).out, nullptr, false));
    return out;
  };
  // The connection's device, not yet serving.
  std::string seen;
  EXPECT_TRUE(eventually([&] { return (seen = devices()) == "Lab screen|" + device_id + "|Offline\n"; }))
      << seen;

  start_device({"--listed", "--name", "Studio desk"});
  const auto served = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return (seen = devices()) == "Studio desk|" + device_id + "|Online\n"; }))
      << seen << controller->log();
  // A few seconds on an idle machine (the controller asks every two);
  // the bound leaves room for a loaded one.
  EXPECT_LT(std::chrono::steady_clock::now() - served, 20s);
}

// The owner answers each of the three ways by clicking the consent window
// on the device's display.
TEST_F(ThreeProcesses, TheOwnerAnswersInAWindowOnTheDevicesDisplay) {
  start_device({});
  start_controller();
  const auto layout = kova::device_agent::consent_layout();
  const fs::path allowed = device_home.root / "state" / "kova" / "device" / "allowed";
  // Connects while the owner clicks `button` in the window; the outcome.
  const auto connect_answering = [&](kova::ui::Rect button) {
    std::optional<std::string> outcome;
    std::thread connecting([&] { outcome = connect("connect.log"); });
    std::string window;
    const auto find_window = [&] {
      const auto found = x.run({"xdotool", "search", "--name", kova::device_agent::consent_window_title});
      window = found.out.substr(0, found.out.find('\n'));
      return found.status == 0 && !window.empty();
    };
    EXPECT_TRUE(eventually(find_window)) << device->log();
    // Nothing of the device reaches the controller before the answer.
    EXPECT_EQ(status_text(), "Connecting");
    const auto cx = std::to_string(static_cast<int>(button.center_x()));
    const auto cy = std::to_string(static_cast<int>(button.center_y()));
    // The window may be found before it is mapped (or the last answer's,
    // still closing), and a loaded server may refuse a move: the pointer is
    // moved until it rests on the window.
    std::string pointer;
    const bool on_window = eventually([&] {
      if (!find_window()) return false;
      if (x.run({"xdotool", "mousemove", "--window", window, cx, cy}).status != 0) return false;
      pointer = x.run({"xdotool", "getmouselocation"}).out;
      return pointer.find(" window:" + window + "\n") != std::string::npos;
    });
    EXPECT_TRUE(on_window) << "pointer: " << pointer << "\n" << device->log();
    if (on_window) {
      EXPECT_EQ(x.run({"xdotool", "click", "1"}).status, 0);
    } else {
      // Nobody answers: the controller's connect is let go so the thread ends.
      device->stop();
    }
    connecting.join();
    return outcome;
  };
  const auto disconnect = [&] {
    EXPECT_EQ(ctl({"invoke", "remote.session:" + connection_id, "disconnect"}).status, 0);
  };

  EXPECT_EQ(connect_answering(layout.deny), "Target revoked workspace control") << device->log();
  EXPECT_TRUE(device->line_starting("denied control to tester@"));

  EXPECT_EQ(connect_answering(layout.allow_once), std::nullopt) << device->log();
  EXPECT_FALSE(fs::exists(allowed));
  disconnect();

  EXPECT_EQ(connect_answering(layout.always_allow), std::nullopt) << device->log();
  EXPECT_NE(read_file(allowed).find(controller_id), std::string::npos);
  disconnect();
  // Always allowed: no question any more.
  EXPECT_EQ(connect(), std::nullopt) << device->log();
}

TEST_F(ThreeProcesses, AControllerTheDeviceDoesNotAllowIsRevoked) {
  start_device({"--deny-others"});
  start_controller();
  EXPECT_EQ(connect(), "Target revoked workspace control") << device->log();
  EXPECT_EQ(status_text(), "Connection failed: Target revoked workspace control");
  EXPECT_TRUE(device->line_starting("denied control to tester@"));
}

TEST_F(ThreeProcesses, ADeviceWithoutTheProfilesKeyIsRefused) {
  // A device registered under the profile's key (it holds it) that answers
  // the handshake with another key, as a relay or device in the middle would.
  using namespace kova::device_net;
  const Identity claimed = Identity::generate();
  device_id = claimed.endpoint().to_string();
  auto where = parse_host_port(relay_address);
  ASSERT_TRUE(where);
  auto registration = dial(*where, 10s);
  ASSERT_TRUE(registration);
  ASSERT_TRUE(relay::register_device(registration->get(), claimed, false, "x", Clock::now() + 30s));
  std::thread impostor([&] {
    auto frame = relay::read_frame(registration->get(), Clock::now() + 60s);
    if (!frame) return;
    auto fd = dial(*where, 10s);
    if (!fd || !relay::accept_join(fd->get(), *relay::decode_ticket(frame->payload), Clock::now() + 30s)) return;
    (void)SecureStream::accept(std::move(*fd), Identity::generate(), Clock::now() + 30s);
  });
  start_controller();
  EXPECT_EQ(connect(), device_key_refused_text);
  impostor.join();
}

}  // namespace
