#include "device/session.h"

#include "session/workers.h"

namespace remote::device {

std::expected<kova::p2p::EndpointKey, std::string> parse_device_host(std::string_view host) {
  auto key = kova::p2p::EndpointKey::parse(host);
  if (!key) return std::unexpected(invalid_host_text);
  return *key;
}

std::string closed_text(const Closed& closed) {
  switch (closed.reason) {
    case Closed::Reason::RevokedByTarget:
      return "Target revoked workspace control";
    case Closed::Reason::TargetDisconnected:
      return "Target disconnected";
    case Closed::Reason::RelayDisconnected:
      return "Encrypted relay disconnected";
    case Closed::Reason::WorkspaceControlClosed:
      return "Workspace control closed";
    case Closed::Reason::Other:
      break;
  }
  return closed.text;
}

std::expected<DeviceSession, std::string> DeviceSession::start(std::uint64_t stream_request,
                                                              std::function<void()> wake) {
  auto shared = std::make_shared<Shared>();
  shared->wake = std::move(wake);
  auto [sender, receiver] = token_channel();
  // Thread names are limited to 15 bytes; the full name does not fit.
  auto started = start_worker("remote-kova-decode",
                              [shared, receiver = std::move(receiver)]() mutable {
                                decode_loop(shared, std::move(receiver));
                              });
  if (!started) return std::unexpected("could not start Kova frame decoder: " + started.error());
  return DeviceSession(stream_request, std::move(shared), std::move(sender));
}

namespace {

// Hands every picture the decoder has ready to the view's queue. Each is
// written into the storage given back last, taken only once the frame is
// decoded: by then the view has usually given back the picture before, so
// the same buffer or two circulate and stay warm in the cache.
void deliver_pictures(kova::callstream::Decoder& decoder, PictureQueue<DecodedFrame>& decoded,
                      std::atomic<std::uint64_t>& delivered, const std::function<void()>& wake) {
  for (;;) {
    std::vector<std::uint8_t> spare = decoded.take_spare();
    auto picture = decoder.receive(spare);
    if (!picture) {
      decoded.give_back(std::move(spare));
      return;
    }
    decoded.put(std::move(*picture));
    delivered.fetch_add(1, std::memory_order_release);
    if (wake) wake();
  }
}

}  // namespace

void DeviceSession::decode_loop(std::shared_ptr<Shared> shared, TokenReceiver frames) {
  kova::callstream::Decoder decoder;
  // One token may stand for several queued frames: the queue is emptied
  // before waiting again, so a busy decoder never waits between frames.
  while (frames.receive()) {
    while (auto item = shared->encoded.take()) {
      if (item->end_of_stream)
        decoder.drain();
      else
        decoder.send(item->bytes);
      deliver_pictures(decoder, shared->decoded, shared->pictures_delivered, shared->wake);
    }
  }
  shared->decoder_running.store(false, std::memory_order_release);
}

void DeviceSession::handle(StreamEvent event) {
  if (std::holds_alternative<OtherEvent>(event)) {
    status_ = SessionStatus::connecting();
  } else if (auto* started = std::get_if<Started>(&event)) {
    // A stream that starts again begins at a key frame; the pictures the
    // last one still holds come out first.
    end_stream();
    frame_size_ = {started->width, started->height};
    status_ = SessionStatus::connected();
  } else if (auto* frame = std::get_if<Frame>(&event)) {
    hand_over(std::move(frame->bytes));
  } else if (auto* closed = std::get_if<Closed>(&event)) {
    end_stream();
    status_ = SessionStatus::failed(closed_text(*closed));
  }
}

void DeviceSession::hand_over(std::vector<std::uint8_t> bytes) {
  if (!decoder_running()) {
    status_ = SessionStatus::failed("Kova frame decoder is unavailable");
    return;
  }
  const bool key_frame = kova::callstream::is_key_frame(bytes);
  shared_->encoded.put(std::move(bytes), key_frame);
  if (!wake_decoder()) status_ = SessionStatus::failed("Kova frame decoder stopped");
}

void DeviceSession::end_stream() {
  // A decoder that already ended is reported by the next frame.
  if (shared_->encoded.end_stream()) wake_decoder();
}

bool DeviceSession::wake_decoder() {
  if (frames_.try_send() != TrySend::Closed) return true;
  shared_->decoder_running.store(false, std::memory_order_release);
  return false;
}

std::optional<DecodedFrame> DeviceSession::take_picture() {
  auto picture = shared_->decoded.take_newest();
  if (picture) frame_size_ = {picture->width, picture->height};
  return picture;
}

std::optional<DecodedFrame> DeviceSession::take_next_picture() {
  auto picture = shared_->decoded.take_oldest();
  if (picture) frame_size_ = {picture->width, picture->height};
  return picture;
}

void DeviceSession::recycle(DecodedFrame picture) {
  shared_->decoded.give_back(std::move(picture.pixels));
}

bool DeviceSession::decoder_running() const {
  return shared_->decoder_running.load(std::memory_order_acquire);
}

std::uint64_t DeviceSession::pictures_delivered() const {
  return shared_->pictures_delivered.load(std::memory_order_acquire);
}

}  // namespace remote::device
