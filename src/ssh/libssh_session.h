// The thin layer over libssh: the only code that calls it. Turns its
// SSH_OK / SSH_AGAIN / SSH_ERROR codes and ssh_get_error texts into Results.
// Internal to this folder.
//
// libssh runs in non-blocking mode over a non-blocking socket, and every
// wait is our own poll of the socket together with the interrupt's hangup
// descriptor and deadline. So no phase (TCP connect, key exchange,
// authentication, a write into a full window) can hold the thread once the
// handle is dropped or the deadline has passed.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ssh/error.h"
#include "ssh/session.h"
#include "ssh/trust_store.h"

namespace remote::ssh {

// What may end a wait before the connection is ready.
struct Interrupt {
  int hangup_fd = -1;  // readable once the session is abandoned; -1 for none
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The limit as the timeout message states it.
  std::chrono::seconds limit{0};
};

// Owns an ssh_session in non-blocking mode over a TCP socket we connected.
class LibsshSession {
 public:
  explicit LibsshSession(Interrupt interrupt = {}) : interrupt_(interrupt) {}
  LibsshSession(const LibsshSession&) = delete;
  LibsshSession& operator=(const LibsshSession&) = delete;
  ~LibsshSession();

  // TCP connect (every resolved address in order) and the SSH handshake. On
  // failure the text is "connect: " and the reason.
  Result<void> connect(const std::string& host, std::uint16_t port, const std::string& user);
  // The server's host key, known once connect() succeeded.
  Result<HostKeyIdentity> server_identity();
  Result<void> authenticate(const SshCredentials& credentials);
  // Opens the session channel, requests the pseudo-terminal and the shell.
  Result<void> open_shell(std::uint16_t columns, std::uint16_t rows);
  // Opens a session channel that runs `command` without a terminal. The
  // program never does; the benchmark measures the receive path with it.
  Result<void> open_command(const std::string& command);

  // Disconnect with "by application" and an empty description. Waits only
  // until libssh can write the message at once: for bytes it still queues,
  // at most `budget` (a peer that stopped reading).
  void disconnect(std::chrono::milliseconds budget);

  ssh_session raw() const { return session_; }
  ssh_channel channel() const { return channel_; }
  // Our own descriptor of the connection: it stays open, and keeps its
  // number, until this object goes, whatever libssh did with its copy.
  int fd() const { return socket_; }
  std::string last_error() const { return ssh_get_error(session_); }

  // Lets libssh read and handle whatever has arrived, without waiting.
  // Channel data lands in received(). False when the connection is broken.
  bool pump();
  // Channel data (standard output and standard error alike), one entry per
  // data message, in arrival order. libssh hands each message over as it
  // decodes it, so nothing received can be lost to a later error or end.
  std::deque<std::string>& received() { return received_; }
  // The server sent end of file or closed the channel, or the connection is
  // gone. Whatever came before is in received().
  bool remote_ended() const;

  // Waits on the socket for whatever libssh needs next, on `also` (when not
  // -1) for readability, and on the interrupt, at most `timeout_ms` (-1: no
  // limit of its own). Fails with Cancelled when the session was abandoned,
  // with the timeout text when the deadline passed.
  struct Ready {
    bool socket = false;
    bool also = false;
  };
  Result<Ready> wait(int also = -1, int timeout_ms = -1) const;

 private:
  // Repeats a non-blocking libssh step while it answers `again`.
  template <class Step>
  Result<int> until_done(Step step, int again = SSH_AGAIN);
  Result<void> open_channel();
  // until_done() of a step that succeeds with SSH_OK.
  Result<void> step(const std::function<int()>& call);
  Result<int> tcp_connect(const std::string& host, std::uint16_t port) const;
  // poll() of `fds` (at most three) and the hangup descriptor, within the
  // deadline. Fails with Cancelled when abandoned, with timed_out() past the
  // deadline; otherwise `fds` carry their events back.
  Result<void> poll_interruptibly(std::span<pollfd> fds, int timeout_ms) const;
  Error timed_out() const;
  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr,
                     void* self);

  Interrupt interrupt_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  std::deque<std::string> received_;
  int socket_ = -1;
  int libssh_socket_ = -1;
};

// Algorithm name and fingerprint of a libssh public key.
Result<HostKeyIdentity> identity_of(ssh_key key);

}  // namespace remote::ssh
