// The application interface: the one polymorphic boundary between the shell
// (window, event loop, document, action system) and an application. The
// shell calls every operation on its one UI thread; none may block.
//
// Operations are listed in the interface's order. Those with a body keep the
// shell's default behaviour unless an application overrides them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action_host/bound_dispatch.h"
#include "action_host/operation.h"
#include "action_host/params.h"
#include "action_host/resource.h"
#include "automation/deferred_answer.h"
#include "document/document.h"
#include "shell/device_stream.h"
#include "ui_toolkit/events.h"
#include "ui_toolkit/geometry.h"

namespace kova::ui {
class Clipboard;
class Painter;
struct AccessNode;
}  // namespace kova::ui

namespace kova::shell {

// The second interface of an application object that opens device streams:
// the shell drains the queued requests, serves them and delivers the
// service's events back, all on the UI thread.
class DeviceStreamPort {
 public:
  virtual ~DeviceStreamPort() = default;
  virtual std::vector<PlatformRequest> take_platform_requests() = 0;
  virtual void deliver_device_event(const DeviceStreamEvent& event) = 0;
  // The devices whose presence the application wants to know, when that
  // set changed since the last call.
  virtual std::optional<std::vector<callstream::EndpointBytes>> take_watched_devices() {
    return std::nullopt;
  }
  // Who the service found online (see callstream::DeviceStreamService).
  virtual void deliver_device_directory(const std::vector<callstream::OnlineDevice>& /*online*/) {}
};

// What the application tells the shell's navigation split at each layout.
struct NavigationSplit {
  double breakpoint = 720;     // logical width below which the layout is narrow
  double flap_position = 1.0;  // 0 hidden .. 1 shown
};

class Application {
 public:
  virtual ~Application() = default;

  // 1. A stable name of the implementing type, for logs.
  virtual std::string_view type_name() const = 0;
  // 2. The device-stream port, when the application opens device streams.
  virtual DeviceStreamPort* device_stream_port() { return nullptr; }
  // 3. The document changed (at start and whenever another process or a
  //    merge changed it). The application may write to it; the shell
  //    commits whatever is pending after the call.
  virtual void document_changed(doc::Document& /*document*/) {}
  // 4. Layout: the box the window gives the application (logical pixels).
  virtual NavigationSplit layout(const ui::Rect& /*box*/) { return {}; }
  // 5. Paint one frame; handle one input event (true when consumed).
  virtual void paint(ui::Painter& /*painter*/) {}
  virtual bool handle_event(const ui::Event& /*event*/) { return false; }
  // 6. Type names of the operations this application executes.
  virtual std::vector<std::string> operation_namespaces() const { return {}; }
  // 7. Name shown to users and automation clients.
  virtual std::string display_name() const { return std::string(type_name()); }
  // 8. The area the application draws its screens into, once laid out.
  virtual std::optional<ui::Rect> content_rect() const { return std::nullopt; }
  // 9. Accessibility: fill `root` with the application's tree (false: none),
  //    and perform a semantic action on node `node_id` (false: not handled).
  virtual bool accessibility_tree(ui::AccessNode& /*root*/) { return false; }
  virtual bool semantic_action(std::string_view /*node_id*/, std::string_view /*action*/,
                               const actions::params::ActionArgs& /*args*/) {
    return false;
  }
  // 10. Reduced motion; whether the first document is still awaited (the
  //     shell shows no content until it arrives); resources for automation.
  virtual void set_reduced_motion(bool /*on*/) {}
  virtual bool awaiting_document() const { return false; }
  virtual std::vector<actions::resource::Resource> resources(const doc::Document& /*document*/) {
    return {};
  }
  //     The one resource with `id`, or nothing; an application with many
  //     resources overrides it to build only that one.
  virtual std::optional<actions::resource::Resource> resource(const doc::Document& document,
                                                              std::string_view id) {
    const auto all = resources(document);
    if (const auto* found = actions::resource::find_resource(all, id)) return *found;
    return std::nullopt;
  }
  //     The "resources" answer for automation clients, as a query: a
  //     snapshot now, the JSON text later, off the UI thread. Null: the
  //     endpoint builds resources() now.
  virtual std::shared_ptr<automation::DeferredAnswer> resources_answer(
      const doc::Document& /*document*/) {
    return nullptr;
  }
  //     A named read-only query for automation clients (for example
  //     "connections"); null for unknown names. The call takes a snapshot
  //     of what the answer shows, cheaply: the answer's JSON text is built
  //     from it later, off the UI thread (automation/deferred_answer.h).
  virtual std::shared_ptr<automation::DeferredAnswer> automation_query(std::string_view /*name*/,
                                                                       const doc::Document& /*document*/) {
    return nullptr;
  }
  // 11. Operations (see action_host/operation.h).
  virtual actions::operation::Outcome execute_operation(const actions::operation::Invocation&) {
    return actions::operation::Outcome::not_handled();
  }
  virtual actions::operation::Outcome start_operation(const actions::operation::Invocation&) {
    return actions::operation::Outcome::not_handled();
  }
  virtual actions::operation::Outcome poll_operation(std::string_view /*invocation_id*/,
                                                     bool /*cancel*/) {
    return actions::operation::Outcome::no_news();
  }
  // 12. Frames. Before deciding on a frame the shell calls poll_frame: the
  //     application takes what its workers handed over (new pictures,
  //     terminal output, status) and advances its animations to `now`,
  //     setting its redraw flag when anything changed. A frame is drawn only
  //     when a redraw is needed, and painting it changes no state, so an
  //     unchanged screen costs no paint at all. wants_frame: whether the
  //     shell should poll again one frame interval from now (an animation
  //     runs, or a worker is followed that cannot wake the loop itself);
  //     needs_redraw: whether the state changed since the last drawing;
  //     did_draw: the notice that a frame was drawn.
  virtual void poll_frame(std::chrono::steady_clock::time_point /*now*/) {}
  virtual bool wants_frame() const { return false; }
  virtual bool needs_redraw() const { return false; }
  virtual void did_draw() {}

  // Shell services handed to the application before the first call above.
  // The host through which the application dispatches typed actions; the
  // shell makes it commit into the document store. Null: the application
  // dispatches nothing.
  virtual actions::bound_dispatch::ActionHost* action_host() { return nullptr; }
  // A thread-safe callable that wakes the event loop; workers call it after
  // each hand-over.
  virtual void set_waker(std::function<void()> /*wake*/) {}
  // The system clipboard of the window, which outlives every call into the
  // application; never called without a window.
  virtual void set_clipboard(ui::Clipboard& /*clipboard*/) {}
  // A problem the shell met that the user should see (for example a damaged
  // document file).
  virtual void platform_notice(std::string_view /*text*/) {}
};

}  // namespace kova::shell
