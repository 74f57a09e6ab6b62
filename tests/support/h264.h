// H.264 streams for tests, made with the platform's encoder, and their
// pictures as plain libavcodec + libswscale decode them: the reference the
// platform's decoder and the device session's decoder thread are held to.
// A test that includes this links kova_callstream and libavcodec,
// libavutil and libswscale.
#pragma once

#include <cstdint>
#include <vector>

#include "media/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace kova::testing {

using Bytes = std::vector<std::uint8_t>;
using Profile = callstream::Encoder::Profile;

// `count` encoded frames of a picture that changes every frame (a bar that
// moves, a shade that shifts), so every decoded picture differs from the one
// before; one encoded frame per picture, in stream order; empty when
// encoding fails.
inline std::vector<Bytes> moving_stream(std::uint32_t width, std::uint32_t height, int count,
                                        int key_interval, Profile profile) {
  auto encoder = callstream::Encoder::create(width, height, 30, key_interval,
                                             callstream::Encoder::PixelOrder::Rgba, profile);
  if (!encoder) return {};
  std::vector<Bytes> frames;
  Bytes rgba(std::size_t{width} * height * 4);
  for (int n = 0; n < count; ++n) {
    const auto step = static_cast<std::uint32_t>(n);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
        const bool bar = (x + 7 * step) % width < width / 6;
        p[0] = static_cast<std::uint8_t>(bar ? 240 : x * 200 / width);
        p[1] = static_cast<std::uint8_t>((y * 150 / height + 3 * step) % 256);
        p[2] = static_cast<std::uint8_t>(bar ? 30 : 120);
        p[3] = 255;
      }
    }
    auto bytes = encoder->encode(rgba);
    if (!bytes) return {};
    if (!bytes->empty()) frames.push_back(std::move(*bytes));
  }
  auto rest = encoder->finish();
  if (!rest) return {};
  for (auto& bytes : *rest) frames.push_back(std::move(bytes));
  return frames;
}

// Every picture of the stream as RGBA rows, in display order: each frame
// sent, every completed picture taken, the rest drained at the end; the
// codec's defaults on one thread, converted as the platform converts.
inline std::vector<Bytes> reference_pictures(const std::vector<Bytes>& frames) {
  std::vector<Bytes> pictures;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* scaler = nullptr;
  const auto receive_all = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), frame->width,
                                    frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                    nullptr);
      Bytes rgba(std::size_t(frame->width) * std::size_t(frame->height) * 4);
      std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
      int strides[4] = {frame->width * 4, 0, 0, 0};
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
      pictures.push_back(std::move(rgba));
      av_frame_unref(frame);
    }
  };
  if (avcodec_open2(context, codec, nullptr) >= 0) {
    for (const Bytes& bytes : frames) {
      Bytes padded(bytes);
      padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      packet->data = padded.data();
      packet->size = static_cast<int>(bytes.size());
      avcodec_send_packet(context, packet);
      receive_all();
    }
    avcodec_send_packet(context, nullptr);
    receive_all();
  }
  sws_freeContext(scaler);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return pictures;
}

}  // namespace kova::testing
