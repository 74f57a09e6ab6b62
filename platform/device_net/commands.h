// The device-side subcommands of the program's command line. Each gets the
// arguments after its words and returns the exit status: 0 success, 1 a
// failure (its text on standard error), 2 a usage error.
#pragma once

#include <span>
#include <string_view>

namespace kova::device_net {

// "device id": prints this installation's endpoint id, creating the identity
// on first use.
int device_id_command(std::span<const std::string_view> args);

}  // namespace kova::device_net
