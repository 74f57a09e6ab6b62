// The controller's side of device control: the device-stream service that
// reaches devices through a relay, end-to-end encrypted (secure_stream.h).
//
// Each opened stream gets a thread that joins the device at the relay, runs
// the handshake proving the device holds the endpoint key the application
// named, and turns the device's messages into stream events; a second thread
// per stream sends the application's input. Neither is ever waited for: a
// closed stream's threads end by themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device_net/identity.h"
#include "device_net/socket.h"
#include "media/device_service.h"

namespace kova::device_net {

struct RelayServiceOptions {
  HostPort relay;
  Identity identity;  // this controller's, proven to every device
  std::string name;   // shown to the device's owner
};

// `wake` is called from the service's threads whenever events are waiting.
std::unique_ptr<callstream::DeviceStreamService> make_relay_device_service(
    RelayServiceOptions options, std::function<void()> wake);

// The service for the relay named by `relay` ("HOST:PORT", as KOVA_RELAY
// holds it), with this installation's identity (local_identity()) and a name
// made of $USER and the host name. When the address does not parse or the
// identity cannot be had, every stream ends at once with that problem's text.
std::unique_ptr<callstream::DeviceStreamService> make_relay_device_service(
    std::string_view relay, std::function<void()> wake);

// Routes each stream to one of two services by its endpoint: `first` serves
// the endpoints for which `use_first` holds, `second` all others. Events of
// both come out of take_events().
std::unique_ptr<callstream::DeviceStreamService> route_device_streams(
    std::unique_ptr<callstream::DeviceStreamService> first,
    std::function<bool(const callstream::EndpointBytes&)> use_first,
    std::unique_ptr<callstream::DeviceStreamService> second);

// Texts of the ways a stream through the relay can end that the
// application has no fixed reason for.
inline constexpr const char* device_not_online_text = "Kova device is not online at the relay";
inline constexpr const char* device_key_refused_text =
    "Kova device could not prove the profile's endpoint id";

}  // namespace kova::device_net
