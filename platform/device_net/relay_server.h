// The relay: a rendezvous both a device and its controllers dial out to, so
// neither needs to be reachable from the other.
//
// A device registers under its endpoint key, proving it holds the key by
// signing the relay's challenge. A controller asks to join a device by its
// key; the relay sends the device a ticket over its registration, the device
// answers with a new connection that presents the ticket, and from then on
// the relay forwards the two connections' bytes to each other without
// reading them (they are encrypted end to end). See relay_wire.h for the
// frames.
//
// One thread runs the whole relay: non-blocking sockets under one epoll
// loop. Every connection is bounded (limits.h): the time to its first frame,
// the joins waiting for one device, and the bytes held for it. Nothing is
// written to disk.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device_net/limits.h"

namespace kova::device_net::relay {

// Counters for tests and the benchmark; read from any thread.
struct RelayCounts {
  std::size_t connections = 0;
  std::size_t devices = 0;
  std::size_t joined_streams = 0;
  std::uint64_t forwarded_bytes = 0;
};

// How long the relay waits for a new connection's first frame and for a
// device's answer to a join (limits.h has the defaults; tests shorten them).
struct RelayTimeouts {
  int hello_ms = relay_hello_timeout_ms;
  int join_ms = relay_join_timeout_ms;
};

class RelayServer {
 public:
  // Listens on "ADDR:PORT" (port 0: any free port).
  static std::expected<std::unique_ptr<RelayServer>, std::string> listen(
      std::string_view address, RelayTimeouts timeouts = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // The port actually bound.
  std::uint16_t port() const;

  // Serves until stop() is called (from any thread); then closes every
  // connection.
  void run();
  void stop();

  RelayCounts counts() const;

 private:
  struct State;
  explicit RelayServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "relay serve [--listen ADDR:PORT]": prints "relay listening on ADDR:PORT"
// and serves until SIGINT or SIGTERM.
int relay_serve_command(std::span<const std::string_view> args);

}  // namespace kova::device_net::relay
