/*
 * Wraps a connected socket in the end-to-end encrypted session. connect runs the initiator's side
 * of the three-message handshake and accept the responder's, and each returns a SecureStream
 * holding the socket, the sealer, the opener and the proven peer. After that, send seals one
 * encoded message into one record and receive opens one record and decodes it. Each call's
 * blocking reads and writes share the single deadline it was given.
 */
#include "device_net/secure_stream.h"

#include <sys/socket.h>

#include "device_net/limits.h"

namespace kova::device_net {
namespace {

// Reads one record's ciphertext. The buffer grows only as bytes arrive, so
// a length announced but never sent costs nothing.
std::expected<std::vector<std::uint8_t>, std::string> read_record(int fd, Clock::time_point deadline) {
  std::array<std::uint8_t, e2e::record_length_bytes> header{};
  if (auto read = read_exact(fd, header, deadline); !read) return std::unexpected(read.error());
  // record_length checks the announced length before any ciphertext is read.
  const auto length = e2e::record_length(header);
  if (!length) return std::unexpected(length.error());
  // With a 600 KiB record the buffer grows to 256, 512 and then 600 KiB, and each part is filled
  // before the next growth.
  constexpr std::size_t step = 256 * 1024;
  std::vector<std::uint8_t> ciphertext;
  while (ciphertext.size() < *length) {
    const std::size_t have = ciphertext.size();
    ciphertext.resize(have + std::min(step, *length - have));
    if (auto read = read_exact(fd, std::span(ciphertext).subspan(have), deadline); !read)
      return std::unexpected(read.error());
  }
  return ciphertext;
}

}  // namespace

SecureStream::SecureStream(Fd fd, e2e::Established established)
    : fd_(std::move(fd)),
      sealer_(std::move(established.sealer)),
      opener_(std::move(established.opener)),
      peer_(established.peer),
      peer_name_(std::move(established.peer_name)) {}

// Steps run in a fixed order: send the first message, read the fixed-size reply, let on_reply
// check it and produce the third message, then send that third message. The failure's flag is true
// only when the handshake reports WrongKey; send and read errors leave it false.
std::expected<SecureStream, SecureStream::ConnectFailure> SecureStream::connect(
    Fd fd, const Identity& me, const p2p::EndpointKey& device, const std::string& my_name,
    Clock::time_point deadline) {
  e2e::Initiator initiator(me, device, my_name);
  if (auto sent = send_all(fd.get(), initiator.first_message(), deadline); !sent)
    return std::unexpected(ConnectFailure{false, sent.error()});
  std::array<std::uint8_t, e2e::reply_message_bytes> reply{};
  if (auto read = read_exact(fd.get(), reply, deadline); !read)
    return std::unexpected(ConnectFailure{false, read.error()});
  std::vector<std::uint8_t> third;
  auto established = initiator.on_reply(reply, third);
  if (!established)
    return std::unexpected(ConnectFailure{
        established.error().first == e2e::Initiator::Failure::WrongKey, established.error().second});
  if (auto sent = send_all(fd.get(), third, deadline); !sent)
    return std::unexpected(ConnectFailure{false, sent.error()});
  return SecureStream(std::move(fd), std::move(*established));
}

// Reads the first message, answers it, then reads the stream header and the third message as a
// record; only on_third's success yields a stream.
std::expected<SecureStream, std::string> SecureStream::accept(Fd fd, const Identity& me,
                                                              Clock::time_point deadline) {
  e2e::Responder responder(me);
  std::array<std::uint8_t, e2e::first_message_bytes> first{};
  if (auto read = read_exact(fd.get(), first, deadline); !read) return std::unexpected(read.error());
  auto reply = responder.on_first(first);
  if (!reply) return std::unexpected(reply.error());
  if (auto sent = send_all(fd.get(), *reply, deadline); !sent) return std::unexpected(sent.error());
  std::array<std::uint8_t, e2e::stream_header_bytes> header{};
  if (auto read = read_exact(fd.get(), header, deadline); !read) return std::unexpected(read.error());
  auto record = read_record(fd.get(), deadline);
  if (!record) return std::unexpected(record.error());
  auto established = responder.on_third(header, *record);
  if (!established) return std::unexpected(established.error());
  return SecureStream(std::move(fd), std::move(*established));
}

std::expected<void, std::string> SecureStream::send(const session::Message& message,
                                                    Clock::time_point deadline) {
  const auto plaintext = session::encode(message);
  // The size is checked on the encoded plaintext, before anything is sealed or sent.
  if (plaintext.size() > max_message_bytes) return std::unexpected("a message too large to send");
  return send_all(fd_.get(), sealer_.seal(plaintext), deadline);
}

std::expected<session::Message, std::string> SecureStream::receive(Clock::time_point deadline) {
  auto record = read_record(fd_.get(), deadline);
  if (!record) return std::unexpected(record.error());
  auto plaintext = opener_.open(*record);
  // The opener's own error is dropped; every failed open reports this one text.
  if (!plaintext) return std::unexpected("a record that does not authenticate");
  return session::decode(*plaintext);
}

// Ends both directions without closing the descriptor.
void SecureStream::shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

}  // namespace kova::device_net
