// The VNC frame path at 1920 x 1080: from a frame the worker has published
// in its frame slot to the picture on the screen image. A small RFB server on
// loopback answers every update request with a full Raw update whose picture
// differs from the last; the application paints as the window would, and
// each benchmark iteration is the one paint that takes a new frame (take,
// convert into the view's surface, draw the screen). Between iterations the
// application paints idly, every 2 ms, until the next frame is published.
//
// Counters: the bytes copied per shown frame (the view's conversion plus
// whole-framebuffer copies the worker made because both of its buffers were
// still shared, by the view or by the frame slot, plus the lagging tiles it
// brought over) and how many copies of a frame that is.
//
// vnc_publish_to_present runs the whole program path instead: the shell's
// own loop with a real window (on a private Xvfb), woken by the worker after
// it publishes a picture. Each iteration is one picture, timed from the
// worker's wake-up (its last act after publishing) to the end of the frame's
// present(), so every wait in the loop is included. Beside it, in the same
// run: one memcpy of a 1920 x 1080 frame (the reference), repaints of an
// unchanged picture (update, paint, present), and pointer moves over it as
// the loop takes them. With part=1 only a 400 x 300 rectangle of each new
// picture changes. The UI thread's processor time for the frame (paint and
// present), for a repaint and for a move is reported too: on a
// shared, loaded machine the waits for the cores, the X server included,
// swing the wall times, the work itself does not.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "model/reducer.h"
#include "app/remote_app.h"
#include "model/session.h"
#include "document/store.h"
#include "shell/event_loop.h"
#include "shell/window_frontend.h"
#include "support/xvfb.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/events.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t width = 1920;
constexpr std::uint16_t height = 1080;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
bool write_all(int fd, const Bytes& b) {
  return write_all(fd, b.data(), b.size());
}

bool read_exact(int fd, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, data, n, 0);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A full-screen Raw update in the client's format (blue, green, red, unused),
// a diagonal gradient shifted by `phase` so every frame differs.
Bytes full_update(int phase) {
  Bytes b{0, 0};
  put16(b, 1);
  put16(b, 0), put16(b, 0), put16(b, width), put16(b, height), put32(b, 0);
  b.reserve(b.size() + std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto v = static_cast<std::uint8_t>((x + y + static_cast<std::uint32_t>(phase) * 7) / 8);
      b.insert(b.end(),
               {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(y / 5), 0});
    }
  return b;
}

// A Raw update of the 400 x 300 rectangle in the middle of the screen, a
// solid colour that differs with `phase`.
Bytes part_update(int phase) {
  constexpr std::uint16_t w = 400, h = 300;
  Bytes b{0, 0};
  put16(b, 1);
  put16(b, (width - w) / 2), put16(b, (height - h) / 2), put16(b, w), put16(b, h), put32(b, 0);
  const auto v = static_cast<std::uint8_t>(phase * 90);
  for (std::uint32_t i = 0; i < std::uint32_t{w} * h; ++i)
    b.insert(b.end(), {v, static_cast<std::uint8_t>(255 - v), 40, 0});
  return b;
}

// RFB 3.8, security None, one client; answers each update request with the
// next of `frames`, at once or no sooner than `interval` after the last
// update. Ends when the client goes.
class RawServer {
 public:
  // `part`: after the first whole picture, only a 400 x 300 rectangle in
  // the middle changes, as a window on a still desktop does.
  explicit RawServer(std::chrono::milliseconds interval, bool part = false)
      : frames_{full_update(0)}, interval_(interval) {
    if (part) {
      frames_.push_back(part_update(1));
      frames_.push_back(part_update(2));
    } else {
      frames_.push_back(full_update(1));
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (client_ >= 0) ::close(client_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return;
    const int fd = client_;
    std::uint8_t buf[64];
    Bytes init;
    put16(init, width), put16(init, height);
    init.insert(init.end(), {32, 24, 0, 1});
    put16(init, 255), put16(init, 255), put16(init, 255);
    init.insert(init.end(), {16, 8, 0, 0, 0, 0});
    put32(init, 5);
    init.insert(init.end(), {'b', 'e', 'n', 'c', 'h'});
    if (!write_all(fd, Bytes{'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'}) ||
        !read_exact(fd, buf, 12) || !write_all(fd, Bytes{1, 1}) || !read_exact(fd, buf, 1) ||
        !write_all(fd, Bytes{0, 0, 0, 0}) || !read_exact(fd, buf, 1) || !write_all(fd, init))
      return;
    std::size_t next = 0;
    auto last_update = Clock::now();
    for (;;) {
      if (!read_exact(fd, buf, 1)) return;
      switch (buf[0]) {
        case 0:  // SetPixelFormat
          if (!read_exact(fd, buf, 19)) return;
          break;
        case 2: {  // SetEncodings
          if (!read_exact(fd, buf, 3)) return;
          const std::size_t n = (std::size_t{buf[1]} << 8) | buf[2];
          for (std::size_t i = 0; i < n; ++i)
            if (!read_exact(fd, buf, 4)) return;
          break;
        }
        case 3:  // FramebufferUpdateRequest
          if (!read_exact(fd, buf, 9)) return;
          std::this_thread::sleep_until(last_update + interval_);
          last_update = Clock::now();
          if (!write_all(fd, frames_[next])) return;
          // The first picture is sent once; the others take turns.
          next = next + 1 < frames_.size() ? next + 1 : 1;
          break;
        case 4:  // KeyEvent
          if (!read_exact(fd, buf, 7)) return;
          break;
        case 5:  // PointerEvent
          if (!read_exact(fd, buf, 5)) return;
          break;
        default:
          return;
      }
    }
  }

  std::vector<Bytes> frames_;
  std::chrono::milliseconds interval_;
  int listener_ = -1;
  std::atomic<int> client_{-1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The one saved connection, to the server on loopback; sessions are live.
remote::profiles::ConnectionProfile desk_at(std::uint16_t port) {
  ::setenv("REMOTE_LIVE_SESSIONS", "1", 1);
  remote::profiles::ConnectionProfile desk;
  desk.id = remote::profiles::ConnectionId::random();
  desk.name = "Desk";
  desk.kind = remote::profiles::ConnectionKind::Vnc;
  desk.host = "127.0.0.1";
  desk.port = port;
  return desk;
}

// The application as both benchmarks run it: its document given, no
// animations, the picture fitted to the window or shown 1:1.
void prepare(remote::app::RemoteApp& app, kova::doc::Document& document, bool fit) {
  app.document_changed(document);
  app.set_reduced_motion(true);
  app.state().fit_to_window = fit;
}

void vnc_frame_to_screen(benchmark::State& state) {
  const bool fit = state.range(0) != 0;
  RawServer server(std::chrono::milliseconds(state.range(1)));
  const remote::profiles::ConnectionProfile desk = desk_at(server.port());
  remote::app::RemoteApp app({desk}, {});
  kova::doc::Document document;
  prepare(app, document, fit);
  app.layout(kova::ui::Rect::from_xywh(0, 0, 1280, 800));
  auto canvas = kova::ui::Canvas::create({1280, 800}, 1);
  if (!canvas) {
    state.SkipWithError("no canvas");
    return;
  }
  const auto paint = [&] {
    app.poll_frame(Clock::now());
    kova::ui::Painter painter(*canvas);
    app.paint(painter);
  };
  paint();
  remote::app::connect(app.state(), desk.id);

  const auto& view = app.view().session;
  std::uint64_t taken = 0;
  double idle_seconds = 0;
  std::uint64_t idle_paints = 0;
  for (auto _ : state) {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto start = Clock::now();
      paint();
      const auto took = Clock::now() - start;
      if (view.pictures_taken != taken) {
        taken = view.pictures_taken;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        break;
      }
      idle_seconds += std::chrono::duration<double>(took).count();
      ++idle_paints;
      if (Clock::now() > give_up) {
        state.SkipWithError("no frame arrived");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const double frame_bytes = double{width} * height * 4;
  const double shown = static_cast<double>(view.pictures_taken);
  const remote::rfb::VncFrameCopies worker = app.state().session->vnc()->frame_copies();
  const double copied = static_cast<double>(view.picture.pixels_scaled()) * 4 +
                        static_cast<double>(worker.whole_pictures) * frame_bytes +
                        static_cast<double>(worker.tile_bytes);
  state.counters["bytes_copied_per_frame"] = copied / shown;
  state.counters["frame_copies_per_frame"] = copied / shown / frame_bytes;
  state.counters["worker_copies"] = static_cast<double>(worker.whole_pictures);
  state.counters["worker_tile_copies_per_frame"] =
      static_cast<double>(worker.tile_bytes) / shown / frame_bytes;
  state.counters["idle_paint_ms"] =
      idle_paints ? idle_seconds * 1000 / static_cast<double>(idle_paints) : 0;
  remote::app::disconnect(app.state());
  paint();
}
// interval_ms 0: every update request answered at once (the worker
// publishes faster than the view shows); 33: a desktop changing 30 times a
// second.
BENCHMARK(vnc_frame_to_screen)
    ->ArgNames({"fit", "interval_ms"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 33})
    ->Args({0, 33})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Seconds of one memcpy of a 1920 x 1080 RGBA frame: the median of 50.
double memcpy_seconds() {
  const std::size_t n = std::size_t{width} * height * 4;
  Bytes from(n, 7);
  Bytes to(n, 0);
  std::vector<double> took;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    took.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    from[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }
  return percentile(took, 0.5);
}

// Latencies handed from the UI thread to the benchmark's thread.
class Samples {
 public:
  void add(double seconds) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(seconds);
    }
    ready_.notify_one();
  }
  void fail() {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    ready_.notify_one();
  }
  std::optional<double> next(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [&] { return failed_ || !queue_.empty(); }) || failed_)
      return std::nullopt;
    const double s = queue_.front();
    queue_.pop_front();
    return s;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<double> queue_;
  bool failed_ = false;
};

// Processor time of the calling thread: what the UI thread's work costs,
// whatever else the machine's cores are busy with.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The shell's window frontend, timing each frame that shows a picture taken
// since the frame before: from the worker's last wake-up to the end of
// present().
class TimedWindow final : public kova::shell::Frontend {
 public:
  TimedWindow(std::unique_ptr<kova::shell::Frontend> inner, remote::app::RemoteApp& app,
              const std::atomic<std::int64_t>& woken, Samples& samples, std::atomic<bool>& stop,
              std::vector<double>& draw_cpu)
      : inner_(std::move(inner)),
        app_(app),
        woken_(woken),
        samples_(samples),
        stop_(stop),
        draw_cpu_(draw_cpu) {}

  kova::shell::Readiness wait_for_events(kova::shell::Application& app,
                                         const kova::shell::LoopFds& fds,
                                         std::optional<std::chrono::milliseconds> timeout) override {
    return inner_->wait_for_events(app, fds, timeout);
  }
  void draw(kova::shell::Application& app) override {
    const std::int64_t woken = woken_.load();
    const std::uint64_t taken = app_.view().session.pictures_taken;
    const double cpu = thread_cpu_seconds();
    inner_->draw(app);
    if (taken != seen_ && woken != 0) {
      seen_ = taken;
      draw_cpu_.push_back(thread_cpu_seconds() - cpu);
      samples_.add(static_cast<double>(now_ns() - woken) * 1e-9);
    }
  }
  kova::shell::FrameGeometry geometry() const override { return inner_->geometry(); }
  bool finished() const override { return stop_ || inner_->finished(); }
  kova::shell::Frontend& inner() { return *inner_; }

 private:
  std::unique_ptr<kova::shell::Frontend> inner_;
  remote::app::RemoteApp& app_;
  const std::atomic<std::int64_t>& woken_;
  Samples& samples_;
  std::atomic<bool>& stop_;
  std::vector<double>& draw_cpu_;
  std::uint64_t seen_ = 0;
};

void vnc_publish_to_present(benchmark::State& state) {
  kova::testing::Xvfb x("1920x1200x24");
  if (!x.error().empty()) {
    state.SkipWithError(x.error().c_str());
    return;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  RawServer server(std::chrono::milliseconds(state.range(0)), state.range(1) != 0);
  auto sources = kova::shell::LoopSources::create();
  if (!sources) {
    state.SkipWithError(sources.error().c_str());
    return;
  }
  const remote::profiles::ConnectionProfile desk = desk_at(server.port());

  Samples samples;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> woken{0};
  std::vector<double> repaints;
  std::vector<double> draw_cpu;     // UI thread, frames with a new picture
  std::vector<double> repaint_cpu;  // UI thread, repaints
  std::vector<double> move_cpu;     // UI thread, pointer moves over the picture
  std::thread ui([&] {
    auto store = kova::doc::Store::in_memory();
    remote::app::RemoteApp app({desk}, {});
    prepare(app, store.doc(), true);
    app.set_waker([&woken, wake = sources->waker()] {
      woken = now_ns();
      wake();
    });
    auto window = kova::shell::open_window_frontend("frame path", {1280, 800}, 1);
    if (!window) {
      samples.fail();
      return;
    }
    TimedWindow timed(std::move(window), app, woken, samples, stop, draw_cpu);
    remote::app::connect(app.state(), desk.id);
    kova::shell::run_loop(app, store, *sources, timed);
    // Pointer moves over the picture, taken as the loop takes them: the
    // event, the update, and a frame only when one is asked for.
    const std::optional<kova::ui::Rect> drawn = app.view().session.image_rect;
    for (int i = 0; drawn && move_cpu.size() < 100 && i < 1000; ++i) {
      const auto start = Clock::now();
      const double cpu = thread_cpu_seconds();
      const std::uint64_t taken = app.view().session.pictures_taken;
      app.handle_event(kova::ui::PointerMoveEvent{
          {drawn->left + 10 + i % 50, drawn->top + 10 + (i * 7) % 40}});
      app.poll_frame(start);
      if (app.needs_redraw()) {
        timed.inner().draw(app);
        app.did_draw();
      }
      if (app.view().session.pictures_taken == taken) move_cpu.push_back(thread_cpu_seconds() - cpu);
    }
    // Repaints of the whole window without a new picture, as any change to
    // the rest of the window brings.
    for (int i = 0; repaints.size() < 100 && i < 1000; ++i) {
      const auto start = Clock::now();
      const double cpu = thread_cpu_seconds();
      const std::uint64_t taken = app.view().session.pictures_taken;
      app.poll_frame(start);
      timed.inner().draw(app);
      if (app.view().session.pictures_taken == taken) {
        repaints.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        repaint_cpu.push_back(thread_cpu_seconds() - cpu);
      }
    }
    remote::app::disconnect(app.state());
  });
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto latency = samples.next(std::chrono::seconds(30));
    if (!latency) {
      state.SkipWithError("no picture reached the window");
      break;
    }
    state.SetIterationTime(*latency);
    latencies.push_back(*latency);
  }
  stop = true;
  sources->waker()();
  ui.join();
  ::unsetenv("REMOTE_LIVE_SESSIONS");
  const double copy = memcpy_seconds();
  state.counters["median_ms"] = percentile(latencies, 0.5) * 1e3;
  state.counters["p95_ms"] = percentile(latencies, 0.95) * 1e3;
  state.counters["memcpy_ms"] = copy * 1e3;
  state.counters["median_per_memcpy"] = percentile(latencies, 0.5) / copy;
  state.counters["repaint_median_ms"] = percentile(repaints, 0.5) * 1e3;
  state.counters["repaint_p95_ms"] = percentile(repaints, 0.95) * 1e3;
  state.counters["draw_cpu_median_ms"] = percentile(draw_cpu, 0.5) * 1e3;
  state.counters["repaint_cpu_median_ms"] = percentile(repaint_cpu, 0.5) * 1e3;
  state.counters["move_cpu_median_ms"] = percentile(move_cpu, 0.5) * 1e3;
}
// part 0: every picture differs everywhere from the last; 1: a 400 x 300
// rectangle of it changes.
BENCHMARK(vnc_publish_to_present)
    ->ArgNames({"interval_ms", "part"})
    ->Args({33, 0})
    ->Args({33, 1})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
