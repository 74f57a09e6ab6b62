/*
 * Builds what automation clients see: one "remote.connections" collection whose children are one
 * resource per saved connection, followed by the shown session's resource when there is one. Every
 * action carries an encoded invocation, made by the codec from a remote operation or action, so
 * running it needs no lookup back into this code. resources() takes the profiles from the
 * document, while resource() answers one id from the in-memory list in time that does not depend
 * on the list's length. The helpers keep no state and build a fresh resource on every call.
 */
#include "app/resources.h"

#include <span>
#include <string>
#include <utility>

#include "actions/codec.h"
#include "model/session.h"
#include "profiles/connections_document.h"
#include "profiles/validate.h"

namespace remote::app {

namespace {

namespace res = kova::actions::resource;
using res::ActionSpec;
using res::EncodedInvocation;
using res::OperationClass;
using res::Resource;

// The invocation is the remote operation type name plus the codec's encoding of `op`. The
// RemoteAction overload below does the same under the action type name.
EncodedInvocation invocation(const actions::RemoteOperation& op) {
  return {std::string(actions::remote_operation_type), actions::encode_remote_operation(op)};
}

EncodedInvocation invocation(const actions::RemoteAction& action) {
  return {std::string(actions::remote_action_type), actions::encode_remote_action(action)};
}

// Actions that only change what is shown use OperationClass::View. Those that touch the network or
// a session use Background.
ActionSpec operation(std::string id, std::string label, const actions::RemoteOperation& op,
                     OperationClass cls) {
  return ActionSpec::encoded(std::move(id), std::move(label), invocation(op))
      .with_operation_class(cls);
}

// Blank is made only of white space in Unicode's sense, as trimming does.
bool blank(std::string_view text) {
  return profiles::trim(text).empty();
}

// The description always includes the readiness text, even when the connection is ready. When it
// is not ready, the action stays listed but is marked unavailable under readiness_code. For
// ProfileInconsistent, a specific problem from profile_problem replaces the generic text whenever
// one is found.
ActionSpec connect_action(const ConnectionProfile& p) {
  const Readiness reason = readiness(p);
  auto spec = operation("connect", "Connect", actions::Connect{p.id}, OperationClass::Background)
                  .with_description("Open a live session to this saved connection. " +
                                    readiness_text(reason, p.kind))
                  .with_contract({"network", "session"});
  if (reason == Readiness::Ready) return spec;
  std::string why = readiness_text(reason, p.kind);
  if (reason == Readiness::ProfileInconsistent)
    if (auto problem = profiles::profile_problem(p.kind, p.host, p.auth)) why = std::move(*problem);
  return std::move(spec).unavailable_because(readiness_code(reason), std::move(why));
}

Resource connection_resource(const ConnectionProfile& p) {
  const ConnectionId id = p.id;
  // The closure captures the id by value, not `p`, so it does not depend on the profile still
  // existing when it runs. A missing "value" argument renames the connection to an empty string.
  auto rename = ActionSpec::built("rename", "Rename connection",
                                  res::TextInput{"value", "New name", "connection name", {}},
                                  [id](const kova::actions::params::ActionArgs& args) {
                                    return invocation(actions::RenameConnection{
                                        id, std::string(args.text("value").value_or(""))});
                                  });
  // A name made only of white space counts as blank, so the label falls back to the host. For
  // example, the name "  " with host "h1" gives the label "h1".
  return Resource{"remote.connection",
                  "remote.connection:" + p.id.to_string(),
                  blank(p.name) ? p.host : p.name,
                  {},
                  {}}
      .with_action(operation("open", "Open connection settings", actions::EditConnection{p.id},
                             OperationClass::View))
      .with_action(connect_action(p))
      .with_action(std::move(rename))
      .with_action(ActionSpec::encoded("favorite",
                                       p.favorite ? "Remove from favourites" : "Add to favourites",
                                       invocation(actions::SetFavorite{p.id, !p.favorite})))
      .with_action(ActionSpec::encoded("delete", "Delete connection",
                                       invocation(actions::DeleteConnection{p.id}))
                       .destructive());
}

Resource session_resource(const ConnectionProfile& p, bool connected,
                          const std::optional<ssh::HostKeyVerdict>& verdict) {
  const ConnectionId id = p.id;
  auto send =
      ActionSpec::built(
          "send-text", "Send text to session",
          res::TextInput{
              "text", {}, "command or text", "Text to deliver to the connected SSH terminal"},
          [id](const kova::actions::params::ActionArgs& args) {
            return invocation(actions::SendText{id, std::string(args.text("text").value_or(""))});
          })
          .with_operation_class(OperationClass::Background)
          .with_contract({"remote-input", "session"});
  // Send-text is still offered while disconnected, but marked unavailable with a reason code that
  // clients can test.
  if (!connected)
    send.unavailable = res::Unavailability{"terminal_not_connected",
                                           "Text input requires a connected SSH terminal"};
  Resource session{
      "remote.session", "remote.session:" + p.id.to_string(), p.name + " session", {}, {}};
  session.actions.push_back(operation("disconnect", "Disconnect session", actions::Disconnect{p.id},
                                      OperationClass::Background)
                                .with_contract({"network", "session"}));
  session.actions.push_back(std::move(send));
  // Host-key actions appear only when there is a verdict. An untrusted key offers trust for the
  // observed algorithm and fingerprint. A changed key offers removal of the stale pin. Any other
  // verdict adds nothing.
  if (!verdict) return session;
  if (const auto* untrusted = std::get_if<ssh::HostKeyUntrusted>(&*verdict)) {
    const auto& key = untrusted->observed;
    session.actions.push_back(
        operation("trust-host-key", "Trust SSH host key",
                  actions::TrustSshHostKey{p.id, {key.algorithm, key.fingerprint}},
                  OperationClass::Background)
            .with_description("Explicitly trust " + key.algorithm + " " + key.fingerprint +
                              " for this device only after out-of-band verification.")
            .with_contract({"ssh", "host-key", "device-private"}));
  } else if (std::holds_alternative<ssh::HostKeyChanged>(*verdict)) {
    session.actions.push_back(operation("forget-host-key", "Forget SSH host key",
                                        actions::ForgetSshHostKey{p.id}, OperationClass::Background)
                                  .with_description("Remove this device's stale SSH host-key pin; "
                                                    "reconnect to inspect a replacement key.")
                                  .with_contract({"ssh", "host-key", "device-private"}));
  }
  return session;
}

// Both actions of the collection are View operations and need no per-connection data, so
// resource() can return this without children.
Resource connection_list() {
  Resource list{"remote.connections", "remote.connection-list", "Remote connections", {}, {}};
  list.actions.push_back(
      operation("open", "Show connections", actions::ShowConnections{}, OperationClass::View));
  list.actions.push_back(
      operation("new", "New connection", actions::NewConnectionForm{}, OperationClass::View));
  return list;
}

}  // namespace

std::optional<Resource> session_resource(const AppState& app) {
  // There is no session resource when no session connection is set, or when its profile is no
  // longer in the list, for example after a delete.
  if (!app.session_connection) return std::nullopt;
  const ConnectionProfile* p = find_profile(app, *app.session_connection);
  if (!p) return std::nullopt;
  return session_resource(*p, terminal_connected(app), host_key_verdict(app, p->id));
}

std::vector<Resource> resources_of(std::span<const ConnectionProfile> connections,
                                   std::optional<Resource> session) {
  Resource list = connection_list();
  // One extra slot is reserved for the session child, which always goes last.
  list.children.reserve(connections.size() + 1);
  for (const auto& p : connections)
    list.children.push_back(connection_resource(p));
  if (session) list.children.push_back(std::move(*session));
  std::vector<Resource> out;
  out.push_back(std::move(list));
  return out;
}

std::vector<Resource> resources(const AppState& app, const kova::doc::Document& document) {
  // Profiles come from the document through load_connections, not from the in-memory list that
  // resource() uses.
  return resources_of(profiles::load_connections(document), session_resource(app));
}

std::optional<Resource> resource(const AppState& app, std::string_view id) {
  if (id == "remote.connection-list") return connection_list();
  constexpr std::string_view connection_prefix = "remote.connection:";
  if (id.starts_with(connection_prefix)) {
    const auto parsed = ConnectionId::parse(id.substr(connection_prefix.size()));
    const ConnectionProfile* p = parsed ? find_profile(app, *parsed) : nullptr;
    // Ids are offered in one spelling; another one names nothing, as before.
    if (p && connection_prefix.size() + p->id.to_string().size() == id.size() &&
        id.ends_with(p->id.to_string()))
      return connection_resource(*p);
    return std::nullopt;
  }
  // Any other id can only name the session resource, "remote.session:" followed by the id. It is
  // built and compared in full, so an id matching nothing costs one session build.
  auto session = session_resource(app);
  if (session && session->id == id) return session;
  return std::nullopt;
}

}  // namespace remote::app
