/*
 * Tests a per-user Unix-socket endpoint that reads newline-ended JSON requests, answers each with
 * one JSON line, and hands resource, invoke, tree, act, snapshot and raw execute/start/poll work
 * to an AutomationHost. Each test makes a RuntimeDir, starts a Server on its socket and drives it
 * from the test thread. Client methods take the server and host along with the data, and the tests
 * call serve_ready directly or after polling the server's descriptor, so no separate event loop
 * runs. FakeHost records each call it receives in `calls` as a short text, and the tests check
 * those texts to see what reached the host and in what order.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "automation/endpoint.h"
#include "automation/limits.h"
#include "fixtures.h"

namespace kova::automation::testing {
namespace {

// Substring check, used where a reply carries fields the test does not pin down, such as generated
// invocation ids or long messages.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Uses lstat so a symlink reports its own mode rather than its target's. The 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits, so the result compares
// directly with 0700 or 0600. On a failed lstat the expectation fails and the zeroed struct yields
// 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Endpoint, PathFollowsRuntimeDirElseStateHome) {
  RuntimeDir dir;
  // With a RuntimeDir in place, the socket lives under that directory, in a "kova" subdirectory,
  // named after the endpoint with ".sock" appended.
  EXPECT_EQ(endpoint_path("so.kova.remote").value(), dir.path() / "kova" / "so.kova.remote.sock");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  ::setenv("XDG_STATE_HOME", "/state/home", 1);
  // A relative XDG_RUNTIME_DIR is not used; the path falls back to XDG_STATE_HOME/kova/run.
  EXPECT_EQ(endpoint_path("so.kova.remote").value(), "/state/home/kova/run/so.kova.remote.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  // With no usable runtime directory, no state home and no HOME, no path can be formed and the
  // result holds no value.
  EXPECT_FALSE(endpoint_path("so.kova.remote"));
}

TEST(Server, PrivateDirectoryAndSocketAnswerTheSameUser) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  // The directory is expected at 0700 and the socket at 0600, so only the owner can reach it.
  EXPECT_EQ(mode_of(dir.socket().parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir.socket()), 0600u);
  FakeHost host;
  Client client(dir.socket());
  ASSERT_TRUE(client.connected());
  // A reply echoes the request's id, carries an ok flag and then either result or error.
  EXPECT_EQ(client.request(*server, host, R"({"id":1,"method":"ping"})"), R"({"id":1,"ok":true,"result":"pong"})");
  // Destroying the server is expected to unlink its socket file.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.socket())) << "the socket is removed on shutdown";
}

TEST(Server, TightensAnExistingDirectory) {
  RuntimeDir dir;
  std::filesystem::create_directory(dir.socket().parent_path());
  ::chmod(dir.socket().parent_path().c_str(), 0755);
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  EXPECT_EQ(mode_of(dir.socket().parent_path()), 0700u);
}

TEST(Server, ClosesPeersOfAnotherUserAtOnce) {
  RuntimeDir dir;
  // The second argument is the uid the server admits; geteuid()+1 makes the test's own connections
  // count as another user's.
  auto server = start_server(dir.socket(), ::geteuid() + 1);
  ASSERT_TRUE(server);
  FakeHost host;
  Client client(dir.socket());
  ASSERT_TRUE(client.connected());
  client.send(*server, host, "{\"id\":1,\"method\":\"resources\"}\n");
  // An empty line together with EOF means the connection was closed without a single reply byte,
  // and the host saw no call.
  EXPECT_EQ(client.read_line(*server, host), "");
  EXPECT_TRUE(client.saw_eof());
  EXPECT_EQ(server->client_count(), 0u);
  EXPECT_TRUE(host.calls.empty());
}

TEST(Server, AnswersMalformedLinesAndKeepsServing) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  Client client(dir.socket());
  struct Case {
    const char* line;
    const char* reply_part;
  };
  // Text that is not JSON gives bad_json with a null id, since no id could be read. An object
  // without a method gives bad_request with its id echoed. A trailing carriage return is dropped
  // before parsing, so the last case is still a plain ping.
  const Case cases[] = {
      {"garbage", R"({"id":null,"ok":false,"error":{"code":"bad_json")"},
      {R"({"id":9})", R"({"id":9,"ok":false,"error":{"code":"bad_request")"},
      {R"({"id":10,"method":"invoke","resource":"nowhere","action":"x"})", R"("code":"unknown_resource")"},
      {"{\"id\":11,\"method\":\"ping\"}\r", R"({"id":11,"ok":true,"result":"pong"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(contains(client.request(*server, host, c.line), c.reply_part));
  }
  // Several requests in one write are answered in order; blank lines are skipped.
  client.send(*server, host, "{\"id\":1,\"method\":\"ping\"}\n\n{\"id\":2,\"method\":\"ping\"}\n");
  // Blank line between the two pings produces no reply of its own: the next two lines are ids 1
  // and 2.
  EXPECT_TRUE(contains(client.read_line(*server, host), R"("id":1)"));
  EXPECT_TRUE(contains(client.read_line(*server, host), R"("id":2)"));
}

TEST(Server, RefusesAnOverLongLineWithoutKeepingIt) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  Client client(dir.socket());
  // One byte over the limit and no newline yet: the error reply is expected before the line ends.
  client.send(*server, host, std::string(max_request_line_bytes + 1, 'x'));
  EXPECT_TRUE(contains(client.read_line(*server, host), R"("code":"line_too_long")"));
  // The rest of that line is skipped; the next request is served.
  client.send(*server, host, std::string(300000, 'y') + "\n");
  // Exact match means the first line read after this request is the pong, so the discarded tail
  // earned no second error.
  EXPECT_EQ(client.request(*server, host, R"({"id":2,"method":"ping"})"), R"({"id":2,"ok":true,"result":"pong"})");
  EXPECT_TRUE(host.calls.empty());
}

TEST(Server, AnswersALastRequestWithoutNewlineAfterHalfClose) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  Client client(dir.socket());
  client.send(*server, host, R"({"id":5,"method":"connections"})");
  // After the write half is shut, EOF ends the unterminated last request, which is then answered
  // before the server closes the connection.
  client.shutdown_write();
  EXPECT_EQ(client.read_line(*server, host), R"({"id":5,"ok":true,"result":[{"name":"Build Box"}]})");
  // Empty read after the reply: the server closed the connection, and client_count drops to 0.
  EXPECT_EQ(client.read_line(*server, host), "");
  EXPECT_EQ(server->client_count(), 0u);
}

TEST(Server, AFullEndpointAdmitsANewClientByClosingTheLongestIdle) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  host.listed = sample_resources();
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < max_clients; ++i) {
    clients.push_back(std::make_unique<Client>(dir.socket()));
    // Each new connection is followed by serve_ready so the server accepts it before the next one
    // arrives.
    server->serve_ready(host);
  }
  ASSERT_EQ(server->client_count(), max_clients);
  // The first client waits for a background invocation: never idle.
  clients[0]->send(*server, host,
                   R"({"id":1,"method":"invoke","resource":"remote.connection:1","action":"connect"})" "\n");
  // A connect action runs in the background; wants_poll reports that the server now has an
  // invocation to poll.
  server->serve_ready(host);
  ASSERT_TRUE(server->wants_poll());
  std::vector<std::unique_ptr<Client>> newcomers;
  // Two rounds, each connecting one client past max_clients. Neither clients[0], which has a
  // pending invocation, nor the newcomer is chosen; the earliest-connected idle client goes. That
  // is clients[1] in round 0 and clients[2] in round 1, and the count stays at max_clients.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto& extra = *newcomers.emplace_back(std::make_unique<Client>(dir.socket()));
    EXPECT_EQ(extra.request(*server, host, R"({"id":2,"method":"ping"})"), R"({"id":2,"ok":true,"result":"pong"})");
    // Each newcomer closes the one idle longest, in order of connection.
    Client& closed = *clients[1 + static_cast<std::size_t>(round)];
    // Evicted client first receives an "idle" error with a null id, then EOF.
    EXPECT_TRUE(contains(closed.read_line(*server, host), R"({"id":null,"ok":false,"error":{"code":"idle")"));
    EXPECT_EQ(closed.read_line(*server, host), "");
    EXPECT_TRUE(closed.saw_eof());
    EXPECT_EQ(server->client_count(), max_clients);
  }
  EXPECT_TRUE(server->wants_poll()) << "the waiting client keeps its invocation";
  // The most recently connected original client was never evicted and is still answered.
  EXPECT_TRUE(contains(clients.back()->request(*server, host, R"({"id":3,"method":"ping"})"), "pong"));
}

// Serves only when the endpoint's descriptor says so, as the event loop does,
// until `done` holds or many rounds passed.
template <typename Done>
bool serve_until(Server& server, AutomationHost& host, Done done) {
  // At most 3000 rounds of a 10 ms poll, so the wait is bounded near 30 seconds. serve_ready is
  // called only when the descriptor is readable.
  for (int round = 0; round < 3000 && !done(); ++round) {
    pollfd p{server.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10) == 1) server.serve_ready(host);
  }
  return done();
}

// Drains the socket without blocking. It returns true only when recv hits an orderly end (0) and
// the bytes read include the idle code. A negative result, such as no data yet on an open socket,
// returns false.
bool closed_with_idle_notice(int fd) {
  std::string got;
  char chunk[512];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return n == 0 && contains(got, R"("code":"idle")");
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(Server, ClosesIdleClientsWithoutBeingAsked) {
  RuntimeDir dir;
  // Third argument is the outbox budget, left at its default. The fourth is the idle timeout, 300
  // ms here, so idle closing happens within the test.
  auto server = start_server(dir.socket(), ::geteuid(), client_outbox_budget_bytes, std::chrono::milliseconds(300));
  ASSERT_TRUE(server);
  FakeHost host;
  host.listed = sample_resources();
  Client silent(dir.socket());
  Client half(dir.socket());
  Client waiting(dir.socket());
  // Half a request with no newline; the test expects this client to be closed as idle all the
  // same.
  half.send(*server, host, R"({"id":1,"method":"pi)");
  // Waiting client has a pending invocation, which keeps it from being closed as idle.
  waiting.send(*server, host,
               R"({"id":2,"method":"invoke","resource":"remote.connection:1","action":"connect"})" "\n");
  server->serve_ready(host);
  ASSERT_EQ(server->client_count(), 3u);
  EXPECT_TRUE(serve_until(*server, host, [&] { return server->client_count() == 1; }))
      << "the endpoint's descriptor wakes the loop when a client is due";
  EXPECT_TRUE(closed_with_idle_notice(silent.fd()));
  EXPECT_TRUE(closed_with_idle_notice(half.fd()));
  // Last host call is a plain poll without "cancel", so the kept invocation was not cancelled.
  EXPECT_EQ(host.calls.back(), "poll automation-1") << "the waiting client is kept, its invocation not cancelled";
  // Next poll reports completion, and the waiting client then gets its ok reply.
  host.poll_answers = {Outcome::completed()};
  EXPECT_TRUE(contains(waiting.read_line(*server, host), R"({"id":2,"ok":true)"));
}

// 31 clients pipeline 400 list requests each and never read: each is
// answered only until its unread replies pass the budget, then its requests
// wait, unread; the endpoint's buffers stay bounded, another client is
// answered at once, and a waiting client that starts reading gets every
// answer in order.
TEST(Server, ClientsThatNeverReadWaitWhileOthersAreServed) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  std::string list = "[";
  // 250 strings of 60 letters each make a list of 15751 bytes, so each "connections" reply is
  // large and the budget is passed after a few replies.
  for (int i = 0; i < 250; ++i) list += (i ? ",\"" : "\"") + std::string(60, static_cast<char>('a' + i % 26)) + "\"";
  host.connections = list + "]";
  // 32 bytes covers the envelope around the list: the id, the ok flag, the result key, the braces
  // and the newline.
  const std::size_t reply_bytes = host.connections->size() + 32;
  constexpr int pipelined = 400;
  std::string requests;
  for (int id = 1; id <= pipelined; ++id) requests += R"({"id":)" + std::to_string(id) + R"(,"method":"connections"})" "\n";
  std::vector<std::unique_ptr<Client>> sinks;
  // One fewer than max_clients, leaving a slot for `reader` so its arrival does not evict a sink.
  for (std::size_t i = 0; i + 1 < max_clients; ++i) {
    sinks.push_back(std::make_unique<Client>(dir.socket()));
    sinks.back()->send(*server, host, requests);
  }
  // Serve for as long as the endpoint says it has work.
  for (int round = 0; round < 100000; ++round) {
    pollfd p{server->fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) break;
    server->serve_ready(host);
  }
  EXPECT_EQ(server->client_count(), sinks.size()) << "clients that do not read are kept waiting, not dropped";
  const auto answered = std::count(host.calls.begin(), host.calls.end(), "query connections");
  // 31 clients times 400 requests is 12400; fewer than 1550 answered shows that answering stopped
  // early for clients that do not read.
  EXPECT_LT(answered, static_cast<std::ptrdiff_t>(sinks.size() * pipelined / 8));
  // Per client: the budget, the one reply that passed it, and the requests
  // read with the last one answered.
  EXPECT_LE(server->buffered_bytes(), sinks.size() * (client_outbox_budget_bytes + reply_bytes + requests.size()));

  Client reader(dir.socket());
  reader.send(*server, host, "{\"id\":\"r\",\"method\":\"ping\"}\n");
  std::string got;
  // Up to three rounds, each waiting at most a second for the server's descriptor, then a
  // non-blocking read of whatever reply has arrived.
  for (int round = 0; round < 3 && got.find('\n') == std::string::npos; ++round) {
    pollfd p{server->fd(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    server->serve_ready(host);
    char chunk[256];
    const ssize_t n = ::recv(reader.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "{\"id\":\"r\",\"ok\":true,\"result\":\"pong\"}\n") << "answered within a few calls";

  for (int id = 1; id <= pipelined; ++id) {
    // Reading the first sink lets the server resume it. rfind at position 0 is a prefix check, so
    // ids must arrive as 1..400 in order.
    const std::string line = sinks.front()->read_line(*server, host);
    ASSERT_EQ(line.rfind(R"({"id":)" + std::to_string(id) + R"(,"ok":true)", 0), 0u) << line.substr(0, 80);
  }
}

// A list answer is built on the endpoint's own thread: while it is built,
// other clients are served; the asking client's later requests wait for it,
// so its replies keep their order; requests made on one snapshot share one
// build.
TEST(Server, QueriesAreBuiltOffTheServingThreadInOrderAndShared) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  int builds = 0;
  std::thread::id built_on;
  host.answered_text = *host.connections;
  // Build callback counts builds, records its thread, and blocks until `release` is set under the
  // mutex.
  host.answer = std::make_shared<DeferredAnswer>([&] {
    std::unique_lock lock(mutex);
    ++builds;
    built_on = std::this_thread::get_id();
    released.wait(lock, [&] { return release; });
    return std::string(R"(["Build Box"])");
  });
  // Lets the build finish whatever happens, before the server (and its
  // thread) goes.
  struct Release {
    std::function<void()> run;
    ~Release() { run(); }
  } releaser{[&] {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
  }};
  Client asker(dir.socket());
  Client other(dir.socket());
  // One write pipelines a list request, a ping and a second list request.
  asker.send(*server, host,
             R"({"id":1,"method":"connections"})" "\n" R"({"id":2,"method":"ping"})" "\n"
             R"({"id":3,"method":"connections"})" "\n");
  // Other client is answered while the first build is still blocked.
  EXPECT_EQ(other.request(*server, host, R"({"id":9,"method":"ping"})"), R"({"id":9,"ok":true,"result":"pong"})");
  for (int i = 0; i < 10; ++i) server->serve_ready(host);
  char byte = 0;
  // recv returning -1 means nothing was waiting: the ping with id 2 is held behind the unfinished
  // list with id 1.
  EXPECT_EQ(::recv(asker.fd(), &byte, 1, MSG_DONTWAIT), -1) << "nothing is sent before the list";
  releaser.run();
  EXPECT_EQ(asker.read_line(*server, host), R"({"id":1,"ok":true,"result":["Build Box"]})");
  EXPECT_EQ(asker.read_line(*server, host), R"({"id":2,"ok":true,"result":"pong"})");
  EXPECT_EQ(asker.read_line(*server, host), R"({"id":3,"ok":true,"result":["Build Box"]})");
  // Lock taken because the build thread wrote `builds` and `built_on` under this mutex.
  std::lock_guard lock(mutex);
  // One build served both list requests.
  EXPECT_EQ(builds, 1);
  EXPECT_NE(built_on, std::this_thread::get_id());
}

TEST(Server, ASecondInstanceRefusesWhileTheFirstServes) {
  RuntimeDir dir;
  auto first = start_server(dir.socket());
  ASSERT_TRUE(first);
  // Server::start takes the path, the admitted uid and the outbox budget, and returns either a
  // server or an error text.
  const auto second = Server::start({dir.socket(), ::geteuid(), client_outbox_budget_bytes});
  ASSERT_FALSE(second);
  EXPECT_TRUE(contains(second.error(), "another instance is already serving")) << second.error();
  FakeHost host;
  Client client(dir.socket());
  // Refused second start leaves the first one serving.
  EXPECT_TRUE(contains(client.request(*first, host, R"({"id":1,"method":"ping"})"), "pong"));
}

// Leaves a socket file behind with nothing listening, as a crashed program does.
void plant_stale_socket(const std::filesystem::path& path) {
  // Binding creates the socket file; closing without listening or unlinking leaves a file that no
  // one answers on.
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // No terminating NUL is copied; the zeroed sockaddr supplies it when the path is shorter than
  // sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.string().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(Server, ReplacesAStaleSocketButNothingElse) {
  struct Case {
    const char* name;
    void (*plant)(const std::filesystem::path&);
    bool starts;
    const char* error_part;
  };
  // Only a real socket at the path is replaced. A regular file, a symlink to a socket and a
  // dangling symlink are all expected to be refused as "is not a socket", so the check looks at
  // the path itself rather than through a link.
  const Case cases[] = {
      {"stale socket", plant_stale_socket, true, ""},
      {"regular file",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directories(p.parent_path());
         std::ofstream(p) << "keep me";
       },
       false, "is not a socket"},
      {"symlink to a socket elsewhere",
       [](const std::filesystem::path& p) {
         plant_stale_socket(p.parent_path() / "elsewhere.sock");
         std::filesystem::create_symlink(p.parent_path() / "elsewhere.sock", p);
       },
       false, "is not a socket"},
      {"dangling symlink",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directories(p.parent_path());
         std::filesystem::create_symlink(p.parent_path() / "nowhere.sock", p);
       },
       false, "is not a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeDir dir;
    c.plant(dir.socket());
    auto server = Server::start({dir.socket(), ::geteuid(), client_outbox_budget_bytes});
    EXPECT_EQ(server.has_value(), c.starts);
    if (!server) {
      EXPECT_TRUE(contains(server.error(), c.error_part)) << server.error();
      // Refused start leaves the planted file or symlink in place.
      EXPECT_TRUE(std::filesystem::is_symlink(dir.socket()) || std::filesystem::is_regular_file(dir.socket()))
          << "what was there is left alone";
      // Only the dangling case has this target; the start must not create the file a link points
      // to.
      EXPECT_FALSE(std::filesystem::exists(dir.socket().parent_path() / "nowhere.sock"))
          << "nothing is created where a symlink points";
      continue;
    }
    FakeHost host;
    Client client(dir.socket());
    EXPECT_TRUE(contains(client.request(**server, host, R"({"id":1,"method":"ping"})"), "pong"));
  }
}

TEST(Server, RefusesADirectoryThatIsASymlink) {
  RuntimeDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  // The "kova" directory is a symlink to a real directory, and the start is expected to refuse it
  // as not a directory.
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "kova");
  const auto server = Server::start({dir.socket(), ::geteuid(), client_outbox_budget_bytes});
  ASSERT_FALSE(server);
  EXPECT_TRUE(contains(server.error(), "not a directory")) << server.error();
}

TEST(Server, SilentAndVanishingClientsCostNothing) {
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  Client silent(dir.socket());
  Client vanished(dir.socket());
  Client half(dir.socket());
  server->serve_ready(host);
  // This client closes right after being accepted; the half client closes in the middle of a
  // request line.
  vanished.close();
  half.send(*server, host, R"({"id":1,"method":"reso)");
  server->serve_ready(host);
  half.close();
  Client other(dir.socket());
  EXPECT_EQ(other.request(*server, host, R"({"id":2,"method":"ping"})"), R"({"id":2,"ok":true,"result":"pong"})");
  // Up to ten more rounds let the server notice both closures before counting.
  for (int i = 0; i < 10 && server->client_count() > 2; ++i) server->serve_ready(host);
  // The two kept clients are `silent` and `other`.
  EXPECT_EQ(server->client_count(), 2u) << "only the silent client and the one being served are kept";
  EXPECT_TRUE(host.calls.empty()) << "a cut-off request reaches nothing";
  EXPECT_TRUE(contains(silent.request(*server, host, R"({"id":3,"method":"ping"})"), "pong"))
      << "a client that said nothing for a while is served when it speaks";
}

// What a process of user `uid` sees when it connects to `socket` and sends a
// request: "refused" (closed without a byte), "answered", "no answer", or
// the connect error's name.
std::string connect_as(Server& server, AutomationHost& host, uid_t uid, gid_t gid,
                       const std::filesystem::path& socket) {
  // Child drops supplementary groups, then the group, then the user. setuid comes last because
  // after it the process can no longer change its groups.
  const pid_t child = ::fork();
  if (child == 0) {
    // Child ends with _exit, so the forked copy of the test process runs no exit handlers and
    // flushes no copied stdio buffers. Exit codes: 90 credential change failed, 80 EACCES on
    // connect, 81 other connect error, 2 no reply within 20 s, 0 refusal, 1 a reply byte arrived,
    // 3 other recv error.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.string().size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      ::_exit(errno == EACCES ? 80 : 81);
    const char request[] = "{\"id\":1,\"method\":\"connections\"}\n";
    // MSG_NOSIGNAL keeps a send on an already closed connection from raising SIGPIPE in the child.
    [[maybe_unused]] const auto sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) != 1) ::_exit(2);
    // Closed with the request unread, the connection may end in a reset
    // rather than an orderly end; both are a refusal.
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : n > 0 ? 1 : 3);
  }
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Parent keeps serving while it waits, since the server runs only when this thread calls
  // serve_ready; otherwise the child's request would never be accepted or answered. After 30 s the
  // child is killed and reaped.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "hung";
    }
    pollfd p{server.fd(), POLLIN, 0};
    ::poll(&p, 1, 10);
    server.serve_ready(host);
  }
  // Exit code 81, exit code 3 and death by a signal all map to "failed".
  switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
    case 0: return "refused";
    case 1: return "answered";
    case 2: return "no answer";
    case 80: return "EACCES";
    case 90: return "could not change user";
    default: return "failed";
  }
}

// Needs root to act as another user; CI runs the tests as root. Without
// root, the credential check is still exercised by
// ClosesPeersOfAnotherUserAtOnce (a server that admits a different uid).
TEST(Server, AnotherUsersProcessIsRefusedEvenWithLoosenedPermissions) {
  // Changing to another user needs root, so without root the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot run a process as another user here (CI runs this as root)";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user \"nobody\" to connect as";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  RuntimeDir dir;
  auto server = start_server(dir.socket());
  ASSERT_TRUE(server);
  FakeHost host;
  // As created, the private directory keeps the other user from the socket.
  ::chmod(dir.path().c_str(), 0711);
  EXPECT_EQ(connect_as(*server, host, uid, gid, dir.socket()), "EACCES");
  // Opened up by hand, the socket is reachable, and the peer check refuses.
  ASSERT_EQ(::chmod(dir.socket().parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir.socket().c_str(), 0666), 0);
  EXPECT_EQ(connect_as(*server, host, uid, gid, dir.socket()), "refused");
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(server->client_count(), 0u);
  Client mine(dir.socket());
  EXPECT_TRUE(contains(mine.request(*server, host, R"({"id":1,"method":"ping"})"), "pong"));
}

TEST(Server, RefusesADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot give a directory to another user here (CI runs this as root)";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  RuntimeDir dir;
  std::filesystem::create_directory(dir.socket().parent_path());
  // Handing the directory to "nobody" makes it belong to another user than the server's.
  ASSERT_EQ(::chown(dir.socket().parent_path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const auto server = Server::start({dir.socket(), ::geteuid(), client_outbox_budget_bytes});
  ASSERT_FALSE(server);
  EXPECT_TRUE(contains(server.error(), "belongs to another user")) << server.error();
  // Refused start puts no socket or other file into the foreign directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.socket().parent_path())) << "nothing is put into it";
}

// Fixture with a started server, a host listing the sample resources and one connected client. A
// fatal failure in SetUp skips the test body.
class Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = start_server(dir_.socket());
    ASSERT_TRUE(server_);
    host_.listed = sample_resources();
    client_ = std::make_unique<Client>(dir_.socket());
  }
  std::string request(std::string_view line) { return client_->request(*server_, host_, line); }

  // Declared first, so it is destroyed last, after the client and the server that keep a socket
  // inside it.
  RuntimeDir dir_;
  FakeHost host_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(Invoke, RunsEachKindOfActionAsThePlatformDoes) {
  struct Case {
    const char* name;
    std::string request;
    const char* host_call;  // last call the host saw
    const char* reply_part;
  };
  // host_call is the last call the host saw. "resources" means the request was refused after the
  // resource list was read, with no execute or change sent. View operations go through execute
  // with class 2, and document changes go through change on remote.action.
  const Case cases[] = {
      {"view operation is executed", R"({"id":1,"method":"invoke","resource":"remote.connection:1","action":"open"})",
       R"(execute 2 {"EditConnection":1})", R"("ok":true,"result":{"code":"","invocation":"automation-)"},
      {"change goes to the document", R"({"id":2,"method":"invoke","resource":"remote.connection:1","action":"delete"})",
       R"(change remote.action {"DeleteConnection":1})", R"({"id":2,"ok":true,"result":{}})"},
      {"text fills the input", R"({"id":3,"method":"invoke","resource":"remote.connection:1","action":"rename","text":"Lab"})",
       R"(change remote.action {"RenameConnection":"Lab"})", R"("ok":true)"},
      {"absent text builds the empty value", R"({"id":4,"method":"invoke","resource":"remote.connection:1","action":"rename"})",
       R"(change remote.action {"RenameConnection":""})", R"("ok":true)"},
      {"unavailable action is refused", R"({"id":5,"method":"invoke","resource":"remote.connection:1","action":"send"})",
       "resources", R"("code":"terminal_not_connected","message":"Text input requires a connected SSH terminal")"},
      {"text for an action without input", R"({"id":6,"method":"invoke","resource":"remote.connection:1","action":"delete","text":"x"})",
       "resources", R"("message":"action \"delete\" takes no text")"},
      {"unknown action", R"({"id":7,"method":"invoke","resource":"remote.connection-list","action":"nope"})", "resources",
       R"("code":"unknown_action")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = request(c.request);
    EXPECT_TRUE(contains(reply, c.reply_part)) << reply;
    ASSERT_FALSE(host_.calls.empty());
    EXPECT_EQ(host_.calls.back(), c.host_call);
  }
  // A change error from the host becomes a change_failed reply that carries the host's message.
  host_.change_error = "saved connection no longer exists";
  EXPECT_TRUE(contains(request(R"({"id":8,"method":"invoke","resource":"remote.connection:1","action":"delete"})"),
                       R"("ok":false,"error":{"code":"change_failed","message":"saved connection no longer exists"})"));
}

TEST_F(Invoke, RepliesToABackgroundActionOnlyWhenItFinishes) {
  // poll_answers are used in order. The first poll brings no news and the invocation stays
  // pending. The second reports failure, and its code and message go into the error reply.
  host_.poll_answers = {Outcome::no_news(), Outcome::failed("Connection refused", "remote.connect_failed")};
  client_->send(*server_, host_, R"({"id":"c","method":"invoke","resource":"remote.connection:1","action":"connect"})" "\n");
  server_->serve_ready(host_);
  EXPECT_TRUE(server_->wants_poll());
  const std::string reply = client_->read_line(*server_, host_);
  EXPECT_TRUE(contains(reply, R"({"id":"c","ok":false,"error":{"code":"remote.connect_failed","message":"Connection refused"})"))
      << reply;
  EXPECT_FALSE(server_->wants_poll());
  // Each serve round polls once, so the two answers take two polls after the start.
  const std::vector<std::string> expected = {"resources", R"(start 1 {"Connect":1})", "poll automation-1",
                                             "poll automation-1"};
  EXPECT_EQ(host_.calls, expected);
}

TEST_F(Invoke, AClientThatLeavesCancelsItsBackgroundAction) {
  client_->send(*server_, host_, R"({"id":1,"method":"invoke","resource":"remote.connection:1","action":"connect"})" "\n");
  server_->serve_ready(host_);
  ASSERT_TRUE(server_->wants_poll());
  client_->close();
  // Up to 100 rounds let the server notice the closed client and cancel its invocation.
  for (int i = 0; i < 100 && server_->wants_poll(); ++i) server_->serve_ready(host_);
  EXPECT_FALSE(server_->wants_poll());
  EXPECT_EQ(host_.calls.back(), "poll automation-1 cancel");
}

TEST_F(Invoke, RawEntryPointsPassOutcomesThrough) {
  struct Case {
    const char* name;
    std::string request;
    Outcome outcome;
    const char* reply_part;
  };
  // "json" may be a JSON text in a string or an object. Completed and pending outcomes become ok
  // replies with a status; not_handled, failed and cancelled become errors.
  const Case cases[] = {
      {"execute completed", R"({"id":1,"method":"execute","class":2,"json":"\"ShowConnections\""})", Outcome::completed(),
       R"("ok":true,"result":{"code":"","invocation":"automation-1","message":"","status":"completed"})"},
      {"execute not handled", R"({"id":2,"method":"execute","class":0,"json":"{}"})", Outcome::not_handled(),
       R"("ok":false,"error":{"code":"not_handled")"},
      {"start pending", R"({"id":3,"method":"start","class":1,"json":{"Connect":"x"}})", Outcome::pending(),
       R"("ok":true,"result":{"code":"","invocation":"automation-3","message":"","status":"pending"})"},
      {"start refused", R"({"id":4,"method":"start","class":1,"json":"{}"})",
       Outcome::failed("another remote operation is still running"),
       R"("error":{"code":"failed","message":"another remote operation is still running"})"},
      {"poll cancelled", R"({"id":5,"method":"poll","invocation":"automation-3","cancel":true})",
       Outcome::cancelled("remote connection attempt cancelled"), R"("error":{"code":"cancelled")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both answers are set because each case uses either execute or start; the poll answer covers
    // the last case.
    host_.execute_answer = host_.start_answer = c.outcome;
    host_.poll_answers = {c.outcome};
    const std::string reply = request(c.request);
    EXPECT_TRUE(contains(reply, c.reply_part)) << reply;
  }
  // "cancel":true in a poll request reaches the host as a poll with "cancel".
  EXPECT_EQ(host_.calls.back(), "poll automation-3 cancel");
}

TEST_F(Invoke, TreeActConnectionsAndSnapshotReachTheHost) {
  EXPECT_TRUE(contains(request(R"({"id":1,"method":"tree"})"), R"("role":"window")"));
  EXPECT_TRUE(contains(request(R"({"id":2,"method":"act","node":"remote.field:port","action":"set-value","value":"12"})"),
                       R"("result":{"handled":true})"));
  EXPECT_EQ(host_.calls.back(), "act remote.field:port set-value 12");
  // Setting act_answer to false makes act report handled:false in an ok reply rather than an
  // error.
  host_.act_answer = false;
  EXPECT_TRUE(contains(request(R"({"id":3,"method":"act","node":"x","action":"activate"})"), R"({"handled":false})"));
  EXPECT_TRUE(contains(request(R"({"id":4,"method":"snapshot","path":"/tmp/x.png"})"), R"({"path":"/tmp/x.png"})"));
  // Host with no connections text makes the request answer unsupported.
  host_.connections = std::nullopt;
  EXPECT_TRUE(contains(request(R"({"id":5,"method":"connections"})"), R"("code":"unsupported")"));
  // Malformed, or more than one line: either would break the reply line.
  for (const char* text : {"[1,", "[1,\n2]"}) {
    SCOPED_TRACE(text);
    host_.connections = text;
    EXPECT_TRUE(contains(request(R"({"id":6,"method":"connections"})"), R"({"id":6,"ok":false,"error":{"code":"internal")"));
  }
}

}  // namespace
}  // namespace kova::automation::testing
