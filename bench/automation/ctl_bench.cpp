// The application's own "connections" answer for 10,000 saved connections,
// served by the shell's host on a thread that stands for the UI thread:
//
// - "ctl connections" as the command-line client runs it (connect, one
//   request, the whole reply, indented for printing);
// - how long one request holds the UI thread (the longest serve_ready call
//   while it is answered, in that thread's CPU time, which a loaded machine
//   does not stretch, and in wall time; a frame is 16 ms), median and 95th
//   percentile,
//   with the list unchanged and changed before each request, next to the
//   same answer built whole on one thread in the same run, as the UI thread
//   once built it;
// - 31 clients pipelining 400 requests each without reading: the growth of
//   peak resident memory, next to the size of one answer, and how soon a
//   well-behaved client is answered meanwhile.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_host/registry.h"
#include "actions/codec.h"
#include "app/remote_app.h"
#include "automation/ctl.h"
#include "automation/dispatch.h"
#include "automation/endpoint.h"
#include "automation/limits.h"
#include "automation/protocol.h"
#include "automation/server.h"
#include "connection_fixtures.h"
#include "document/store.h"
#include "profiles/connections_document.h"
#include "serving_thread.h"
#include "shell/automation_host.h"

namespace {

using namespace remote;
using Clock = std::chrono::steady_clock;

constexpr std::string_view app_id = "bench.remote";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

class AppEndpoint {
 public:
  explicit AppEndpoint(std::size_t count) : profiles_(profiles::bench::make_profiles(count)) {
    char tmpl[] = "/tmp/kova-ctl-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    for (const auto& p : profiles_) profiles::write_profile(store_.doc(), p);
    if (!store_.commit("seed")) throw std::runtime_error("commit failed");
    app_.document_changed(store_.doc());
    auto where = kova::automation::endpoint_path(app_id);
    if (!where) throw std::runtime_error(where.error());
    socket_ = *where;
    auto server = kova::automation::Server::start({*where, ::geteuid()});
    if (!server) throw std::runtime_error(server.error());
    serving_.emplace(std::move(*server), host_);
  }
  ~AppEndpoint() {
    serving_.reset();
    std::filesystem::remove_all(dir_);
  }

  ServingThread& serving() { return *serving_; }
  const std::vector<profiles::ConnectionProfile>& profiles() const { return profiles_; }
  // Only while nothing is served: the document belongs to the serving thread.
  kova::doc::Document& document() { return store_.doc(); }

  int connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_.c_str(), socket_.string().size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
    return fd;
  }

 private:
  std::vector<profiles::ConnectionProfile> profiles_;
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  kova::doc::Store store_ = kova::doc::Store::in_memory();
  app::RemoteApp app_;
  kova::actions::registry::Registry registry_;
  kova::shell::HeadlessFrontend frontend_{{1280, 800}, 1.0, std::nullopt};
  kova::shell::ShellAutomationHost host_{app_, store_, registry_, std::string(app_id), frontend_};
  std::optional<ServingThread> serving_;
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads one reply line whole; its size.
std::size_t read_reply(int fd) {
  std::size_t got = 0;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("endpoint closed");
    got += static_cast<std::size_t>(n);
    if (chunk[n - 1] == '\n') return got;
  }
}

std::size_t round_trip(int fd, std::string_view line) {
  send_all(fd, line);
  return read_reply(fd);
}

const std::string connections_request = "{\"id\":1,\"method\":\"connections\"}\n";

void BM_CtlConnectionsOf10000(benchmark::State& state) {
  AppEndpoint endpoint(10000);
  const std::vector<std::string_view> args{"connections"};
  std::size_t bytes = 0;
  const double before = endpoint.serving().cpu_ms();
  for (auto _ : state) {
    const auto result = kova::automation::run_ctl(app_id, args);
    if (result.status != kova::automation::ctl_ok) {
      state.SkipWithError(result.err.c_str());
      break;
    }
    bytes = result.out.size();
  }
  state.counters["printed_bytes"] = static_cast<double>(bytes);
  state.counters["serving_cpu_ms"] =
      (endpoint.serving().cpu_ms() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CtlConnectionsOf10000)->UseRealTime()->Unit(benchmark::kMillisecond);

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The answer built whole on this thread, as the UI thread once built it
// (read from the document, turned into JSON and checked), in this thread's
// CPU time.
double whole_build_ms(kova::doc::Document& document) {
  app::RemoteApp fresh;
  const double start = thread_cpu_ms();
  const auto loaded = profiles::load_connections(document);
  fresh.document_changed(document);
  const auto text = fresh.automation_query("connections", document)->text();
  benchmark::DoNotOptimize(kova::automation::well_formed_result(*text));
  benchmark::DoNotOptimize(loaded.size());
  // document_changed read the document a second time, to fill the list.
  return thread_cpu_ms() - start;
}

// Arg 0: the list is unchanged between requests; 1: a favourite flag of the
// last connection is toggled (through the endpoint) before each request, so
// each request takes a new snapshot.
void BM_ConnectionsUiHoldOf10000(benchmark::State& state) {
  AppEndpoint endpoint(10000);
  const bool change_each_time = state.range(0) == 1;
  const int fd = endpoint.connect();
  const auto& last = endpoint.profiles().back();
  bool favorite = last.favorite;
  std::vector<double> holds;
  std::vector<double> wall_holds;
  for (auto _ : state) {
    if (change_each_time) {
      favorite = !favorite;
      const auto change = kova::automation::request_line(
          "change",
          "{\"json\":" + kova::automation::json_quote(actions::encode_remote_action(actions::SetFavorite{last.id, favorite})) +
              "}",
          2);
      round_trip(fd, change + "\n");
    }
    endpoint.serving().take_longest_hold();
    round_trip(fd, connections_request);
    const auto hold = endpoint.serving().take_longest_hold();
    holds.push_back(hold.cpu_ms);
    wall_holds.push_back(hold.wall_ms);
  }
  ::close(fd);
  state.counters["hold_p50_ms"] = percentile(holds, 0.5);
  state.counters["hold_p95_ms"] = percentile(holds, 0.95);
  state.counters["hold_wall_p50_ms"] = percentile(wall_holds, 0.5);
  state.counters["hold_wall_p95_ms"] = percentile(wall_holds, 0.95);
  // Reference, same run: only now, with nothing served, is the document
  // free to be read from this thread.
  std::vector<double> whole;
  for (int i = 0; i < 5; ++i) whole.push_back(whole_build_ms(endpoint.document()));
  state.counters["whole_build_p50_ms"] = percentile(whole, 0.5);
  state.counters["hold_p95_over_whole"] = percentile(holds, 0.95) / percentile(whole, 0.5);
}
BENCHMARK(BM_ConnectionsUiHoldOf10000)->Arg(0)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// How long one "resources" request (arg 0) or one invoke of a connection's
// "open" (arg 1) holds the UI thread with 10,000 connections, the list
// unchanged; next to the same resources built whole on one thread (as both
// requests once did on the UI thread).
void BM_ResourcesAndInvokeUiHoldOf10000(benchmark::State& state) {
  AppEndpoint endpoint(10000);
  const int fd = endpoint.connect();
  const std::string request =
      state.range(0) == 0
          ? std::string("{\"id\":1,\"method\":\"resources\"}\n")
          : kova::automation::request_line(
                "invoke",
                "{\"resource\":\"remote.connection:" + endpoint.profiles().back().id.to_string() +
                    "\",\"action\":\"open\"}",
                1);
  std::vector<double> holds;
  std::vector<double> wall_holds;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    endpoint.serving().take_longest_hold();
    reply_bytes = round_trip(fd, request);
    const auto hold = endpoint.serving().take_longest_hold();
    holds.push_back(hold.cpu_ms);
    wall_holds.push_back(hold.wall_ms);
  }
  ::close(fd);
  state.counters["reply_kb"] = static_cast<double>(reply_bytes) / 1024;
  state.counters["hold_p50_ms"] = percentile(holds, 0.5);
  state.counters["hold_p95_ms"] = percentile(holds, 0.95);
  state.counters["hold_wall_p50_ms"] = percentile(wall_holds, 0.5);
  state.counters["hold_wall_p95_ms"] = percentile(wall_holds, 0.95);
  std::vector<double> whole;
  app::RemoteApp fresh;
  fresh.document_changed(endpoint.document());
  for (int i = 0; i < 5; ++i) {
    const double start = thread_cpu_ms();
    const auto text = kova::automation::resources_json(fresh.resources(endpoint.document()));
    benchmark::DoNotOptimize(text.size());
    whole.push_back(thread_cpu_ms() - start);
  }
  state.counters["whole_build_p50_ms"] = percentile(whole, 0.5);
}
BENCHMARK(BM_ResourcesAndInvokeUiHoldOf10000)->Arg(0)->Arg(1)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// kB of a "Vm..." line of /proc/self/status.
double status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return 0;
}

// Peak resident memory from now on can be read with peak_growth_mb.
double reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS");
}
double peak_growth_mb(double rss_kb) { return (status_kb("VmHWM") - rss_kb) / 1024; }

void BM_NonReadersWhileOthersAreServed(benchmark::State& state) {
  AppEndpoint endpoint(10000);
  constexpr int pipelined = 400;
  std::string requests;
  for (int id = 1; id <= pipelined; ++id)
    requests += "{\"id\":" + std::to_string(id) + ",\"method\":\"connections\"}\n";
  for (auto _ : state) {
    // Reference: the size of one answer, built here before the peak is
    // taken (it is shared while the list is unchanged).
    const int warm = endpoint.connect();
    const double answer_mb = static_cast<double>(round_trip(warm, connections_request)) / (1024 * 1024);
    ::close(warm);

    const double base = reset_peak();
    endpoint.serving().take_longest_hold();
    std::vector<int> sinks;
    for (std::size_t i = 0; i + 1 < kova::automation::max_clients; ++i) {
      sinks.push_back(endpoint.connect());
      send_all(sinks.back(), requests);
    }
    const int reader = endpoint.connect();
    const auto asked = Clock::now();
    round_trip(reader, "{\"id\":1,\"method\":\"ping\"}\n");
    const double ping_ms = ms_since(asked);
    const auto listed = Clock::now();
    round_trip(reader, connections_request);
    const double connections_ms = ms_since(listed);
    ::close(reader);
    const double growth_mb = peak_growth_mb(base);
    state.counters["rss_growth_mb"] = growth_mb;
    state.counters["answer_mb"] = answer_mb;
    state.counters["growth_over_answer"] = growth_mb / answer_mb;
    state.counters["ping_ms"] = ping_ms;
    state.counters["connections_ms"] = connections_ms;
    const auto hold = endpoint.serving().take_longest_hold();
    state.counters["longest_hold_ms"] = hold.cpu_ms;
    state.counters["longest_hold_wall_ms"] = hold.wall_ms;
    for (const int fd : sinks) ::close(fd);
  }
}
BENCHMARK(BM_NonReadersWhileOthersAreServed)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
