/*
 * Labels a change with its variant name made readable, or "Update" when it has none.
 */
#include "action_host/change_label.h"

#include "action_host/context.h"

namespace kova::actions::context {

std::string change_label(const action::TypedAction& change) {
  const auto variant = change.variant_name();
  return variant ? humanize_identifier(*variant) : "Update";
}

}  // namespace kova::actions::context
