// A relay on 127.0.0.1 served by a thread of the test, and clients that
// speak its control frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "device_net/relay_client.h"
#include "device_net/relay_server.h"
#include "device_net/socket.h"

namespace kova::device_net::testing {

class RunningRelay {
 public:
  explicit RunningRelay(relay::RelayTimeouts timeouts = {}) {
    auto made = relay::RelayServer::listen("127.0.0.1:0", timeouts);
    if (!made) {
      ADD_FAILURE() << "relay: " << made.error();
      return;
    }
    server_ = std::move(*made);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningRelay() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  relay::RelayServer& server() { return *server_; }

 private:
  std::unique_ptr<relay::RelayServer> server_;
  std::thread thread_;
};

// Deadline 30 seconds from now for client calls.
inline Clock::time_point soon() { return Clock::now() + std::chrono::seconds(30); }

// Dials the relay's port with a 30-second limit; on failure it records the error and returns an
// empty Fd.
inline Fd dial_relay(const RunningRelay& relay) {
  auto fd = dial(HostPort{"127.0.0.1", relay.port()}, std::chrono::seconds(30));
  EXPECT_TRUE(fd) << (fd ? "" : fd.error());
  return fd ? std::move(*fd) : Fd();
}

}  // namespace kova::device_net::testing
