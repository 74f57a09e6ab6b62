/*
 * Starts, ends and reports on the one live remote session held in AppState, and links device
 * sessions to the platform's request and event queues. connect resets the old session before
 * anything new starts and raises session_generation; disconnect raises it too. Both go through
 * close_unused_stream, so a device stream is closed once no live device session uses it;
 * take_platform_requests runs the same check before handing requests out. Device events are
 * matched by stream request number and converted to device::StreamEvent, and input goes the other
 * way as SendInput requests, only while the device session is connected.
 */
#include "model/session.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include "profiles/validate.h"

namespace remote::app {

namespace {

using profiles::AuthMethod;
using profiles::ConnectionKind;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Fails before any network work if the known-hosts store or the credentials are unavailable; each
// failure becomes a failed SessionState carrying the error's message. Every auth other than
// PublicKey maps to Password, and the terminal size is fixed from the ssh constants.
SessionState start_ssh(const ConnectionProfile& p) {
  auto store = ssh::known_hosts_path();
  if (!store)
    return SessionState::failed("SSH host-key trust is unavailable: " + store.error().message);
  const auto auth =
      p.auth == AuthMethod::PublicKey ? ssh::SshAuth::PublicKey : ssh::SshAuth::Password;
  auto credentials = ssh::ssh_credentials(auth, ssh::default_key_candidates());
  if (!credentials) return SessionState::failed(credentials.error().message);
  ssh::SshWorkerConfig config{.host = p.host,
                              .user = ssh::ssh_login_name(p.user),
                              .known_hosts = std::move(*store),
                              .credentials = std::move(*credentials),
                              .port = p.port,
                              .columns = ssh::terminal_columns,
                              .rows = ssh::terminal_rows};
  auto started = ssh::start_ssh_session(std::move(config));
  if (!started) return SessionState::failed(started.error().message);
  return SessionState::of(std::move(*started));
}

// The password comes from REMOTE_VNC_PASSWORD and is none when that is unset. The app's wake
// callback is passed on so the worker can wake the loop.
SessionState start_vnc(const AppState& app, const ConnectionProfile& p) {
  auto started = rfb::VncSession::start(p.host, p.port, env("REMOTE_VNC_PASSWORD"), app.wake);
  if (!started) return SessionState::failed(std::move(started.error()));
  return SessionState::of(std::move(*started));
}

// Queues the close of the open device stream unless the live session is
// still the one that uses it. A stream nobody watches would otherwise go on
// for ever on the device's side: the session that opened it may have been
// replaced, disconnected or dropped by any other path.
void close_unused_stream(AppState& app) {
  if (!app.open_stream) return;
  // The stream is kept only while the live session is a device session with the same request
  // number. Any other session kind, no session, or a device session for another request closes it.
  if (app.session && app.session->kind() == SessionState::Kind::Device &&
      app.session->device()->stream_request() == *app.open_stream)
    return;
  // The close is only queued, and goes out with the next take_platform_requests.
  app.platform_requests.emplace_back(kova::callstream::CloseStream{*app.open_stream});
  app.open_stream.reset();
}

// Takes the current request number and advances the counter, which stops at the largest value. The
// open request is queued and open_stream set before the decoder starts. If DeviceSession::start
// fails, the failed session uses no stream, so the next close_unused_stream queues its close.
SessionState start_device(AppState& app, const ConnectionProfile& p) {
  auto endpoint = device::parse_device_host(p.host);
  if (!endpoint) return SessionState::failed(std::move(endpoint.error()));
  const std::uint64_t request = app.next_stream_request;
  if (app.next_stream_request != max_u64) ++app.next_stream_request;
  app.platform_requests.emplace_back(kova::callstream::OpenStream{endpoint->bytes(), request});
  app.open_stream = request;
  auto started = device::DeviceSession::start(request, app.wake);
  if (!started) return SessionState::failed(std::move(started.error()));
  return SessionState::of(std::move(*started));
}

// RDP has no backend; the return after the switch covers values outside the enumeration.
SessionState start(AppState& app, const ConnectionProfile& p) {
  switch (p.kind) {
    case ConnectionKind::Ssh:
      return start_ssh(p);
    case ConnectionKind::Vnc:
      return start_vnc(app, p);
    case ConnectionKind::Rdp:
      return SessionState::unavailable(Readiness::NoClientBackend, p.kind);
    case ConnectionKind::Kova:
      return start_device(app, p);
  }
  return SessionState::unavailable(Readiness::NoClientBackend, p.kind);
}

device::StreamEvent device_event(const kova::callstream::StreamEvent& event) {
  using namespace kova::callstream;
  return std::visit(
      [](const auto& body) -> device::StreamEvent {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, StreamStarted>) {
          return device::Started{body.width, body.height};
        } else if constexpr (std::is_same_v<B, StreamFrame>) {
          // The bytes are copied, since the platform event is only borrowed.
          return device::Frame{body.bytes};
        } else if constexpr (std::is_same_v<B, StreamClosed>) {
          // Both enumerations list the reasons in the same order.
          return device::Closed{static_cast<device::Closed::Reason>(body.reason), body.text};
        } else {
          return device::OtherEvent{};
        }
      },
      event.body);
}

// Pointer moves carry only coordinates, and buttons and keys carry pressed state and code. Any
// other input alternative becomes a PressMarker with code 1.
kova::callstream::DeviceInput platform_input(const device::DeviceInputEvent& input) {
  using kova::callstream::DeviceInput;
  return std::visit(
      [](const auto& e) -> DeviceInput {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, device::PointerMove>) {
          return {DeviceInput::Kind::PointerMove, e.x, e.y, false, 0};
        } else if constexpr (std::is_same_v<E, device::ButtonEvent>) {
          return {DeviceInput::Kind::Button, 0, 0, e.pressed, e.code};
        } else if constexpr (std::is_same_v<E, device::KeyEvent>) {
          return {DeviceInput::Kind::Key, 0, 0, e.pressed, e.code};
        } else {
          return {DeviceInput::Kind::PressMarker, 0, 0, false, 1};
        }
      },
      input);
}

}  // namespace

// SSH and VNC need REMOTE_LIVE_SESSIONS set to any value, even an empty one, and RDP is never
// ready. The capability is checked before consistency, so an inconsistent SSH profile without the
// flag reports LiveAccessNotGranted.
Readiness readiness(const ConnectionProfile& profile) {
  if (profile.kind == ConnectionKind::Ssh || profile.kind == ConnectionKind::Vnc) {
    if (std::getenv("REMOTE_LIVE_SESSIONS") == nullptr) return Readiness::LiveAccessNotGranted;
  } else if (profile.kind == ConnectionKind::Rdp) {
    return Readiness::NoClientBackend;
  }
  return profiles::profile_problem(profile.kind, profile.host, profile.auth)
             ? Readiness::ProfileInconsistent
             : Readiness::Ready;
}

// ProfileInconsistent, and any value outside the enumeration, fall through to the shared text
// after the switch.
std::string readiness_text(Readiness reason, ConnectionKind kind) {
  switch (reason) {
    case Readiness::Ready:
      return "This transport is ready to connect.";
    case Readiness::LiveAccessNotGranted:
      if (kind == ConnectionKind::Ssh)
        return "SSH is installed, but this build has not been granted live network access.";
      if (kind == ConnectionKind::Vnc)
        return "VNC is installed, but this build has not been granted live network access.";
      return "This transport needs a capability before it can connect.";
    case Readiness::NoClientBackend:
      return "RDP profiles are preserved, but this Kova build has no RDP client backend.";
    case Readiness::ProfileInconsistent:
      break;
  }
  return "This saved connection has incompatible target or authentication settings.";
}

// Ready has no code and gives an empty string.
std::string readiness_code(Readiness reason) {
  switch (reason) {
    case Readiness::Ready:
      break;
    case Readiness::LiveAccessNotGranted:
      return "live_session_capability_required";
    case Readiness::NoClientBackend:
      return "transport_backend_unavailable";
    case Readiness::ProfileInconsistent:
      return "invalid_connection_profile";
  }
  return {};
}

// None when there is no session. Failed and unavailable sessions are built from their stored text,
// and a review session returns its stored status.
std::optional<SessionStatus> session_status(const AppState& app) {
  if (!app.session) return std::nullopt;
  return std::visit(
      [](const auto& s) -> SessionStatus {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, FailedSession>) {
          return SessionStatus::failed(s.text);
        } else if constexpr (std::is_same_v<S, UnavailableSession>) {
          return SessionStatus::unavailable(readiness_text(s.reason, s.connection_kind));
        } else if constexpr (std::is_same_v<S, ReviewSession>) {
          return s.status;
        } else {
          return s.status();  // a live worker's own status
        }
      },
      app.session->value);
}

// An unknown id does nothing. Once session_generation reaches the largest value, no session starts
// and a failed session asks for a restart; since the generation stays there, every later connect
// fails the same way. last_used is set whenever a start was attempted, even one that failed.
void connect(AppState& app, const ConnectionId& id) {
  const ConnectionProfile* found = find_profile(app, id);
  if (!found) return;
  const ConnectionProfile profile = *found;
  app.needs_redraw = true;
  if (app.session_generation == max_u64) {
    app.session_connection = id;
    app.session.reset();
    app.session =
        SessionState::failed("remote session identity exhausted; restart the application");
    app.screen = Screen::session(id);
    return;
  }
  ++app.session_generation;
  app.session_connection = id;
  app.fullscreen = false;
  // The old worker is told to finish before the new one starts, so two
  // sessions never run side by side.
  app.session.reset();
  // Runs after the reset, so the old device session's stream is no longer used and its close is
  // queued before start_device opens a new one.
  close_unused_stream(app);
  if (const Readiness reason = readiness(profile); reason != Readiness::Ready) {
    app.session = SessionState::unavailable(reason, profile.kind);
  } else {
    app.session = start(app, profile);
    if (ConnectionProfile* used = find_profile(app, id)) used->last_used = "just now";
  }
  app.screen = Screen::session(id);
}

// As in connect, the session is dropped before close_unused_stream, so its stream is always queued
// for closing. The generation stops at the largest value rather than wrapping.
void disconnect(AppState& app) {
  app.session.reset();
  close_unused_stream(app);
  app.session_connection.reset();
  app.fullscreen = false;
  if (app.session_generation != max_u64) ++app.session_generation;
  app.screen = Screen::list();
  app.needs_redraw = true;
}

// Checked again here because a device session can be dropped by other paths. The queued requests
// are moved out and the queue is left empty.
std::vector<kova::shell::PlatformRequest> take_platform_requests(AppState& app) {
  close_unused_stream(app);
  return std::exchange(app.platform_requests, {});
}

// Events for any other request number, such as a late frame from a replaced stream, are dropped
// without a redraw.
void deliver_device_event(AppState& app, const kova::shell::DeviceStreamEvent& event) {
  device::DeviceSession* session = app.session ? app.session->device() : nullptr;
  if (!session) return;
  if (event.request != session->stream_request()) return;
  session->handle(device_event(event));
  app.needs_redraw = true;
}

// Returns false and queues nothing unless the live session is a device session whose own status is
// Connected.
bool send_device_input(AppState& app, const device::DeviceInputEvent& input) {
  const device::DeviceSession* session = app.session ? app.session->device() : nullptr;
  if (!session || session->status().kind != SessionStatus::Kind::Connected) return false;
  app.platform_requests.emplace_back(
      kova::callstream::SendInput{platform_input(input), session->stream_request()});
  return true;
}

// Only connecting or connected sessions want frames. Without a wake callback every live kind is
// polled.
bool session_wants_frame(const AppState& app) {
  const auto status = session_status(app);
  if (!status || (status->kind != SessionStatus::Kind::Connecting &&
                  status->kind != SessionStatus::Kind::Connected))
    return false;
  // A VNC worker wakes the loop after each picture and when it ends, and a
  // device session's status changes and pictures arrive by events and
  // wake-ups too, so an unchanged remote screen costs no polling. SSH
  // output is still polled.
  return app.session->ssh() != nullptr || !app.wake;
}

// Only the live SSH session for this same id has a verdict. Anything else gives none, which the
// confirmation code treats as nothing to trust or forget.
std::optional<ssh::HostKeyVerdict> host_key_verdict(const AppState& app, const ConnectionId& id) {
  if (app.session_connection != id || !app.session ||
      app.session->kind() != SessionState::Kind::Ssh)
    return std::nullopt;
  return app.session->ssh()->host_key_verdict();
}

bool terminal_connected(const AppState& app) {
  return app.session && app.session->kind() == SessionState::Kind::Ssh &&
         app.session->ssh()->status().kind == SessionStatus::Kind::Connected;
}

}  // namespace remote::app
