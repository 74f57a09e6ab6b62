// Saved connections for tests: each with its own random id, used "2h ago",
// and no user, group or presence unless the test gives them.
#pragma once

#include <cstdint>
#include <string>

#include "profiles/profile.h"

namespace remote::testing {

inline profiles::ConnectionProfile profile(
    std::string name, profiles::ConnectionKind kind, std::string host, std::uint16_t port,
    profiles::AuthMethod auth = profiles::AuthMethod::Password, bool favorite = false) {
  profiles::ConnectionProfile p;
  p.id = profiles::ConnectionId::random();
  p.name = std::move(name);
  p.kind = kind;
  p.host = std::move(host);
  p.port = port;
  p.auth = auth;
  p.favorite = favorite;
  p.last_used = "2h ago";
  return p;
}

}  // namespace remote::testing
