// A first-in first-out byte buffer: append at the back, consume from the
// front. Storage is reused; its size is bounded by whoever appends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kova::device_net {

class ByteQueue {
 public:
  std::size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }
  std::span<const std::uint8_t> front() const {
    return std::span<const std::uint8_t>(bytes_).subspan(head_);
  }
  void append(std::span<const std::uint8_t> more) {
    // Reclaim the consumed front before growing, so a queue that is drained
    // as fast as it fills keeps one buffer's worth of storage.
    if (head_ > 0 && (head_ == bytes_.size() || head_ >= bytes_.size() / 2)) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    bytes_.insert(bytes_.end(), more.begin(), more.end());
  }
  void consume(std::size_t n) {
    head_ += n;
    if (head_ == bytes_.size()) clear();
  }
  void clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
};

}  // namespace kova::device_net
