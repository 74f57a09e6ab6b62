// Bulk output from a real sshd on loopback, where the client is the
// bottleneck: `cat` of a large ASCII file, through a pseudo-terminal and as
// a plain stream without one. Ours and OpenSSH's client (`ssh -tt`, and
// `ssh -T` without a terminal) receive the same bytes in the same run and
// are timed the same way: from the moment the logged-in remote side is told
// to start until the end marker after the file has arrived. Connecting and
// logging in are left out of both.
//
// Ours through the terminal is the whole session path: the worker, the
// output queue and the terminal screen fed at each pump. Ours without a
// terminal is the transport's receive path alone (libssh and the data
// callbacks), on a channel that runs the command directly.
//
// KOVA_BENCH_SSH_BYTES sets the file size (default 64 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ssh/libssh_session.h"
#include "ssh/session.h"
#include "sshd_fixture.h"
#include "terminal/screen.h"

namespace {

using namespace remote::ssh;
namespace t = remote::ssh::testing;
using Clock = std::chrono::steady_clock;

std::size_t source_bytes() {
  const char* text = std::getenv("KOVA_BENCH_SSH_BYTES");
  return text != nullptr ? std::stoull(text) : std::size_t{64} << 20;
}

// The remote side: it says "R42" once logged in, waits for a line, then
// sends the file and "E42". The markers are built by the shell, so an echo
// of the command never contains them.
std::string remote_command(const std::filesystem::path& file) {
  return "stty -echo 2>/dev/null; printf R%d $((40+2)); read go; cat " +
         t::shell_quote(file.string()) + "; printf E%d $((40+2))";
}

// One sshd, one client key, a pinned host key and the file, for the run.
struct Peer {
  t::TempDir keys;
  t::TempDir store;
  t::TempDir data;
  std::unique_ptr<t::Sshd> sshd;
  std::string user;
  std::filesystem::path known_hosts;
  std::filesystem::path file;

  Peer() {
    if (!t::make_key(keys.path() / "id", "ed25519")) throw std::runtime_error("ssh-keygen failed");
    auto started = t::Sshd::start(
        {.host_key_type = "ed25519", .authorized_keys = t::read_file(keys.path() / "id.pub")});
    if (!started) throw std::runtime_error(started.error());
    sshd = std::move(*started);
    auto login = t::login_user();
    if (!login) throw std::runtime_error(login.error());
    user = *login;
    known_hosts = store.path() / "known-hosts.json";
    auto identity = t::keygen_identity(sshd->host_key().string() + ".pub");
    if (!identity || !trust_host_key(known_hosts, "127.0.0.1", sshd->port(),
                                     {identity->first, identity->second})) {
      throw std::runtime_error("cannot pin the server key");
    }
    // Printable ASCII lines of 79 characters, as a log or source file has.
    std::filesystem::permissions(data.path(), std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
    file = data.path() / "text";
    std::string line;
    for (int i = 0; i < 79; ++i)
      line += static_cast<char>('!' + (i * 7) % 94);
    line += '\n';
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < source_bytes(); written += line.size())
      out << line;
    out.close();
    std::filesystem::permissions(file, std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
  }
  std::size_t file_bytes() const { return std::filesystem::file_size(file); }
};

Peer& peer() {
  static Peer instance;
  return instance;
}

// Finds a three-byte marker across chunk boundaries.
struct Marker {
  std::string wanted;
  std::string window;
  bool seen = false;
  void feed(std::string_view chunk) {
    if (seen) return;
    const std::string edge = window + std::string(chunk.substr(0, 2));
    if (edge.find(wanted) != std::string::npos || chunk.find(wanted) != std::string_view::npos) {
      seen = true;
      return;
    }
    window = (window + std::string(chunk.substr(chunk.size() >= 2 ? chunk.size() - 2 : 0)));
    window.erase(0, window.size() > 2 ? window.size() - 2 : 0);
  }
};

void BM_OursThroughTerminal(benchmark::State& state) {
  Peer& p = peer();
  std::size_t received = 0;
  for (auto _ : state) {
    auto session = start_ssh_session(SshWorkerConfig{"127.0.0.1", p.user, p.known_hosts,
                                                     KeyCredentials{p.keys.path() / "id", {}},
                                                     p.sshd->port()});
    if (!session) throw std::runtime_error(session.error().message);
    while (session->status().kind == remote::SessionStatus::Kind::Connecting)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (session->status().kind != remote::SessionStatus::Kind::Connected) {
      state.SkipWithError(session->status().text.c_str());
      return;
    }
    terminal::TerminalScreen screen(80, 24);
    (void)session->send_text(remote_command(p.file) + "\r");
    Marker ready{"R42", {}, false};
    while (!ready.seen) {
      if (!session->pump_output([&](std::string_view chunk) { ready.feed(chunk); }))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Marker end{"E42", {}, false};
    const auto start = Clock::now();
    (void)session->send_text("\r");
    while (!end.seen) {
      // The view pumps once a frame; a busy pump finds a full queue.
      const bool fed = session->pump_output([&](std::string_view chunk) {
        screen.feed(chunk);
        received += chunk.size();
        end.feed(chunk);
      });
      if (!fed) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(received));
}

void BM_OursWithoutTerminal(benchmark::State& state) {
  Peer& p = peer();
  std::size_t received = 0;
  for (auto _ : state) {
    LibsshSession ssh;
    const auto check = [&](const Result<void>& step) {
      if (!step) throw std::runtime_error(step.error().message);
    };
    check(ssh.connect("127.0.0.1", p.sshd->port(), p.user));
    check(ssh.authenticate(KeyCredentials{p.keys.path() / "id", {}}));
    check(ssh.open_command(remote_command(p.file)));
    Marker ready{"R42", {}, false};
    const auto take = [&](Marker& marker, bool count) {
      auto& chunks = ssh.received();
      while (!chunks.empty()) {
        marker.feed(chunks.front());
        if (count) received += chunks.front().size();
        chunks.pop_front();
      }
    };
    while (!ready.seen) {
      if (!ssh.pump() || !ssh.wait()) throw std::runtime_error("connection lost");
      take(ready, false);
    }
    Marker end{"E42", {}, false};
    const auto start = Clock::now();
    if (ssh_channel_write(ssh.channel(), "\n", 1) != 1) throw std::runtime_error("write failed");
    while (!end.seen) {
      if (!ssh.pump() || (ssh.received().empty() && !ssh.wait()))
        throw std::runtime_error("connection lost");
      take(end, true);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ssh.disconnect(std::chrono::milliseconds(100));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(received));
}

// OpenSSH's client with `flag` (-tt or -T), its standard input and output
// on pipes; timed from the line that starts the transfer to the end marker.
void openssh(benchmark::State& state, const char* flag) {
  Peer& p = peer();
  std::size_t received = 0;
  std::vector<std::string> argv = {"/usr/bin/ssh",
                                   flag,
                                   "-q",
                                   "-i",
                                   (p.keys.path() / "id").string(),
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-o",
                                   "UserKnownHostsFile=/dev/null",
                                   "-o",
                                   "BatchMode=yes",
                                   "-p",
                                   std::to_string(p.sshd->port()),
                                   p.user + "@127.0.0.1",
                                   remote_command(p.file)};
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
      throw std::runtime_error("cannot run ssh");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    const auto read_until = [&](Marker& marker, bool count) {
      while (!marker.seen) {
        const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
        if (got <= 0) throw std::runtime_error("ssh ended early");
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (count) received += chunk.size();
        marker.feed(chunk);
      }
    };
    Marker ready{"R42", {}, false};
    read_until(ready, false);
    Marker end{"E42", {}, false};
    const auto start = Clock::now();
    if (::write(in[1], "\n", 1) != 1) throw std::runtime_error("write to ssh failed");
    read_until(end, true);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ::close(in[1]);
    ::close(out[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(received));
}

void BM_OpenSshThroughTerminal(benchmark::State& state) {
  openssh(state, "-tt");
}
void BM_OpenSshWithoutTerminal(benchmark::State& state) {
  openssh(state, "-T");
}

// Interleaved, so that a change of load on the machine touches both sides.
BENCHMARK(BM_OursThroughTerminal)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSshThroughTerminal)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursWithoutTerminal)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSshWithoutTerminal)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
