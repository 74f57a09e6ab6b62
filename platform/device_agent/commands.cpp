/*
 * Holds the device commands. "serve" turns flags and $KOVA_RELAY into AgentOptions, checks the
 * relay address, the identity, the allowed file and the display before starting, then runs an
 * Agent until SIGINT or SIGTERM. "allow" and "revoke" rewrite the always-allowed file, and
 * "consent-window" passes through to the window's process. Exit codes are 0 on success, 2 for
 * usage errors and 1 for failures.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "device_agent/agent.h"
#include "device_agent/consent_window.h"
#include "device_agent/x_screen.h"

namespace kova::device_agent {
namespace {

constexpr const char* serve_usage =
    "usage: kova-remote device serve [--relay HOST:PORT] [--display NAME] [--listed]\n"
    "                                [--name NAME] [--allow ENDPOINT_ID]... [--deny-others]\n"
    "  The relay is --relay, else $KOVA_RELAY. Controllers named by --allow or kept\n"
    "  by \"kova-remote device allow\" may control this display. Others are asked\n"
    "  about in a window on the display (Allow once, Always allow, Deny); with\n"
    "  --deny-others, or when no window can be shown, they are denied.\n";

// Passing size - 1 keeps the last byte zero, so a truncated name is still terminated. A failure or
// an empty name falls back to "Kova device".
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Kova device";
  return name;
}

// Builds the same path that serve passes to the agent, so allow and revoke edit the file a running
// device rereads.
std::expected<std::filesystem::path, std::string> allowed_file() {
  auto dir = device_net::device_state_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "allowed";
}

int edit_allowed(std::span<const std::string_view> args, bool allow) {
  // Exactly one argument, and it must parse as an endpoint id. Anything else prints usage and
  // returns 2.
  const auto key = args.size() == 1 ? p2p::EndpointKey::parse(args[0]) : std::nullopt;
  if (!key) {
    std::fprintf(stderr, "usage: kova-remote device %s ENDPOINT_ID\n", allow ? "allow" : "revoke");
    return 2;
  }
  auto file = allowed_file();
  // An error from finding the file or from rewriting it reaches the same message.
  auto changed = file ? change_allowed(*file, *key, allow) : std::unexpected(file.error());
  if (!changed) {
    std::fprintf(stderr, "%s\n", changed.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int device_allow_command(std::span<const std::string_view> args) { return edit_allowed(args, true); }
int device_consent_window_command(std::span<const std::string_view> args) {
  return consent_window_command(args);
}
int device_revoke_command(std::span<const std::string_view> args) { return edit_allowed(args, false); }

int device_serve_command(std::span<const std::string_view> args) {
  AgentOptions options;
  // $KOVA_RELAY is the default, and a later --relay replaces it.
  std::string relay_text = std::getenv("KOVA_RELAY") ? std::getenv("KOVA_RELAY") : "";
  options.name = host_name();
  const auto usage = [] {
    std::fputs(serve_usage, stderr);
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A flag that takes a value but comes last falls through to usage.
    const bool has_value = i + 1 < args.size();
    if (arg == "--help") {
      std::fputs(serve_usage, stdout);
      return 0;
    }
    if (arg == "--listed") {
      options.listed = true;
    } else if (arg == "--deny-others") {
      options.deny_others = true;
    } else if (arg == "--relay" && has_value) {
      relay_text = args[++i];
    } else if (arg == "--display" && has_value) {
      options.display = args[++i];
    } else if (arg == "--name" && has_value) {
      options.name = args[++i];
    } else if (arg == "--allow" && has_value) {
      const auto key = p2p::EndpointKey::parse(args[++i]);
      if (!key) {
        std::fprintf(stderr, "not an endpoint id: %.*s\n", static_cast<int>(args[i].size()), args[i].data());
        return 2;
      }
      options.allow.push_back(*key);
    } else {
      return usage();
    }
  }
  if (relay_text.empty()) {
    std::fprintf(stderr, "no relay: give --relay HOST:PORT or set KOVA_RELAY\n");
    return usage();
  }
  auto relay = device_net::parse_host_port(relay_text);
  if (!relay) {
    std::fprintf(stderr, "%s\n", relay.error().c_str());
    return 2;
  }
  options.relay = *relay;
  auto identity = device_net::local_identity();
  auto file = allowed_file();
  if (!identity || !file) {
    std::fprintf(stderr, "%s\n", (!identity ? identity.error() : file.error()).c_str());
    return 1;
  }
  options.allowed_file = *file;
  // The consent window is this program run again on the shared display.
  std::error_code no_path;
  // On error the path stays empty. run_session treats an empty path as "no window", so the policy
  // alone then decides.
  options.consent_program = std::filesystem::read_symlink("/proc/self/exe", no_path);
  // A display that cannot be shared is reported now, not to the first
  // controller.
  if (auto probe = Capture::open(options.display); !probe) {
    std::fprintf(stderr, "%s\n", probe.error().c_str());
    return 1;
  }
  // Reports come from several agent threads, and the mutex keeps their lines whole. The flush
  // makes each line appear at once when stdout is a pipe.
  static std::mutex print_mutex;
  options.report = [](const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  // The signals are blocked before the Agent starts its threads. Those threads inherit the mask,
  // so only the sigwait below receives SIGINT and SIGTERM.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  Agent agent(std::move(*identity), std::move(options));
  agent.start();
  int signal_number = 0;
  sigwait(&quit, &signal_number);
  agent.stop();
  return 0;
}

}  // namespace kova::device_agent
