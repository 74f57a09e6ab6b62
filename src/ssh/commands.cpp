/*
 * Parses the arguments of the ssh-fingerprint and trust subcommands, rejects malformed ports,
 * timeouts or operand counts with a usage line and status 2, and hands valid requests to
 * fetch_host_key, load_known_hosts or forget_host_key. Results go to `out`, failures to `err`, and
 * the stream-less overloads at the end forward to std::cout and std::cerr.
 */
#include "ssh/commands.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ssh/limits.h"
#include "ssh/session.h"
#include "ssh/trust_store.h"

namespace remote::ssh {
namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Decimal digits only, 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check rejects trailing text such as "22x", from_chars rejects a sign or "70000" (out
  // of range), and empty text is refused outright.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// A whole number of seconds, 1 to a day.
std::optional<std::uint32_t> parse_seconds(std::string_view text) {
  std::uint32_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // Zero and anything above max_fingerprint_timeout_s count as malformed, so "--timeout 0" ends in
  // the usage message.
  if (seconds < 1 || seconds > max_fingerprint_timeout_s) return std::nullopt;
  return seconds;
}

int usage(std::ostream& err, std::string_view line) {
  err << "usage: kova-remote " << line << "\n";
  return exit_usage;
}

int list_pins(std::ostream& out, std::ostream& err) {
  auto path = known_hosts_path();
  if (!path) {
    err << "SSH host-key trust is unavailable: " << path.error().message << "\n";
    return exit_failed;
  }
  auto store = load_known_hosts(*path);
  if (!store) {
    err << "SSH host-key store is unavailable: " << store.error().message << "\n";
    return exit_failed;
  }
  for (const KnownHostEntry& entry : store->entries) {
    out << entry.host << ":" << entry.port << " " << entry.identity.algorithm << " "
        << entry.identity.fingerprint << "\n";
  }
  return exit_ok;
}

int forget_pins(std::string_view host, std::uint16_t port, std::ostream& out, std::ostream& err) {
  auto path = known_hosts_path();
  if (!path) {
    err << "SSH host-key trust is unavailable: " << path.error().message << "\n";
    return exit_failed;
  }
  auto removed = forget_host_key(*path, host, port);
  if (!removed) {
    err << removed.error().message << "\n";
    return exit_failed;
  }
  // Finding no pin to forget still exits with status 0; only an error from the store fails.
  out << (*removed ? "forgot the pinned host key of " : "no pinned host key for ") << host << ":"
      << port << "\n";
  return exit_ok;
}

}  // namespace

int fingerprint_command(std::span<const std::string_view> args, std::ostream& out,
                        std::ostream& err) {
  std::vector<std::string_view> operands;
  // The last --timeout wins: "--timeout x --timeout 5" ends with 5 seconds, while a trailing
  // "--timeout" with no value sets nullopt and so yields usage.
  std::optional<std::uint32_t> seconds = default_fingerprint_timeout_s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--timeout") {
      seconds = i + 1 < args.size() ? parse_seconds(args[++i]) : std::nullopt;
    } else {
      operands.push_back(args[i]);
    }
  }
  // Anything but exactly HOST and PORT leaves the port empty, which takes the usage path below.
  const auto port = operands.size() == 2 ? parse_port(operands[1]) : std::nullopt;
  if (!port || !seconds) return usage(err, "ssh-fingerprint [--timeout SECONDS] HOST PORT");
  auto identity = fetch_host_key(std::string(operands[0]), *port, std::chrono::seconds(*seconds));
  if (!identity) {
    err << identity.error().message << "\n";
    return exit_failed;
  }
  out << identity->algorithm << " " << identity->fingerprint << "\n";
  return exit_ok;
}

int trust_command(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "list") return list_pins(out, err);
  if (args.size() == 3 && args[0] == "forget") {
    // A bad port falls through to the usage line rather than reporting a store error.
    if (const auto port = parse_port(args[2])) return forget_pins(args[1], *port, out, err);
  }
  return usage(err, "trust list | trust forget HOST PORT");
}

int fingerprint_command(std::span<const std::string_view> args) {
  return fingerprint_command(args, std::cout, std::cerr);
}

int trust_command(std::span<const std::string_view> args) {
  return trust_command(args, std::cout, std::cerr);
}

}  // namespace remote::ssh
