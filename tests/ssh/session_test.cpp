// The session worker against a real OpenSSH server on loopback.
#include "ssh/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "sshd_fixture.h"
#include "support/eventually.h"

namespace remote::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Sshd;
using testing::TempDir;

using kova::testing::eventually;

// Waits for the status to leave Connecting; eventually's result is ignored, so on timeout the
// caller's expectation sees Connecting and reports it.
SessionStatus settled_status(const SshSession& session) {
  eventually([&] { return session.status().kind != SessionStatus::Kind::Connecting; });
  return session.status();
}

// Collects the byte stream the way the view's repaint pump does.
struct Transcript {
  std::string bytes;
  // Searches everything collected so far, so a needle split across two pumped chunks is still
  // found.
  bool contains(SshSession& session, const std::string& needle) {
    return eventually([&] {
      session.pump_output([&](std::string_view chunk) { bytes.append(chunk); });
      return bytes.find(needle) != std::string::npos;
    });
  }
};

// One string per screen row: characters from 0x80 up become '?', and trailing blanks are dropped
// so rows compare as plain text.
std::vector<std::string> screen_rows(const terminal::TerminalScreen& screen) {
  std::vector<std::string> rows;
  for (unsigned r = 0; r < screen.rows(); ++r) {
    std::string line;
    for (const terminal::TerminalCell& cell : screen.row(r)) {
      line += static_cast<char>(cell.character() < 0x80 ? cell.character() : U'?');
    }
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    rows.push_back(std::move(line));
  }
  return rows;
}

// A row ending in `text` (a prompt may precede output typed ahead of it).
bool screen_has_row_ending(const terminal::TerminalScreen& screen, const std::string& text) {
  const auto rows = screen_rows(screen);
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.ends_with(text); });
}

// On failure it records a non-fatal test failure and returns an empty identity, so the caller
// keeps going and fails its own comparison.
HostKeyIdentity keygen_identity(const fs::path& pub) {
  auto listed = testing::keygen_identity(pub);
  EXPECT_TRUE(listed.has_value()) << listed.error();
  return listed ? HostKeyIdentity{listed->first, listed->second} : HostKeyIdentity{};
}

// Starts a fresh sshd per test that authorizes the ed25519, rsa and passphrase-locked keys;
// "stranger" is made but never authorized.
class SshServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* type : {"ed25519", "rsa"}) {
      ASSERT_TRUE(testing::make_key(keys.path() / type, type).has_value());
    }
    ASSERT_TRUE(testing::make_key(keys.path() / "locked", "ed25519", "open sesame").has_value());
    ASSERT_TRUE(testing::make_key(keys.path() / "stranger", "ed25519").has_value());
    std::string authorized;
    for (const char* name : {"ed25519", "rsa", "locked"}) {
      authorized += testing::read_file(keys.path() / (std::string(name) + ".pub"));
    }
    auto started = Sshd::start({.authorized_keys = authorized});
    ASSERT_TRUE(started.has_value()) << started.error();
    sshd = std::move(*started);
    auto login = testing::login_user();
    ASSERT_TRUE(login.has_value()) << login.error();
    user = *login;
    // The shell runs as that user and writes here.
    fs::permissions(work.path(), fs::perms::all, fs::perm_options::replace);
    // Only the path is chosen here; the file does not exist until a key is trusted.
    known_hosts = store.path() / "known-hosts.json";
  }

  // An empty login falls back to the fixture's login user.
  SshWorkerConfig config(SshCredentials credentials, std::string login = {}) const {
    return SshWorkerConfig{"127.0.0.1", login.empty() ? user : login, known_hosts,
                           std::move(credentials), sshd->port()};
  }
  KeyCredentials key(const char* name) const { return KeyCredentials{keys.path() / name, {}}; }
  void pin_server_key() {
    ASSERT_TRUE(trust_host_key(known_hosts, "127.0.0.1", sshd->port(),
                               keygen_identity(sshd->host_key().string() + ".pub"))
                    .has_value());
  }
  // Expects the session to settle as Connected, which needs the host key pinned first.
  SshSession connected(SshCredentials credentials) {
    auto session = start_ssh_session(config(std::move(credentials)));
    EXPECT_TRUE(session.has_value());
    EXPECT_EQ(settled_status(*session), SessionStatus::connected()) << sshd->log();
    return std::move(*session);
  }

  TempDir keys;
  TempDir store;
  TempDir work;
  fs::path known_hosts;
  std::string user;
  std::unique_ptr<Sshd> sshd;
};

TEST_F(SshServer, FirstSightIsUntrustedAndTheTrustedKeyConnects) {
  auto first = start_ssh_session(config(key("ed25519"))).value();
  const HostKeyIdentity expected = keygen_identity(sshd->host_key().string() + ".pub");
  EXPECT_EQ(settled_status(first), SessionStatus::failed(host_key_message(
                                       HostKeyUntrusted{expected}, "127.0.0.1", sshd->port())));
  ASSERT_EQ(first.host_key_verdict(), HostKeyVerdict{HostKeyUntrusted{expected}});
  // A refused key never saw a credential.
  EXPECT_EQ(sshd->log().find("Accepted"), std::string::npos);
  // An untrusted first sight neither writes nor creates the store.
  EXPECT_FALSE(fs::exists(known_hosts));

  ASSERT_TRUE(trust_host_key(known_hosts, "127.0.0.1", sshd->port(), expected).has_value());
  SshSession session = connected(key("ed25519"));
  EXPECT_EQ(session.host_key_verdict(), std::nullopt);

  // The command's output (not its echo) lands in the 80x24 grid.
  ASSERT_TRUE(session.send_text("echo kova-$((6*7))\r").has_value());
  // The echoed command line shows "$((6*7))" literally, so only the shell's output row ends in
  // "kova-42".
  EXPECT_TRUE(eventually([&] {
    session.pump_output();
    return screen_has_row_ending(session.screen(), "kova-42");
  })) << ::testing::PrintToString(screen_rows(session.screen()));
  EXPECT_EQ(session.screen().columns(), 80u);
  EXPECT_EQ(session.screen().rows(), 24u);
  Transcript transcript;

  // Typed text reaches the shell unchanged: two letters and a line feed.
  const fs::path typed = work.path() / "typed";
  // head -c 3 takes exactly "ab\n", so the file shows that the line feed reached the shell
  // unconverted.
  const fs::path touched = work.path() / "touched";
  ASSERT_TRUE(session.send_text("head -c 3 > " + typed.string() + "\r").has_value());
  ASSERT_TRUE(session.send_text("ab\n").has_value());
  // Once the touch has run, its bytes have left the queue, so the acknowledgement reads Delivered.
  auto ack = session.send_text_acknowledged("touch " + touched.string() + "\r").value();
  EXPECT_TRUE(eventually([&] { return fs::exists(touched); })) << transcript.bytes;
  EXPECT_EQ(testing::read_file(typed), "ab\n");
  EXPECT_EQ(ack.poll().state, AckSlot::State::Delivered);

  // After the shell exits the status is Ended, and both send paths fail with the same
  // closed-channel message.
  ASSERT_TRUE(session.send_text("exit\r").has_value());
  EXPECT_TRUE(eventually([&] { return session.status() == SessionStatus::ended(); }));
  EXPECT_EQ(session.send_text("x").error().message, "SSH session input channel is closed");
  EXPECT_EQ(session.send_text_acknowledged("x").error().message,
            "SSH session input channel is closed");
}

TEST_F(SshServer, ReplacedServerKeyIsBlockedBeforeAuthentication) {
  pin_server_key();
  const HostKeyIdentity pinned = keygen_identity(sshd->host_key().string() + ".pub");
  // The restarted server has a new key and a new port, which is why the old key is pinned again
  // under that port.
  const auto replaced = sshd->replace_host_key();
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  const HostKeyIdentity fresh = keygen_identity(sshd->host_key().string() + ".pub");
  ASSERT_NE(pinned, fresh);
  // Re-pin under the new port the restarted server listens on.
  ASSERT_TRUE(trust_host_key(known_hosts, "127.0.0.1", sshd->port(), pinned).has_value());

  auto session = start_ssh_session(config(PasswordCredentials{"certainly wrong"})).value();
  EXPECT_EQ(settled_status(session),
            SessionStatus::failed(
                "SSH host key changed for 127.0.0.1:" + std::to_string(sshd->port()) +
                ". Expected " + pinned.algorithm + " " + pinned.fingerprint + "; received " +
                fresh.algorithm + " " + fresh.fingerprint + ". Connection blocked."));
  EXPECT_EQ(session.host_key_verdict(), HostKeyVerdict{(HostKeyChanged{pinned, fresh})});
  // The changed key stops the connection before any password attempt reaches the server.
  EXPECT_EQ(sshd->log().find("Failed password"), std::string::npos);
}

TEST_F(SshServer, UnreadableStoreRefusesTheConnection) {
  // A single "{" with owner-only mode passes the permission check but cannot be parsed as the
  // store.
  testing::write_file(known_hosts, "{", 0600);
  auto session = start_ssh_session(config(key("ed25519"))).value();
  const SessionStatus status = settled_status(session);
  EXPECT_EQ(status.kind, SessionStatus::Kind::Failed);
  EXPECT_EQ(status.text.rfind("SSH host-key store is unavailable: ", 0), 0u) << status.text;
  EXPECT_TRUE(std::holds_alternative<HostKeyStoreUnavailable>(*session.host_key_verdict()));
}

TEST_F(SshServer, EachCredentialKindAuthenticatesOrFailsWithItsSentence) {
  pin_server_key();
  auto account = testing::password_user();
  ASSERT_TRUE(account.has_value()) << account.error();
  const fs::path missing = keys.path() / "missing";
  struct Case {
    const char* name;
    SshCredentials credentials;
    std::string user;
    std::string failure;  // empty: Connected; else the Failed text (a prefix when it ends in ": ")
  };
  const Case cases[] = {
      {"password", PasswordCredentials{account->password}, account->name, ""},
      {"wrong password", PasswordCredentials{"wrong"}, account->name, "Authentication failed"},
      {"empty password", PasswordCredentials{""}, account->name, "Authentication failed"},
      {"ed25519 key", key("ed25519"), "", ""},
      {"rsa key", key("rsa"), "", ""},
      {"passphrase key", KeyCredentials{keys.path() / "locked", "open sesame"}, "", ""},
      {"passphrase key without passphrase", key("locked"), "",
       "load key " + (keys.path() / "locked").string() + ": "},
      {"passphrase key with a wrong one", KeyCredentials{keys.path() / "locked", "nope"}, "",
       "load key " + (keys.path() / "locked").string() + ": "},
      {"missing key file", KeyCredentials{missing, {}}, "",
       "load key " + missing.string() + ": Error opening " + missing.string() +
           ": No such file or directory"},
      {"key the server does not know", key("stranger"), "", "Authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = start_ssh_session(config(c.credentials, c.user)).value();
    const SessionStatus status = settled_status(session);
    if (c.failure.empty()) {
      EXPECT_EQ(status, SessionStatus::connected()) << status.text << "\n" << sshd->log();
    } else {
      EXPECT_EQ(status.kind, SessionStatus::Kind::Failed);
      // Library-dependent reasons are checked only as a prefix plus at least one more character.
      if (c.failure.ends_with(": ")) {
        // "load key PATH: " followed by the library's reason.
        EXPECT_EQ(status.text.rfind(c.failure, 0), 0u) << status.text;
        EXPECT_GT(status.text.size(), c.failure.size()) << status.text;
      } else {
        EXPECT_EQ(status.text, c.failure);
      }
    }
  }
}

// A vanished server ends the session as Ended rather than Failed, and later acknowledged sends are
// refused.
TEST_F(SshServer, KilledServerEndsTheSession) {
  pin_server_key();
  SshSession session = connected(key("ed25519"));
  sshd->kill_now();
  EXPECT_TRUE(eventually([&] { return session.status() == SessionStatus::ended(); }))
      << session.status().text;
  auto ack = session.send_text_acknowledged("late");
  EXPECT_FALSE(ack.has_value());
}

// The handle going out of scope alone makes the worker send an SSH disconnect to the server.
TEST_F(SshServer, DroppingTheHandleDisconnectsByApplication) {
  pin_server_key();
  { SshSession session = connected(key("ed25519")); }
  EXPECT_TRUE(eventually([&] {
    return sshd->log().find("Received disconnect") != std::string::npos;
  })) << sshd->log();
  // Reason 11: disconnect by application.
  EXPECT_NE(sshd->log().find(":11:"), std::string::npos) << sshd->log();
}


// Counts the NUL bytes between each "S42" and the next "E42" of a stream,
// fed in pieces of any size; the markers are built by the shell, so the
// echo of the typed command never contains them.
struct TransferCounter {
  std::vector<std::size_t> counts;
  std::size_t stray = 0;  // other bytes between the markers
  void feed(std::string_view chunk) {
    // A byte at a time but without allocating: tens of MiB pass here, also
    // in the sanitizer build.
    for (const char c : chunk) {
      // Keeps the last three bytes in 24 bits: after 'S','4','2' it holds 0x533432, which is
      // packed("S42").
      last_ = ((last_ << 8) | static_cast<unsigned char>(c)) & 0xffffffu;
      if (!inside_) {
        // The comma expression enters the marked region and resets the zero count in one
        // statement.
        if (last_ == packed("S42")) inside_ = true, zeros_ = 0;
      } else if (c == '\0') {
        ++zeros_;
      } else if (last_ == packed("E42")) {
        counts.push_back(zeros_);
        inside_ = false;
      } else if (c != 'E' && c != '4') {
        ++stray;
      }
    }
  }

 private:
  // Packs a three-letter marker the same way last_ accumulates bytes, first letter highest.
  static constexpr std::uint32_t packed(const char (&marker)[4]) {
    return (static_cast<std::uint32_t>(marker[0]) << 16) |
           (static_cast<std::uint32_t>(marker[1]) << 8) | static_cast<std::uint32_t>(marker[2]);
  }
  std::uint32_t last_ = 0;
  bool inside_ = false;
  std::size_t zeros_ = 0;
};

// $((40+2)) makes the shell print 42, so the typed line and its echo hold "S%d" and never "S42" or
// "E42".
std::string transfer_command(std::size_t bytes) {
  return "printf S%d $((40+2)); head -c " + std::to_string(bytes) +
         " /dev/zero; printf E%d $((40+2))";
}

// Large transfers through the pseudo-terminal arrive whole, whether the
// view drains the output queue at once or only now and then (the worker then
// waits on a full queue), and many smaller ones in a row lose nothing.
TEST_F(SshServer, EveryByteOfLargeTransfersArrives) {
  pin_server_key();
  SshSession session = connected(key("ed25519"));
  TransferCounter counter;
  // A nonzero pause sleeps between pumps so the output queue fills and the worker has to wait on
  // it; each wait may last up to 120 seconds.
  const auto pump_until = [&](std::size_t transfers, std::chrono::milliseconds pause) {
    return eventually(
        [&] {
          session.pump_output([&](std::string_view chunk) { counter.feed(chunk); });
          if (pause.count() > 0) std::this_thread::sleep_for(pause);
          return counter.counts.size() >= transfers;
        },
        std::chrono::seconds(120));
  };
  constexpr std::size_t small = 256 * 1024;
  constexpr std::size_t large = 16 * 1024 * 1024;
  // Each small transfer must be counted before the next is typed, so counts line up with the
  // commands in order.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(session.send_text(transfer_command(small) + "\r").has_value());
    ASSERT_TRUE(pump_until(counter.counts.size() + 1, 0ms)) << i;
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(session.send_text(transfer_command(large) + "\r").has_value());
    // Even-numbered large transfers are drained slowly (50 ms pauses), odd ones at full speed.
    ASSERT_TRUE(pump_until(counter.counts.size() + 1, i % 2 == 0 ? 50ms : 0ms)) << i;
  }
  // 100 small transfers plus 4 large ones.
  ASSERT_EQ(counter.counts.size(), 104u);
  for (std::size_t i = 0; i < counter.counts.size(); ++i)
    EXPECT_EQ(counter.counts[i], i < 100 ? small : large) << "transfer " << i;
  EXPECT_EQ(counter.stray, 0u);
}

// The shell exiting right after its last output: every byte is in the
// output queue when the status becomes Ended, and it becomes Ended at once,
// not after a fixed wait in the disconnect.
TEST_F(SshServer, LastBytesBeforeTheShellExitsArriveAndTheSessionEndsAtOnce) {
  pin_server_key();
  constexpr std::size_t bytes = 1024 * 1024;
  std::vector<double> end_delays_ms;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    SshSession session = connected(key("ed25519"));
    TransferCounter counter;
    // The shell exits as soon as the end marker is printed, so output and exit race.
    ASSERT_TRUE(session.send_text(transfer_command(bytes) + "; exit\r").has_value());
    std::optional<std::chrono::steady_clock::time_point> last_byte;
    ASSERT_TRUE(eventually([&] {
      session.pump_output([&](std::string_view chunk) { counter.feed(chunk); });
      // Records when the end marker was first seen; the end delay is measured from there to
      // leaving Connected.
      if (!last_byte && !counter.counts.empty()) last_byte = std::chrono::steady_clock::now();
      return session.status() != SessionStatus::connected();
    }));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(session.status(), SessionStatus::ended());
    // One last pump takes whatever was still queued when the status changed.
    session.pump_output([&](std::string_view chunk) { counter.feed(chunk); });
    ASSERT_EQ(counter.counts.size(), 1u);
    EXPECT_EQ(counter.counts[0], bytes);
    if (last_byte) {
      end_delays_ms.push_back(std::chrono::duration<double, std::milli>(ended - *last_byte).count());
    }
  }
  // The median, so that a moment of load on a busy machine does not count.
  ASSERT_FALSE(end_delays_ms.empty());
  std::sort(end_delays_ms.begin(), end_delays_ms.end());
  // With 10 delays the index is 5, the upper of the two middle values.
  EXPECT_LT(end_delays_ms[end_delays_ms.size() / 2], 500.0)
      << ::testing::PrintToString(end_delays_ms);
}

}  // namespace
}  // namespace remote::ssh
