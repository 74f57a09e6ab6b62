// Device control on a 1920x1080 X display, end to end: the time from a
// change on the device's screen to a decoded picture that shows it, the
// device's processor time while its screen changes and while it is still,
// and the bytes on the wire. Measured through the real relay and device
// processes with an encrypted session, and in the same run through the plain
// pipeline (capture, encode, decode in one process, no network), so the
// difference is what the relay, the encryption and the hand-overs cost.
//
// Each change scatters 600 small rectangles over the screen and repaints a
// 640x360 area in its middle with the next of eight saturated colours; a
// change counts as shown when the decoded picture's pixel in the area's
// middle has that colour.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device_agent/x_screen.h"
#include "device_net/identity.h"
#include "device_net/relay_service.h"
#include "media/decoder.h"
#include "support/spawn.h"
#include "support/xvfb.h"

// Last: Xlib's macros would rename words in the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
constexpr int area_width = 640;
constexpr int area_height = 360;
constexpr int changes = 100;
// Time between changes: longer than a frame interval at 30 frames a
// second, so every change is a picture of its own.
constexpr auto change_spacing = 120ms;
constexpr auto give_up_after = 5s;
constexpr std::array<std::array<int, 3>, 8> colours{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                                     {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
                                                     {255, 128, 0}, {128, 0, 255}}};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time (user + system) a process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command's closing parenthesis; utime and stime are
  // the 12th and 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool shows(const kova::callstream::DecodedFrame& picture, const std::array<int, 3>& rgb) {
  if (picture.width != screen_width || picture.height != screen_height) return false;
  const std::size_t at = (std::size_t{screen_height / 2} * picture.width + screen_width / 2) * 4;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs(picture.pixels[at + i] - rgb[i]) > 40) return false;
  return true;
}

struct Latencies {
  std::vector<double> ms;
  int missed = 0;
  double median() {
    if (ms.empty()) return 0;
    std::ranges::sort(ms);
    return ms[ms.size() / 2];
  }
  double p95() {
    if (ms.empty()) return 0;
    std::ranges::sort(ms);
    return ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
};

// The program in the background with its output in a file; killed at the end.
struct Child {
  pid_t pid = -1;
  fs::path log;
  Child(std::vector<std::string> args, std::vector<std::string> env, fs::path log_path)
      : log(std::move(log_path)) {
    args.insert(args.begin(), KOVA_REMOTE_PROGRAM);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid = kova::testing::spawn(std::move(args), std::move(env), fd, fd);
    ::close(fd);
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string output() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The first output line starting with `start`, waiting up to 20 s.
  std::optional<std::string> line(const std::string& start) const {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      std::istringstream lines(output());
      for (std::string l; std::getline(lines, l);)
        if (l.starts_with(start)) return l;
    }
    return std::nullopt;
  }
};

// Everything both measurements share: the display, a painter on it, the
// relay and the device.
struct Stage {
  kova::testing::Xvfb x{std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24"};
  Display* display = nullptr;
  GC gc{};
  fs::path root;
  std::unique_ptr<Child> relay, device;
  std::uint16_t relay_port = 0;
  kova::device_net::Identity controller = kova::device_net::Identity::generate();
  std::optional<kova::p2p::EndpointKey> device_key;
  std::string problem;
  double plain_median_ms = 0;

  Stage() {
    if (!x.error().empty()) {
      problem = x.error();
      return;
    }
    display = XOpenDisplay(x.display().c_str());
    if (!display) {
      problem = "cannot open " + x.display();
      return;
    }
    gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    std::string pattern = (fs::temp_directory_path() / "kova-bench-device-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    const std::vector<std::string> env{"HOME=" + root.string(), "XDG_STATE_HOME=" + (root / "state").string(),
                                       "PATH=/usr/bin:/bin", "USER=bench"};
    relay = std::make_unique<Child>(std::vector<std::string>{"relay", "serve", "--listen", "127.0.0.1:0"},
                                    env, root / "relay.log");
    const auto listening = relay->line("relay listening on 127.0.0.1:");
    if (!listening) {
      problem = "the relay did not start: " + relay->output();
      return;
    }
    relay_port = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
    const std::string address = "127.0.0.1:" + std::to_string(relay_port);
    device = std::make_unique<Child>(
        std::vector<std::string>{"device", "serve", "--relay", address, "--display", x.display(),
                                 "--allow", controller.endpoint().to_string()},
        env, root / "device.log");
    const auto online = device->line("device ");
    if (online) device_key = kova::p2p::EndpointKey::parse(online->substr(7, 64));
    if (!device_key) problem = "the device did not come online: " + device->output();
  }
  ~Stage() {
    device.reset();
    relay.reset();
    if (display) XCloseDisplay(display);
    if (!root.empty()) fs::remove_all(root);
  }

  // Scatters small rectangles of many colours over the screen (so each
  // change carries detail for the encoder, as text and pictures do), then
  // repaints the area with colour `i`; returns once the server has done so.
  void change(int i) {
    std::uint32_t seed = static_cast<std::uint32_t>(i) * 2654435761u + 1;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int r = 0; r < 600; ++r) {
      XSetForeground(display, gc, next() >> 8);
      XFillRectangle(display, DefaultRootWindow(display), gc,
                     static_cast<int>(next() % (screen_width - 24)), static_cast<int>(next() % (screen_height - 24)),
                     static_cast<unsigned>(4 + next() % 20), static_cast<unsigned>(4 + next() % 20));
    }
    const auto& c = colours[static_cast<std::size_t>(i) % colours.size()];
    XSetForeground(display, gc, static_cast<unsigned long>(c[0] << 16 | c[1] << 8 | c[2]));
    XFillRectangle(display, DefaultRootWindow(display), gc, (screen_width - area_width) / 2,
                   (screen_height - area_height) / 2, area_width, area_height);
    XSync(display, 0);
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

void report(benchmark::State& state, Latencies& l, double wall) {
  state.counters["median_ms"] = l.median();
  state.counters["p95_ms"] = l.p95();
  state.counters["missed"] = l.missed;
  state.SetIterationTime(l.median() / 1000);
  (void)wall;
}

// Capture, encode and decode in this process, as the device and the
// controller do, with nothing between them.
void BM_PlainPipeline(benchmark::State& state) {
  Stage& s = stage();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  auto capture = kova::device_agent::Capture::open(s.x.display());
  if (!capture) return state.SkipWithError(capture.error().c_str());
  auto encoder = kova::callstream::Encoder::create((*capture)->width(), (*capture)->height(), 30, 60,
                                                   kova::callstream::Encoder::PixelOrder::Bgra);
  if (!encoder) return state.SkipWithError(encoder.error().c_str());
  kova::callstream::Decoder decoder;
  bool first = true;
  const auto picture_once = [&]() -> std::optional<kova::callstream::DecodedFrame> {
    auto picture = (*capture)->grab();
    if (!picture) return std::nullopt;
    auto bytes = encoder->encode(picture->pixels, picture->stride, std::exchange(first, false));
    if (!bytes) return std::nullopt;
    return decoder.decode(*bytes);
  };
  picture_once();
  for (auto _ : state) {
    Latencies l;
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto began = Clock::now();
    for (int i = 0; i < changes; ++i) {
      std::this_thread::sleep_for(change_spacing);
      s.change(i);
      const auto changed = Clock::now();
      bool seen = false;
      while (!seen && Clock::now() - changed < give_up_after) {
        auto moved = (*capture)->wait_for_change(100ms);
        if (!moved || !*moved) continue;
        auto picture = picture_once();
        seen = picture && shows(*picture, colours[static_cast<std::size_t>(i) % colours.size()]);
      }
      if (seen) l.ms.push_back(seconds(Clock::now() - changed) * 1000);
      else ++l.missed;
    }
    const double wall = seconds(Clock::now() - began);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& r) {
      return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
             static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    state.counters["cpu_per_s"] = (cpu(after) - cpu(before)) / wall;
    report(state, l, wall);
    s.plain_median_ms = l.median();
  }
}

// The same changes seen by a controller through the relay, decoded as the
// application decodes them.
void BM_ThroughRelay(benchmark::State& state) {
  Stage& s = stage();
  if (!s.problem.empty()) return state.SkipWithError(s.problem.c_str());
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  auto service = kova::device_net::make_relay_device_service(
      {{"127.0.0.1", s.relay_port}, s.controller, "bench"}, [&] {
        std::lock_guard lock(mutex);
        wake = true;
        woken.notify_all();
      });
  service->submit(kova::callstream::OpenStream{s.device_key->bytes(), 1});
  kova::callstream::Decoder decoder;
  std::uint64_t wire_bytes = 0;
  std::optional<kova::callstream::DecodedFrame> latest;
  std::string ended;
  // Takes what the service delivered; false once the stream ended.
  const auto pump = [&](Clock::duration wait) {
    {
      std::unique_lock lock(mutex);
      woken.wait_for(lock, wait, [&] { return wake; });
      wake = false;
    }
    for (auto& event : service->take_events()) {
      if (auto* frame = std::get_if<kova::callstream::StreamFrame>(&event.body)) {
        wire_bytes += frame->bytes.size();
        if (auto picture = decoder.decode(frame->bytes)) latest = std::move(picture);
      } else if (auto* closed = std::get_if<kova::callstream::StreamClosed>(&event.body)) {
        ended = "the stream ended: " + closed->text;
      }
    }
    return ended.empty();
  };
  for (auto until = Clock::now() + 20s; !latest && Clock::now() < until && pump(100ms);) {
  }
  if (!latest) return state.SkipWithError(("no picture came: " + ended + s.device->output()).c_str());

  for (auto _ : state) {
    Latencies l;
    const double device_before = cpu_seconds(s.device->pid);
    const double relay_before = cpu_seconds(s.relay->pid);
    const std::uint64_t bytes_before = wire_bytes;
    const auto began = Clock::now();
    for (int i = 0; i < changes && ended.empty(); ++i) {
      const auto next = Clock::now() + change_spacing;
      while (Clock::now() < next) pump(next - Clock::now());
      s.change(i);
      const auto changed = Clock::now();
      const auto& colour = colours[static_cast<std::size_t>(i) % colours.size()];
      bool seen = false;
      while (!seen && Clock::now() - changed < give_up_after && pump(5ms))
        seen = latest && shows(*latest, colour);
      if (seen) l.ms.push_back(seconds(Clock::now() - changed) * 1000);
      else ++l.missed;
    }
    const double wall = seconds(Clock::now() - began);
    const double device_changing = (cpu_seconds(s.device->pid) - device_before) / wall;
    const double relay_cpu = cpu_seconds(s.relay->pid) - relay_before;
    const double megabytes = static_cast<double>(wire_bytes - bytes_before) / 1e6;
    // Still: the key frame that follows the last change, then nothing.
    const auto settle = Clock::now() + 1s;
    while (Clock::now() < settle) pump(settle - Clock::now());
    const double idle_before = cpu_seconds(s.device->pid);
    const auto idle_began = Clock::now();
    const auto idle_end = idle_began + 5s;
    while (Clock::now() < idle_end) pump(idle_end - Clock::now());
    const double device_idle = (cpu_seconds(s.device->pid) - idle_before) / seconds(Clock::now() - idle_began);
    state.counters["device_cpu_per_s_changing"] = device_changing;
    state.counters["device_cpu_per_s_still"] = device_idle;
    state.counters["wire_kB_per_s"] = megabytes * 1000 / wall;
    state.counters["relay_cpu_ms_per_MB"] = megabytes > 0 ? relay_cpu * 1000 / megabytes : 0;
    report(state, l, wall);
    if (s.plain_median_ms > 0) state.counters["median_vs_plain"] = l.median() / s.plain_median_ms;
  }
  if (!ended.empty()) state.SkipWithError(ended.c_str());
  service->submit(kova::callstream::CloseStream{1});
}

BENCHMARK(BM_PlainPipeline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
