// Turns one parsed request into its reply by asking the AutomationHost.
// Used by the server on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "action_host/operation.h"
#include "automation/host.h"
#include "automation/protocol.h"

namespace kova::automation {

struct Answer {
  // The reply line; empty while `pending_invocation` or `deferred` is set.
  std::string reply;
  // Set when a background invocation was started for "invoke": the reply
  // comes from reply_for_outcome once a poll reports something else than
  // "no news".
  std::optional<std::string> pending_invocation;
  // Set for a query: the result, to be built off the UI thread and checked
  // (checked_result) before it is sent.
  std::shared_ptr<DeferredAnswer> deferred;
};

// Numbers invocation ids ("automation-1", ...) for this endpoint.
class InvocationIds {
 public:
  std::string next() { return "automation-" + std::to_string(++last_); }

 private:
  std::uint64_t last_ = 0;
};

Answer answer_request(AutomationHost& host, const Request& request, InvocationIds& ids);

// The reply for an operation outcome: ok for completed, pending and no news;
// an error carrying the outcome (its code, or "failed", "cancelled",
// "not_handled") otherwise.
// Whether a result an application built can go out in a reply: one line of
// well-formed JSON.
bool well_formed_result(std::string_view result);

// The reply carrying `result`, in pieces so the result is shared, not
// copied; an "internal" error instead when the result is not well formed.
struct ReplyPieces {
  std::string head;
  std::shared_ptr<const std::string> result;
  std::string tail;
};
ReplyPieces result_reply(std::string_view id_json, std::shared_ptr<const std::string> result, bool well_formed);

std::string reply_for_outcome(std::string_view id_json, const actions::operation::Outcome& outcome,
                              std::string_view invocation_id);

}  // namespace kova::automation
