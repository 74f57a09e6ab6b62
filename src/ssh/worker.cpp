// The worker: connect, judge the host key before any credential is sent,
// authenticate, open the shell, then move bytes until either side ends.
//
// Every wait is one poll over the session socket, the input queue's eventfd
// and the hangup descriptor (libssh_session.h), so a dropped handle ends the
// worker in any phase. Each turn of the message loop lets libssh read once
// and takes at most one input, so neither side can starve the other.
#include "ssh/worker.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "ssh/libssh_session.h"

namespace remote::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// How a stretch of the loop ended.
enum class Turn { Continue, Leave };

bool cancelled(const Error& error) {
  return error.code == ErrorCode::Cancelled;
}

class MessageLoop {
 public:
  MessageLoop(LibsshSession& ssh, SessionShared& shared) : ssh_(ssh), shared_(shared) {}

  // Leaves without error on end of file, close, a lost connection, the
  // inactivity timeout or a dropped handle (then after sending end of
  // file); fails when a write fails. Whatever the server sent before it
  // ended is in the output queue when this returns.
  Result<void> run() {
    auto last_traffic = Clock::now();
    const auto limit = std::chrono::seconds(inactivity_timeout_s);
    for (;;) {
      const bool connection_alive = ssh_.pump();
      if (!hand_over()) return {};  // the handle was dropped
      if (!connection_alive || ssh_.remote_ended()) return {};
      const auto idle = Clock::now() - last_traffic;
      if (idle >= limit) return {};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - idle);
      auto ready = ssh_.wait(shared_.input.event_fd(), static_cast<int>(left.count()));
      if (!ready) {
        if (!cancelled(ready.error())) return std::unexpected(ready.error());
        send_eof();
        return {};
      }
      if (!ready->socket && !ready->also) continue;
      last_traffic = Clock::now();
      if (!ready->also) continue;
      auto turn = on_input();
      if (!turn) return std::unexpected(turn.error());
      if (*turn == Turn::Leave) return {};
    }
  }

 private:
  // Moves every received message into the output queue, waiting while it
  // is full. False when the handle was dropped.
  bool hand_over() {
    auto& received = ssh_.received();
    while (!received.empty()) {
      if (!shared_.output.push(std::move(received.front()))) return false;
      received.pop_front();
    }
    return true;
  }

  Result<Turn> on_input() {
    auto input = shared_.input.try_pop();
    if (!input) {
      if (!shared_.input.sender_closed()) return Turn::Continue;
      send_eof();
      return Turn::Leave;
    }
    auto written = write_all(input->bytes);
    if (!written) {
      if (cancelled(written.error())) return Turn::Leave;
      if (input->acknowledgement) input->acknowledgement->failed(written.error().message);
      return std::unexpected(written.error());
    }
    // Not written because the remote side ended first: the acknowledgement
    // closes without a value, and the session ends.
    if (!*written) return Turn::Leave;
    if (input->acknowledgement) input->acknowledgement->delivered();
    return Turn::Continue;
  }

  // Writes every byte through the copy buffer's slices; libssh takes what
  // the window and the socket allow. Waits for the window meanwhile, handing
  // over what arrives. False when the remote side ended before all was
  // written.
  Result<bool> write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (ssh_.remote_ended()) return false;
      const std::size_t slice = std::min(write_copy_bytes, bytes.size() - done);
      const int wrote =
          ssh_channel_write(ssh_.channel(), bytes.data() + done, static_cast<std::uint32_t>(slice));
      if (!hand_over()) return fail(ErrorCode::Cancelled, "the session was abandoned");
      if (wrote == SSH_ERROR) {
        if (ssh_.remote_ended()) return false;
        return fail(ErrorCode::Session, ssh_.last_error());
      }
      done += static_cast<std::size_t>(wrote);
      if (wrote == 0) {
        if (auto waited = ssh_.wait(); !waited) return std::unexpected(waited.error());
        ssh_.pump();
      }
    }
    return true;
  }

  // Queued for the disconnect to flush; its outcome does not matter.
  void send_eof() { ssh_channel_send_eof(ssh_.channel()); }

  LibsshSession& ssh_;
  SessionShared& shared_;
};

// Loads the store and judges the observed key. Trusted passes; any other
// verdict is recorded and refuses the connection before authentication.
Result<void> judge_host_key(const SshWorkerConfig& config, LibsshSession& ssh, VerdictSlot& slot) {
  auto identity = ssh.server_identity();
  if (!identity) return std::unexpected(identity.error());
  auto store = load_known_hosts(config.known_hosts);
  HostKeyVerdict verdict = store
                               ? check_host_key(store->entries, config.host, config.port, *identity)
                               : HostKeyVerdict{HostKeyStoreUnavailable{store.error().message}};
  if (std::holds_alternative<HostKeyTrusted>(verdict)) return {};
  std::string sentence = host_key_message(verdict, config.host, config.port);
  slot.set(std::move(verdict));
  return fail(ErrorCode::Session, std::move(sentence));
}

constexpr auto disconnect_budget = std::chrono::milliseconds(max_disconnect_wait_ms);

Result<void> run_session(const SshWorkerConfig& config, SessionShared& shared) {
  LibsshSession ssh(Interrupt{shared.hangup.fd(), std::nullopt, {}});
  if (auto connected = ssh.connect(config.host, config.port, config.user); !connected) {
    return connected;
  }
  auto ready = judge_host_key(config, ssh, shared.verdict);
  if (ready) ready = ssh.authenticate(config.credentials);
  if (ready) ready = ssh.open_shell(config.columns, config.rows);
  if (!ready) {
    if (!cancelled(ready.error())) ssh.disconnect(disconnect_budget);
    return ready;
  }
  // Only this worker writes the status, and set() never replaces Failed.
  shared.status.set(SessionStatus::connected());
  auto looped = MessageLoop(ssh, shared).run();
  if (!looped) return looped;
  // The status changes as soon as the session is over, and sends are
  // refused from then on; the disconnect that follows waits for nothing but
  // a socket that can take its message.
  shared.input.close_receiver();
  shared.status.set(SessionStatus::ended());
  ssh.disconnect(disconnect_budget);
  return {};
}

}  // namespace

void run_worker(SshWorkerConfig config, SessionShared& shared) {
  // The runtime is the poll loop; its resources of its own are the input
  // queue's and the hangup's eventfds.
  const int runtime_errno = !shared.input.valid()    ? shared.input.creation_errno()
                            : !shared.hangup.valid() ? shared.hangup.creation_errno()
                                                     : 0;
  auto result =
      runtime_errno == 0
          ? run_session(config, shared)
          : fail(ErrorCode::Io, "runtime: " + std::generic_category().message(runtime_errno));
  // A dropped handle ends the worker silently: nobody reads its status.
  if (!result && !cancelled(result.error())) shared.status.fail(result.error().message);
  // Queued inputs are dropped (their acknowledgements close) and later sends
  // get the closed answer.
  shared.input.close_receiver();
  shared.output.close_writer();
}

}  // namespace remote::ssh
