/*
 * Builds and searches the resource tree an application offers to automation clients. A spec starts
 * from one of two factories and is refined by rvalue-qualified setters that move it along a chain,
 * so a temporary can be decorated and handed to Resource::with_action in one expression. When the
 * action runs, invocation_for picks the builder over the fixed invocation, derive_input reports
 * the optional text input, and enforce_operation_type turns a class mismatch into an error.
 */
#include "action_host/resource.h"

namespace kova::actions::resource {

ActionSpec ActionSpec::encoded(std::string id, std::string label, EncodedInvocation invocation) {
  ActionSpec spec;
  spec.id = std::move(id);
  spec.label = std::move(label);
  spec.invocation = std::move(invocation);
  return spec;
}

ActionSpec ActionSpec::built(std::string id, std::string label, TextInput input,
                             InvocationBuilder builder) {
  ActionSpec spec;
  spec.id = std::move(id);
  spec.label = std::move(label);
  spec.input = std::move(input);
  spec.builder = std::move(builder);
  return spec;
}

// Each setter can be called only on an rvalue and hands it back moved, so chains like
// ActionSpec::encoded(...).destructive() copy nothing.
ActionSpec&& ActionSpec::with_description(std::string text) && {
  description = std::move(text);
  return std::move(*this);
}

ActionSpec&& ActionSpec::with_operation_class(OperationClass cls) && {
  operation_class = cls;
  return std::move(*this);
}

ActionSpec&& ActionSpec::with_contract(std::vector<std::string> capabilities) && {
  contract = Contract{std::move(capabilities)};
  return std::move(*this);
}

ActionSpec&& ActionSpec::destructive() && {
  is_destructive = true;
  return std::move(*this);
}

ActionSpec&& ActionSpec::unavailable_because(std::string code, std::string reason) && {
  unavailable = Unavailability{std::move(code), std::move(reason)};
  return std::move(*this);
}

// A set builder wins even when a fixed invocation is also present; with neither, the result has an
// empty type name and empty JSON.
EncodedInvocation ActionSpec::invocation_for(const params::ActionArgs& args) const {
  if (builder) return builder(args);
  return invocation.value_or(EncodedInvocation{});
}

Resource&& Resource::with_action(ActionSpec spec) && {
  actions.push_back(std::move(spec));
  return std::move(*this);
}

Resource&& Resource::with_child(Resource child) && {
  children.push_back(std::move(child));
  return std::move(*this);
}

// Depth-first and pre-order: a resource is checked before its children, and a sibling's whole
// subtree before the next sibling, so if ids repeat the first one in that order is returned.
const Resource* find_resource(const std::vector<Resource>& list, std::string_view id) {
  for (const auto& res : list) {
    if (res.id == id) return &res;
    if (const auto* inner = find_resource(res.children, id)) return inner;
  }
  return nullptr;
}

const ActionSpec* Resource::find_action(std::string_view action_id) const {
  for (const auto& spec : actions)
    if (spec.id == action_id) return &spec;
  return nullptr;
}

InputDescription derive_input(const ActionSpec& spec) {
  InputDescription out;
  // An action without an input yields an empty parameter list, not a placeholder parameter.
  if (!spec.input) return out;
  const TextInput& in = *spec.input;
  out.parameters.push_back(InputParameter{.name = in.name,
                                          .type = "text",
                                          .label = in.label,
                                          .placeholder = in.placeholder,
                                          .description = in.description,
                                          .required = false});
  return out;
}

action::Result<void> enforce_operation_type(OperationClass declared, OperationClass actual,
                                            std::string_view mismatch) {
  if (declared == actual) return {};
  return std::unexpected(action::ActionError{std::string(mismatch)});
}

}  // namespace kova::actions::resource
