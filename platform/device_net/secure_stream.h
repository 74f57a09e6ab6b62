// A control session's end-to-end channel over a blocking socket: the
// handshake, then whole messages in both directions.
//
// send() and receive() may run on two different threads at once (each keeps
// its own direction's state), but each on one thread only. shutdown() from
// any thread makes a blocked receive() end.
#pragma once

#include <expected>
#include <string>

#include "device_net/channel.h"
#include "device_net/messages.h"
#include "device_net/socket.h"

namespace kova::device_net {

class SecureStream {
 public:
  struct ConnectFailure {
    bool wrong_key = false;  // the device could not prove the expected key
    std::string text;
  };
  // The controller's side over a joined stream.
  static std::expected<SecureStream, ConnectFailure> connect(Fd fd, const Identity& me,
                                                             const p2p::EndpointKey& device,
                                                             const std::string& my_name,
                                                             Clock::time_point deadline);
  // The device's side over a joined stream.
  static std::expected<SecureStream, std::string> accept(Fd fd, const Identity& me,
                                                         Clock::time_point deadline);

  std::expected<void, std::string> send(const session::Message& message, Clock::time_point deadline);
  // The next message. Errors: the socket's texts (end_of_stream_text when
  // the peer closed), or what was wrong with the record or message.
  std::expected<session::Message, std::string> receive(Clock::time_point deadline);

  const p2p::EndpointKey& peer() const { return peer_; }
  const std::string& peer_name() const { return peer_name_; }
  void shutdown();

 private:
  SecureStream(Fd fd, e2e::Established established);
  Fd fd_;
  e2e::Sealer sealer_;
  e2e::Opener opener_;
  p2p::EndpointKey peer_;
  std::string peer_name_;
};

}  // namespace kova::device_net
