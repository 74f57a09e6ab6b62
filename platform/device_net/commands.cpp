/*
 * Implements the "device id" subcommand: any argument gives status 2; otherwise it loads or
 * creates the local identity and prints its endpoint id, or the error with status 1.
 */
#include "device_net/commands.h"

#include <cstdio>

#include "device_net/identity.h"

namespace kova::device_net {

int device_id_command(std::span<const std::string_view> args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kova-remote device id\n");
    return 2;
  }
  const auto identity = local_identity();
  if (!identity) {
    std::fprintf(stderr, "%s\n", identity.error().c_str());
    return 1;
  }
  std::printf("%s\n", identity->endpoint().to_string().c_str());
  return 0;
}

}  // namespace kova::device_net
