// Who may control this device. A controller is allowed when its endpoint is
// named by --allow or kept in the always-allowed file
// (state_home()/kova/device/allowed, one endpoint id a line, mode 0600);
// every other controller is denied. There is no one to ask on a display
// without a consent window, so an unknown controller is never let in
// unasked.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/endpoint_key.h"

namespace kova::device_agent {

// The always-allowed endpoints kept in `file`; none when it does not exist.
// A line that is not an endpoint id is an error (the file is left alone).
std::expected<std::vector<p2p::EndpointKey>, std::string> read_allowed(
    const std::filesystem::path& file);

// Adds (`allow` true) or removes an endpoint in `file`, rewritten whole.
std::expected<void, std::string> change_allowed(const std::filesystem::path& file,
                                                const p2p::EndpointKey& endpoint, bool allow);

class ConsentPolicy {
 public:
  ConsentPolicy(std::vector<p2p::EndpointKey> allowed_by_flag, bool deny_others,
                std::filesystem::path allowed_file);

  // Whether `controller` may control the screen now. Also asked again while
  // a session runs: an endpoint taken out of the always-allowed file loses
  // control. A damaged file allows no one it would have allowed.
  bool allows(const p2p::EndpointKey& controller);

  bool deny_others() const { return deny_others_; }

 private:
  std::vector<p2p::EndpointKey> by_flag_;
  bool deny_others_;
  std::filesystem::path file_;
  std::mutex mutex_;
  std::filesystem::file_time_type read_time_{};
  std::uintmax_t read_size_ = 0;
  bool read_once_ = false;
  std::vector<p2p::EndpointKey> from_file_;
};

}  // namespace kova::device_agent
