/*
 * Builds the form's discovered-device list and the set of watched endpoints from AppState.
 * Endpoints are compared as strings: hex renders their bytes into the id form that is matched
 * against each profile's host and each device's endpoint_id. deliver_device_directory stores both
 * results and raises flags only on change. take_watched_devices consumes the watched flag.
 */
#include "app/discovery.h"

#include <algorithm>

#include "core/endpoint_key.h"

namespace remote::app {
namespace {

using kova::callstream::EndpointBytes;

// Lowercase hex, two characters per byte, high nibble first; the byte 0x3a becomes "3a".
std::string hex(const EndpointBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) out += {digits[b >> 4], digits[b & 0x0f]};
  return out;
}

}  // namespace

std::vector<EndpointBytes> watched_endpoints(const std::vector<ConnectionProfile>& profiles) {
  std::vector<EndpointBytes> out;
  for (const auto& p : profiles) {
    if (p.kind != profiles::ConnectionKind::Kova) continue;
    // A Kova profile whose host does not parse as an endpoint key is skipped. Duplicates are
    // dropped by comparing bytes.
    const auto key = kova::p2p::EndpointKey::parse(p.host);
    if (key && std::ranges::find(out, key->bytes()) == out.end()) out.push_back(key->bytes());
  }
  return out;
}

std::vector<profiles::DiscoveredDevice> discovered_devices_with(
    const std::vector<profiles::DiscoveredDevice>& initial,
    const std::vector<kova::callstream::OnlineDevice>& online,
    const std::vector<ConnectionProfile>& profiles) {
  std::vector<profiles::DiscoveredDevice> out = initial;
  // Checks `out` as it stands when called, so the offline pass below also sees the online entries
  // appended before it.
  const auto shown = [&](const std::string& id) {
    return std::ranges::any_of(out, [&](const auto& d) { return d.endpoint_id == id; });
  };
  const auto connection_name = [&](const std::string& id) -> std::string {
    for (const auto& p : profiles)
      if (p.kind == profiles::ConnectionKind::Kova && p.host == id) return p.name;
    return "Kova device";
  };
  std::vector<profiles::DiscoveredDevice> found;
  for (const auto& d : online) {
    std::string id = hex(d.endpoint);
    // `found` is checked separately because its entries join `out` only after sorting; a device
    // listed twice in `online` keeps its first entry.
    if (shown(id) || std::ranges::any_of(found, [&](const auto& f) { return f.endpoint_id == id; }))
      continue;
    std::string name = d.name.empty() ? connection_name(id) : d.name;
    found.push_back({std::move(name), std::move(id), profiles::Presence::Online});
  }
  // Sorts by name, then by endpoint id. For example, "Den"/"b2" sorts before "Den"/"c1", and both
  // sort before "Office".
  std::ranges::stable_sort(found, [](const auto& a, const auto& b) {
    return std::tie(a.name, a.endpoint_id) < std::tie(b.name, b.endpoint_id);
  });
  out.insert(out.end(), found.begin(), found.end());
  for (const auto& endpoint : watched_endpoints(profiles)) {
    std::string id = hex(endpoint);
    // An offline entry takes the name of the first Kova profile with that host.
    if (!shown(id)) out.push_back({connection_name(id), std::move(id), profiles::Presence::Offline});
  }
  return out;
}

void deliver_device_directory(AppState& app, const std::vector<kova::callstream::OnlineDevice>& online) {
  auto devices = discovered_devices_with(app.initial_devices, online, app.profiles);
  // The list is replaced only when it differs, so a repeated identical directory causes no redraw.
  if (devices != app.discovered_devices) {
    app.discovered_devices = std::move(devices);
    app.needs_redraw = true;
  }
  auto watched = watched_endpoints(app.profiles);
  if (watched != app.watched_devices) {
    app.watched_devices = std::move(watched);
    app.watched_devices_changed = true;
  }
}

// This is a one-shot handoff: the list is returned once per change, and later calls get nullopt
// until deliver_device_directory stores a different list.
std::optional<std::vector<EndpointBytes>> take_watched_devices(AppState& app) {
  if (!app.watched_devices_changed) return std::nullopt;
  app.watched_devices_changed = false;
  return app.watched_devices;
}

}  // namespace remote::app
