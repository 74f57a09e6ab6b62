#include "ssh/libssh_session.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "ssh/host_key.h"
#include "ssh/limits.h"

namespace remote::ssh {
namespace {

// libssh reports why a key file could not be loaded only through its log.
// Each thread keeps the last warning it logged, so the worker can quote it.
thread_local std::string last_log_message;

void keep_log_message(int /*priority*/, const char* function, const char* message,
                      void* /*userdata*/) {
  // libssh prefixes the text with the name of the function that logged it.
  std::string_view text(message);
  const std::string prefix = std::string(function != nullptr ? function : "") + ": ";
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  last_log_message = text;
}

// libssh keeps its log callback and level per thread.
void install_log_capture() {
  thread_local bool installed = false;
  if (installed) return;
  installed = true;
  ssh_set_log_callback(keep_log_message);
  ssh_set_log_level(SSH_LOG_WARNING);
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

using Clock = std::chrono::steady_clock;

std::string errno_text(int number) {
  return std::generic_category().message(number);
}

std::string algorithm_name(ssh_key key) {
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
      return ssh_pki_key_ecdsa_name(key);
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_ED25519_CERT01:
      return "ssh-ed25519";
    case SSH_KEYTYPE_RSA:
    case SSH_KEYTYPE_RSA_CERT01:
      return "ssh-rsa";
    case SSH_KEYTYPE_DSS:
    case SSH_KEYTYPE_DSS_CERT01:
      return "ssh-dss";
    default:
      break;
  }
  const char* name = ssh_key_type_to_char(ssh_key_type(key));
  return name != nullptr ? name : "unknown";
}

}  // namespace

Result<HostKeyIdentity> identity_of(ssh_key key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || base64 == nullptr) {
    return fail(ErrorCode::Session, "connect: the server's host key cannot be encoded");
  }
  const auto blob = decode_base64(base64);
  ssh_string_free_char(base64);
  if (!blob) return fail(ErrorCode::Session, "connect: the server's host key cannot be encoded");
  return host_key_identity(algorithm_name(key), *blob);
}

namespace {

// Whether two descriptors name the same open socket. While `ours` stays open
// its inode cannot be reused, so a match cannot be a stranger's descriptor.
bool same_socket(int candidate, int ours) {
  struct stat a {};
  struct stat b {};
  if (::fstat(candidate, &a) != 0 || ::fstat(ours, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// ssh_free also frees every channel of the session. libssh closes the
// descriptor it was handed on some paths (a lost connection, an error,
// freeing a connected session) and leaves it open on others (a disconnect,
// a session that never connected). It therefore works on a duplicate, which
// is closed here only if it still names our socket: closing a number libssh
// already released would close whatever another thread opened under it.
LibsshSession::~LibsshSession() {
  if (session_ != nullptr) ssh_free(session_);
  if (libssh_socket_ >= 0 && socket_ >= 0 && same_socket(libssh_socket_, socket_)) {
    ::close(libssh_socket_);
  }
  if (socket_ >= 0) ::close(socket_);
}

Error LibsshSession::timed_out() const {
  return Error{ErrorCode::Session, "connect: Connection timed out after " +
                                       std::to_string(interrupt_.limit.count()) + " s"};
}

Result<void> LibsshSession::poll_interruptibly(std::span<pollfd> fds, int timeout_ms) const {
  std::array<pollfd, 4> all{};
  std::copy(fds.begin(), fds.end(), all.begin());
  all[fds.size()] = {interrupt_.hangup_fd, POLLIN, 0};
  if (interrupt_.deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*interrupt_.deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(timed_out());
    if (timeout_ms < 0 || left.count() < timeout_ms) timeout_ms = static_cast<int>(left.count());
  }
  // poll() skips the entries whose descriptor is -1.
  if (::poll(all.data(), fds.size() + 1, timeout_ms) < 0 && errno != EINTR) {
    return fail(ErrorCode::Io, "poll: " + errno_text(errno));
  }
  if (all[fds.size()].revents != 0) return fail(ErrorCode::Cancelled, "the session was abandoned");
  std::copy_n(all.begin(), fds.size(), fds.begin());
  return {};
}

Result<LibsshSession::Ready> LibsshSession::wait(int also, int timeout_ms) const {
  std::array<pollfd, 2> fds{{{socket_, POLLIN, 0}, {also, POLLIN, 0}}};
  if (session_ != nullptr && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
    fds[0].events |= POLLOUT;
  }
  if (auto polled = poll_interruptibly(fds, timeout_ms); !polled) {
    return std::unexpected(polled.error());
  }
  return Ready{fds[0].revents != 0, fds[1].revents != 0};
}

template <class Step>
Result<int> LibsshSession::until_done(Step step, int again) {
  for (;;) {
    const int rc = step();
    if (rc != again) return rc;
    if (auto waited = wait(); !waited) return std::unexpected(waited.error());
  }
}

// Every resolved address in order; the first that accepts is used and the
// last error counts when none does. Connecting does not block, so the
// interrupt ends it like every other wait.
Result<int> LibsshSession::tcp_connect(const std::string& host, std::uint16_t port) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw); rc != 0) {
    return fail(ErrorCode::Session, std::string("connect: ") + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  int last_errno = 0;
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int rc = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      std::array<pollfd, 1> entry{{{fd, POLLOUT, 0}}};
      while (entry[0].revents == 0) {
        if (auto polled = poll_interruptibly(entry, -1); !polled) {
          ::close(fd);
          return std::unexpected(polled.error());
        }
      }
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      rc = error == 0 ? 0 : -1;
      errno = error;
    }
    if (rc == 0) return fd;
    last_errno = errno;
    ::close(fd);
  }
  if (last_errno == 0) return fail(ErrorCode::Session, "connect: could not resolve to any address");
  return fail(ErrorCode::Session, "connect: " + errno_text(last_errno));
}

Result<void> LibsshSession::connect(const std::string& host, std::uint16_t port,
                                    const std::string& user) {
  install_log_capture();
  auto fd = tcp_connect(host, port);
  if (!fd) return std::unexpected(fd.error());
  socket_ = *fd;
  session_ = ssh_new();
  if (session_ == nullptr) return fail(ErrorCode::Session, "connect: cannot create an SSH session");
  // The duplicate shares the socket's non-blocking mode: libssh writes only
  // what the socket takes, so even a write to a peer that stopped reading
  // returns, and the wait that follows can be interrupted.
  libssh_socket_ = ::fcntl(socket_, F_DUPFD_CLOEXEC, 0);
  if (libssh_socket_ < 0) return fail(ErrorCode::Session, "connect: " + errno_text(errno));
  socket_t socket = libssh_socket_;
  const int no = 0;
  const std::uint64_t rekey_bytes = rekey_data_bytes;
  const std::uint32_t rekey_seconds = rekey_time_s;
  const long timeout = inactivity_timeout_s;
  const unsigned int wire_port = port;
  // The user's own ssh configuration files are not read: the settings here
  // are the whole configuration.
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // Trust is decided by our own store alone; the user's known_hosts files
  // must not even reorder the host-key algorithms.
  ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session_, SSH_OPTIONS_FD, &socket);
  ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(session_, SSH_OPTIONS_PORT, &wire_port);
  ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(session_, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
  ssh_options_set(session_, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_set_blocking(session_, 0);
  auto connected = until_done([&] { return ssh_connect(session_); });
  if (!connected) return std::unexpected(connected.error());
  if (*connected != SSH_OK) return fail(ErrorCode::Session, "connect: " + last_error());
  return {};
}

Result<HostKeyIdentity> LibsshSession::server_identity() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK || key == nullptr) {
    return fail(ErrorCode::Session, "connect: " + last_error());
  }
  auto identity = identity_of(key);
  ssh_key_free(key);
  return identity;
}

Result<void> LibsshSession::authenticate(const SshCredentials& credentials) {
  Result<int> rc = SSH_AUTH_ERROR;
  if (const auto* password = std::get_if<PasswordCredentials>(&credentials)) {
    rc = until_done(
        [&] { return ssh_userauth_password(session_, nullptr, password->password.c_str()); },
        SSH_AUTH_AGAIN);
  } else {
    const auto& key_file = std::get<KeyCredentials>(credentials);
    ssh_key key = nullptr;
    last_log_message.clear();
    const char* passphrase = key_file.passphrase ? key_file.passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_file(key_file.key_path.c_str(), passphrase, nullptr, nullptr,
                                    &key) != SSH_OK) {
      const std::string why =
          last_log_message.empty() ? "the private key cannot be read" : last_log_message;
      return fail(ErrorCode::Session, "load key " + key_file.key_path.string() + ": " + why);
    }
    // libssh picks rsa-sha2-512 or -256 from the server's announced
    // signature algorithms for an RSA key.
    rc = until_done([&] { return ssh_userauth_publickey(session_, nullptr, key); }, SSH_AUTH_AGAIN);
    ssh_key_free(key);
  }
  if (!rc) return std::unexpected(rc.error());
  if (*rc == SSH_AUTH_SUCCESS) return {};
  if (*rc == SSH_AUTH_ERROR) return fail(ErrorCode::Session, last_error());
  return fail(ErrorCode::Session, "Authentication failed");
}

int LibsshSession::on_data(ssh_session /*session*/, ssh_channel /*channel*/, void* data,
                           std::uint32_t len, int /*is_stderr*/, void* self) {
  static_cast<LibsshSession*>(self)->received_.emplace_back(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}

Result<void> LibsshSession::step(const std::function<int()>& call) {
  auto rc = until_done(call);
  if (!rc) return std::unexpected(rc.error());
  if (*rc != SSH_OK) return fail(ErrorCode::Session, last_error());
  return {};
}

Result<void> LibsshSession::open_channel() {
  channel_ = ssh_channel_new(session_);
  if (channel_ == nullptr) return fail(ErrorCode::Session, last_error());
  // Installed before the channel opens, so the first bytes too are taken as
  // libssh decodes them.
  callbacks_ = {};
  callbacks_.userdata = this;
  callbacks_.channel_data_function = &LibsshSession::on_data;
  ssh_callbacks_init(&callbacks_);
  if (ssh_set_channel_callbacks(channel_, &callbacks_) != SSH_OK) {
    return fail(ErrorCode::Session, last_error());
  }
  return step([&] { return ssh_channel_open_session(channel_); });
}

Result<void> LibsshSession::open_shell(std::uint16_t columns, std::uint16_t rows) {
  if (auto opened = open_channel(); !opened) return opened;
  if (auto pty = step(
          [&] { return ssh_channel_request_pty_size(channel_, "xterm-256color", columns, rows); });
      !pty) {
    return pty;
  }
  return step([&] { return ssh_channel_request_shell(channel_); });
}

Result<void> LibsshSession::open_command(const std::string& command) {
  if (auto opened = open_channel(); !opened) return opened;
  return step([&] { return ssh_channel_request_exec(channel_, command.c_str()); });
}

bool LibsshSession::pump() {
  if (channel_ == nullptr) return ssh_blocking_flush(session_, 0) != SSH_ERROR;
  // With the data callback taking every message, the channel's buffers stay
  // empty, so this always lets libssh read once and handle what it got.
  return ssh_channel_poll(channel_, 0) != SSH_ERROR || ssh_channel_is_eof(channel_) != 0;
}

bool LibsshSession::remote_ended() const {
  return ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0 ||
         ssh_is_connected(session_) == 0 ||
         (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

void LibsshSession::disconnect(std::chrono::milliseconds budget) {
  if (session_ == nullptr) return;
  // libssh writes a packet at once only while it knows the socket writable
  // with nothing queued; ssh_disconnect queues its message and drops the
  // socket right after, so a message that had to wait would be lost. libssh
  // learns that the socket is writable only from a poll after its last
  // write, which it announces by asking for POLLOUT; a packet that arrives
  // meanwhile may make it write, and ask, again. The socket of a peer that
  // reads is writable at once; only one that stopped reading uses the budget.
  ssh_event event = ssh_event_new();
  if (event != nullptr && ssh_event_add_session(event, session_) == SSH_OK) {
    const auto until = Clock::now() + budget;
    while ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 &&
           (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      pollfd entry{socket_, POLLOUT, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      // libssh's own poll sees the socket writable and writes what it has.
      if (ssh_event_dopoll(event, 0) == SSH_ERROR) break;
    }
    ssh_event_remove_session(event, session_);
  }
  if (event != nullptr) ssh_event_free(event);
  received_.clear();
  // libssh substitutes its own text for an empty description.
  ssh_session_set_disconnect_message(session_, "");
  // ssh_disconnect frees the session's channels.
  ssh_disconnect(session_);
  channel_ = nullptr;
}

Result<HostKeyIdentity> fetch_host_key(const std::string& host, std::uint16_t port,
                                       std::chrono::seconds timeout) {
  LibsshSession session(Interrupt{-1, Clock::now() + timeout, timeout});
  if (auto connected = session.connect(host, port, "root"); !connected) {
    return std::unexpected(connected.error());
  }
  auto identity = session.server_identity();
  session.disconnect(std::chrono::milliseconds(100));
  return identity;
}

}  // namespace remote::ssh
