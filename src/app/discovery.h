// The form's list of discovered Kova devices while a relay tells who is
// online: the devices it started with (the sample devices in sample mode),
// the devices their owners listed at the relay, and the devices of this
// application's own Kova connections, each online or offline.
#pragma once

#include <optional>
#include <vector>

#include "model/state.h"
#include "media/device_service.h"

namespace remote::app {

// The endpoints named by the Kova connections whose host is an endpoint id,
// in list order, each once.
std::vector<kova::callstream::EndpointBytes> watched_endpoints(
    const std::vector<ConnectionProfile>& profiles);

// The list: `initial` first as it is, then the devices online (by name; one
// that goes by no name takes its connection's name), then the connections'
// devices not online. No endpoint appears twice.
std::vector<profiles::DiscoveredDevice> discovered_devices_with(
    const std::vector<profiles::DiscoveredDevice>& initial,
    const std::vector<kova::callstream::OnlineDevice>& online,
    const std::vector<ConnectionProfile>& profiles);

// The service said who is online: the list is rebuilt (redrawn when it
// changed), and the connections' endpoints are watched from now on.
void deliver_device_directory(AppState& app, const std::vector<kova::callstream::OnlineDevice>& online);

// The watched endpoints, when they changed since the last call.
std::optional<std::vector<kova::callstream::EndpointBytes>> take_watched_devices(AppState& app);

}  // namespace remote::app
