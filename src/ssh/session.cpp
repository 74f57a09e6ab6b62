// The handle side of a session: credentials from the environment, the input
// pipeline's checks and the output pump.
#include "ssh/session.h"

#include <cstdlib>

#include "core/utf8.h"
#include "session/workers.h"
#include "ssh/worker.h"

namespace remote::ssh {
namespace {

namespace fs = std::filesystem;

// Returns the variable's value, or nothing when it is unset; a set but empty variable comes back
// as an empty string, which callers accept as a value.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable holding bytes that are not valid UTF-8 counts as unset.
  if (value == nullptr || !kova::utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// With HOME unset the base path is empty, so both candidates are relative, ".ssh/id_ed25519" and
// ".ssh/id_ecdsa", and are looked up from the current directory.
std::vector<fs::path> default_key_candidates() {
  const char* home = std::getenv("HOME");
  const fs::path base = home != nullptr ? fs::path(home) : fs::path();
  return {base / ".ssh" / "id_ed25519", base / ".ssh" / "id_ecdsa"};
}

Result<SshCredentials> ssh_credentials(SshAuth auth, const std::vector<fs::path>& candidates) {
  if (auth == SshAuth::PublicKey) {
    KeyCredentials key;
    // The passphrase is read before the key is chosen, so it goes with a key from REMOTE_SSH_KEY
    // and with a fallback candidate alike.
    key.passphrase = text_variable("REMOTE_SSH_KEY_PASSPHRASE");
    // An explicit key path wins without an existence check; only the fallback candidates are
    // tested.
    if (auto path = text_variable("REMOTE_SSH_KEY")) {
      key.key_path = *path;
      return key;
    }
    for (const fs::path& candidate : candidates) {
      // An error while checking, such as a permission failure, counts as absent, and the next
      // candidate is tried.
      std::error_code ignored;
      if (fs::exists(candidate, ignored)) {
        key.key_path = candidate;
        return key;
      }
    }
    return fail(ErrorCode::Session, "no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519");
  }
  if (auto password = text_variable("REMOTE_SSH_PASSWORD")) {
    return PasswordCredentials{*password};
  }
  return fail(ErrorCode::Session, "no SSH password: set REMOTE_SSH_PASSWORD");
}

std::string ssh_login_name(std::string_view profile_user) {
  // For example, an empty profile user with USER unset, or USER holding non-UTF-8 bytes, gives
  // "root".
  if (!profile_user.empty()) return std::string(profile_user);
  if (auto user = text_variable("USER")) return *user;
  return "root";
}

SshSession& SshSession::operator=(SshSession&& other) noexcept {
  if (this != &other) {
    // Closing this handle's own session first lets its worker see the hangup and end, instead of
    // running on with nobody reading its output.
    close();
    shared_ = std::move(other.shared_);
    screen_ = std::move(other.screen_);
  }
  return *this;
}

SshSession::~SshSession() {
  close();
}

void SshSession::close() {
  // A moved-from or already closed handle has no shared state, so a repeated close does nothing.
  if (!shared_) return;
  // Closing the reader first releases a worker blocked in push, which then returns false.
  shared_->output.close_reader();
  shared_->input.close_sender();
  shared_->hangup.raise();
  shared_.reset();
}

bool SshSession::pump_output() {
  const bool fed = pump_output([this](std::string_view chunk) { screen_->feed(chunk); });
  // Reports the programs asked for (cursor position, device attributes)
  // go back as input, as a terminal answers them. Busy or closed: lost, as
  // a key would be.
  if (const std::string replies = screen_->take_replies(); !replies.empty())
    (void)send_text(replies);
  return fed;
}

bool SshSession::pump_output(const std::function<void(std::string_view)>& feed) {
  bool fed = false;
  // Each pop frees a slot for a waiting push, so chunks the worker adds meanwhile are drained in
  // the same call.
  while (auto chunk = shared_->output.try_pop()) {
    feed(*chunk);
    fed = true;
  }
  return fed;
}

Result<void> SshSession::send_input(SshInput input) {
  // Both checks come before the queue; on failure the input is destroyed here, which settles its
  // acknowledgement as Closed.
  if (input.bytes.empty()) return fail(ErrorCode::Input, "SSH input cannot be empty");
  if (input.bytes.size() > max_input_bytes) {
    return fail(ErrorCode::Input, "SSH input exceeds the " + std::to_string(max_input_kib) +
                                      " KiB per-operation limit");
  }
  switch (shared_->input.try_push(std::move(input))) {
    case InputQueue::PushResult::Queued:
      return {};
    case InputQueue::PushResult::Full:
      return fail(ErrorCode::Input, "SSH input is busy; wait for the remote session to catch up");
    case InputQueue::PushResult::Closed:
      break;
  }
  return fail(ErrorCode::Input, "SSH session input channel is closed");
}

Result<void> SshSession::send_text(std::string_view bytes) {
  return send_input(SshInput{std::nullopt, std::string(bytes)});
}

Result<AckReceiver> SshSession::send_text_acknowledged(std::string_view bytes) {
  auto slot = std::make_shared<AckSlot>();
  auto sent = send_input(SshInput{AckSender(slot), std::string(bytes)});
  // The receiver is returned only when the input was queued.
  if (!sent) return std::unexpected(sent.error());
  return AckReceiver(slot);
}

Result<SshSession> start_ssh_session(SshWorkerConfig config) {
  auto shared = std::make_shared<SessionShared>();
  // The size is copied out before the config moves into the thread, because the screen is created
  // after that move.
  const std::uint16_t columns = config.columns;
  const std::uint16_t rows = config.rows;
  auto started = start_worker("remote-ssh", [config = std::move(config), shared]() mutable {
    run_worker(std::move(config), *shared);
  });
  if (!started) return fail(ErrorCode::Io, std::move(started.error()));
  return SshSession(std::move(shared), columns, rows);
}

}  // namespace remote::ssh
