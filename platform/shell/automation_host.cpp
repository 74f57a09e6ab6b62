/*
 * Answers automation requests by forwarding each one to the application with the store's current
 * document, then committing whatever edits the call left pending. An operation with no type is
 * given the application's first operation namespace. change() decodes JSON through the registry,
 * dispatches it through the application's action host, then tells the application of the new
 * document before committing. snapshot() polls and paints the application into an offscreen canvas
 * at the frontend's current geometry and writes the result as a PNG.
 */
#include "shell/automation_host.h"

#include "action_host/change_label.h"
#include "action_host/context.h"
#include "core/fs.h"
#include "shell/event_loop.h"
#include "ui_toolkit/canvas.h"

namespace kova::shell {

using actions::operation::Invocation;
using actions::operation::Outcome;

ShellAutomationHost::ShellAutomationHost(Application& app, doc::Store& store,
                                         const actions::registry::Registry& registry, std::string app_id,
                                         const Frontend& frontend)
    : app_(app), store_(store), registry_(registry), app_id_(std::move(app_id)), frontend_(frontend) {}

std::vector<actions::resource::Resource> ShellAutomationHost::resources() { return app_.resources(store_.doc()); }

std::optional<actions::resource::Resource> ShellAutomationHost::resource(std::string_view id) {
  return app_.resource(store_.doc(), id);
}

std::shared_ptr<automation::DeferredAnswer> ShellAutomationHost::resources_answer() {
  // The application's deferred answer wins; when it returns null, the base class's answer is used
  // instead.
  if (auto answer = app_.resources_answer(store_.doc())) return answer;
  return AutomationHost::resources_answer();
}

Invocation ShellAutomationHost::typed(const Invocation& invocation) const {
  Invocation out = invocation;
  if (out.type_name.empty()) {
    // With no namespaces the type name stays empty, and the application receives it as is.
    const auto names = app_.operation_namespaces();
    if (!names.empty()) out.type_name = names.front();
  }
  return out;
}

// Operations may leave document edits behind; they are committed at once so
// a client that reads right after sees them.
Outcome ShellAutomationHost::execute(const Invocation& invocation) {
  Outcome out = app_.execute_operation(typed(invocation));
  commit_pending(store_, "");
  return out;
}

Outcome ShellAutomationHost::start(const Invocation& invocation) {
  Outcome out = app_.start_operation(typed(invocation));
  commit_pending(store_, "");
  return out;
}

Outcome ShellAutomationHost::poll(std::string_view invocation_id, bool cancel) {
  Outcome out = app_.poll_operation(invocation_id, cancel);
  commit_pending(store_, "");
  return out;
}

std::expected<void, std::string> ShellAutomationHost::change(std::string_view type_name, std::string_view json) {
  std::string type(type_name);
  if (type.empty()) {
    const auto names = registry_.type_names();
    // Without a type name, only a registry of exactly one type can decide it. With zero or two
    // types the call fails and reports the count, for example "name the change type: the program
    // registers 2".
    if (names.size() != 1) return std::unexpected(std::string("name the change type: the program registers ") +
                                                  std::to_string(names.size()));
    type = names.front();
  }
  auto decoded = registry_.decode(type, json);
  if (!decoded) return std::unexpected(decoded.error().message);
  auto* host = app_.action_host();
  // Checked after decoding, so a malformed JSON body is reported even when the application
  // dispatches nothing.
  if (!host) return std::unexpected(std::string("the application dispatches no changes"));
  const std::string label = actions::context::change_label(**decoded);
  // Dispatched with the application id, its display name and a label derived from the change
  // itself. A record carrying an error returns here, before document_changed and the commit.
  const auto record = host->dispatch(store_.doc(), **decoded, {app_id_, app_.display_name(), label});
  if (record.error) return std::unexpected(record.error->message);
  // The application follows the document through document_changed, as for
  // a change another process made.
  app_.document_changed(store_.doc());
  commit_pending(store_, "");
  return {};
}

std::shared_ptr<automation::DeferredAnswer> ShellAutomationHost::query(std::string_view name) {
  return app_.automation_query(name, store_.doc());
}

std::optional<ui::AccessNode> ShellAutomationHost::tree() {
  ui::AccessNode root;
  if (!app_.accessibility_tree(root)) return std::nullopt;
  return root;
}

bool ShellAutomationHost::act(std::string_view node_id, ui::AccessAction action,
                              const std::optional<std::string>& value) {
  // An absent value leaves the arguments empty; a present one goes in as the text argument
  // "value".
  actions::params::ActionArgs args;
  if (value) args.set_text("value", *value);
  const bool handled = app_.semantic_action(node_id, ui::action_name(action), args);
  commit_pending(store_, "");
  return handled;
}

bool ShellAutomationHost::input(const ui::Event& event) {
  const bool handled = app_.handle_event(event);
  commit_pending(store_, "");
  return handled;
}

std::expected<void, std::string> ShellAutomationHost::snapshot(const std::filesystem::path& path) {
  // Read at each call, so a snapshot follows a window that was resized since the host was built.
  const FrameGeometry shown = frontend_.geometry();
  auto canvas = ui::Canvas::create(shown.logical, shown.scale);
  if (!canvas) return std::unexpected("offscreen canvas: " + canvas.error().message);
  // The newest state the workers handed over, as the next frame will show.
  app_.poll_frame(std::chrono::steady_clock::now());
  {
    // The painter lives in its own block, so it is destroyed before the canvas is encoded.
    ui::Painter painter(*canvas);
    app_.paint(painter);
  }
  auto png = canvas->encode_png();
  if (!png) return std::unexpected("PNG encoding: " + png.error().message);
  // Mode 0600 gives read and write to the owner alone. A write failure reports the path together
  // with the system error text.
  if (auto written = kova::write_with_mode(path, *png, 0600); !written)
    return std::unexpected("cannot write " + path.string() + ": " + written.error().message());
  return {};
}

}  // namespace kova::shell
