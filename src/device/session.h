// A device-control session: the application's side of a control stream to
// one of the platform's devices. The relay, consent and transport are the
// platform's; this holds the stream's status, hands encoded frames to a
// background decoder thread and takes decoded pictures back, each through a
// small bounded queue that never makes either side wait.
//
// Encoded frames queue (a few, not one) because each predicted frame needs
// the frames before it: a frame skipped would damage every picture up to
// the next key frame. The queue lets the decoder work on the next frame
// while the view takes the last picture; a decoder that falls far behind
// skips to a key frame (FrameQueue). A stream's end (the closed event, or a
// new stream's started event) drains the decoder, so a stream with B-frames
// delivers its last pictures too.
//
// Everything here runs on the user-interface thread except the decoder
// thread, which shares only the two queues, the running flag and the token
// channel. Dropping the session closes the channel; the decoder thread then
// ends by itself and is never joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/endpoint_key.h"
#include "device/input.h"
#include "device/mailbox.h"
#include "media/decoder.h"
#include "session/session_status.h"

namespace remote::device {

using DecodedFrame = kova::callstream::DecodedFrame;

// Parses a connection's host as a certified device endpoint id, or gives the
// message the session fails with.
std::expected<kova::p2p::EndpointKey, std::string> parse_device_host(std::string_view host);

inline constexpr const char* invalid_host_text =
    "Kova host must be an exact certified device endpoint id";

// How a control stream ended, as the platform reports it.
struct Closed {
  enum class Reason : std::uint8_t {
    RevokedByTarget,
    TargetDisconnected,
    RelayDisconnected,
    WorkspaceControlClosed,
    Other,
  };
  Reason reason = Reason::Other;
  std::string text;  // the reason's own text for Other
};

// The text a closed stream shows.
std::string closed_text(const Closed& closed);

// One event of the platform's device stream, already matched to this
// session's stream request number by the caller.
struct Started {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Frame {
  std::vector<std::uint8_t> bytes;
};
struct OtherEvent {};
using StreamEvent = std::variant<OtherEvent, Started, Frame, Closed>;

class DeviceSession {
 public:
  // Starts the decoder thread ("remote-kova-decode"); fails with "could not
  // start Kova frame decoder: " and the system's error text. `wake`, when
  // given, is called on the decoder thread after each picture it hands
  // over, so the view need not poll; it must not block.
  static std::expected<DeviceSession, std::string> start(std::uint64_t stream_request,
                                                         std::function<void()> wake = {});

  DeviceSession(DeviceSession&&) noexcept = default;
  DeviceSession& operator=(DeviceSession&&) noexcept = default;
  ~DeviceSession() = default;

  std::uint64_t stream_request() const { return stream_request_; }
  const SessionStatus& status() const { return status_; }
  FrameSize frame_size() const { return frame_size_; }
  void set_frame_size(FrameSize size) { frame_size_ = size; }

  // Applies one stream event: status changes, frame size, frames queued
  // for the decoder, and the end of a stream (closed, or started again),
  // which drains the decoder.
  void handle(StreamEvent event);

  // The newest decoded picture not yet taken, if any; older ones not taken
  // are skipped. Taking it also records its size as the device frame size.
  std::optional<DecodedFrame> take_picture();
  // The oldest decoded picture not yet taken, for a consumer that wants
  // every picture in order (it must keep up: at most max_waiting_pictures
  // wait). Records the size as take_picture() does.
  std::optional<DecodedFrame> take_next_picture();
  // Gives a taken picture's storage back for the decoder thread's next
  // picture, so a steady stream reuses its buffers instead of reserving and
  // clearing a fresh one per frame.
  void recycle(DecodedFrame picture);

  bool decoder_running() const;
  // Pictures the decoder thread has handed over so far, taken or not.
  std::uint64_t pictures_delivered() const;

  // How many encoded frames, and bytes, may wait for the decoder before it
  // skips to the next key frame: about a quarter of a second of a 30 frames
  // per second stream, which is also the most latency the queue adds.
  static constexpr std::size_t max_waiting_frames = 8;
  static constexpr std::size_t max_waiting_bytes = 64u * 1024 * 1024;
  // Decoded pictures waiting for the view: enough for the pictures a
  // drain releases at once (a stream's reordering depth) and for a view
  // that takes a picture a little late.
  static constexpr std::size_t max_waiting_pictures = 4;

 private:
  struct Shared {
    FrameQueue encoded{max_waiting_frames, max_waiting_bytes};
    PictureQueue<DecodedFrame> decoded{max_waiting_pictures};
    std::atomic<bool> decoder_running{true};
    std::atomic<std::uint64_t> pictures_delivered{0};
    std::function<void()> wake;
  };

  DeviceSession(std::uint64_t stream_request, std::shared_ptr<Shared> shared,
                TokenSender frames)
      : stream_request_(stream_request), shared_(std::move(shared)), frames_(std::move(frames)) {}

  void hand_over(std::vector<std::uint8_t> bytes);
  void end_stream();
  bool wake_decoder();

  std::uint64_t stream_request_;
  std::shared_ptr<Shared> shared_;
  TokenSender frames_;
  SessionStatus status_ = SessionStatus::connecting();
  FrameSize frame_size_;

  static void decode_loop(std::shared_ptr<Shared> shared, TokenReceiver frames);
};

}  // namespace remote::device
