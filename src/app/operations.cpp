/*
 * Decodes "remote operation" invocations and runs them against AppState. execute_operation runs an
 * operation at once: view operations go through the view, and the rest go through execute.
 * start_operation begins background work. A connect that is still connecting, or an acknowledged
 * text send, is recorded in app.running_operation and then advanced by poll_operation. The session
 * connection and generation stored in a RunningOperation let a poll notice that its session was
 * ended or replaced.
 */
#include "app/operations.h"

#include <optional>
#include <type_traits>
#include <variant>

#include "actions/codec.h"
#include "document/document.h"
#include "model/reducer.h"
#include "model/session.h"
#include "profiles/validate.h"
#include "ssh/trust_store.h"

namespace remote::app {

namespace {

constexpr const char* missing_text = "saved connection no longer exists";
constexpr const char* inactive_text = "that remote session is no longer active";
constexpr const char* not_terminal_text = "text input requires a connected SSH terminal";

// Decodes an invocation of this vocabulary: nothing when it is another's.
std::optional<std::expected<actions::RemoteOperation, Outcome>> decode(
    const Invocation& invocation) {
  // The decoder's outer optional is empty when type_name belongs to another vocabulary. Its inner
  // expected holds an error when the type is known but the JSON does not decode.
  auto decoded = actions::decode_remote_operation(invocation.type_name, invocation.json);
  if (!decoded) return std::nullopt;
  // A decoding error becomes a failed outcome that carries the decoder's message.
  if (!*decoded) return std::unexpected(Outcome::failed(decoded->error().message));
  return std::move(**decoded);
}

// The three view operations, through the view, which answers for the
// navigation flap as it does for the screens' own messages.
Outcome execute_view(AppState& app, remote::ui::ViewState& view,
                     const actions::RemoteOperation& operation) {
  // View operations change only what is shown; nothing they do reaches a
  // document, so a scratch one takes the (absent) changes.
  kova::doc::Document scratch;
  if (const auto* op = std::get_if<actions::EditConnection>(&operation)) {
    // Only EditConnection names a profile, so only it is checked before its message is sent.
    if (!find_profile(app, op->connection_id)) return Outcome::failed(missing_text);
    remote::ui::apply_message(app, view, msg::EditConnection{op->connection_id}, scratch);
  } else if (std::holds_alternative<actions::NewConnectionForm>(operation)) {
    remote::ui::apply_message(app, view, msg::NewConnectionForm{}, scratch);
  } else {
    // ShowConnections reaches this branch because execute_operation sends only view operations
    // here.
    remote::ui::apply_message(app, view, msg::ShowConnections{}, scratch);
  }
  return Outcome::completed();
}

bool same_session(const AppState& app, const RunningOperation& op) {
  // Both connection and generation must match, so a later session of the same connection with a
  // different generation counts as a different session.
  return app.session_connection == op.connection && app.session_generation == op.session_generation;
}

Outcome trust(AppState& app, const actions::TrustSshHostKey& op) {
  const ConnectionProfile* found = find_profile(app, op.connection_id);
  if (!found) return Outcome::failed(missing_text);
  const ConnectionProfile p = *found;
  const auto verdict = host_key_verdict(app, op.connection_id);
  const auto* untrusted = verdict ? std::get_if<ssh::HostKeyUntrusted>(&*verdict) : nullptr;
  const ssh::HostKeyIdentity observed{op.observed.algorithm, op.observed.fingerprint};
  // Trust is pinned only when the current verdict is untrusted and its key equals the one the
  // caller saw; any other key means what the caller saw is out of date.
  if (!untrusted || untrusted->observed != observed)
    return Outcome::failed(
        "the observed SSH host key is stale; reconnect to inspect the current key");
  const auto store = ssh::known_hosts_path();
  if (!store)
    return Outcome::failed("private SSH host-key storage is unavailable: " + store.error().message);
  // The key is pinned for the profile's host and port.
  if (auto pinned = ssh::trust_host_key(*store, p.host, p.port, observed); !pinned)
    return Outcome::failed("could not save SSH host-key trust: " + pinned.error().message);
  // Reconnects after pinning, so the new session meets the now-trusted key.
  connect(app, op.connection_id);
  return Outcome::completed();
}

Outcome forget(AppState& app, const actions::ForgetSshHostKey& op) {
  const ConnectionProfile* found = find_profile(app, op.connection_id);
  if (!found) return Outcome::failed(missing_text);
  const ConnectionProfile p = *found;
  const auto verdict = host_key_verdict(app, op.connection_id);
  // Forgetting is allowed only while the verdict reports a changed key.
  if (!verdict || !std::holds_alternative<ssh::HostKeyChanged>(*verdict))
    return Outcome::failed("only the currently observed changed SSH host key can be forgotten");
  const auto store = ssh::known_hosts_path();
  if (!store)
    return Outcome::failed("private SSH host-key storage is unavailable: " + store.error().message);
  if (auto forgotten = ssh::forget_host_key(*store, p.host, p.port); !forgotten)
    return Outcome::failed("could not forget SSH host-key trust: " + forgotten.error().message);
  // Ends the session after the trust entry is removed.
  disconnect(app);
  return Outcome::completed();
}

// The operations that are not view operations (those go through
// execute_view).
Outcome execute(AppState& app, const actions::RemoteOperation& operation) {
  return std::visit(
      [&](const auto& op) -> Outcome {
        using O = std::decay_t<decltype(op)>;
        // View operations are rejected here too, as a guard for any caller that did not check the
        // class first.
        if constexpr (std::is_same_v<O, actions::ShowConnections> ||
                      std::is_same_v<O, actions::NewConnectionForm> ||
                      std::is_same_v<O, actions::EditConnection>) {
          return Outcome::failed("view operations do not start background work");
        } else if constexpr (std::is_same_v<O, actions::Connect>) {
          if (!find_profile(app, op.connection_id)) return Outcome::failed(missing_text);
          connect(app, op.connection_id);
          return Outcome::completed();
        } else if constexpr (std::is_same_v<O, actions::Disconnect>) {
          // Disconnect applies only to the connection that owns the current session.
          if (app.session_connection != op.connection_id) return Outcome::failed(inactive_text);
          disconnect(app);
          return Outcome::completed();
        } else if constexpr (std::is_same_v<O, actions::SendText>) {
          // This immediate path uses send_text, which returns without waiting for an
          // acknowledgement, unlike start_send_text.
          if (app.session_connection != op.connection_id || !terminal_connected(app))
            return Outcome::failed(not_terminal_text);
          if (auto sent = app.session->ssh()->send_text(op.text); !sent)
            return Outcome::failed(sent.error().message);
          app.needs_redraw = true;
          return Outcome::completed();
        } else if constexpr (std::is_same_v<O, actions::TrustSshHostKey>) {
          return trust(app, op);
        } else {
          // Every remaining alternative is handled by forget.
          return forget(app, op);
        }
      },
      operation);
}

Outcome start_connect(AppState& app, const Invocation& invocation, const ConnectionId& id) {
  const ConnectionProfile* p = find_profile(app, id);
  if (!p) return Outcome::failed(missing_text);
  // Not ready: an inconsistent profile reports profile_problem's specific text when it has one;
  // otherwise the generic readiness text is used.
  if (const Readiness reason = readiness(*p); reason != Readiness::Ready) {
    if (reason == Readiness::ProfileInconsistent)
      if (auto problem = profiles::profile_problem(p->kind, p->host, p->auth))
        return Outcome::failed(*problem);
    return Outcome::failed(readiness_text(reason, p->kind));
  }
  connect(app, id);
  // The status is read right after connect, because the session may already be Connected or have
  // failed at once.
  const auto status = session_status(app);
  if (!status) return Outcome::failed("remote transport did not start");
  switch (status->kind) {
    case SessionStatus::Kind::Connecting:
      // The current generation is recorded, so later polls can tell whether this session was
      // replaced.
      app.running_operation = RunningOperation{
          RunningOperation::Kind::Connect, invocation.id, id, app.session_generation, {}};
      return Outcome::pending();
    case SessionStatus::Kind::Connected:
      return Outcome::completed();
    case SessionStatus::Kind::Unavailable:
    case SessionStatus::Kind::Failed:
      return Outcome::failed(status->text);
    // Ended falls through to the generic failure below.
    case SessionStatus::Kind::Ended:
      break;
  }
  return Outcome::failed("remote transport did not start");
}

Outcome start_send_text(AppState& app, const Invocation& invocation, const actions::SendText& op) {
  if (app.session_connection != op.connection_id) return Outcome::failed(inactive_text);
  if (!terminal_connected(app)) return Outcome::failed(not_terminal_text);
  // The acknowledged send returns a slot that is stored in the running operation and read by
  // poll_send_text.
  auto sent = app.session->ssh()->send_text_acknowledged(op.text);
  if (!sent) return Outcome::failed(sent.error().message);
  app.running_operation =
      RunningOperation{RunningOperation::Kind::SendText, invocation.id, op.connection_id,
                       app.session_generation, std::move(*sent)};
  return Outcome::pending();
}

// A disconnect is always let through: it starts no background work, and a
// connect waiting on a server that never answers must not keep its session
// (and worker) alive until then. A connect of the session it ends reports
// itself cancelled at its next poll; any other running operation then sees
// its session gone, as after the user's own disconnect.
Outcome start_disconnect(AppState& app, const actions::Disconnect& op) {
  if (app.session_connection != op.connection_id) return Outcome::failed(inactive_text);
  // Only a connect on this same session is marked; the disconnect itself goes ahead either way.
  if (app.running_operation && app.running_operation->kind == RunningOperation::Kind::Connect &&
      same_session(app, *app.running_operation))
    app.running_operation->cancelled = true;
  disconnect(app);
  return Outcome::completed();
}

Outcome poll_connect(AppState& app, const RunningOperation& op, bool cancel) {
  // The cancelled flag was set by start_disconnect, and the session has already ended, so only the
  // record is cleared.
  if (op.cancelled) {
    app.running_operation.reset();
    return Outcome::cancelled("remote connection attempt cancelled");
  }
  if (cancel) {
    // The session is torn down only if it is still the one this connect started, so a newer
    // session survives the cancel.
    if (same_session(app, op)) disconnect(app);
    app.running_operation.reset();
    return Outcome::cancelled("remote connection attempt cancelled");
  }
  // A different connection or generation means another session took over.
  if (!same_session(app, op)) {
    app.running_operation.reset();
    return Outcome::failed("the connection attempt was superseded by a newer session",
                           "remote.session_replaced");
  }
  const auto status = session_status(app);
  // While the session is still connecting, the record is kept and nothing is reported.
  if (status && status->kind == SessionStatus::Kind::Connecting) return Outcome::no_news();
  // Every outcome after this point is final, so the record is cleared first.
  app.running_operation.reset();
  if (!status || status->kind == SessionStatus::Kind::Ended)
    return Outcome::failed("remote connection closed before it became ready",
                           "remote.connection_closed");
  switch (status->kind) {
    case SessionStatus::Kind::Connected:
      return Outcome::completed();
    case SessionStatus::Kind::Unavailable:
      return Outcome::failed(status->text, "remote.transport_unavailable");
    // Reached for Failed, since Connecting, Ended and a missing status were handled above.
    default:
      return Outcome::failed(status->text, "remote.connect_failed");
  }
}

Outcome poll_send_text(AppState& app, const RunningOperation& op) {
  if (!same_session(app, op)) {
    app.running_operation.reset();
    return Outcome::failed("the SSH session ended before input delivery was acknowledged",
                           "remote.session_replaced");
  }
  const auto answer = op.acknowledgement->poll();
  using State = ssh::AckSlot::State;
  // A pending acknowledgement keeps the record for the next poll.
  if (answer.state == State::Pending) return Outcome::no_news();
  app.running_operation.reset();
  switch (answer.state) {
    case State::Delivered:
      return Outcome::completed();
    case State::Failed:
      return Outcome::failed(answer.error, "remote.input_failed");
    // Any state other than Pending, Delivered or Failed means the input worker is gone.
    default:
      return Outcome::failed("remote input worker stopped before acknowledgement",
                             "remote.input_worker_lost");
  }
}

}  // namespace

OperationClass operation_class(const actions::RemoteOperation& operation) {
  const bool view = std::holds_alternative<actions::ShowConnections>(operation) ||
                    std::holds_alternative<actions::NewConnectionForm>(operation) ||
                    std::holds_alternative<actions::EditConnection>(operation);
  return view ? OperationClass::View : OperationClass::Background;
}

Outcome execute_operation(AppState& app, remote::ui::ViewState& view,
                          const Invocation& invocation) {
  // An invocation with no declared class is left to other handlers.
  if (invocation.declared == OperationClass::None) return Outcome::not_handled();
  auto decoded = decode(invocation);
  if (!decoded) return Outcome::not_handled();
  if (!*decoded) return decoded->error();
  // The declared class must match the decoded one; for example, a Connect declared as View fails
  // here.
  if (operation_class(**decoded) != invocation.declared)
    return Outcome::failed("remote operation kind does not match its declared contract");
  if (operation_class(**decoded) == OperationClass::View)
    return execute_view(app, view, **decoded);
  return execute(app, **decoded);
}

Outcome start_operation(AppState& app, const Invocation& invocation) {
  // Only invocations declared Background are started here.
  if (invocation.declared != OperationClass::Background) return Outcome::not_handled();
  auto decoded = decode(invocation);
  if (!decoded) return Outcome::not_handled();
  if (!*decoded) return decoded->error();
  const actions::RemoteOperation& operation = **decoded;
  // Disconnect is checked before the busy check below, so it can end a connect that is still
  // running.
  if (const auto* op = std::get_if<actions::Disconnect>(&operation))
    return start_disconnect(app, *op);
  // Only one background operation may run at a time; any other start fails until the running one
  // finishes.
  if (app.running_operation) return Outcome::failed("another remote operation is still running");
  if (operation_class(operation) == OperationClass::View)
    return Outcome::failed("view operations do not start background work");
  if (const auto* op = std::get_if<actions::Connect>(&operation))
    return start_connect(app, invocation, op->connection_id);
  if (const auto* op = std::get_if<actions::SendText>(&operation))
    return start_send_text(app, invocation, *op);
  // Operations with no start_ function, such as the host-key ones, finish at once and leave no
  // running operation.
  return execute(app, operation);
}

Outcome poll_operation(AppState& app, std::string_view invocation_id, bool cancel) {
  // With no running operation, or one with another id, the answer is no_news, even when a cancel
  // was asked for.
  if (!app.running_operation || app.running_operation->invocation_id != invocation_id)
    return Outcome::no_news();
  // A copy is taken because the poll functions reset app.running_operation, which would leave a
  // reference to it dangling.
  const RunningOperation op = *app.running_operation;
  if (op.kind == RunningOperation::Kind::Connect) return poll_connect(app, op, cancel);
  return poll_send_text(app, op);
}

}  // namespace remote::app
