// The real program, started --headless with private home, state and runtime
// directories, driven only through "kova-remote ctl" as a user's script
// drives it: against an OpenSSH server and an Xvnc on loopback, and with
// misbehaving clients on its socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../rfb/fake_server.h"
#include "../rfb/real_server.h"
#include "../ssh/sshd_fixture.h"
#include "../ssh/test_support.h"
#include "automation/limits.h"
#include "support/child.h"
#include "support/eventually.h"
#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using remote::ssh::testing::TempDir;
using namespace std::chrono_literals;

using kova::testing::eventually;

using kova::testing::spawn;

struct Ran {
  int status = -1;  // exit status; -1 when it did not exit in time
  std::string out;
  std::string err;
  json value() const { return json::parse(out, nullptr, false); }
};

// Runs a command to its end, at most 60 s (then it is killed).
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, env, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  Ran r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && pid > 0 &&
         std::chrono::steady_clock::now() < give_up) {
    if (::poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (pid <= 0) return r;
  int status = 0;
  if (fds[0].fd >= 0 || fds[1].fd >= 0) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (r.status == -1) r.err += "\n(killed: did not finish within 60 s)";
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// kova-remote --headless with its own HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR, its output in a log file. Ended with SIGTERM.
class Program {
 public:
  explicit Program(std::vector<std::string> extra_env = {})
      : env_(make_env(std::move(extra_env))),
        child_({KOVA_REMOTE_PROGRAM, "--headless"}, env_, dir_.path() / "program.log") {}

  // Whether the program answers on its endpoint (within 30 s).
  bool ready() {
    return eventually([&] { return alive() && ctl({"connections"}).status != 3; }) && alive();
  }
  bool alive() { return child_.alive(); }
  // How many of the program's threads carry `name`.
  int threads_named(const std::string& name) const { return child_.threads_named(name); }
  // SIGTERM; the exit status (-1 when it did not end within 30 s).
  int stop() { return child_.stop(); }

  Ran ctl(std::vector<std::string> args) {
    args.insert(args.begin(), "ctl");
    return command(std::move(args));
  }
  // Another subcommand, with the program's environment.
  Ran command(std::vector<std::string> args) {
    args.insert(args.begin(), KOVA_REMOTE_PROGRAM);
    return run(args, env_);
  }
  // The program's environment with `replaced` (NAME=VALUE entries) in place
  // of the entries of the same names.
  std::vector<std::string> env_with(const std::vector<std::string>& replaced) const {
    std::vector<std::string> env = env_;
    for (const auto& entry : replaced) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(entry);
    }
    return env;
  }
  fs::path socket() const { return dir_.path() / "run" / "kova" / "so.kova.remote.sock"; }
  std::string log() const { return child_.log(); }

 private:
  std::vector<std::string> make_env(std::vector<std::string> extra) const {
    for (const char* d : {"home", "state", "run"})
      fs::create_directory(dir_.path() / d);
    std::vector<std::string> env{"HOME=" + (dir_.path() / "home").string(),
                                 "XDG_STATE_HOME=" + (dir_.path() / "state").string(),
                                 "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string(),
                                 "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  TempDir dir_;
  std::vector<std::string> env_;
  kova::testing::Child child_;
};

// The resource with `id` anywhere in a resources answer; null when absent.
json find_resource(const json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (const auto& r : list) {
    if (r.value("id", "") == id) return r;
    if (auto found = find_resource(r["children"], id); !found.is_null()) return found;
  }
  return nullptr;
}

json find_action(const json& resource, const std::string& id) {
  if (resource.is_object())
    for (const auto& a : resource["actions"])
      if (a.value("id", "") == id) return a;
  return nullptr;
}

constexpr const char* connection_id = "5b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string upsert(const std::string& kind, const std::string& auth, std::uint16_t port,
                   const std::string& user) {
  return json{{"UpsertConnection",
               {{"id", connection_id},
                {"name", "Lab"},
                {"host", "127.0.0.1"},
                {"port", port},
                {"user", user},
                {"kind", kind},
                {"auth", auth},
                {"group", ""}}}}
      .dump();
}

const std::string connection = std::string("remote.connection:") + connection_id;
const std::string session = std::string("remote.session:") + connection_id;

TEST(Live, SshFirstSightTrustThenTextReachesTheShell) {
  namespace st = remote::ssh::testing;
  TempDir keys;
  ASSERT_TRUE(st::make_key(keys.path() / "id", "ed25519").has_value());
  auto sshd = st::Sshd::start({.authorized_keys = st::read_file(keys.path() / "id.pub")});
  ASSERT_TRUE(sshd.has_value()) << sshd.error();
  const auto login = st::login_user();
  ASSERT_TRUE(login.has_value()) << login.error();
  const auto key = st::keygen_identity((*sshd)->host_key().string() + ".pub");
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string algorithm = key->first;
  const std::string fingerprint = key->second;
  // The trust file's directory must be private; the keys' is.
  const fs::path known_hosts = keys.path() / "known-hosts.json";
  TempDir work;
  // The shell on the other side runs as the login user and writes here.
  fs::permissions(work.path(), fs::perms::all, fs::perm_options::replace);
  const fs::path marker = work.path() / "marker";

  Program program({"REMOTE_LIVE_SESSIONS=1", "REMOTE_SSH_KNOWN_HOSTS=" + known_hosts.string(),
                   "REMOTE_SSH_KEY=" + (keys.path() / "id").string()});
  ASSERT_TRUE(program.ready()) << program.log();
  const std::uint16_t port = (*sshd)->port();

  Ran r = program.ctl({"change", upsert("Ssh", "PublicKey", port, *login)});
  ASSERT_EQ(r.status, 0) << r.err;
  r = program.ctl({"connections"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.value().size(), 1u) << r.out;
  EXPECT_EQ(r.value()[0]["id"], connection_id);
  EXPECT_EQ(r.value()[0]["port"], port);

  // First sight: the attempt fails, naming the key it saw.
  r = program.ctl({"invoke", connection, "connect"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "SSH host key for 127.0.0.1:" + std::to_string(port) +
                       " needs explicit trust: " + algorithm + " " + fingerprint +
                       " (remote.connect_failed)\n");
  // The same identity the out-of-band check prints.
  const Ran printed =
      run({KOVA_REMOTE_PROGRAM, "ssh-fingerprint", "127.0.0.1", std::to_string(port)},
          {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, algorithm + " " + fingerprint + "\n");

  // The session resource carries the Untrusted verdict as its trust action.
  r = program.ctl({"resources"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json trust = find_action(find_resource(r.value(), session), "trust-host-key");
  ASSERT_FALSE(trust.is_null()) << r.out;
  EXPECT_EQ(trust["description"], "Explicitly trust " + algorithm + " " + fingerprint +
                                      " for this device only after out-of-band verification.");
  EXPECT_EQ(trust["unavailable"], nullptr);
  EXPECT_FALSE(
      find_action(find_resource(r.value(), session), "send-text")["unavailable"].is_null());

  r = program.ctl({"invoke", session, "trust-host-key"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.value()["status"], "completed");
  EXPECT_NE(read_file(known_hosts).find(fingerprint), std::string::npos);

  // Trusting reconnects; connected, the session offers text input and no
  // more trust.
  json connected;
  EXPECT_TRUE(eventually([&] {
    const Ran now = program.ctl({"resources"});
    const json s = find_resource(now.value(), session);
    const json send = find_action(s, "send-text");
    if (send.is_null() || !send["unavailable"].is_null()) return false;
    connected = s;
    return true;
  })) << program.log()
      << (*sshd)->log();
  EXPECT_TRUE(find_action(connected, "trust-host-key").is_null()) << connected.dump();

  r = program.ctl({"invoke", session, "send-text", "--text", "touch " + marker.string() + "\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.value()["status"], "completed") << r.out;
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }))
      << "the command did not run on the server";

  r = program.ctl({"invoke", session, "disconnect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(find_resource(program.ctl({"resources"}).value(), session).is_null());
  EXPECT_EQ(program.stop(), 0) << program.log();
}

// Pixels of a PNG file as RGBA; empty when it cannot be read.
std::vector<std::uint8_t> png_pixels(const fs::path& path, std::uint32_t& width,
                                     std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(Live, VncSnapshotShowsTheServersPicture) {
  remote::rfb::testing::Xvnc server({});
  ASSERT_TRUE(server.problem().empty()) << server.problem();
  ASSERT_EQ(server.run_x_client({"xsetroot", "-solid", "#123456"}), 0) << "xsetroot failed";
  Program program({"REMOTE_LIVE_SESSIONS=1"});
  ASSERT_TRUE(program.ready()) << program.log();
  Ran r = program.ctl({"change", upsert("Vnc", "Password", server.port(), "")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = program.ctl({"invoke", connection, "connect"});
  ASSERT_EQ(r.status, 0) << r.err << program.log();
  EXPECT_EQ(r.value()["status"], "completed");

  // The 64 x 48 root, enlarged to fit the window, in the server's colour.
  TempDir shots;
  const fs::path shot = shots.path() / "shot.png";
  std::size_t root_pixels = 0;
  std::uint32_t width = 0, height = 0;
  EXPECT_TRUE(eventually([&] {
    if (program.ctl({"snapshot", shot.string()}).status != 0) return false;
    const auto pixels = png_pixels(shot, width, height);
    root_pixels = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
      root_pixels += pixels[i] == 0x12 && pixels[i + 1] == 0x34 && pixels[i + 2] == 0x56 &&
                     pixels[i + 3] == 0xff;
    return root_pixels >= 10u * 64 * 48;
  })) << root_pixels
      << " pixels of the root colour in " << width << "x" << height << "\n"
      << program.log();
  struct stat st {};
  ASSERT_EQ(::stat(shot.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = program.ctl({"invoke", session, "disconnect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(program.stop(), 0) << program.log();
}

// A VNC server that stops after its version, or inside ServerInit: the
// connect waits on it, and the offered disconnect ends the attempt and its
// worker instead of being refused behind it.
TEST(Live, DisconnectEndsAConnectWaitingOnAStalledVncServer) {
  using remote::rfb::testing::FakeServer;
  using remote::rfb::testing::Peer;
  const struct {
    const char* name;
    remote::rfb::testing::Wire stall_after;
  } cases[] = {
      {"after the version", remote::rfb::testing::Wire().text("RFB 003.008\n")},
      {"inside ServerInit", remote::rfb::testing::Wire()
                                .text("RFB 003.008\n")
                                .u8(1)
                                .u8(1)
                                .u32(0)
                                .u16(64)
                                .u16(48)
                                .u8(32)},
  };
  Program program({"REMOTE_LIVE_SESSIONS=1"});
  ASSERT_TRUE(program.ready()) << program.log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> closed;
    FakeServer server([&](Peer& peer) {
      peer.send(c.stall_after);
      closed.set_value(peer.client_closes_within(60s));
    });
    Ran r = program.ctl({"change", upsert("Vnc", "Password", server.port(), "")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto connecting =
        std::async(std::launch::async, [&] { return program.ctl({"invoke", connection, "connect"}); });
    ASSERT_TRUE(eventually([&] { return server.accepted() && program.threads_named("remote-vnc") == 1; }))
        << program.log();
    const json offered =
        find_action(find_resource(program.ctl({"resources"}).value(), session), "disconnect");
    ASSERT_FALSE(offered.is_null());
    EXPECT_TRUE(offered["unavailable"].is_null()) << offered.dump();

    r = program.ctl({"invoke", session, "disconnect"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.value()["status"], "completed") << r.out;
    const Ran waited = connecting.get();
    EXPECT_EQ(waited.status, 1) << waited.out;
    EXPECT_EQ(waited.err, "remote connection attempt cancelled (cancelled)\n");
    EXPECT_TRUE(eventually([&] { return program.threads_named("remote-vnc") == 0; }))
        << "the worker still runs";
    EXPECT_TRUE(closed.get_future().get()) << "the worker kept the connection open";
    EXPECT_TRUE(find_resource(program.ctl({"resources"}).value(), session).is_null());
  }
  EXPECT_EQ(program.stop(), 0) << program.log();
}

int connect_to(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.string().size());
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << socket;
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One reply line, waiting at most 30 s.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30'000) == 1 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
    line += c;
  return line;
}

TEST(Live, BadClientsGetErrorsAndCostTheProgramNothing) {
  Program program;
  ASSERT_TRUE(program.ready()) << program.log();
  const int silent = connect_to(program.socket());
  const int vanishing = connect_to(program.socket());
  send_all(vanishing, R"({"id":1,"method":"conn)");
  ::close(vanishing);

  const int bad = connect_to(program.socket());
  struct Case {
    const char* name;
    std::string line;
    const char* reply_part;
  };
  const Case cases[] = {
      {"not JSON", "garbage\n", R"({"id":null,"ok":false,"error":{"code":"bad_json")"},
      {"unknown method",
       R"({"id":2,"method":"format-disk"})"
       "\n",
       R"({"id":2,"ok":false,"error":{"code":"bad_request")"},
      {"undecodable change",
       R"({"id":3,"method":"change","json":"{\"DeleteConnection\":{}}"})"
       "\n",
       R"({"id":3,"ok":false,"error":{"code":"change_failed")"},
      {"line over 1 MiB", std::string(1536 * 1024, 'x') + "\n",
       R"({"id":null,"ok":false,"error":{"code":"line_too_long")"},
      {"still served",
       R"({"id":4,"method":"ping"})"
       "\n",
       R"({"id":4,"ok":true,"result":"pong"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_all(bad, c.line);
    const std::string reply = read_line(bad);
    EXPECT_EQ(reply.rfind(c.reply_part, 0), 0u) << reply;
  }
  ::close(bad);
  // Nothing of that reached the document, and others are served while a
  // silent client stays connected.
  const Ran r = program.ctl({"connections"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.value(), json::array());
  ::close(silent);
  EXPECT_TRUE(program.alive());
  EXPECT_EQ(program.stop(), 0) << program.log();
}

// The id of the saved connection called `name` in a connections answer.
std::string id_named(const json& connections, const std::string& name) {
  if (connections.is_array())
    for (const auto& c : connections)
      if (c.value("name", "") == name) return c.value("id", "");
  return {};
}

// SIGTERM while a session is live: the program lets the workers it told to
// finish end before the process tears down the libraries they use, so it
// exits 0 every time, and what it stored is in the document afterwards.
void expect_clean_ends(int runs, const std::vector<std::string>& env,
                       const std::function<std::string(Program&)>& prepare) {
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    Program program(env);
    ASSERT_TRUE(program.ready()) << program.log();
    const std::string id = prepare(program);
    ASSERT_FALSE(id.empty()) << program.log();
    const Ran connected = program.ctl({"invoke", "remote.connection:" + id, "connect"});
    ASSERT_EQ(connected.status, 0) << connected.err << program.log();
    ASSERT_EQ(connected.value()["status"], "completed") << connected.out;
    ASSERT_EQ(program.stop(), 0) << program.log();
    const Ran shown = program.command({"doc", "show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find(id), std::string::npos) << shown.out;
  }
}

// A loopback sshd that accepts a fresh key, with its host key already pinned
// in a known-hosts file: what a program needs to log in without a question.
struct PinnedSshd {
  TempDir keys;
  std::unique_ptr<remote::ssh::testing::Sshd> sshd;
  std::string login;
  std::uint16_t port = 0;

  // The program's environment for live sessions with this server.
  std::vector<std::string> env() const {
    return {"REMOTE_LIVE_SESSIONS=1",
            "REMOTE_SSH_KNOWN_HOSTS=" + (keys.path() / "known-hosts.json").string(),
            "REMOTE_SSH_KEY=" + (keys.path() / "id").string()};
  }
};

void start_pinned_sshd(PinnedSshd& out) {
  namespace st = remote::ssh::testing;
  ASSERT_TRUE(st::make_key(out.keys.path() / "id", "ed25519").has_value());
  auto sshd = st::Sshd::start({.authorized_keys = st::read_file(out.keys.path() / "id.pub")});
  ASSERT_TRUE(sshd.has_value()) << sshd.error();
  out.sshd = std::move(*sshd);
  const auto login = st::login_user();
  ASSERT_TRUE(login.has_value()) << login.error();
  out.login = *login;
  const auto key = st::keygen_identity(out.sshd->host_key().string() + ".pub");
  ASSERT_TRUE(key.has_value()) << key.error();
  out.port = out.sshd->port();
  st::write_file(out.keys.path() / "known-hosts.json",
                 json{{"entries",
                       {{{"host", "127.0.0.1"},
                         {"port", out.port},
                         {"identity", {{"algorithm", key->first}, {"fingerprint", key->second}}}}}}}
                     .dump(),
                 0600);
}

TEST(Live, TerminatedWithALiveSshSessionExitsCleanlyEveryTime) {
  PinnedSshd pinned;
  ASSERT_NO_FATAL_FAILURE(start_pinned_sshd(pinned));
  expect_clean_ends(20, pinned.env(), [&](Program& program) {
                      const Ran r = program.ctl(
                          {"change", upsert("Ssh", "PublicKey", pinned.port, pinned.login)});
                      EXPECT_EQ(r.status, 0) << r.err;
                      return std::string(connection_id);
                    });
}

// The value of the accessibility node `id` in `tree`, or nothing.
std::optional<std::string> node_value(const json& tree, const std::string& id) {
  if (!tree.is_object()) return std::nullopt;
  if (tree.value("id", "") == id && tree["value"].is_string()) return tree["value"].get<std::string>();
  if (tree.contains("children")) {
    for (const json& child : tree["children"]) {
      if (auto v = node_value(child, id)) return v;
    }
  }
  return std::nullopt;
}

// Line editing in the remote shell: a word's space deleted and a letter
// inserted mid-line. The terminal's text (its accessibility value) must read
// what the shell holds, and the command Enter runs is that one.
TEST(Live, SshTerminalShowsTheLineTheShellHolds) {
  PinnedSshd pinned;
  ASSERT_NO_FATAL_FAILURE(start_pinned_sshd(pinned));
  Program program(pinned.env());
  ASSERT_TRUE(program.ready()) << program.log();
  Ran r = program.ctl({"change", upsert("Ssh", "PublicKey", pinned.port, pinned.login)});
  ASSERT_EQ(r.status, 0) << r.err;
  r = program.ctl({"invoke", connection, "connect"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  ASSERT_TRUE(eventually([&] {
    const json send = find_action(find_resource(program.ctl({"resources"}).value(), session),
                                  "send-text");
    return !send.is_null() && send["unavailable"].is_null();
  })) << program.log() << pinned.sshd->log();

  const auto screen_text = [&] {
    return node_value(program.ctl({"tree"}).value(), "remote.session.surface").value_or("");
  };
  // A shell that edits lines, with a prompt of its own, once it is ready.
  r = program.ctl({"invoke", session, "send-text", "--text",
                   "exec env PS1='ready$ ' bash --norc --noprofile -i\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(eventually([&] { return screen_text().find("ready$ ") != std::string::npos; }))
      << screen_text() << program.log();

  const std::string left = "\x1b[D";
  for (const std::string& keys_typed :
       {std::string("echo hello world"), left + left + left + left + left, std::string("\x7f"),
        left + left, std::string("x")}) {
    r = program.ctl({"invoke", session, "send-text", "--text", keys_typed});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = screen_text();
    return shown.find("ready$ echo helxloworld") != std::string::npos;
  })) << shown;
  EXPECT_EQ(shown.find("helxo world"), std::string::npos) << shown;

  r = program.ctl({"invoke", session, "send-text", "--text", "\r"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(eventually([&] {
    shown = screen_text();
    return shown.find("\nhelxloworld\nready$") != std::string::npos;
  })) << shown;

  r = program.ctl({"invoke", session, "disconnect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(program.stop(), 0) << program.log();
}

TEST(Live, TerminatedWithALiveVncOrDeviceSessionExitsCleanly) {
  remote::rfb::testing::Xvnc server({});
  ASSERT_TRUE(server.problem().empty()) << server.problem();
  {
    SCOPED_TRACE("VNC");
    expect_clean_ends(5, {"REMOTE_LIVE_SESSIONS=1"}, [&](Program& program) {
      const Ran r = program.ctl({"change", upsert("Vnc", "Password", server.port(), "")});
      EXPECT_EQ(r.status, 0) << r.err;
      return std::string(connection_id);
    });
  }
  {
    SCOPED_TRACE("device");
    expect_clean_ends(5, {"KOVA_REMOTE_SAMPLE=1"}, [&](Program& program) {
      return id_named(program.ctl({"connections"}).value(), "Studio Node");
    });
  }
}

// The sample program's "Workshop Laptop", a connection to the demonstration
// device, with the device's stream threads and the session's decoder threads
// counted in the running program.
struct SampleLaptop {
  Program program{std::vector<std::string>{"KOVA_REMOTE_SAMPLE=1"}};
  std::string id;

  // Waits for the program and finds the laptop; a fatal failure otherwise.
  void start() {
    ASSERT_TRUE(program.ready()) << program.log();
    id = id_named(program.ctl({"connections"}).value(), "Workshop Laptop");
    ASSERT_FALSE(id.empty()) << program.log();
  }
  std::string connection() const { return "remote.connection:" + id; }
  std::string session() const { return "remote.session:" + id; }
  // Whether, within 30 s, exactly `n` streams and `n` decoders run.
  bool runs_streams_and_decoders(int n) const {
    return eventually([&] { return streams() == n && decoders() == n; });
  }
  std::string counts() const {
    return std::to_string(streams()) + " streams, " + std::to_string(decoders()) + " decoders";
  }

 private:
  int streams() const { return program.threads_named("kova-demo-dev"); }
  int decoders() const { return program.threads_named("remote-kova-dec"); }
};

// The document file a "doc path" run printed, without its line end.
std::string printed_path(const Ran& r) { return r.out.substr(0, r.out.find_last_not_of('\n') + 1); }

TEST(Live, ReplacedAndDisconnectedDeviceStreamsStop) {
  SampleLaptop laptop;
  ASSERT_NO_FATAL_FAILURE(laptop.start());
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const Ran r = laptop.program.ctl({"invoke", laptop.connection(), "connect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.value()["status"], "completed") << r.out;
    // The replaced session's stream and decoder end; only the new ones run.
    EXPECT_TRUE(laptop.runs_streams_and_decoders(1)) << laptop.counts();
  }
  const Ran r = laptop.program.ctl({"invoke", laptop.session(), "disconnect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(laptop.runs_streams_and_decoders(0)) << laptop.counts();
  EXPECT_EQ(laptop.program.stop(), 0) << laptop.program.log();
}

// However a connection goes away (deleted through the program, written away
// by another process, or merged in from a replica that deleted it), its live
// session ends as Disconnect ends it: the stream and decoder threads stop and
// no session is offered any more.
TEST(Live, ADeletedConnectionsSessionEndsWhereverTheDeleteComesFrom) {
  enum class By { Program, AnotherProcess, Merge };
  for (const By by : {By::Program, By::AnotherProcess, By::Merge}) {
    SCOPED_TRACE(static_cast<int>(by));
    SampleLaptop laptop;
    ASSERT_NO_FATAL_FAILURE(laptop.start());
    Program& program = laptop.program;
    const Ran connected = program.ctl({"invoke", laptop.connection(), "connect"});
    ASSERT_EQ(connected.status, 0) << connected.err;
    ASSERT_TRUE(laptop.runs_streams_and_decoders(1)) << laptop.counts() << program.log();

    const std::string deletion = json{{"DeleteConnection", {{"id", laptop.id}}}}.dump();
    Ran r;
    switch (by) {
      case By::Program:
        r = program.ctl({"invoke", laptop.connection(), "delete"});
        break;
      case By::AnotherProcess:
        r = program.command({"doc", "apply", deletion});
        break;
      case By::Merge: {
        // A second replica that saw the connection, deleted it, and is
        // merged back by another process.
        TempDir other;
        const auto replica = program.env_with({"XDG_STATE_HOME=" + other.path().string()});
        const std::string ours = printed_path(program.command({"doc", "path"}));
        ASSERT_FALSE(ours.empty());
        ASSERT_EQ(run({KOVA_REMOTE_PROGRAM, "doc", "merge", ours}, replica).status, 0);
        ASSERT_EQ(run({KOVA_REMOTE_PROGRAM, "doc", "apply", deletion}, replica).status, 0);
        const std::string theirs = printed_path(run({KOVA_REMOTE_PROGRAM, "doc", "path"}, replica));
        r = program.command({"doc", "merge", theirs});
        break;
      }
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(laptop.runs_streams_and_decoders(0)) << laptop.counts();
    const json resources = program.ctl({"resources"}).value();
    EXPECT_TRUE(find_resource(resources, laptop.session()).is_null()) << resources;
    EXPECT_TRUE(find_resource(resources, laptop.connection()).is_null()) << resources;
    EXPECT_EQ(program.stop(), 0) << program.log();
  }
}

TEST(Live, ConnectionsThatOnlyWaitDoNotLockOthersOut) {
  Program program;
  ASSERT_TRUE(program.ready()) << program.log();
  std::vector<int> held;
  for (std::size_t i = 0; i < kova::automation::max_clients; ++i) held.push_back(connect_to(program.socket()));
  for (int i = 0; i < 3; ++i) {
    const Ran r = program.ctl({"connections"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.value().is_array()) << r.out;
  }
  // The first command closed the connection held longest, with a line
  // saying why; the ones after it found that slot free.
  EXPECT_EQ(read_line(held[0]).rfind(R"({"id":null,"ok":false,"error":{"code":"idle")", 0), 0u);
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(program.stop(), 0) << program.log();
}

// 31 clients pipeline 400 list requests each and never read: the program
// keeps them waiting, still answers a command at once, and a waiting client
// that starts reading gets every answer in order.
TEST(Live, ClientsThatNeverReadDoNotHoldUpOthers) {
  Program program({"KOVA_REMOTE_SAMPLE=1"});
  ASSERT_TRUE(program.ready()) << program.log();
  constexpr int pipelined = 400;
  std::string requests;
  for (int id = 1; id <= pipelined; ++id)
    requests += R"({"id":)" + std::to_string(id) + R"(,"method":"connections"})" "\n";
  std::vector<int> sinks;
  for (std::size_t i = 0; i + 1 < kova::automation::max_clients; ++i) {
    sinks.push_back(connect_to(program.socket()));
    send_all(sinks.back(), requests);
  }
  const Ran r = program.ctl({"connections"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.value().empty()) << r.out;
  for (int id = 1; id <= pipelined; ++id) {
    const std::string line = read_line(sinks.front());
    ASSERT_EQ(line.rfind(R"({"id":)" + std::to_string(id) + R"(,"ok":true)", 0), 0u) << line.substr(0, 80);
  }
  for (const int fd : sinks) ::close(fd);
  EXPECT_TRUE(program.alive());
  EXPECT_EQ(program.stop(), 0) << program.log();
}

}  // namespace
