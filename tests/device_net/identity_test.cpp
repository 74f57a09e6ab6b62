/*
 * Checks the device identity kept on disk and its signatures: load_or_create_identity creates the
 * directory and key file with owner-only modes on first use and returns the same key afterwards,
 * and it refuses damaged or too-open files without changing them. Signatures verify only for the
 * signing key and the exact signed bytes, and a key rebuilt from its seed is the same key. Each
 * case works inside a temporary directory of its own that is removed afterwards.
 */
#include "device_net/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using kova::device_net::Identity;
using kova::device_net::load_or_create_identity;

// Creates a fresh directory from the mkdtemp pattern and removes it, with everything inside, on
// destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kova-identity-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Permission bits of p itself, with symlinks not followed; 0 if lstat fails, since info starts
// zeroed.
mode_t mode_of(const fs::path& p) {
  struct stat info {};
  ::lstat(p.c_str(), &info);
  return info.st_mode & 07777;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Identity, CreatedPrivateOnceThenKept) {
  TempDir temp;
  const fs::path dir = temp.path / "state" / "kova" / "device";
  // With the umask at 0 no bits are masked, so the 0700 and 0600 checked below are the modes the
  // code chose itself.
  const mode_t old_mask = ::umask(0);  // modes must not depend on the umask
  const auto first = load_or_create_identity(dir);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "identity"), 0600u);
  // Exactly one entry remains, the identity file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no staging file is left behind";

  const auto again = load_or_create_identity(dir);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->endpoint(), first->endpoint());
  // The key's text form parses back to the same key.
  EXPECT_EQ(kova::p2p::EndpointKey::parse(first->endpoint().to_string()), first->endpoint());
}

TEST(Identity, DamagedOrExposedFileIsReportedAndKept) {
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    const char* error_part;
  } cases[] = {
      {"empty", "", 0600, "is damaged"},
      {"truncated", "kova-device-identity 1\nabcd\n", 0600, "is damaged"},
      {"upper-case digits", "kova-device-identity 1\n" + std::string(64, 'A') + "\n", 0600,
       "is damaged"},
      {"trailing bytes", "kova-device-identity 1\n" + std::string(64, 'a') + "\nx", 0600,
       "is damaged"},
      {"readable by others", "kova-device-identity 1\n" + std::string(64, 'a') + "\n", 0644,
       "other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path file = temp.path / "identity";
    { std::ofstream(file, std::ios::binary) << c.text; }
    // The mode is set after writing, so the "readable by others" case gets 0644 whatever the umask
    // is.
    fs::permissions(file, static_cast<fs::perms>(c.mode));
    const auto loaded = load_or_create_identity(temp.path);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << loaded.error();
    // A refused file is left byte for byte as it was.
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST(Identity, SignaturesVerifyOnlyForTheirKeyAndMessage) {
  const Identity a = Identity::generate();
  const Identity b = Identity::generate();
  const std::uint8_t message[] = {1, 2, 3};
  const std::uint8_t other[] = {1, 2, 4};
  const auto signature = a.sign(message);
  EXPECT_TRUE(kova::device_net::verify(a.endpoint(), message, signature));
  EXPECT_FALSE(kova::device_net::verify(b.endpoint(), message, signature));
  EXPECT_FALSE(kova::device_net::verify(a.endpoint(), other, signature));
  // from_seed rebuilds the same key from the seed.
  EXPECT_EQ(Identity::from_seed(a.seed()).endpoint(), a.endpoint());
}

}  // namespace
