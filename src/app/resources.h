// What the application offers automation clients: the collection of saved
// connections, one resource per connection and, while a session is shown,
// one for the session, each with its actions. Rebuilt from scratch on every
// request; the document, not the in-memory list, is the source of profiles.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "action_host/resource.h"
#include "document/document.h"
#include "model/state.h"

namespace remote::app {

std::vector<kova::actions::resource::Resource> resources(const AppState& app,
                                                         const kova::doc::Document& document);

// The same from a snapshot: the collection with one child per connection
// and `session` last. It reads nothing else, so it may run on any thread.
std::vector<kova::actions::resource::Resource> resources_of(
    std::span<const ConnectionProfile> connections,
    std::optional<kova::actions::resource::Resource> session);

// The shown session's resource; nothing without a session.
std::optional<kova::actions::resource::Resource> session_resource(const AppState& app);

// The one resource with `id`, built alone from the in-memory list (the
// collection's without its children): what an invocation needs, in time
// that does not grow with the number of connections.
std::optional<kova::actions::resource::Resource> resource(const AppState& app, std::string_view id);

}  // namespace remote::app
