// The device-control service the launch wires behind the application's
// device-stream port. The sample devices are answered by the platform's local
// demonstration. Every other device is reached through the encrypted relay
// that KOVA_RELAY=HOST:PORT names; without it, a stream to any other endpoint
// is closed at once, saying that no relay is configured.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "media/device_service.h"

namespace remote::app {

// The endpoints of the sample devices, in their order.
std::vector<kova::callstream::EndpointBytes> sample_device_endpoints();

// The service described above; `wake` is called from its threads whenever
// events are waiting.
std::unique_ptr<kova::callstream::DeviceStreamService> make_device_service(
    std::function<void()> wake);

}  // namespace remote::app
