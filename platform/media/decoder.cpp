#include "media/decoder.h"

#include <cstring>
#include <deque>

#include "media/limits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kova::callstream {
namespace {

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferDeleter {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct ScaleDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

std::string error_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}

// Converts between a codec picture format and packed RGBA, keeping the
// scaler for as long as the geometry stays the same.
class Converter {
 public:
  bool convert_to_rgba(const AVFrame& frame, DecodedFrame& out) {
    auto format = static_cast<AVPixelFormat>(frame.format);
    SwsContext* context = sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                               format, frame.width, frame.height,
                                               AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                               nullptr);
    scaler_.reset(context);
    if (context == nullptr) return false;
    const auto width = static_cast<std::uint32_t>(frame.width);
    const auto height = static_cast<std::uint32_t>(frame.height);
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t{width} * height * 4);
    std::uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.width * 4, 0, 0, 0};
    sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides);
    return true;
  }

  bool convert_from_packed(const std::uint8_t* pixels, int stride, AVPixelFormat order,
                           AVFrame& frame) {
    SwsContext* context = sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                               order, frame.width, frame.height,
                                               static_cast<AVPixelFormat>(frame.format),
                                               SWS_POINT, nullptr, nullptr, nullptr);
    scaler_.reset(context);
    if (context == nullptr) return false;
    const std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    sws_scale(context, planes, strides, 0, frame.height, frame.data, frame.linesize);
    return true;
  }

 private:
  std::unique_ptr<SwsContext, ScaleDeleter> scaler_;
};

// The codec libraries log to stderr by default; a damaged stream from a
// device is expected input, not something to print.
void silence_codec_logging() {
  static const bool silenced = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)silenced;
}

bool within_limits(const AVFrame& frame) {
  return frame.width > 0 && frame.height > 0 &&
         static_cast<std::uint32_t>(frame.width) <= max_frame_dimension &&
         static_cast<std::uint32_t>(frame.height) <= max_frame_dimension;
}

// Reads the unsigned Exp-Golomb numbers at the start of a NAL unit's
// payload, skipping the emulation prevention bytes (00 00 03).
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> read_unsigned_exp_golomb() {
    int zeros = 0;
    for (;;) {
      auto bit = read_bit();
      if (!bit) return std::nullopt;
      if (*bit) break;
      // A slice header's numbers fit in 32 bits; longer is not a slice.
      if (++zeros > 31) return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < zeros; ++i) {
      auto bit = read_bit();
      if (!bit) return std::nullopt;
      value = (value << 1) | *bit;
    }
    return (std::uint32_t{1} << zeros) - 1 + value;
  }

 private:
  std::optional<std::uint32_t> read_bit() {
    if (bit_ == 0) {
      if (byte_ >= bytes_.size()) return std::nullopt;
      if (zeros_ == 2 && bytes_[byte_] == 3) {
        zeros_ = 0;
        if (++byte_ >= bytes_.size()) return std::nullopt;
      }
      zeros_ = bytes_[byte_] == 0 ? zeros_ + 1 : 0;
    }
    const std::uint32_t bit = (std::uint32_t{bytes_[byte_]} >> (7 - bit_)) & 1u;
    if (++bit_ == 8) {
      bit_ = 0;
      ++byte_;
    }
    return bit;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t byte_ = 0;
  int bit_ = 0;
  int zeros_ = 0;
};

}  // namespace

bool is_key_frame(std::span<const std::uint8_t> bytes) {
  constexpr std::uint8_t non_idr_slice = 1, idr_slice = 5;
  // NAL units follow start codes (00 00 01; a four-byte start code ends the
  // same way). Parameter sets and supplemental data come first; the first
  // slice tells the kind of picture, so the scan stops there.
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    const std::uint8_t type = bytes[i + 3] & 0x1f;
    if (type == idr_slice) return true;
    if (type == non_idr_slice) {
      BitReader header(bytes.subspan(i + 4));
      if (!header.read_unsigned_exp_golomb()) return false;  // first_mb_in_slice
      const auto slice_type = header.read_unsigned_exp_golomb();
      // 2 and 7 are I slices, 4 and 9 SI slices.
      return slice_type && (*slice_type % 5 == 2 || *slice_type % 5 == 4);
    }
    if (type >= 2 && type <= 4) return false;  // slice data partitions
    i += 2;
  }
  return false;
}

struct Decoder::State {
  CodecContext context;
  Frame frame{av_frame_alloc()};
  Packet packet{av_packet_alloc()};
  Converter converter;
  // The encoded frame handed to the codec, with the zeroed padding its
  // bitstream reader may read past the end. The codec takes a reference
  // instead of a copy of its own, and the storage is filled again for the
  // next frame once the codec has let go of it.
  std::unique_ptr<AVBufferRef, BufferDeleter> input;
  // The codec was told the stream ends. It takes a new stream once it has
  // given up every picture, or at the next send().
  bool draining = false;
};

Decoder::Decoder() : state_(std::make_unique<State>()) {
  silence_codec_logging();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return;
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return;
  context->thread_count = decoder_threads;
  // Each picture leaves the codec as soon as its frame is decoded, not held
  // back in case a later frame must be shown first: a device encodes without
  // B-frames, so nothing needs reordering and waiting would only show every
  // picture late. Every picture is still delivered.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->max_pixels = std::int64_t{max_frame_dimension} * max_frame_dimension;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return;
  state_->context = std::move(context);
}

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

std::optional<DecodedFrame> Decoder::decode(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> none;
  return decode(bytes, none);
}

bool Decoder::send(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.context || !s.frame || !s.packet || bytes.empty() ||
      bytes.size() > max_encoded_frame_bytes) {
    return false;
  }
  if (s.draining) {
    avcodec_flush_buffers(s.context.get());
    s.draining = false;
  }
  const std::size_t padded = bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE;
  if (!s.input || s.input->size < padded || !av_buffer_is_writable(s.input.get())) {
    s.input.reset(av_buffer_alloc(padded));
    if (!s.input) return false;
  }
  std::memcpy(s.input->data, bytes.data(), bytes.size());
  std::memset(s.input->data + bytes.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  s.packet->buf = av_buffer_ref(s.input.get());
  if (s.packet->buf == nullptr) return false;
  s.packet->data = s.input->data;
  s.packet->size = static_cast<int>(bytes.size());
  const int sent = avcodec_send_packet(s.context.get(), s.packet.get());
  av_packet_unref(s.packet.get());
  return sent >= 0;
}

void Decoder::drain() {
  State& s = *state_;
  if (!s.context || s.draining) return;
  // An empty packet asks the codec to give up every picture it holds.
  if (avcodec_send_packet(s.context.get(), nullptr) >= 0) s.draining = true;
}

std::optional<DecodedFrame> Decoder::receive(std::vector<std::uint8_t>& spare) {
  State& s = *state_;
  if (!s.context || !s.frame) return std::nullopt;
  for (;;) {
    const int received = avcodec_receive_frame(s.context.get(), s.frame.get());
    if (received == AVERROR_EOF) {
      // Every held picture is out: ready for the next stream.
      avcodec_flush_buffers(s.context.get());
      s.draining = false;
      return std::nullopt;
    }
    if (received < 0) return std::nullopt;
    std::optional<DecodedFrame> picture;
    if (within_limits(*s.frame)) {
      DecodedFrame made;
      made.pixels = std::move(spare);
      if (s.converter.convert_to_rgba(*s.frame, made))
        picture = std::move(made);
      else
        spare = std::move(made.pixels);
    }
    av_frame_unref(s.frame.get());
    if (picture) return picture;
  }
}

std::optional<DecodedFrame> Decoder::decode(std::span<const std::uint8_t> bytes,
                                            std::vector<std::uint8_t>& spare) {
  if (!send(bytes)) return std::nullopt;
  std::optional<DecodedFrame> newest;
  // Storage of a picture this call already made beats the spare: only the
  // newest picture is returned.
  while (auto picture = receive(newest ? newest->pixels : spare)) newest = std::move(picture);
  return newest;
}

struct Encoder::State {
  CodecContext context;
  Frame frame{av_frame_alloc()};
  Packet packet{av_packet_alloc()};
  Converter converter;
  AVPixelFormat order = AV_PIX_FMT_RGBA;
  std::int64_t next_pts = 0;
  bool finished = false;
  std::deque<std::vector<std::uint8_t>> ready;  // encoded frames not yet handed out

  // Moves every frame the codec has finished into `ready`.
  void collect() {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      ready.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
    }
  }
};

Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

std::expected<Encoder, std::string> Encoder::create(std::uint32_t width, std::uint32_t height,
                                                    int frames_per_second, int key_interval,
                                                    PixelOrder order, Profile profile) {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 ||
      width > max_frame_dimension || height > max_frame_dimension || frames_per_second <= 0 ||
      key_interval <= 0) {
    return std::unexpected("unsupported picture geometry");
  }
  silence_codec_logging();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return std::unexpected("no H.264 encoder is available");
  auto state = std::make_unique<State>();
  state->order = order == PixelOrder::Bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
  state->context.reset(avcodec_alloc_context3(codec));
  if (!state->context || !state->frame || !state->packet) {
    return std::unexpected("out of memory");
  }
  AVCodecContext& c = *state->context;
  c.width = static_cast<int>(width);
  c.height = static_cast<int>(height);
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  c.time_base = AVRational{1, frames_per_second};
  c.framerate = AVRational{frames_per_second, 1};
  c.gop_size = key_interval;
  c.thread_count = 1;
  if (profile == Profile::HighProfile) {
    // The encoder's own defaults otherwise: B-frames, CABAC, several
    // reference frames.
    c.max_b_frames = 3;
    av_opt_set(c.priv_data, "profile", "high", 0);
  } else {
    c.max_b_frames = 0;
    av_opt_set(c.priv_data, "preset", "ultrafast", 0);
    av_opt_set(c.priv_data, "tune", "zerolatency", 0);
  }
  // Parameter sets in every key frame let a viewer join mid-stream.
  av_opt_set(c.priv_data, "x264-params", "repeat-headers=1", 0);
  // A key frame asked for is an IDR frame, which a decoder can start from.
  av_opt_set_int(c.priv_data, "forced-idr", 1, 0);
  if (int opened = avcodec_open2(&c, codec, nullptr); opened < 0) {
    return std::unexpected("could not open the H.264 encoder: " + error_text(opened));
  }
  AVFrame& f = *state->frame;
  f.format = c.pix_fmt;
  f.width = c.width;
  f.height = c.height;
  if (int allocated = av_frame_get_buffer(&f, 0); allocated < 0) {
    return std::unexpected("could not allocate a picture: " + error_text(allocated));
  }
  return Encoder(std::move(state));
}

std::expected<std::vector<std::uint8_t>, std::string> Encoder::encode(
    std::span<const std::uint8_t> rgba) {
  const AVFrame& f = *state_->frame;
  if (rgba.size() != static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 4) {
    return std::unexpected("picture size does not match the encoder");
  }
  return encode(rgba, static_cast<std::size_t>(f.width) * 4, false);
}

std::expected<std::vector<std::uint8_t>, std::string> Encoder::encode(
    std::span<const std::uint8_t> pixels, std::size_t stride, bool key_frame) {
  State& s = *state_;
  AVFrame& f = *s.frame;
  if (s.finished) return std::unexpected("the stream has ended");
  const auto row = static_cast<std::size_t>(f.width) * 4;
  const auto rows = static_cast<std::size_t>(f.height);
  if (stride < row || stride > static_cast<std::size_t>(INT32_MAX) ||
      pixels.size() < stride * (rows - 1) + row) {
    return std::unexpected("picture size does not match the encoder");
  }
  if (int writable = av_frame_make_writable(&f); writable < 0) {
    return std::unexpected("picture buffer unavailable: " + error_text(writable));
  }
  if (!s.converter.convert_from_packed(pixels.data(), static_cast<int>(stride), s.order, f)) {
    return std::unexpected("could not convert the picture");
  }
  f.pict_type = key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  f.pts = s.next_pts++;
  if (int sent = avcodec_send_frame(s.context.get(), &f); sent < 0) {
    return std::unexpected("encoding failed: " + error_text(sent));
  }
  s.collect();
  if (s.ready.empty()) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> out = std::move(s.ready.front());
  s.ready.pop_front();
  return out;
}

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> Encoder::finish() {
  State& s = *state_;
  if (!s.finished) {
    s.finished = true;
    if (int sent = avcodec_send_frame(s.context.get(), nullptr); sent < 0)
      return std::unexpected("encoding failed: " + error_text(sent));
    s.collect();
  }
  std::vector<std::vector<std::uint8_t>> out(std::make_move_iterator(s.ready.begin()),
                                             std::make_move_iterator(s.ready.end()));
  s.ready.clear();
  return out;
}

}  // namespace kova::callstream
