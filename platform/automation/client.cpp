/*
 * Implements the per-client buffers: Inbox splits socket bytes into request lines under a length
 * cap, and Outbox queues shared reply pieces and writes them with scatter-gather sends that never
 * block.
 */
#include "automation/client.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "automation/limits.h"

namespace kova::automation {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Inbox::take(std::string_view bytes) {
  if (discarding_) {
    const auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) return false;
    discarding_ = false;
    bytes.remove_prefix(nl + 1);
  }
  // Once every byte has been handed out the buffer is emptied; otherwise it is compacted only
  // after at least half is consumed, so the cost of erasing stays in proportion to the bytes
  // appended.
  if (start_ == buf_.size()) {
    buf_.clear();
    // A long line once read does not pin its buffer for the client's life.
    if (buf_.capacity() > max_read_per_turn_bytes) buf_.shrink_to_fit();
    start_ = scanned_ = 0;
  } else if (start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    scanned_ -= std::min(scanned_, start_);
    start_ = 0;
  }
  buf_.append(bytes);
  const auto last_nl = buf_.rfind('\n');
  // partial is where the trailing incomplete line begins. For example, with a limit of 8, the
  // buffer "ab\ncdefghijk" gives partial 3 and 9 bytes after it, so those bytes are cut and the
  // rest of the line is skipped up to its newline.
  const std::size_t partial = last_nl == std::string::npos || last_nl < start_ ? start_ : last_nl + 1;
  if (buf_.size() - partial <= max_request_line_bytes) return false;
  buf_.resize(partial);
  scanned_ = std::min(scanned_, partial);
  discarding_ = true;
  return true;
}

void Inbox::end() {
  if (!discarding_ && size() > 0 && buf_.back() != '\n') buf_.push_back('\n');
}

bool Inbox::has_line() {
  // scanned_ keeps how far an earlier search reached, so repeated calls after small reads do not
  // rescan; on success it points at the newline, which next_line consumes.
  scanned_ = std::max(scanned_, start_);
  const auto nl = buf_.find('\n', scanned_);
  if (nl == std::string::npos) {
    scanned_ = buf_.size();
    return false;
  }
  scanned_ = nl;
  return true;
}

std::optional<std::string_view> Inbox::next_line() {
  if (!has_line()) return std::nullopt;
  std::string_view line(buf_.data() + start_, scanned_ - start_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  start_ = scanned_ + 1;
  scanned_ = start_;
  return line;
}

void Outbox::push(std::string bytes) {
  if (bytes.empty()) return;
  push(std::make_shared<const std::string>(std::move(bytes)));
}

void Outbox::push(std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->empty()) return;
  unsent_ += bytes->size();
  pieces_.push_back(std::move(bytes));
}

Outbox::Written Outbox::write_to(int fd) {
  Written out;
  constexpr std::size_t max_pieces_per_call = 16;
  while (unsent_ > 0) {
    iovec iov[max_pieces_per_call];
    std::size_t count = 0;
    std::size_t skip = offset_;
    for (const auto& piece : pieces_) {
      if (count == max_pieces_per_call) break;
      // Only the first piece is offset by the bytes already written; later pieces go in whole, and
      // at most 16 pieces are offered to each sendmsg.
      iov[count++] = {const_cast<char*>(piece->data()) + skip, piece->size() - skip};
      skip = 0;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE; EAGAIN just ends this turn
    // with no error recorded.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) out.error = errno;
      return out;
    }
    auto left = static_cast<std::size_t>(n);
    out.bytes += left;
    unsent_ -= left;
    while (left > 0) {
      const std::size_t in_first = pieces_.front()->size() - offset_;
      if (left < in_first) {
        offset_ += left;
        break;
      }
      left -= in_first;
      pieces_.pop_front();
      offset_ = 0;
    }
  }
  return out;
}

}  // namespace kova::automation
