// Dropping a session's handle ends its worker in every phase, the handshake
// included: against servers that accept and then stall at each step, the
// worker's thread and every descriptor it opened are gone soon after the
// drop, and ssh-fingerprint gives up at its deadline.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "session/workers.h"
#include "ssh/commands.h"
#include "ssh/session.h"
#include "sshd_fixture.h"
#include "support/eventually.h"
#include "support/loopback.h"

namespace remote::ssh {
namespace {

namespace fs = std::filesystem;
using kova::testing::eventually;

// Names of this process's threads, from /proc.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

std::size_t ssh_threads() {
  const auto names = thread_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), "remote-ssh"));
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// One connection at a time on a loopback port. Once a client connects,
// `behave` runs on the accepted socket until the client goes (or the server
// is destroyed); it may write and should return when a write fails.
class StallingServer {
 public:
  using Behaviour = std::function<void(int peer, const std::atomic<bool>& stop)>;
  explicit StallingServer(Behaviour behave) : behave_(std::move(behave)) {
    listener_ = kova::testing::listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  bool peer_gone() const { return peer_gone_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ++accepted_;
      peer_gone_ = false;
      behave_(peer, stop_);
      // Holds the connection until the client closes its end.
      char byte = 0;
      pollfd wait{peer, POLLIN, 0};
      while (!stop_) {
        if (::poll(&wait, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(peer, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
      peer_gone_ = true;
      ::close(peer);
    }
  }

  Behaviour behave_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<bool> peer_gone_{false};
  std::thread thread_;
};

void say_nothing(int, const std::atomic<bool>&) {}

// Lines that are not the version line, without end: RFC 4253 lets a server
// send them first, so a client keeps reading.
void endless_lines(int peer, const std::atomic<bool>& stop) {
  const std::string line = "not yet a version line\r\n";
  while (!stop) {
    if (::send(peer, line.data(), line.size(), MSG_NOSIGNAL) < 0) return;
  }
}

// The version line, then nothing: the client waits in key exchange.
void banner_then_nothing(int peer, const std::atomic<bool>&) {
  const std::string banner = "SSH-2.0-Stalling\r\n";
  [[maybe_unused]] auto sent = ::send(peer, banner.data(), banner.size(), MSG_NOSIGNAL);
}

SshWorkerConfig config_for(std::uint16_t port, const testing::TempDir& dir) {
  return SshWorkerConfig{"127.0.0.1", "nobody", dir.path() / "known-hosts.json",
                         PasswordCredentials{"unused"}, port};
}

// The worker, its thread and its descriptors are gone after the drop.
void expect_worker_gone(std::size_t descriptors_before) {
  EXPECT_TRUE(eventually([] { return running_workers() == 0; }));
  EXPECT_TRUE(eventually([] { return ssh_threads() == 0; }))
      << ::testing::PrintToString(thread_names());
  EXPECT_TRUE(eventually([&] { return open_descriptors() == descriptors_before; }))
      << open_descriptors() << " descriptors, " << descriptors_before << " before";
}

TEST(SshAbandon, DroppedDuringTheHandshakeEndsTheWorker) {
  struct Case {
    const char* name;
    StallingServer::Behaviour behave;
  };
  const Case cases[] = {
      {"silent server", say_nothing},
      {"endless lines before the version", endless_lines},
      {"version line, then silence", banner_then_nothing},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallingServer server(c.behave);
    const std::size_t before = open_descriptors();
    // Several attempts, each dropped, as a user retrying would make them.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      auto session = start_ssh_session(config_for(server.port(), dir));
      ASSERT_TRUE(session.has_value());
      ASSERT_TRUE(eventually([&] { return server.accepted() == attempt; }));
      EXPECT_EQ(session->status(), SessionStatus::connecting());
    }
    expect_worker_gone(before);
    // The server saw each connection closed.
    EXPECT_TRUE(eventually([&] { return server.peer_gone(); }));
  }
}

TEST(SshAbandon, DroppedWhileWritingToAStalledShellEndsTheWorker) {
  testing::TempDir keys;
  testing::TempDir store;
  ASSERT_TRUE(testing::make_key(keys.path() / "id", "ed25519").has_value());
  auto sshd = testing::Sshd::start({.authorized_keys = testing::read_file(keys.path() / "id.pub")});
  ASSERT_TRUE(sshd.has_value()) << sshd.error();
  auto login = testing::login_user();
  ASSERT_TRUE(login.has_value()) << login.error();
  const auto key = testing::keygen_identity((*sshd)->host_key().string() + ".pub");
  ASSERT_TRUE(key.has_value());
  const fs::path known_hosts = store.path() / "known-hosts.json";
  ASSERT_TRUE(trust_host_key(known_hosts, "127.0.0.1", (*sshd)->port(), {key->first, key->second}));
  const std::size_t before = open_descriptors();
  {
    auto session = start_ssh_session(SshWorkerConfig{
        "127.0.0.1", *login, known_hosts, KeyCredentials{keys.path() / "id", {}}, (*sshd)->port()});
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(eventually([&] { return session->status() != SessionStatus::connecting(); }));
    ASSERT_EQ(session->status(), SessionStatus::connected()) << session->status().text;
    // A shell that reads nothing: the pseudo-terminal, then the channel's
    // window fill up, and the worker waits inside a write.
    ASSERT_TRUE(session->send_text("stty -icanon -echo; sleep 600\r").has_value());
    const std::string block(65536, 'x');
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(session->send_text(block).has_value()) << i;
    // The queue stops draining once the window is exhausted.
    EXPECT_TRUE(eventually([&] {
      const auto sent = session->send_text("k");
      return !sent && sent.error().message ==
                          "SSH input is busy; wait for the remote session to catch up";
    }));
  }
  expect_worker_gone(before);
}

int fingerprint(std::vector<std::string_view> args, std::string& err) {
  std::ostringstream out, errors;
  const int status = fingerprint_command(args, out, errors);
  err = errors.str();
  return status;
}

TEST(SshAbandon, FingerprintGivesUpAtItsDeadline) {
  for (const auto& behave :
       {StallingServer::Behaviour(say_nothing), StallingServer::Behaviour(endless_lines),
        StallingServer::Behaviour(banner_then_nothing)}) {
    StallingServer server(behave);
    const std::string port = std::to_string(server.port());
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fingerprint({"--timeout", "1", "127.0.0.1", port}, err), 1);
    EXPECT_EQ(err, "connect: Connection timed out after 1 s\n");
    // The deadline, not the server, ended it (generously: a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(eventually([&] { return server.peer_gone(); }));
  }
}

}  // namespace
}  // namespace remote::ssh
