// Round trips through a real endpoint socket: a resources request listing
// 10,000 saved connections, and small requests one after another over one
// connection. The server is served on its own thread, as the UI thread
// would between frames; times are wall-clock, since the client's own CPU
// time leaves out the serving thread's work.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "automation/host.h"
#include "automation/limits.h"
#include "automation/server.h"
#include "serving_thread.h"

namespace {

using namespace kova;
using actions::resource::ActionSpec;
using actions::resource::Resource;

// Host whose resources() answers with `listed`; every other call does nothing and returns an empty
// result, and query answers "[]" through a deferred answer, so only the listing costs work.
struct ListingHost final : automation::AutomationHost {
  std::vector<Resource> listed;
  std::vector<Resource> resources() override { return listed; }
  actions::operation::Outcome execute(const actions::operation::Invocation&) override { return {}; }
  actions::operation::Outcome start(const actions::operation::Invocation&) override { return {}; }
  actions::operation::Outcome poll(std::string_view, bool) override { return {}; }
  std::expected<void, std::string> change(std::string_view, std::string_view) override { return {}; }
  std::shared_ptr<automation::DeferredAnswer> query(std::string_view) override {
    return std::make_shared<automation::DeferredAnswer>([] { return std::string("[]"); });
  }
  std::optional<ui::AccessNode> tree() override { return std::nullopt; }
  bool act(std::string_view, ui::AccessAction, const std::optional<std::string>&) override { return false; }
  std::expected<void, std::string> snapshot(const std::filesystem::path&) override { return {}; }
};

// Builds one connection-list resource with `count` children, each carrying encoded connect and
// destructive delete actions; for example, count 2 gives children "remote.connection:0" and
// "remote.connection:1".
std::vector<Resource> connections(int count) {
  Resource list{"remote.connections", "remote.connection-list", "Remote connections", {}, {}};
  for (int i = 0; i < count; ++i) {
    const std::string id = "remote.connection:" + std::to_string(i);
    list.children.push_back(
        Resource{"remote.connection", id, "Machine " + std::to_string(i), {}, {}}
            .with_action(ActionSpec::encoded("connect", "Connect", {"remote.operation", "{\"Connect\":\"" + id + "\"}"})
                             .with_contract({"network", "session"}))
            .with_action(ActionSpec::encoded("delete", "Delete connection",
                                             {"remote.action", "{\"DeleteConnection\":\"" + id + "\"}"})
                             .destructive()));
  }
  // Returns a vector holding only that one list resource.
  return {std::move(list)};
}

// Owns a temporary directory, the host, the serving thread and one client socket, and sends
// requests from the benchmark thread while the server answers on its own thread.
class Endpoint {
 public:
  // CPU time the serving thread (the UI thread's stand-in) has used, in ms.
  double serving_cpu_ms() { return serving_->cpu_ms(); }
  // `listed` is filled before the serving thread starts, because that thread reads the host from
  // its first pass.
  explicit Endpoint(int count) {
    char tmpl[] = "/tmp/kova-automation-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    host_.listed = connections(count);
    // The socket lives at dir/kova/bench.sock, and the client connects to the same path below.
    auto server = automation::Server::start({dir_ / "kova" / "bench.sock", ::geteuid(),
                                             automation::client_outbox_budget_bytes});
    if (!server) throw std::runtime_error(server.error());
    serving_.emplace(std::move(*server), host_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / "kova" / "bench.sock").string();
    // addr was zero-filled, so the byte after the copied path ends the name.
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
  }
  // The client closes first, then the serving thread is stopped and joined, and only then is the
  // directory holding the socket removed.
  ~Endpoint() {
    ::close(fd_);
    serving_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Sends one line and reads one reply line; its size.
  std::size_t round_trip(const std::string& line) {
    ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    // A reply counts as whole when a received chunk ends in a newline; for example, 65536 bytes
    // and then 34464 ending in '\n' return 100000.
    std::size_t got = 0;
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // A return of 0 means the server closed, a negative one means an error; either aborts the
      // benchmark.
      if (n <= 0) throw std::runtime_error("endpoint closed");
      got += static_cast<std::size_t>(n);
      if (chunk[n - 1] == '\n') return got;
    }
  }

 private:
  std::filesystem::path dir_;
  ListingHost host_;
  // Optional so it is constructed only after the server starts and can be reset before the
  // directory goes.
  std::optional<ServingThread> serving_;
  int fd_ = -1;
};

void BM_ResourcesOf10000Connections(benchmark::State& state) {
  Endpoint endpoint(10000);
  std::size_t bytes = 0;
  // Taken after setup, so the serving thread's CPU time for starting up is left out of the
  // per-request figure.
  const double before = endpoint.serving_cpu_ms();
  for (auto _ : state) bytes = endpoint.round_trip("{\"id\":1,\"method\":\"resources\"}\n");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  // Per request: for example, 50 ms of serving CPU over 10 iterations gives 5.
  state.counters["serving_cpu_ms"] =
      (endpoint.serving_cpu_ms() - before) / static_cast<double>(state.iterations());
}
// Real time is used because most of the work happens on the serving thread.
BENCHMARK(BM_ResourcesOf10000Connections)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PingRequestsOverOneConnection(benchmark::State& state) {
  // With no connections, each round trip measures only the request path.
  Endpoint endpoint(0);
  const double before = endpoint.serving_cpu_ms();
  for (auto _ : state) benchmark::DoNotOptimize(endpoint.round_trip("{\"id\":1,\"method\":\"ping\"}\n"));
  state.counters["serving_cpu_us"] =
      (endpoint.serving_cpu_ms() - before) * 1e3 / static_cast<double>(state.iterations());
  // kIsRate divides the iteration count by elapsed time, giving requests per second.
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PingRequestsOverOneConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
