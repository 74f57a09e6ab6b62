// H.264 pictures per second decoded and converted to RGBA rows by a device
// session's decoder thread ("remote-kova-decode": the frame queue, the
// wake-up token, the decoder, the picture queue), next to a plain
// libavcodec + libswscale loop decoding the same stream with the same codec
// options (threads, low delay, pixel limit) into the same pixel format.
// Each iteration runs the whole stream through both, one pass each, the
// order alternating from pair to pair, so a busy machine slows both alike.
// The counters give each rate and their ratio (thread / plain: over all
// passes, and the median of the pairs' ratios, which a burst of load moves
// little), the ratio of processor time per picture (the decoder thread's
// alone, and with the user-interface thread's share of the hand-over), how
// often the scheduler took the processor from each side in a pass, the
// machine's load while it ran, and the pictures each delivered, which must
// be every picture of the stream.
//
// The streams are made once per run with the platform's encoder: a
// desktop-like picture (a gradient, a window that moves, a text pane that
// scrolls) with a key frame every 30 frames, as a low-latency Baseline-like
// stream (no B-frames) and as a High profile stream with B-frames, at
// 1280x720 and 1920x1080.
//
// The session is fed as a device sends, ahead of the decoder: frames go in
// while fewer than `in_flight` of them wait for their picture, and every
// picture that comes makes room for the next frame at once, so the decoder
// thread never waits for the feeder. The view's side sleeps until a
// picture comes, takes the newest and gives its storage straight back (as
// a view that uploads the picture does), so the decoder thread writes the
// next picture into storage still warm in the cache. The stream's end (a
// closed event) drains the decoder; the pass ends when its last picture is
// delivered, and counts only when every picture was.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/session.h"
#include "media/decoder.h"
#include "media/limits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int stream_frames = 60;
constexpr int key_interval = 30;

// A desktop at frame `n`: the picture moves a little every frame, as a
// session's surface does, so predicted frames carry real motion.
void paint_desktop(Bytes& rgba, std::uint32_t w, std::uint32_t h, int n) {
  const std::uint32_t win_w = w / 2, win_h = h / 2;
  const std::uint32_t win_x = (w / 8 + static_cast<std::uint32_t>(n) * 6) % (w - win_w);
  const std::uint32_t win_y = h / 6 + static_cast<std::uint32_t>(n % 20) * 2;
  const std::uint32_t scroll = static_cast<std::uint32_t>(n) * 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = &rgba[std::size_t{y} * w * 4];
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(30 + 80 * x / w);
      p[1] = static_cast<std::uint8_t>(40 + 60 * y / h);
      p[2] = static_cast<std::uint8_t>(110 + 40 * (w - x) / w);
      p[3] = 255;
      const bool in_window = x >= win_x && x < win_x + win_w && y >= win_y && y < win_y + win_h;
      if (!in_window) continue;
      if (y < win_y + 28) {  // title bar
        p[0] = 60, p[1] = 64, p[2] = 72;
        continue;
      }
      // Text: glyph-sized cells lit by a hash of their scrolled row and column.
      const std::uint32_t row = (y - win_y + scroll) / 16, col = (x - win_x) / 8;
      const std::uint32_t gx = (x - win_x) % 8, gy = (y - win_y + scroll) % 16;
      const std::uint32_t hash = (row * 2654435761u) ^ (col * 40503u) ^ (gx * 7 + gy * 13);
      const bool ink = col < 20 + row * 7 % 60 && gy > 2 && gy < 13 && gx < 7 && (hash & 3) == 0;
      const std::uint8_t v = ink ? 20 : 245;
      p[0] = v, p[1] = v, p[2] = v;
    }
  }
}

using Profile = kova::callstream::Encoder::Profile;

std::vector<Bytes> make_stream(std::uint32_t w, std::uint32_t h, Profile profile) {
  auto encoder = kova::callstream::Encoder::create(
      w, h, 30, key_interval, kova::callstream::Encoder::PixelOrder::Rgba, profile);
  if (!encoder) {
    std::fprintf(stderr, "encoder: %s\n", encoder.error().c_str());
    return {};
  }
  std::vector<Bytes> frames;
  Bytes rgba(std::size_t{w} * h * 4);
  for (int n = 0; n < stream_frames; ++n) {
    paint_desktop(rgba, w, h, n);
    auto bytes = encoder->encode(rgba);
    if (!bytes) return {};
    if (!bytes->empty()) frames.push_back(std::move(*bytes));
  }
  auto rest = encoder->finish();
  if (!rest) return {};
  for (auto& bytes : *rest) frames.push_back(std::move(bytes));
  if (frames.size() != static_cast<std::size_t>(stream_frames)) return {};
  return frames;
}

// The plain loop: the decoder's codec options (its threads, low delay, the
// same pixel limit), packets padded once up front, one reused RGBA buffer,
// every picture taken as it completes and the rest drained at the end.
class PlainDecoder {
 public:
  PlainDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = kova::callstream::decoder_threads;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->max_pixels = std::int64_t{kova::callstream::max_frame_dimension} *
                           kova::callstream::max_frame_dimension;
    ok_ = avcodec_open2(context_, codec, nullptr) >= 0;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~PlainDecoder() {
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  PlainDecoder(const PlainDecoder&) = delete;
  PlainDecoder& operator=(const PlainDecoder&) = delete;

  // Pictures of the whole stream, each of `padded` with
  // AV_INPUT_BUFFER_PADDING_SIZE zero bytes beyond its size in `sizes`.
  int decode_stream(const std::vector<Bytes>& padded, const std::vector<std::size_t>& sizes) {
    if (!ok_) return 0;
    int pictures = 0;
    for (std::size_t i = 0; i < padded.size(); ++i) {
      packet_->data = const_cast<std::uint8_t*>(padded[i].data());
      packet_->size = static_cast<int>(sizes[i]);
      avcodec_send_packet(context_, packet_);
      pictures += receive_all();
    }
    avcodec_send_packet(context_, nullptr);
    pictures += receive_all();
    avcodec_flush_buffers(context_);
    return pictures;
  }

 private:
  int receive_all() {
    int pictures = 0;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      scaler_ = sws_getCachedContext(
          scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
          frame_->width, frame_->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
      rgba_.resize(std::size_t(frame_->width) * std::size_t(frame_->height) * 4);
      std::uint8_t* planes[4] = {rgba_.data(), nullptr, nullptr, nullptr};
      int strides[4] = {frame_->width * 4, 0, 0, 0};
      sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
      benchmark::DoNotOptimize(rgba_.data());
      av_frame_unref(frame_);
      ++pictures;
    }
    return pictures;
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  Bytes rgba_;
  bool ok_ = false;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Processor time of the calling thread.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Frames handed to the session and not yet delivered as pictures: as many
// as the frame queue holds, so the decoder thread has work at hand even
// when the feeding thread is late, and the queue never overflows.
constexpr std::uint64_t in_flight = remote::device::DeviceSession::max_waiting_frames;

// What the session's wake-up reaches, on the decoder thread after each
// picture: it counts the pictures, notes when the last one came and the
// decoder thread's processor time then, and wakes the feeding thread when
// the picture it waits for has come.
struct Progress {
  std::atomic<std::uint64_t> pictures{0};
  std::atomic<std::uint64_t> wanted{0};
  std::atomic<Clock::rep> last_picture{0};
  // The decoder thread's processor time when its last picture came.
  std::atomic<double> decoder_cpu{0};
  // The decoder thread's id, known from its first picture on.
  std::atomic<pid_t> decoder_thread{0};
  std::mutex mutex;
  std::condition_variable changed;

  void wake() {
    if (decoder_thread.load(std::memory_order_relaxed) == 0)
      decoder_thread.store(gettid(), std::memory_order_relaxed);
    last_picture.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    decoder_cpu.store(thread_cpu_seconds(), std::memory_order_relaxed);
    const std::uint64_t n = pictures.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (n < wanted.load(std::memory_order_acquire)) return;
    // Taking the lock orders the wake-up after a waiter's last look.
    { std::lock_guard lock(mutex); }
    changed.notify_one();
  }
  // Waits until `count` pictures have come, or until `deadline`.
  bool wait_for(std::uint64_t count, Clock::time_point deadline) {
    wanted.store(count, std::memory_order_release);
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, [&] {
      return pictures.load(std::memory_order_acquire) >= count;
    });
  }
  Clock::time_point last() const {
    return Clock::time_point(Clock::duration(last_picture.load(std::memory_order_relaxed)));
  }
};

struct ThreadPass {
  double seconds = -1;   // first frame to the last picture; -1 when pictures stopped
  double view_cpu = 0;   // the feeding (user-interface) thread's processor time
};

// The whole stream through the session as the user-interface thread drives
// it: frame events (the bytes copied, as from an event), then the closed
// event that ends the stream, taking the newest picture when woken and
// giving its storage back at once.
ThreadPass thread_stream(remote::device::DeviceSession& session, Progress& progress,
                         const std::vector<Bytes>& frames, std::uint64_t expected) {
  using namespace std::chrono_literals;
  const double cpu_start = thread_cpu_seconds();
  const std::uint64_t before = progress.pictures.load();
  const auto take = [&] {
    if (auto picture = session.take_picture()) {
      benchmark::DoNotOptimize(picture->pixels.data());
      session.recycle(std::move(*picture));
    }
  };
  ThreadPass pass;
  const auto start = Clock::now();
  const auto give_up = start + 60s;
  session.handle(remote::device::Started{0, 0});
  for (std::uint64_t fed = 0; fed < frames.size(); ++fed) {
    if (fed >= progress.pictures.load() - before + in_flight) {
      // Full: back as soon as one picture makes room for this frame.
      if (!progress.wait_for(before + fed - in_flight + 1, give_up)) return pass;
      take();
    }
    session.handle(remote::device::Frame{frames[fed]});
  }
  session.handle(remote::device::Closed{remote::device::Closed::Reason::Other, "end"});
  if (!progress.wait_for(before + expected, give_up)) return pass;
  take();
  if (progress.pictures.load() - before != expected ||
      session.pictures_delivered() != progress.pictures.load())
    return pass;
  pass.seconds = seconds(progress.last() - start);
  pass.view_cpu = thread_cpu_seconds() - cpu_start;
  return pass;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// How often the scheduler has taken the processor from a thread of this
// process while it could still run (`thread` 0: the calling one).
long preemptions(pid_t thread = 0) {
  std::ifstream status(thread == 0 ? std::string("/proc/thread-self/status")
                                   : "/proc/self/task/" + std::to_string(thread) + "/status");
  const std::string key = "nonvoluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return 0;
}

// The machine's one-minute load average.
double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void h264_decode(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto profile = state.range(2) != 0 ? Profile::HighProfile : Profile::LowLatency;
  state.SetLabel(profile == Profile::HighProfile ? "High profile, B-frames" : "Baseline");
  const std::vector<Bytes> frames = make_stream(w, h, profile);
  if (frames.empty()) {
    state.SkipWithError("could not encode the stream");
    return;
  }
  std::vector<Bytes> padded;
  std::vector<std::size_t> sizes;
  std::size_t stream_bytes = 0;
  for (const Bytes& f : frames) {
    Bytes p(f);
    p.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    padded.push_back(std::move(p));
    sizes.push_back(f.size());
    stream_bytes += f.size();
  }
  // Shared with the decoder thread, which may outlive this function.
  auto progress = std::make_shared<Progress>();
  auto session = remote::device::DeviceSession::start(1, [progress] { progress->wake(); });
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  PlainDecoder plain;
  // One pass each first: the pictures to expect, and both warmed up.
  const auto expected = static_cast<std::uint64_t>(plain.decode_stream(padded, sizes));
  if (expected != frames.size() ||
      thread_stream(*session, *progress, frames, expected).seconds < 0) {
    state.SkipWithError("a pass did not deliver every picture");
    return;
  }

  const double load_before = load_average();
  double ours = 0, theirs = 0, decoder_cpu = 0, view_cpu = 0, plain_cpu = 0;
  long thread_preempted = 0, plain_preempted = 0;
  std::vector<double> pair_ratios, pair_cpu_ratios;
  bool ours_first = true;
  for (auto _ : state) {
    ThreadPass a;
    double b = 0, b_cpu = 0;
    std::uint64_t plain_pictures = 0;
    const double decoder_cpu_before = progress->decoder_cpu.load();
    const pid_t decoder_thread = progress->decoder_thread.load();
    const long decoder_preempted_before = preemptions(decoder_thread);
    const auto plain_pass = [&] {
      const long preempted_before = preemptions();
      const double cpu_start = thread_cpu_seconds();
      const auto start = Clock::now();
      plain_pictures = static_cast<std::uint64_t>(plain.decode_stream(padded, sizes));
      b = seconds(Clock::now() - start);
      b_cpu = thread_cpu_seconds() - cpu_start;
      plain_preempted += preemptions() - preempted_before;
    };
    if (ours_first) {
      a = thread_stream(*session, *progress, frames, expected);
      plain_pass();
    } else {
      plain_pass();
      a = thread_stream(*session, *progress, frames, expected);
    }
    if (a.seconds < 0 || plain_pictures != expected) {
      state.SkipWithError("a pass did not deliver every picture");
      return;
    }
    // From the last picture of the pass before to this pass's last one:
    // every frame's decoding and conversion, and the hand-over around it.
    const double a_cpu = progress->decoder_cpu.load() - decoder_cpu_before;
    thread_preempted += preemptions(decoder_thread) - decoder_preempted_before;
    ours += a.seconds;
    theirs += b;
    decoder_cpu += a_cpu;
    view_cpu += a.view_cpu;
    plain_cpu += b_cpu;
    pair_ratios.push_back(b / a.seconds);
    pair_cpu_ratios.push_back(b_cpu / a_cpu);
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(expected) * static_cast<double>(state.iterations());
  state.counters["thread_fps"] = n / ours;
  state.counters["plain_fps"] = n / theirs;
  state.counters["ratio"] = theirs / ours;
  state.counters["ratio_median"] = median(pair_ratios);
  // Processor time per picture, plain's against the decoder thread's: what
  // the thread's path costs beyond the decoding itself, whatever else the
  // machine runs. With the view: the user-interface thread's share too
  // (copying each frame from its event, queueing it, taking the picture).
  state.counters["cpu_ratio"] = plain_cpu / decoder_cpu;
  state.counters["cpu_ratio_median"] = median(pair_cpu_ratios);
  state.counters["cpu_ratio_with_view"] = plain_cpu / (decoder_cpu + view_cpu);
  // Times per pass the scheduler took the processor from the decoder
  // thread, and from the plain loop: on a busy machine the view's thread,
  // woken by each picture, often takes the decoder thread's processor.
  const auto passes = static_cast<double>(state.iterations());
  state.counters["preempted_thread"] = static_cast<double>(thread_preempted) / passes;
  state.counters["preempted_plain"] = static_cast<double>(plain_preempted) / passes;
  // The busier of the one-minute load averages before and after.
  state.counters["load"] = std::max(load_before, load_average());
  state.counters["pictures"] = static_cast<double>(expected);
  state.counters["stream_KiB"] = static_cast<double>(stream_bytes) / 1024;
}
BENCHMARK(h264_decode)
    ->ArgNames({"w", "h", "high"})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
