/*
 * Gives a deadline to every blocking TCP step: an owned descriptor that closes itself, "HOST:PORT"
 * parsing, dialing each resolved address in turn, and send and receive loops. Sockets are
 * nonblocking (SOCK_NONBLOCK on dial, MSG_DONTWAIT on each call), so the only waiting happens in
 * poll through wait_for. The wait is bounded by millis_until, which turns the caller's deadline
 * into a poll timeout. Every loop works out the remaining time again, so retries after EINTR or
 * partial transfers never stretch past the deadline.
 */
#include "device_net/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kova::device_net {
namespace {

// Turns the time left into poll's millisecond timeout, truncating toward zero and capping at
// 1,000,000 so the int cannot overflow. For example, 2.5 s left gives 2500; 0.9 ms or a past
// deadline gives 0, so poll only checks readiness once.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000));
}

// Waits for `events` on `fd`; false at the deadline.
std::expected<bool, std::string> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millis_until(deadline));
    // Only a signal interruption retries; the timeout is computed again from the deadline, so the
    // total wait stays bounded.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("poll: ") + std::strerror(errno));
    // A positive count means the descriptor reported something, which can also be an error or
    // hangup; the caller's next call exposes it. Zero means the deadline passed.
    return n > 0;
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // The self-move check keeps a descriptor from being closed and then adopted; otherwise the old
  // one is closed first, and `other` is left at -1.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Splits at the last colon so bracketed IPv6 works. "[::1]:80" splits at index 5 into host
// "[::1]", which is stripped to "::1", and port 80. "::1:80" fails because the unbracketed host
// still holds a colon, and ":80" fails because the host is empty.
std::expected<HostPort, std::string> parse_host_port(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected("\"" + std::string(text) + "\" is not HOST:PORT");
  };
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return bad();
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[') {
    // At least three characters are needed so that "[]" with nothing inside is refused.
    if (host.size() < 3 || host.back() != ']') return bad();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();
  }
  unsigned port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The port must consume the whole text, so "80x", "" and "70000" are all refused.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port_text.empty() ||
      port > 65535)
    return bad();
  return HostPort{std::string(host), static_cast<std::uint16_t>(port)};
}

std::expected<Fd, std::string> dial(const HostPort& address, Clock::duration timeout) {
  // One deadline is shared by all resolved addresses, so trying several never takes longer than
  // `timeout` in total.
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(address.host + ": " + ::gai_strerror(rc));
  std::string last_error = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // When an attempt fails, `continue` destroys this Fd and closes its socket.
    Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd) {
      last_error = std::strerror(errno);
      continue;
    }
    // A nonblocking connect normally returns EINPROGRESS. Its outcome is known only once the
    // socket becomes writable and SO_ERROR is read below.
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last_error = errno == ECONNREFUSED ? "Connection refused" : std::strerror(errno);
      continue;
    }
    const auto ready = wait_for(fd.get(), POLLOUT, deadline);
    if (!ready || !*ready) {
      last_error = ready ? "Connection timed out" : ready.error();
      continue;
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &length);
    if (so_error != 0) {
      last_error = so_error == ECONNREFUSED ? "Connection refused" : std::strerror(so_error);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::freeaddrinfo(found);
    return fd;
  }
  ::freeaddrinfo(found);
  // Reports only the last address's failure, or "no address" when resolution returned none.
  return std::unexpected(last_error);
}

std::expected<void, std::string> send_all(int fd, std::span<const std::uint8_t> bytes,
                                          Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. Partial sends
    // advance the span until it is empty.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto ready = wait_for(fd, POLLOUT, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(std::string(timed_out_text));
      continue;
    }
    return std::unexpected(std::string("send: ") + std::strerror(errno));
  }
  return {};
}

std::expected<void, std::string> read_exact(int fd, std::span<std::uint8_t> out,
                                            Clock::time_point deadline) {
  while (!out.empty()) {
    const ssize_t n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    if (n > 0) {
      out = out.subspan(static_cast<std::size_t>(n));
      continue;
    }
    // Zero from recv means the peer closed in order; bytes already read into `out` stay there, but
    // the call fails.
    if (n == 0) return std::unexpected(std::string(end_of_stream_text));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const auto ready = wait_for(fd, POLLIN, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(std::string(timed_out_text));
      continue;
    }
    return std::unexpected(std::string("recv: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace kova::device_net
