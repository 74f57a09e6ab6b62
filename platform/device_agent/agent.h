// The device agent: shares this user's X display as a Kova device through a
// relay.
//
// One thread keeps the device registered at the relay (registering again
// after a lost connection). Each controller that joins gets a session thread:
// the end-to-end handshake, the consent decision, then the picture (captured
// only when the screen changed, encoded as H.264 for low latency) one way and
// input the other, injected only while the controller is allowed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint_key.h"
#include "device_agent/consent.h"
#include "device_net/identity.h"
#include "device_net/socket.h"

namespace kova::device_agent {

struct AgentOptions {
  device_net::HostPort relay;
  std::string display;  // empty: $DISPLAY
  bool listed = false;
  std::string name;     // shown to controllers that list devices
  std::vector<p2p::EndpointKey> allow;
  bool deny_others = false;
  std::filesystem::path allowed_file;
  // The program that shows the consent window on the display (this
  // program); empty: no window, the policy alone decides.
  std::filesystem::path consent_program;
  // How long the owner has to answer before the controller is denied.
  std::chrono::milliseconds consent_limit{60'000};
  int frames_per_second = 30;
  // Called (from the agent's threads) with one line for the device's owner:
  // registered, a controller allowed or denied, a session's end.
  std::function<void(const std::string&)> report;
};

class Agent {
 public:
  Agent(device_net::Identity identity, AgentOptions options);
  ~Agent();  // stop() and wait for every thread
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  void start();
  // Ends every session (each controller is told the target disconnected)
  // and the registration; returns once all threads have ended.
  void stop();

  struct State;  // the agent's threads share it; defined with them

 private:
  std::shared_ptr<State> state_;
};

// "device serve": see usage in the program's help.
int device_serve_command(std::span<const std::string_view> args);
// "device consent-window DISPLAY QUESTION": see consent_window.h.
int device_consent_window_command(std::span<const std::string_view> args);
// "device allow ID" / "device revoke ID": edits the always-allowed file; a
// running device ends the revoked controller's session.
int device_allow_command(std::span<const std::string_view> args);
int device_revoke_command(std::span<const std::string_view> args);

}  // namespace kova::device_agent
