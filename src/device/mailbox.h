// The hand-over pieces between the user-interface thread and the decoder
// thread: single-value slots that keep only the newest item, a bounded queue
// of encoded frames, a bounded queue of decoded pictures with the storage
// they circulate in, and a token channel of capacity 1 whose ends notice
// when the other end is gone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/bounded_queue.h"

namespace remote::device {

// Holds at most one value; putting replaces (and drops) what was waiting.
// The lock is held only to swap a value in or out.
template <typename T>
class Slot {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

// Encoded frames on their way to the decoder, oldest first, and the marks
// where a stream ends. In a stream of predicted frames each frame needs the
// ones before it, so frames are never dropped one by one, which would
// damage every picture up to the next key frame. When the decoder falls so
// far behind that `max_frames` frames or `max_bytes` bytes wait, the
// waiting frames are dropped along with every later frame up to the next
// key frame, from which decoding resumes undamaged. Putting never waits;
// the lock is held only to move a frame in or out.
class FrameQueue {
 public:
  struct Item {
    bool end_of_stream = false;  // a mark, not a frame
    std::vector<std::uint8_t> bytes;
  };

  FrameQueue(std::size_t max_frames, std::size_t max_bytes)
      : max_frames_(max_frames), max_bytes_(max_bytes) {}

  // False when the frame was dropped.
  bool put(std::vector<std::uint8_t> bytes, bool key_frame) {
    std::lock_guard lock(mutex_);
    if (skipping_ && !key_frame) return false;
    skipping_ = false;
    if (frames_ >= max_frames_ || bytes.size() > max_bytes_ - bytes_) {
      drop_frames();
      if (!key_frame || bytes.size() > max_bytes_) {
        skipping_ = true;
        return false;
      }
    }
    ++frames_;
    bytes_ += bytes.size();
    items_.push_back({false, std::move(bytes)});
    since_mark_ = true;
    return true;
  }
  // Marks the end of the stream; false (and no mark) when no frame was put
  // since the last mark, so there is nothing to end.
  bool end_stream() {
    std::lock_guard lock(mutex_);
    if (!since_mark_) return false;
    since_mark_ = false;
    items_.push_back({true, {}});
    return true;
  }
  std::optional<Item> take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (!item.end_of_stream) {
      --frames_;
      bytes_ -= item.bytes.size();
    }
    return item;
  }

 private:
  void drop_frames() {
    std::erase_if(items_, [](const Item& item) { return !item.end_of_stream; });
    frames_ = 0;
    bytes_ = 0;
  }

  const std::size_t max_frames_;
  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::deque<Item> items_;
  std::size_t frames_ = 0;
  std::size_t bytes_ = 0;
  bool skipping_ = false;
  bool since_mark_ = false;
};

// Decoded pictures on their way to the view, oldest first, at most
// `max_pictures` of them: a view that falls behind loses the oldest, and the
// decoder never waits. Pixel storage circulates: the decoder writes into
// storage given back (by the view, or from a picture nobody took), so a
// steady stream reserves no memory per picture. The decoder makes a new
// buffer only when none is spare, so the buffers in circulation never
// outnumber the pictures waiting, the one being decoded and those the view
// holds; a few more than that are kept spare. Every lock is held only to
// move a picture or a buffer in or out.
template <typename Picture>
class PictureQueue {
 public:
  using Storage = decltype(Picture::pixels);

  explicit PictureQueue(std::size_t max_pictures)
      : max_pictures_(max_pictures), max_spares_(max_pictures + 2) {
    waiting_.reserve(max_pictures_);
    spares_.reserve(max_spares_);
  }

  void put(Picture picture) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= max_pictures_) {
      keep_spare(std::move(waiting_.front().pixels));
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(picture));
  }
  // The newest picture; older ones waiting are skipped and their storage
  // kept for the decoder.
  std::optional<Picture> take_newest() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    Picture newest = std::move(waiting_.back());
    waiting_.pop_back();
    for (Picture& skipped : waiting_) keep_spare(std::move(skipped.pixels));
    waiting_.clear();
    return newest;
  }
  // The oldest picture, for a consumer that wants every one.
  std::optional<Picture> take_oldest() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    Picture oldest = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    return oldest;
  }
  void give_back(Storage storage) {
    std::lock_guard lock(mutex_);
    keep_spare(std::move(storage));
  }
  // Storage for the next picture: a buffer given back, or empty.
  Storage take_spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    Storage storage = std::move(spares_.back());
    spares_.pop_back();
    return storage;
  }

 private:
  void keep_spare(Storage storage) {
    if (storage.capacity() == 0 || spares_.size() >= max_spares_) return;
    spares_.push_back(std::move(storage));
  }

  const std::size_t max_pictures_;
  const std::size_t max_spares_;
  std::mutex mutex_;
  std::vector<Picture> waiting_;
  std::vector<Storage> spares_;
};

// The token channel is a bounded queue of one empty value.
namespace detail {
struct Token {};
using TokenQueue = kova::BoundedQueue<Token>;
}  // namespace detail

using TrySend = detail::TokenQueue::Put;

class TokenSender {
 public:
  explicit TokenSender(std::shared_ptr<detail::TokenQueue> queue) : queue_(std::move(queue)) {}
  TokenSender(TokenSender&&) noexcept = default;
  TokenSender& operator=(TokenSender&& other) noexcept {
    close();
    queue_ = std::move(other.queue_);
    return *this;
  }
  TokenSender(const TokenSender&) = delete;
  TokenSender& operator=(const TokenSender&) = delete;
  ~TokenSender() { close(); }

  // Never waits. Full: a token is already pending, which is as good.
  TrySend try_send() { return queue_->try_put({}); }

 private:
  void close() {
    if (queue_) queue_->close_sender();
  }
  std::shared_ptr<detail::TokenQueue> queue_;
};

class TokenReceiver {
 public:
  explicit TokenReceiver(std::shared_ptr<detail::TokenQueue> queue) : queue_(std::move(queue)) {}
  TokenReceiver(TokenReceiver&&) noexcept = default;
  TokenReceiver(const TokenReceiver&) = delete;
  TokenReceiver& operator=(const TokenReceiver&) = delete;
  TokenReceiver& operator=(TokenReceiver&&) = delete;
  ~TokenReceiver() {
    if (queue_) queue_->close_receiver();
  }

  // Waits for a token; false once the sender is gone and no token is left.
  bool receive() { return queue_->take().has_value(); }

 private:
  std::shared_ptr<detail::TokenQueue> queue_;
};

inline std::pair<TokenSender, TokenReceiver> token_channel() {
  auto queue = std::make_shared<detail::TokenQueue>(1);
  return {TokenSender(queue), TokenReceiver(queue)};
}

}  // namespace remote::device
