// The label a dispatched change carries in its context and its commit.
#pragma once

#include <string>

#include "action_host/action.h"

namespace kova::actions::context {

// The change's variant name made readable ("UpsertConnection" -> "Upsert
// connection"), or "Update" when its JSON is not externally tagged.
std::string change_label(const action::TypedAction& change);

}  // namespace kova::actions::context
