/*
 * Keeps the always-allowed file and answers whether a controller may control. allows() checks the
 * --allow list first, then a cached copy of the file that is reread only when its write time or
 * size changes.
 */
#include "device_agent/consent.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/fs.h"

namespace kova::device_agent {
namespace {

// More entries than anyone allows by hand; bounds what a damaged or
// hostile file makes the device read.
constexpr std::uintmax_t max_allowed_file_bytes = 1024 * 1024;

}  // namespace

std::expected<std::vector<p2p::EndpointKey>, std::string> read_allowed(
    const std::filesystem::path& file) {
  std::error_code ec;
  // exists() with an error code also returns false on failure, so an unreadable directory reads as
  // an empty list.
  if (!std::filesystem::exists(file, ec)) return std::vector<p2p::EndpointKey>{};
  // On error, file_size returns the largest uintmax_t, which already exceeds the limit.
  if (std::filesystem::file_size(file, ec) > max_allowed_file_bytes || ec)
    return std::unexpected(file.string() + " is damaged");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::vector<p2p::EndpointKey> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto key = p2p::EndpointKey::parse(line);
    if (!key) return std::unexpected(file.string() + " is damaged");
    out.push_back(*key);
  }
  return out;
}

std::expected<void, std::string> change_allowed(const std::filesystem::path& file,
                                                const p2p::EndpointKey& endpoint, bool allow) {
  auto keys = read_allowed(file);
  if (!keys) return std::unexpected(keys.error());
  // Erasing first keeps each id once. Allowing an id that is already kept moves it to the end.
  std::erase(*keys, endpoint);
  if (allow) keys->push_back(endpoint);
  std::string text;
  for (const auto& key : *keys) text += key.to_string() + "\n";
  if (auto made = create_directories_with_mode(file.parent_path(), 0700); !made)
    return std::unexpected(file.parent_path().string() + ": " + made.error().message());
  if (auto written = write_with_mode(file, text, 0600); !written)
    return std::unexpected(file.string() + ": " + written.error().message());
  return {};
}

ConsentPolicy::ConsentPolicy(std::vector<p2p::EndpointKey> allowed_by_flag, bool deny_others,
                             std::filesystem::path allowed_file)
    : by_flag_(std::move(allowed_by_flag)), deny_others_(deny_others), file_(std::move(allowed_file)) {}

bool ConsentPolicy::allows(const p2p::EndpointKey& controller) {
  if (std::ranges::find(by_flag_, controller) != by_flag_.end()) return true;
  std::lock_guard lock(mutex_);
  // Read again only when the file changed, so asking every second is cheap.
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(file_, ec);
  // When the write time could not be read, the size is taken as 0.
  const auto size = ec ? 0 : std::filesystem::file_size(file_, ec);
  // When the stat fails, every call rereads the file.
  if (!read_once_ || ec || time != read_time_ || size != read_size_) {
    auto keys = read_allowed(file_);
    // An unreadable or damaged file empties the cache, so it allows no one.
    from_file_ = keys ? std::move(*keys) : std::vector<p2p::EndpointKey>{};
    read_time_ = ec ? std::filesystem::file_time_type{} : time;
    read_size_ = size;
    read_once_ = true;
  }
  return std::ranges::find(from_file_, controller) != from_file_.end();
}

}  // namespace kova::device_agent
