/*
 * Turns a parsed Request into an Answer by calling the AutomationHost. Each local helper fills one
 * part of an Answer: a finished reply line, an invocation id for a background operation the server
 * keeps polling, or a DeferredAnswer whose text the worker builds. Replies for operation outcomes,
 * deferred results and errors are assembled here from protocol helpers.
 */
#include "automation/dispatch.h"

#include <functional>

namespace kova::automation {

namespace {

using actions::operation::Invocation;
using actions::operation::Outcome;
using actions::resource::OperationClass;
using actions::resource::Resource;

Answer error(const Request& req, std::string_view code, std::string_view message) {
  return {reply_error(req.id_json, code, message), std::nullopt, nullptr};
}

Answer ok(const Request& req, std::string_view result_json) { return {reply_ok(req.id_json, result_json), std::nullopt, nullptr}; }

Answer outcome_answer(const Request& req, const Outcome& outcome, std::string_view invocation_id) {
  return {reply_for_outcome(req.id_json, outcome, invocation_id), std::nullopt, nullptr};
}

Answer change(AutomationHost& host, const Request& req, std::string_view type_name, std::string_view json) {
  if (auto done = host.change(type_name, json); !done) return error(req, "change_failed", done.error());
  return ok(req, "{}");
}

// Runs an encoded invocation the way the platform runs an action: changes
// go to the document, view operations are executed, background operations
// are started and then polled by the server.
Answer run_invocation(AutomationHost& host, const Request& req, InvocationIds& ids,
                      OperationClass declared, const actions::resource::EncodedInvocation& encoded,
                      const actions::params::ActionArgs& args) {
  // Class None never creates an invocation or uses up an id; it goes straight to host.change.
  if (declared == OperationClass::None) return change(host, req, encoded.type_name, encoded.json);
  Invocation inv{ids.next(), declared, encoded.type_name, encoded.json, args};
  if (declared == OperationClass::View) return outcome_answer(req, host.execute(inv), inv.id);
  const Outcome started = host.start(inv);
  // A pending start sends nothing now: the empty reply plus the id tell the server to poll and
  // answer later. Any other start outcome is answered at once.
  if (started.status == Outcome::Status::Pending) return {std::string(), inv.id, nullptr};
  return outcome_answer(req, started, inv.id);
}

Answer invoke(AutomationHost& host, const Request& req, InvocationIds& ids) {
  const auto res = host.resource(req.resource);
  if (!res) return error(req, "unknown_resource", "no resource has the id \"" + req.resource + "\"");
  const auto* spec = res->find_action(req.action);
  if (!spec)
    return error(req, "unknown_action",
                 "resource \"" + req.resource + "\" has no action \"" + req.action + "\"");
  // An unavailable action is still listed, but it is refused here with its own stable code and
  // reason.
  if (spec->unavailable) return error(req, spec->unavailable->code, spec->unavailable->reason);
  actions::params::ActionArgs args;
  // Text sent to an action without an input is a bad request; an action with an input but no text
  // gets empty args, and its builder decides what that means.
  if (req.text) {
    if (!spec->input)
      return error(req, "bad_request", "action \"" + req.action + "\" takes no text");
    args.set_text(spec->input->name, *req.text);
  }
  // The spec's declared class, not anything in the request, decides how the invocation runs.
  return run_invocation(host, req, ids, spec->operation_class, spec->invocation_for(args), args);
}

Answer raw_operation(AutomationHost& host, const Request& req, InvocationIds& ids) {
  // Execute and Start run the client's raw type and JSON with no resource lookup and no arguments,
  // each under a fresh id.
  Invocation inv{ids.next(), req.operation_class, req.type_name, req.json, {}};
  const Outcome out = req.method == Method::Execute ? host.execute(inv) : host.start(inv);
  return outcome_answer(req, out, inv.id);
}

Answer query(AutomationHost& host, const Request& req, std::string_view name) {
  auto answer = host.query(name);
  if (!answer) return error(req, "unsupported", "the application does not answer \"" + std::string(name) + "\"");
  return {std::string(), std::nullopt, std::move(answer)};
}

Answer tree(AutomationHost& host, const Request& req) {
  const auto root = host.tree();
  if (!root) return error(req, "unsupported", "the application offers no accessibility tree");
  return ok(req, tree_json(*root));
}

Answer snapshot(AutomationHost& host, const Request& req) {
  if (auto written = host.snapshot(req.path); !written) return error(req, "snapshot_failed", written.error());
  return ok(req, "{\"path\":" + json_quote(req.path) + "}");
}

}  // namespace

std::shared_ptr<DeferredAnswer> AutomationHost::resources_answer() {
  // The resource list is serialised now, on the calling thread; the builder only returns the
  // captured text.
  return std::make_shared<DeferredAnswer>([text = resources_json(resources())] { return text; });
}

// The worker checks each text once before splicing it raw into a reply.
bool well_formed_result(std::string_view result) {
  // A line break would end the reply line early.
  return result.find('\n') == std::string_view::npos && is_json(result);
}

ReplyPieces result_reply(std::string_view id_json, std::shared_ptr<const std::string> result, bool well_formed) {
  if (!result || !well_formed)
    return {reply_error(id_json, "internal", "the application answered with malformed JSON"), nullptr, {}};
  // The result stays a shared piece between a prefix and a suffix, so a large text shared by many
  // clients is never copied into each reply.
  return {"{\"id\":" + std::string(id_json) + ",\"ok\":true,\"result\":", std::move(result), "}\n"};
}

std::string reply_for_outcome(std::string_view id_json, const Outcome& outcome,
                              std::string_view invocation_id) {
  const std::string result = outcome_json(outcome, invocation_id);
  switch (outcome.status) {
    case Outcome::Status::Completed:
    case Outcome::Status::Pending:
    case Outcome::Status::NoNews:
      return reply_ok(id_json, result);
    case Outcome::Status::Failed:
      // Failed uses the outcome's own code when it has one, else "failed"; every error reply still
      // carries the outcome JSON as data.
      return reply_error(id_json, outcome.code.empty() ? "failed" : outcome.code, outcome.message, result);
    case Outcome::Status::Cancelled:
      return reply_error(id_json, "cancelled", outcome.message, result);
    case Outcome::Status::NotHandled:
      break;
  }
  // NotHandled, and any status outside the switch, end in this not_handled error.
  return reply_error(id_json, "not_handled", "the application does not handle this invocation", result);
}

Answer answer_request(AutomationHost& host, const Request& req, InvocationIds& ids) {
  switch (req.method) {
    case Method::Ping: return ok(req, "\"pong\"");
    case Method::Resources: return {std::string(), std::nullopt, host.resources_answer()};
    case Method::Invoke: return invoke(host, req, ids);
    case Method::Execute:
    case Method::Start: return raw_operation(host, req, ids);
    // Poll answers with the client's own invocation id echoed in the outcome.
    case Method::Poll: return outcome_answer(req, host.poll(req.invocation, req.cancel), req.invocation);
    case Method::Change: return change(host, req, req.type_name, req.json);
    case Method::Connections: return query(host, req, "connections");
    case Method::Tree: return tree(host, req);
    case Method::Act: {
      // act and input always answer ok; handled:false reports that nothing took the action, rather
      // than an error.
      const bool handled = host.act(req.node, req.access_action, req.value);
      return ok(req, handled ? "{\"handled\":true}" : "{\"handled\":false}");
    }
    case Method::Snapshot: return snapshot(host, req);
    case Method::Input:
      return ok(req, host.input(req.input) ? "{\"handled\":true}" : "{\"handled\":false}");
  }
  // Reached only for a method value outside the enumeration.
  return error(req, "bad_request", "unknown method");
}

}  // namespace kova::automation
