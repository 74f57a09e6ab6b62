/*
 * Tests visible_connections and lower_case. The search text is trimmed and compared without regard
 * to case against a connection's name, user, group, kind text and host, but not its last use or
 * port. The results are then ordered for display, as the empty-search cases show.
 */
#include <gtest/gtest.h>

#include "model/visible.h"
#include "support/profiles.h"

namespace {

using namespace remote::app;
using remote::testing::profile;
using K = remote::profiles::ConnectionKind;
using A = remote::profiles::AuthMethod;

std::vector<std::string> names(const std::vector<remote::profiles::ConnectionProfile>& all,
                               std::string_view search) {
  std::vector<std::string> out;
  // Names come back in the order visible_connections returns them, so each case checks both the
  // filter and the ordering.
  for (const auto* p : visible_connections(all, search)) out.push_back(p->name);
  return out;
}

TEST(VisibleConnections, FilterAndOrder) {
  auto build = profile("build", K::Ssh, "build.lab", 22, A::Password);
  build.user = "Ops";
  auto nas = profile("Office NAS", K::Vnc, "10.0.0.2", 5900, A::Password, true);
  nas.group = "home";
  auto alpha = profile("alpha", K::Kova, std::string(64, 'b'), 0, A::DeviceIdentity);
  auto alpha_twin = profile("Alpha", K::Rdp, "twin", 3389, A::Password);
  auto ecole = profile("ÉCOLE", K::Ssh, "school", 2201, A::Password);
  ecole.last_used = "yesterday";
  const std::vector all{build, nas, alpha, alpha_twin, ecole};

  const struct {
    const char* search;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"Office NAS", "alpha", "Alpha", "build", "ÉCOLE"}},  // ties keep list order
      {"   ", {"Office NAS", "alpha", "Alpha", "build", "ÉCOLE"}},
      {" OPS ", {"build"}},       // user, trimmed, any case
      {"home", {"Office NAS"}},   // group
      {"kova", {"alpha"}},        // kind's document text
      {"rdp", {"Alpha"}},
      {"10.0", {"Office NAS"}},   // host
      {"école", {"ÉCOLE"}},       // full lower-casing
      {"yesterday", {}},          // last use is not searched
      {"2201", {}},               // nor the port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(names(all, c.search), c.want);
  }
}

TEST(VisibleConnections, LowerCaseKeepsInvalidBytes) {
  // The byte 0xff is not valid UTF-8; it is passed through unchanged while the letters around it
  // are lower-cased.
  EXPECT_EQ(lower_case("ÀB\xff" "C"), "àb\xff" "c");
  // Every capital sigma becomes σ, including the final one.
  EXPECT_EQ(lower_case("ΣΑΣ"), "σασ");
}

}  // namespace
