/*
 * Tests how the discovered-device list is built from a directory of online devices and the saved
 * connection profiles, and how RemoteApp keeps that list current. The first test calls
 * discovered_devices_with and watched_endpoints directly on fixed lists. The second test drives
 * RemoteApp through deliver_device_directory and take_watched_devices. It checks the list held in
 * AppState and that a watch request can be taken only once. It also checks that an unchanged
 * directory leaves needs_redraw false.
 */
#include "app/discovery.h"

#include <gtest/gtest.h>

#include "core/endpoint_key.h"
#include "fixtures.h"
#include "profiles/sample.h"

namespace {

using namespace remote::app;
using remote::app::testing::profile;
using remote::profiles::AuthMethod;
using remote::profiles::ConnectionKind;
using remote::profiles::DiscoveredDevice;
using remote::profiles::Presence;
using kova::callstream::OnlineDevice;

// Endpoints of fixed secret seeds, so the lists below read the same every run.
kova::p2p::EndpointKey key(std::uint8_t n) {
  // Every byte of the secret is n, so different n give different endpoints and the same n gives
  // the same endpoint on each call.
  kova::p2p::EndpointKey::Bytes seed{};
  seed.fill(n);
  return kova::p2p::EndpointKey::from_secret(seed);
}

TEST(Discovery, ListedDevicesByNameThenTheConnectionsDevicesOnlineOrNot) {
  const auto samples = remote::profiles::sample_devices();
  // The first sample device's endpoint, used below to put an already listed device into the
  // directory.
  auto studio = *kova::p2p::EndpointKey::parse(samples[0].endpoint_id);
  const std::vector profiles{
      profile("Lab screen", ConnectionKind::Kova, key(1).to_string(), 0, AuthMethod::DeviceIdentity),
      profile("Attic", ConnectionKind::Kova, key(2).to_string(), 0, AuthMethod::DeviceIdentity),
      profile("Again", ConnectionKind::Kova, key(2).to_string(), 0, AuthMethod::DeviceIdentity),
      profile("Not a key", ConnectionKind::Kova, "workshop", 0, AuthMethod::DeviceIdentity),
      profile("Shell", ConnectionKind::Ssh, key(4).to_string(), 22, AuthMethod::Password),
  };
  const std::vector<OnlineDevice> online{
      {key(3).bytes(), "Zed"},
      {key(5).bytes(), "Bench"},
      {key(1).bytes(), ""},          // unlisted, asked about by key
      {studio.bytes(), "Elsewhere"},  // already shown
      {key(5).bytes(), "Bench"},
  };
  // Traced: the four samples come first. Then come the unlisted online devices in name order:
  // Bench appears once despite its duplicate, key(1) takes the profile name "Lab screen" because
  // its directory name is empty, and Zed follows. Studio is dropped as already shown. Last comes
  // Attic, a Kova profile that is not online. "Again" repeats key(2), "Not a key" does not parse
  // and "Shell" is SSH, so none of these three adds a row.
  const std::vector<DiscoveredDevice> expected{
      samples[0], samples[1], samples[2], samples[3],
      {"Bench", key(5).to_string(), Presence::Online},
      {"Lab screen", key(1).to_string(), Presence::Online},
      {"Zed", key(3).to_string(), Presence::Online},
      {"Attic", key(2).to_string(), Presence::Offline},
  };
  EXPECT_EQ(discovered_devices_with(samples, online, profiles), expected);
  // Only Kova profiles whose host parses as a key are watched, one entry per key: key(1) from "Lab
  // screen" and key(2) from "Attic", with "Again" not repeating it.
  EXPECT_EQ(watched_endpoints(profiles), (std::vector{key(1).bytes(), key(2).bytes()}));
}

TEST(Discovery, TheApplicationFollowsTheDirectoryAndTellsWhomToWatch) {
  RemoteApp app;
  AppState& s = app.state();
  // Before any directory has been delivered there is no watch request to take.
  EXPECT_EQ(app.take_watched_devices(), std::nullopt);
  s.profiles.push_back(
      profile("Lab screen", ConnectionKind::Kova, key(1).to_string(), 0, AuthMethod::DeviceIdentity));

  // Zed is online but unlisted, so it is shown Online. "Lab screen" is not in the directory, so it
  // is shown Offline after it.
  app.deliver_device_directory({{key(3).bytes(), "Zed"}});
  EXPECT_EQ(s.discovered_devices,
            (std::vector<DiscoveredDevice>{{"Zed", key(3).to_string(), Presence::Online},
                                           {"Lab screen", key(1).to_string(), Presence::Offline}}));
  // The watch set is handed out once; the next take returns nullopt until it changes again.
  EXPECT_EQ(app.take_watched_devices(), std::vector{key(1).bytes()});
  EXPECT_EQ(app.take_watched_devices(), std::nullopt);

  // A device going away leaves the list; the same directory again changes
  // nothing and asks for no drawing.
  app.deliver_device_directory({});
  EXPECT_EQ(s.discovered_devices,
            (std::vector<DiscoveredDevice>{{"Lab screen", key(1).to_string(), Presence::Offline}}));
  // Cleared by hand so that the next check shows whether the repeated empty directory set it
  // again.
  s.needs_redraw = false;
  app.deliver_device_directory({});
  EXPECT_FALSE(s.needs_redraw);
  // The profiles did not change, so no new watch request is produced.
  EXPECT_EQ(app.take_watched_devices(), std::nullopt);
}

}  // namespace
