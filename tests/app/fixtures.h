// Shared fixtures of the application tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/remote_app.h"
#include "document/document.h"
#include "profiles/connections_document.h"
#include "support/profiles.h"

namespace remote::app::testing {

// A profile of the lab the application tests use: a group, a presence and,
// for SSH, a user, so that every field takes part in what they check.
inline profiles::ConnectionProfile profile(std::string name, profiles::ConnectionKind kind,
                                           std::string host, std::uint16_t port,
                                           profiles::AuthMethod auth, bool favorite = false) {
  profiles::ConnectionProfile p =
      remote::testing::profile(std::move(name), kind, std::move(host), port, auth, favorite);
  p.user = kind == profiles::ConnectionKind::Ssh ? "admin" : "";
  p.group = "lab";
  p.presence = profiles::Presence::Online;
  return p;
}

// Four profiles of different kinds; "Zeta" is a favourite, so it sorts first.
inline std::vector<profiles::ConnectionProfile> four_profiles() {
  using K = profiles::ConnectionKind;
  using A = profiles::AuthMethod;
  return {profile("Alpha", K::Ssh, "alpha.lab", 22, A::Password),
          profile("Beta", K::Vnc, "10.0.0.2", 5900, A::Password),
          profile("Gamma", K::Rdp, "10.0.0.3", 3389, A::Password),
          profile("Zeta", K::Ssh, "zeta.lab", 2222, A::PublicKey, true)};
}

// The profile named `name`; the test fails when there is none.
inline const profiles::ConnectionProfile& named(const std::vector<profiles::ConnectionProfile>& list,
                                                std::string_view name) {
  for (const auto& p : list)
    if (p.name == name) return p;
  ADD_FAILURE() << "no profile named " << name;
  static const profiles::ConnectionProfile none;
  return none;
}

// The list in id order, for comparing lists whose order differs (the
// document enumerates its keys sorted).
inline std::vector<profiles::ConnectionProfile> by_id(std::vector<profiles::ConnectionProfile> list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return list;
}

}  // namespace remote::app::testing
