// The application's state: what the application means (connections,
// sessions, selections, the form's values, confirmations), owned and touched
// by the UI thread only; how it is drawn is the view's (ui/view.h).
// Behaviour lives in free functions over this record (the reducer in
// reducer.h, document following in sync.h); RemoteApp in remote_app.h is the
// shell-facing object that holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "action_host/bound_dispatch.h"
#include "device/session.h"
#include "profiles/connection_id.h"
#include "profiles/profile.h"
#include "profiles/sample.h"
#include "rfb/session.h"
#include "session/session_status.h"
#include "shell/device_stream.h"
#include "ssh/session.h"

namespace remote::app {

using profiles::ConnectionId;
using profiles::ConnectionProfile;

// Field indexes are part of the contract: FocusField and the accessibility
// ids use them.
enum class FormField : std::uint8_t { Search = 0, Name = 1, Host = 2, Port = 3, User = 4, Group = 5 };
inline constexpr std::size_t form_field_count = 6;
// How an absent focus is stored where one byte is needed.
inline constexpr std::uint8_t no_field = 255;

enum class FormMode : std::uint8_t { New, Edit };

struct Screen {
  enum class Kind : std::uint8_t { List, Form, Session };
  Kind kind = Kind::List;
  FormMode form_mode = FormMode::New;  // Form only
  ConnectionId connection;             // Form with Edit, and Session

  static Screen list() { return {}; }
  static Screen form_new() { return {Kind::Form, FormMode::New, {}}; }
  static Screen form_edit(ConnectionId id) { return {Kind::Form, FormMode::Edit, id}; }
  static Screen session(ConnectionId id) { return {Kind::Session, FormMode::New, id}; }

  bool is_form() const { return kind == Kind::Form; }
  std::optional<ConnectionId> edited() const {
    if (kind == Kind::Form && form_mode == FormMode::Edit) return connection;
    return std::nullopt;
  }
  friend bool operator==(const Screen&, const Screen&) = default;
};

// The status a session shows and reports: the one type every transport
// shares (tags are part of the contract).
using remote::SessionStatus;

// The current session: a live transport's handle, or a status without a
// worker. Exactly the handle of `kind` is set. Dropping the state drops the
// handle, which tells its worker to finish; nothing waits for it.
// Whether a saved connection may be opened now, and if not, why.
enum class Readiness : std::uint8_t {
  Ready = 0,
  LiveAccessNotGranted = 1,  // SSH and VNC without live network access
  NoClientBackend = 2,       // RDP
  ProfileInconsistent = 3,   // target and authentication do not fit together
};

// The session that could not start, and why.
struct FailedSession {
  std::string text;
};
// A connection that was not ready; no worker exists.
struct UnavailableSession {
  Readiness reason = Readiness::Ready;
  profiles::ConnectionKind connection_kind = profiles::ConnectionKind::Ssh;
};
// A fixed status set by a review state; no worker exists.
struct ReviewSession {
  SessionStatus status;
};

// The one session of the application: a running worker of one of the live
// kinds, or why there is none.
struct SessionState {
  // The kinds, in the order of the alternatives of `value`.
  enum class Kind : std::uint8_t {
    Ssh,          // a running SSH worker
    Vnc,          // a running VNC worker
    Device,       // a device-control session and its decoder thread
    Failed,       // could not start
    Unavailable,  // not ready
    Review,       // a fixed status set by a review state
  };
  std::variant<ssh::SshSession, rfb::VncSession, device::DeviceSession, FailedSession,
               UnavailableSession, ReviewSession>
      value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The handle of the live session of that kind; null for any other.
  ssh::SshSession* ssh() { return std::get_if<ssh::SshSession>(&value); }
  const ssh::SshSession* ssh() const { return std::get_if<ssh::SshSession>(&value); }
  rfb::VncSession* vnc() { return std::get_if<rfb::VncSession>(&value); }
  const rfb::VncSession* vnc() const { return std::get_if<rfb::VncSession>(&value); }
  device::DeviceSession* device() { return std::get_if<device::DeviceSession>(&value); }
  const device::DeviceSession* device() const { return std::get_if<device::DeviceSession>(&value); }

  static SessionState failed(std::string why) { return {FailedSession{std::move(why)}}; }
  static SessionState unavailable(Readiness why, profiles::ConnectionKind kind) {
    return {UnavailableSession{why, kind}};
  }
  static SessionState review(SessionStatus status) { return {ReviewSession{std::move(status)}}; }
  static SessionState of(ssh::SshSession handle) { return {std::move(handle)}; }
  static SessionState of(rfb::VncSession handle) { return {std::move(handle)}; }
  static SessionState of(device::DeviceSession handle) { return {std::move(handle)}; }
};
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(SessionState::Kind::Review),
                                              decltype(SessionState::value)>,
                   ReviewSession>);

// A confirmation waiting for the user's answer.
struct PendingConfirmation {
  enum class Kind : std::uint8_t { Connect, Delete, TrustSshHostKey, ForgetSshHostKey };
  Kind kind = Kind::Connect;
  ConnectionId connection;
  std::string signature;  // the profile as it was when the question was asked
  std::string key_algorithm;    // TrustSshHostKey
  std::string key_fingerprint;  // TrustSshHostKey
  friend bool operator==(const PendingConfirmation&, const PendingConfirmation&) = default;
};

// The one background operation in progress: a connect waiting for its
// session to become ready, or a text waiting for the worker's
// acknowledgement. `session_generation` is the generation it belongs to; any
// later difference means the operation was superseded.
struct RunningOperation {
  enum class Kind : std::uint8_t { Connect, SendText };
  Kind kind = Kind::Connect;
  std::string invocation_id;
  ConnectionId connection;
  std::uint64_t session_generation = 0;
  std::optional<ssh::AckReceiver> acknowledgement;  // SendText
  bool cancelled = false;  // Connect: its session was disconnected by an operation
};

struct AppState {
  // Saved connections and selection.
  std::vector<ConnectionProfile> profiles;
  std::vector<profiles::DiscoveredDevice> discovered_devices;
  // The devices the application started with; the list grows from them
  // once the platform says who is online (discovery.h).
  std::vector<profiles::DiscoveredDevice> initial_devices;
  // The endpoints whose presence the platform is asked about, and whether
  // it still has to be told of a change.
  std::vector<kova::callstream::EndpointBytes> watched_devices;
  bool watched_devices_changed = false;
  std::optional<ConnectionId> selection;
  std::string search_text;

  // Form.
  profiles::ConnectionFormValues form;
  bool form_submitted = false;
  bool name_touched = false;
  bool host_touched = false;
  bool port_touched = false;
  std::optional<FormField> focused_field;
  // Counted up each time the application itself sets the form's and the
  // search's texts (a form opened, a kind chosen, a device taken) or moves
  // the focus, as opposed to the user typing: a view that keeps its own
  // copies of the texts and of the focus takes them anew.
  std::uint64_t texts_set = 0;
  std::uint64_t focus_moves = 0;

  // Navigation.
  Screen screen;

  // Sessions.
  std::optional<SessionState> session;
  std::optional<ConnectionId> session_connection;
  std::uint64_t session_generation = 0;
  std::uint64_t next_stream_request = 1;
  // The device stream this application asked the platform to open and has
  // not yet asked to close; it is closed as soon as the live session no
  // longer uses it, however that session went.
  std::optional<std::uint64_t> open_stream;
  std::vector<kova::shell::PlatformRequest> platform_requests;
  // Wakes the event loop from any thread; the session workers call it after
  // each picture they hand over and when they end, so a live desktop needs
  // no polling. Empty until the shell hands it over (and in tests).
  std::function<void()> wake;
  bool fit_to_window = true;
  bool fullscreen = false;

  // Confirmation and messages.
  std::optional<PendingConfirmation> pending_confirmation;
  std::optional<std::string> notice;

  // Automation.
  std::optional<RunningOperation> running_operation;

  // Platform glue.
  kova::actions::bound_dispatch::ActionHost action_host;
  bool document_synchronised = false;
  bool needs_redraw = true;

  AppState();
};

// The form a new connection starts from: empty texts, port "22", SSH with
// password authentication.
profiles::ConnectionFormValues default_form();

// The model text a form field edits: the search text or one form value.
std::string& model_text(AppState& app, FormField field);
const std::string& model_text(const AppState& app, FormField field);

// The profile with `id`, or null.
ConnectionProfile* find_profile(AppState& app, const ConnectionId& id);
const ConnectionProfile* find_profile(const AppState& app, const ConnectionId& id);

}  // namespace remote::app
