/*
 * Loads this installation's Ed25519 identity from a text file holding a header line and the
 * 32-byte seed as 64 lowercase hex digits, or creates that file. An existing file goes through
 * read_identity, which checks type, permissions and size with lstat before reading anything. A
 * missing file gets a fresh random seed, written under a staged name and linked into place. The
 * stored file is then read back, so racing processes all end up with the file's identity.
 */
#include "device_net/identity.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/fs.h"
#include "device_net/limits.h"

namespace kova::device_net {
namespace {

constexpr std::string_view file_magic = "kova-device-identity 1\n";

// The static initialiser calls sodium_init once per process, even with several threads. A failed
// initialisation aborts rather than going on with unusable cryptography.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // The high nibble comes first, so byte 0x3a becomes "3a"; seed_from_file_text parses the same
    // order.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::optional<p2p::EndpointKey::Bytes> seed_from_file_text(std::string_view text) {
  if (!text.starts_with(file_magic)) return std::nullopt;
  text.remove_prefix(file_magic.size());
  // After the header exactly 64 hex digits and one newline must remain. A shorter seed, a missing
  // newline or trailing text are all refused.
  if (text.size() != 65 || text[64] != '\n') return std::nullopt;
  p2p::EndpointKey::Bytes seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    unsigned value = 0;
    // Each byte is two digits, high nibble first: "3a" gives 3 << 4 | 10 = 58. Uppercase digits
    // are refused, matching what to_hex writes.
    for (char c : text.substr(2 * i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else return std::nullopt;
    }
    seed[i] = static_cast<std::uint8_t>(value);
  }
  return seed;
}

std::string errno_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

std::expected<Identity, std::string> read_identity(const std::filesystem::path& file) {
  struct stat info {};
  // lstat reports a symbolic link as itself, so a link fails the regular-file check below and the
  // key is never read through it.
  if (::lstat(file.c_str(), &info) != 0) return std::unexpected(errno_text(file.string(), errno));
  if (!S_ISREG(info.st_mode))
    return std::unexpected("identity " + file.string() + " is not a regular file");
  // Any group or other permission bit, for example mode 0640, is refused, and the file is left as
  // it is.
  if ((info.st_mode & 077) != 0)
    return std::unexpected("identity " + file.string() +
                           " may be read by other users; make it mode 0600");
  // Checked before reading, so an oversized file is never pulled into memory; the parser then
  // checks the exact length.
  if (info.st_size > static_cast<off_t>(max_identity_file_bytes))
    return std::unexpected("identity " + file.string() + " is damaged");
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto seed = seed_from_file_text(text);
  if (!seed) return std::unexpected("identity " + file.string() + " is damaged");
  return Identity::from_seed(*seed);
}

}  // namespace

Identity Identity::from_seed(const p2p::EndpointKey::Bytes& seed) {
  ensure_sodium();
  p2p::EndpointKey::Bytes pk{};
  std::array<std::uint8_t, 64> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return Identity(seed, p2p::EndpointKey::from_secret(seed), sk);
}

Identity Identity::generate() {
  ensure_sodium();
  p2p::EndpointKey::Bytes seed{};
  randombytes_buf(seed.data(), seed.size());
  return from_seed(seed);
}

Signature Identity::sign(std::span<const std::uint8_t> message) const {
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return signature;
}

bool verify(const p2p::EndpointKey& key, std::span<const std::uint8_t> message,
            const Signature& signature) {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.bytes().data()) == 0;
}

std::expected<std::filesystem::path, std::string> device_state_dir() {
  const auto home = state_home();
  if (!home) return std::unexpected("no state directory: set XDG_STATE_HOME or HOME");
  return *home / "kova" / "device";
}

std::expected<Identity, std::string> load_or_create_identity(const std::filesystem::path& dir) {
  const auto file = dir / "identity";
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return read_identity(file);
  // Only a missing file leads to creation; any other lstat failure is reported without touching
  // the directory.
  if (errno != ENOENT) return std::unexpected(errno_text(file.string(), errno));

  if (auto made = create_directories_with_mode(dir, 0700); !made)
    return std::unexpected(dir.string() + ": " + made.error().message());
  const Identity fresh = Identity::generate();
  const std::string text = std::string(file_magic) + to_hex(fresh.seed()) + "\n";
  // Written whole under a private name, then linked into place: link() fails
  // when another process created the identity meanwhile, and then theirs is
  // the one kept, never overwritten.
  const auto staged = dir / ("identity.new-" + std::to_string(::getpid()));
  if (auto written = write_with_mode(staged, text, 0600); !written)
    return std::unexpected(staged.string() + ": " + written.error().message());
  const int linked = ::link(staged.c_str(), file.c_str());
  // errno is saved before unlink, which may overwrite it.
  const int link_error = errno;
  ::unlink(staged.c_str());
  // EEXIST means another process linked its file first; the read below then returns that identity.
  if (linked != 0 && link_error != EEXIST) return std::unexpected(errno_text(file.string(), link_error));
  return read_identity(file);
}

std::expected<Identity, std::string> local_identity() {
  auto dir = device_state_dir();
  if (!dir) return std::unexpected(dir.error());
  return load_or_create_identity(*dir);
}

}  // namespace kova::device_net
