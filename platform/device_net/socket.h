// Blocking TCP sockets with deadlines, for the device agent and the
// controller's streams (each runs on its own thread). The relay server does
// not use these: it never blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kova::device_net {

using Clock = std::chrono::steady_clock;

// An owned descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "HOST:PORT" or "[V6ADDR]:PORT"; nothing when it is not of that form.
std::expected<HostPort, std::string> parse_host_port(std::string_view text);

// A connected TCP socket to `address` (no-delay on), or the failure's text.
std::expected<Fd, std::string> dial(const HostPort& address, Clock::duration timeout);

// Sends all of `bytes`; the failure's text otherwise.
std::expected<void, std::string> send_all(int fd, std::span<const std::uint8_t> bytes,
                                          Clock::time_point deadline);

// Reads exactly `out.size()` bytes. Errors: "end of stream" when the peer
// closed, "timed out" at the deadline, or the system's text.
std::expected<void, std::string> read_exact(int fd, std::span<std::uint8_t> out,
                                            Clock::time_point deadline);

inline constexpr std::string_view end_of_stream_text = "end of stream";
inline constexpr std::string_view timed_out_text = "timed out";

}  // namespace kova::device_net
