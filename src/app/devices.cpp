/*
 * Builds the device-stream service behind the application's port. A demo service always answers
 * the sample devices. When KOVA_RELAY is set and non-empty, the demo is wrapped by
 * route_device_streams together with a relay service, using a predicate that is true only for the
 * sample endpoints.
 */
#include "app/devices.h"

#include <algorithm>
#include <cstdlib>

#include "core/endpoint_key.h"
#include "device_net/relay_service.h"
#include "profiles/sample.h"

namespace remote::app {

std::vector<kova::callstream::EndpointBytes> sample_device_endpoints() {
  std::vector<kova::callstream::EndpointBytes> out;
  for (const auto& device : profiles::sample_devices())
    if (auto key = kova::p2p::EndpointKey::parse(device.endpoint_id)) out.push_back(key->bytes());
  return out;
}

std::unique_ptr<kova::callstream::DeviceStreamService> make_device_service(
    std::function<void()> wake) {
  kova::callstream::DemoDeviceOptions options;
  options.devices = sample_device_endpoints();
  // The list is copied here because `options` is moved into the demo service next, and the routing
  // predicate needs the list after that.
  auto samples = options.devices;
  auto demo = kova::callstream::make_demo_device_service(std::move(options), wake);
  const char* relay = std::getenv("KOVA_RELAY");
  // An unset or empty KOVA_RELAY leaves the demo service working alone.
  if (relay == nullptr || *relay == '\0') return demo;
  // `wake` was copied into the demo service above, so moving it into the relay service here leaves
  // the demo's copy intact.
  return kova::device_net::route_device_streams(
      std::move(demo),
      [samples](const kova::callstream::EndpointBytes& endpoint) {
        return std::ranges::find(samples, endpoint) != samples.end();
      },
      kova::device_net::make_relay_device_service(relay, std::move(wake)));
}

}  // namespace remote::app
