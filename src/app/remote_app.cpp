/*
 * RemoteApp forwards the platform's callbacks to free functions that work on its AppState (state_)
 * and view state (view_). document_changed keeps a pointer to the document; until that first call,
 * input and semantic actions write to scratch_. Automation answers are deferred and built from a
 * shared snapshot of the profiles, which is rebuilt only when the list changes. In sample mode,
 * make_remote_app holds back the review state, and document_changed applies it after the first
 * sync; non-sample mode applies only the layout names.
 */
#include "app/remote_app.h"

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "actions/codec.h"
#include "app/discovery.h"
#include "app/operations.h"
#include "app/resources.h"
#include "automation/protocol.h"
#include "document/document.h"
#include "model/reducer.h"
#include "model/session.h"
#include "model/sync.h"
#include "profiles/connections_document.h"
#include "ui/access_tree.h"
#include "ui/input.h"
#include "ui/shell_view.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/theme.h"

namespace remote::app {

namespace {

using profiles::ConnectionKind;

// The width below which the layout is narrow, in logical pixels.
constexpr double narrow_breakpoint = 720;

// Returns the first profile of that kind in list order, or null, which every caller treats as
// "show nothing".
const ConnectionProfile* first_of_kind(const AppState& app, ConnectionKind kind) {
  for (const auto& p : app.profiles)
    if (p.kind == kind) return &p;
  return nullptr;
}

// The "connections" answer: each profile as its UpsertConnection, with its
// favourite flag, presence and last use. Runs off the UI thread on a copy.
std::string connections_json(const std::vector<ConnectionProfile>& profiles) {
  // ordered_json keeps each entry's keys in the order they were inserted.
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : profiles) {
    const actions::RemoteAction upsert =
        actions::UpsertConnection{p.id, p.name, p.host, p.port, p.user, p.kind, p.auth, p.group};
    // remote_action_value wraps the action under its type name; the inner object is taken out and
    // extended with three fields.
    auto entry = actions::remote_action_value(upsert)["UpsertConnection"];
    entry["favorite"] = p.favorite;
    entry["presence"] = std::string(profiles::presence_document_text(p.presence));
    entry["last_used"] = p.last_used;
    list.push_back(std::move(entry));
  }
  return list.dump();
}

void show_review_session(AppState& app, const ConnectionProfile* p, SessionStatus status) {
  // When no profile of the needed kind exists, the review state does nothing.
  if (!p) return;
  // The review session holds only a status and shows the session screen without starting any
  // transport.
  app.session = SessionState::review(std::move(status));
  app.session_connection = p->id;
  app.screen = Screen::session(p->id);
}

}  // namespace

// Delegates with no profiles and no discovered devices.
RemoteApp::RemoteApp() : RemoteApp({}, {}) {}

RemoteApp::RemoteApp(std::vector<ConnectionProfile> profiles,
                     std::vector<profiles::DiscoveredDevice> discovered_devices) {
  state_.profiles = std::move(profiles);
  // The starting list is kept separately because discovered_devices_with rebuilds the shown list
  // from it on each directory update.
  state_.initial_devices = discovered_devices;
  state_.discovered_devices = std::move(discovered_devices);
  // The selection is chosen only after the profiles are in place.
  state_.selection = first_visible(state_);
  texts_set_anew(state_);
}

void RemoteApp::apply(const AppMessage& message, kova::doc::Document& document) {
  remote::ui::apply_message(state_, view_, message, document);
}

void RemoteApp::document_changed(kova::doc::Document& document) {
  // The pointer is used by handle_event and semantic_action in place of scratch_ from now on.
  document_ = &document;
  sync_from_document(state_, document);
  // A pending review state is applied once, after the sync, so it acts on the profiles read from
  // the document. It is cleared before it is applied.
  if (pending_review_state_) {
    const std::string name = std::move(*pending_review_state_);
    pending_review_state_.reset();
    apply_review_state(*this, name);
  }
}

kova::shell::NavigationSplit RemoteApp::layout(const kova::ui::Rect& box) {
  view_.content_rect = box;
  // With the breakpoint at 720, a 700-pixel box is narrow and a 720-pixel box is not.
  view_.narrow_layout = box.width() < narrow_breakpoint;
  // A layout request is applied once: the flap jumps straight to open or closed, then the request
  // is cleared so later layouts leave the flap as it is.
  if (view_.layout_request != remote::ui::LayoutRequest::None) {
    view_.flap.set_now(view_.layout_request == remote::ui::LayoutRequest::NarrowOpen);
    view_.layout_request = remote::ui::LayoutRequest::None;
  }
  view_.flap.on_layout(view_.narrow_layout);
  return {narrow_breakpoint, view_.flap.position};
}

void RemoteApp::paint(kova::ui::Painter& painter) {
  const auto theme = kova::ui::Theme::dark();
  // The text renderer is created on the first paint, and a failure is remembered so creation is
  // not retried on every frame.
  if (!text_ && !text_failed_) {
    auto created = kova::ui::TextRenderer::create();
    if (created)
      text_.emplace(std::move(*created));
    else
      text_failed_ = true;
  }
  // Without a renderer, only the background is painted.
  if (!text_) {
    painter.clear(theme.window_background);
    return;
  }
  text_->set_scale(painter.scale());
  remote::ui::PaintContext ctx{painter, *text_, theme};
  remote::ui::paint_app(state_, view_, ctx);
}

bool RemoteApp::handle_event(const kova::ui::Event& event) {
  if (!text_) return false;  // nothing drawn yet, so nothing to click
  // The system clipboard is used when one is set; otherwise the app's own clipboard_ is used.
  kova::ui::Clipboard& clipboard = system_clipboard_ ? *system_clipboard_ : clipboard_;
  remote::ui::InputContext ctx{document_ ? *document_ : scratch_, clipboard, *text_,
                               remote::ui::Clock::now()};
  remote::ui::handle_event(state_, view_, event, ctx);
  return true;
}

bool RemoteApp::accessibility_tree(kova::ui::AccessNode& root) {
  root = remote::ui::build_access_tree(state_, view_);
  return true;
}

bool RemoteApp::semantic_action(std::string_view node_id, std::string_view action,
                                const kova::actions::params::ActionArgs& args) {
  const auto parsed = kova::ui::parse_action_name(action);
  // An action name that does not parse is reported as not handled.
  if (!parsed) return false;
  return remote::ui::perform_semantic_action(state_, view_, document_ ? *document_ : scratch_,
                                             node_id, *parsed, args.text("value"));
}

std::shared_ptr<kova::automation::DeferredAnswer> RemoteApp::automation_query(
    std::string_view name, const kova::doc::Document& /*document*/) {
  if (name != "connections") return nullptr;
  // The old pointer is kept, because profiles_snapshot may replace connections_snapshot_.
  const auto before = connections_snapshot_;
  auto snapshot = profiles_snapshot();
  // profiles_snapshot swaps the pointer only when the profiles changed, so the same pointer means
  // the cached answer is still current.
  if (!connections_answer_ || snapshot != before)
    connections_answer_ =
        std::make_shared<kova::automation::DeferredAnswer>([snapshot] { return connections_json(*snapshot); });
  return connections_answer_;
}

std::shared_ptr<const std::vector<ConnectionProfile>> RemoteApp::profiles_snapshot() {
  // Reading 10,000 connections from the document takes longer than a frame;
  // the list already holds them, and comparing it costs less than copying.
  if (!connections_snapshot_ || *connections_snapshot_ != state_.profiles)
    connections_snapshot_ = std::make_shared<const std::vector<ConnectionProfile>>(state_.profiles);
  // Callers compare this pointer to detect a change, because it is replaced only when the contents
  // differ.
  return connections_snapshot_;
}

std::optional<kova::actions::resource::Resource> RemoteApp::resource(
    const kova::doc::Document& /*document*/, std::string_view id) {
  return app::resource(state_, id);
}

std::shared_ptr<kova::automation::DeferredAnswer> RemoteApp::resources_answer(
    const kova::doc::Document& /*document*/) {
  // The session's resource is one, built now; the connections' are built
  // with the text, from the snapshot.
  return std::make_shared<kova::automation::DeferredAnswer>(
      [snapshot = profiles_snapshot(), session = app::session_resource(state_)]() mutable {
        // The lambda is mutable so the session resource can be moved into resources_of.
        return kova::automation::resources_json(app::resources_of(*snapshot, std::move(session)));
      });
}

void RemoteApp::poll_frame(std::chrono::steady_clock::time_point now) {
  remote::ui::update_app(state_, view_, now);
}

bool RemoteApp::wants_frame() const {
  // A frame is wanted while the shell view wants one, for example during a flap movement, or while
  // the session does.
  if (remote::ui::shell_wants_frame(view_)) return true;
  return session_wants_frame(state_);
}

std::vector<kova::actions::resource::Resource> RemoteApp::resources(
    const kova::doc::Document& document) {
  return app::resources(state_, document);
}

kova::actions::operation::Outcome RemoteApp::execute_operation(
    const kova::actions::operation::Invocation& invocation) {
  return app::execute_operation(state_, view_, invocation);
}

kova::actions::operation::Outcome RemoteApp::start_operation(
    const kova::actions::operation::Invocation& invocation) {
  return app::start_operation(state_, invocation);
}

kova::actions::operation::Outcome RemoteApp::poll_operation(std::string_view invocation_id,
                                                            bool cancel) {
  return app::poll_operation(state_, invocation_id, cancel);
}

std::vector<kova::shell::PlatformRequest> RemoteApp::take_platform_requests() {
  return app::take_platform_requests(state_);
}

void RemoteApp::deliver_device_event(const kova::shell::DeviceStreamEvent& event) {
  app::deliver_device_event(state_, event);
}

std::optional<std::vector<kova::callstream::EndpointBytes>> RemoteApp::take_watched_devices() {
  return app::take_watched_devices(state_);
}

void RemoteApp::deliver_device_directory(const std::vector<kova::callstream::OnlineDevice>& online) {
  app::deliver_device_directory(state_, online);
}

const std::vector<std::string>& review_state_names() {
  // apply_layout_request acts on the first two names, and apply_review_state acts on the rest.
  static const std::vector<std::string> names{
      "narrow",           "narrow-open",     "form",
      "form-kova",        "session-ssh",     "session-vnc",
      "session-rdp",      "session-kova",    "session-connecting",
      "session-failed",   "confirm-connect", "confirm-delete",
      "confirm-ssh-trust"};
  return names;
}

bool sample_mode_requested() {
  const char* value = std::getenv("KOVA_REMOTE_SAMPLE");
  // Only the exact value "1" turns sample mode on.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void apply_layout_request(remote::ui::ViewState& view, std::string_view name) {
  // Any other name leaves the layout request unchanged.
  if (name == "narrow") view.layout_request = remote::ui::LayoutRequest::NarrowClosed;
  if (name == "narrow-open") view.layout_request = remote::ui::LayoutRequest::NarrowOpen;
}

void apply_review_state(RemoteApp& app, std::string_view name) {
  AppState& s = app.state();
  // Review states only open screens and confirmations; nothing they do
  // reaches a document, so a scratch one takes the (absent) changes.
  kova::doc::Document scratch;
  if (name == "form") {
    app.apply(msg::NewConnectionForm{}, scratch);
  } else if (name == "form-kova") {
    app.apply(msg::NewConnectionForm{}, scratch);
    // The form is opened first, then its kind is switched to Kova.
    app.apply(msg::SetFormKind{ConnectionKind::Kova}, scratch);
  } else if (name == "session-ssh" || name == "session-vnc") {
    const auto* p =
        first_of_kind(s, name == "session-ssh" ? ConnectionKind::Ssh : ConnectionKind::Vnc);
    // SSH and VNC review screens go through a real Connect message; with no such profile, nothing
    // happens.
    if (p) app.apply(msg::Connect{p->id}, scratch);
  } else if (name == "session-rdp") {
    // RDP shows the no-client-backend text as unavailable, without connecting.
    show_review_session(s, first_of_kind(s, ConnectionKind::Rdp),
                        SessionStatus::unavailable(
                            readiness_text(Readiness::NoClientBackend, ConnectionKind::Rdp)));
  } else if (name == "session-kova") {
    show_review_session(s, first_of_kind(s, ConnectionKind::Kova), SessionStatus::connecting());
  } else if (name == "session-connecting") {
    show_review_session(s, first_of_kind(s, ConnectionKind::Ssh), SessionStatus::connecting());
  } else if (name == "session-failed") {
    show_review_session(s, first_of_kind(s, ConnectionKind::Vnc),
                        SessionStatus::failed("Connection refused"));
  } else if (name == "confirm-connect") {
    if (const auto* p = first_of_kind(s, ConnectionKind::Kova))
      app.apply(msg::RequestConnect{p->id}, scratch);
  } else if (name == "confirm-delete") {
    if (!s.profiles.empty()) app.apply(msg::RequestDelete{s.profiles.front().id}, scratch);
  } else if (name == "confirm-ssh-trust") {
    if (const auto* p = first_of_kind(s, ConnectionKind::Ssh)) {
      // The trust confirmation is set directly with a fixed algorithm and fingerprint, so no
      // server is contacted.
      s.pending_confirmation = PendingConfirmation{PendingConfirmation::Kind::TrustSshHostKey,
                                                   p->id, profile_signature(*p), "ssh-ed25519",
                                                   "SHA256:DemoFingerprintForVisualReviewOnly"};
    }
  }
}

std::unique_ptr<RemoteApp> make_remote_app(const kova::shell::LaunchOptions& options) {
  const std::string name = options.review_state.value_or("");
  // Outside sample mode, only the layout names take effect, because the app starts with no
  // profiles.
  if (!sample_mode_requested()) {
    auto app = std::make_unique<RemoteApp>();
    apply_layout_request(app->view(), name);
    return app;
  }
  auto app = std::make_unique<RemoteApp>(profiles::sample_profiles(), profiles::sample_devices());
  apply_layout_request(app->view(), name);
  // The review state is deferred until the document has been read.
  app->review_after_document(name);
  return app;
}

}  // namespace remote::app
