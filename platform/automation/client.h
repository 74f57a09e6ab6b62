// One connected automation client as the server keeps it: its socket, the
// request bytes read but not yet answered, and the reply bytes not yet
// written. Used by the server on the UI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kova::automation {

// An owned descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// Request bytes read but not yet answered: complete lines, then at most one
// partial line. A partial line longer than max_request_line_bytes is not
// kept: it is cut, and the rest of it skipped up to its newline.
class Inbox {
 public:
  // Appends bytes read from the socket. True when this cut an over-long
  // line, which the caller answers.
  bool take(std::string_view bytes);
  // End of input: a last line without its newline still counts.
  void end();
  // Whether a complete line waits.
  bool has_line();
  // The next complete line without its newline (and a trailing CR); valid
  // until the next call of take or next_line. Blank lines are returned too.
  std::optional<std::string_view> next_line();
  // Bytes kept, answered ones not counted.
  std::size_t size() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;      // bytes of buf_ already handed out
  std::size_t scanned_ = 0;    // bytes of buf_ known to hold no newline after start_
  bool discarding_ = false;    // skipping the rest of an over-long line
};

// Reply bytes waiting to be written, in pieces, so that a large answer
// shared by several clients is kept once.
class Outbox {
 public:
  void push(std::string bytes);
  void push(std::shared_ptr<const std::string> bytes);
  std::size_t unsent() const { return unsent_; }
  // Writes what the socket takes without blocking: the bytes written, or
  // the errno of a failed socket (the peer is gone).
  struct Written {
    std::size_t bytes = 0;
    int error = 0;
  };
  Written write_to(int fd);

 private:
  std::deque<std::shared_ptr<const std::string>> pieces_;
  std::size_t offset_ = 0;  // bytes of the first piece already written
  std::size_t unsent_ = 0;
};

struct Client {
  Fd fd;
  Inbox inbox;
  Outbox outbox;
  bool read_closed = false;
  bool dropped = false;
  std::uint64_t serial = 0;  // the server's number for it, never reused
  std::size_t waiting = 0;   // background invocations whose reply is due
  bool building = false;     // a deferred answer is being built for it
  std::uint32_t interest = 0;
  // When a byte last went either way; idle time counts from here.
  std::chrono::steady_clock::time_point last_active = std::chrono::steady_clock::now();
};

}  // namespace kova::automation
