// The kova-remote executable, run as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.h"

namespace {

namespace fs = std::filesystem;

// KOVA_REMOTE_PROGRAM is the built executable's path, given as a macro at compile time.
fs::path program() {
  return KOVA_REMOTE_PROGRAM;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX with a unique suffix and creates the directory; the
    // destructor removes the whole tree.
    std::string tmpl = (fs::temp_directory_path() / "kova-app-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A started kova-remote with its standard output and error on pipes.
struct Process {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string out_text;
  std::string err_text;

  // Each process gets its own state directory through XDG_STATE_HOME. HOME points nowhere and PATH
  // is fixed, so nothing outside the test directory is read.
  Process(const std::vector<std::string>& args, const fs::path& state_home,
          std::vector<std::string> env = {}) {
    EXPECT_TRUE(fs::exists(program())) << "kova-remote not built at " << program();
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these pipe ends out of other programs the test starts.
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.end(), {"XDG_STATE_HOME=" + state_home.string(), "HOME=/nonexistent",
                           "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"});
    pid = kova::testing::spawn(std::move(argv), std::move(env), out_pipe[1], err_pipe[1]);
    EXPECT_GT(pid, 0) << "cannot start " << program();
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out = out_pipe[0];
    err = err_pipe[0];
  }
  ~Process() {
    // A process not yet finished is killed and reaped, so a failing test leaves no child behind.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
    ::close(err);
  }

  // Reads until standard error holds `line` as a whole line; false when the
  // process ends (or 30 s pass, a hang) first.
  bool wait_for_err_line(const std::string& line) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Searching for the line plus a newline keeps a half-read line from matching.
    while (err_text.find(line + "\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // When both pipes have closed, the final check catches a line that arrived with the last
      // read.
      if (!pump(200)) return err_text.find(line + "\n") != std::string::npos;
    }
    return true;
  }

  // Moves available output into the texts; false once both pipes closed.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0) return false;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
      // A closed descriptor is ignored; one with no event has not ended yet and still counts as
      // open.
      if (fds[i].fd < 0) continue;
      if (fds[i].revents == 0) {
        open = true;
        continue;
      }
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // A read of 0 on hang-up or end of file leaves open unset, so pump returns false once both
      // pipes are drained and closed.
      if (n > 0) {
        (i == 0 ? out_text : err_text).append(buf, static_cast<std::size_t>(n));
        open = true;
      }
    }
    return open;
  }

  int finish() {
    // Drains both pipes before reaping, so a child blocked on a full pipe can still exit.
    while (pump(1000)) {
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // A killed child is reported the way shells do it: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result run(const std::vector<std::string>& args, const fs::path& state_home) {
  Process p(args, state_home);
  const int status = p.finish();
  return {status, p.out_text, p.err_text};
}

fs::path doc_file_in(const fs::path& state_home) {
  return state_home / "kova" / "documents" / "so.kova.remote.sqlite";
}

struct Cli : ::testing::Test {
  TempDir state;
  fs::path doc_file() const { return doc_file_in(state.path); }
};

// The id of test connection `n` and the change that creates it.
std::string writer_id(int n) {
  char id[40];
  // The last four hex digits are n, so n = 11 ends in "000b" and trial * 10 + i gives every writer
  // of every trial its own id.
  std::snprintf(id, sizeof id, "3f0c9a3e-8f1d-4c55-9a77-0d9c1b2a%04x", n);
  return id;
}
std::vector<std::string> upsert_args(int n) {
  return {
      "doc", "apply",
      R"({"UpsertConnection":{"id":")" + writer_id(n) + R"(","name":"Writer )" + std::to_string(n) +
          R"(","host":"w.example","port":22,"user":"me","kind":"Ssh","auth":"Password","group":""}})"};
}

TEST_F(Cli, UsageAndExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    bool usage_on_stdout;
    bool usage_on_stderr;
  } cases[] = {
      {{"--help"}, 0, true, false},
      {{"--bogus"}, 2, false, true},
      {{"stray"}, 2, false, true},
      {{"doc"}, 2, false, true},
      {{"doc", "frobnicate"}, 2, false, true},
      {{"doc", "apply"}, 2, false, true},
      {{"--size", "0x0", "--headless"}, 2, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Every case, including the failing ones, must leave no document file behind.
    const auto r = run(c.args, state.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.starts_with("usage: kova-remote"), c.usage_on_stdout);
    EXPECT_EQ(r.err.find("usage: kova-remote") != std::string::npos, c.usage_on_stderr);
  }
  EXPECT_FALSE(fs::exists(doc_file()));
}

TEST_F(Cli, DocPathShowSeedAndApply) {
  auto r = run({"doc", "path"}, state.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, doc_file().string() + "\n");

  r = run({"doc", "seed-sample"}, state.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 8 sample machines\n");
  // The document file is created readable and writable by its owner only.
  EXPECT_EQ(fs::status(doc_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  r = run({"doc", "seed-sample"}, state.path);
  // Seeding a document that already holds connections writes nothing.
  EXPECT_EQ(r.out, "the document already holds connections; nothing written\n");

  const std::string id = "3f0c9a3e-8f1d-4c55-9a77-0d9c1b2a4e61";
  r = run(
      {"doc", "apply",
       R"({"UpsertConnection":{"id":")" + id +
           R"(","name":"Lab Box","host":"lab.example","port":2222,"user":"me","kind":"Ssh","auth":"PublicKey","group":"lab"}})"},
      state.path);
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"doc", "show"}, state.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"" + id + "\""), std::string::npos);
  EXPECT_NE(r.out.find("\"Lab Box\""), std::string::npos);
  EXPECT_NE(r.out.find("\"Build Box\""), std::string::npos);
  // "auth" printed before "favorite" shows that show sorts object keys.
  EXPECT_LT(r.out.find("\"auth\""), r.out.find("\"favorite\""));  // keys sorted
}

TEST_F(Cli, DeviceIdIsMadeOnceAndKept) {
  const auto first = run({"device", "id"}, state.path);
  ASSERT_EQ(first.status, 0) << first.err;
  // The device id is 64 lowercase hex digits and the same on every run; an extra argument is a
  // usage error with status 2.
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n"))) << first.out;
  const fs::path file = state.path / "kova" / "device" / "identity";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The identity's directory is limited to its owner.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(run({"device", "id"}, state.path).out, first.out);
  EXPECT_EQ(run({"device", "id", "extra"}, state.path).status, 2);
}

TEST_F(Cli, UndecodableChangeLeavesTheFileUntouched) {
  ASSERT_EQ(run({"doc", "seed-sample"}, state.path).status, 0);
  const std::string before = read_file(doc_file());
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"SetFavorite":{"id":"not-a-uuid","favorite":true}})",
       "invalid value for `id`: expected a formatted UUID string\n"},
      {R"({"Rename":{}})", ""},
      {"{", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = run({"doc", "apply", c.json}, state.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
    }
    EXPECT_EQ(read_file(doc_file()), before);
  }
  TempDir empty;
  EXPECT_EQ(run({"doc", "apply", "{"}, empty.path).status, 1);
  EXPECT_FALSE(fs::exists(empty.path / "kova"));
}

TEST_F(Cli, MergeBringsInTheOtherReplicasCommits) {
  TempDir other;
  ASSERT_EQ(run({"doc", "seed-sample"}, other.path).status, 0);
  const fs::path other_file = other.path / "kova" / "documents" / "so.kova.remote.sqlite";
  const std::string other_before = read_file(other_file);
  auto r = run({"doc", "merge", other_file.string()}, state.path);
  EXPECT_EQ(r.status, 0) << r.err;
  // The other replica's seed commit arrives once; merging again brings nothing, and the source
  // file is never written.
  EXPECT_EQ(r.out, "1 commits came in\n");
  EXPECT_NE(run({"doc", "show"}, state.path).out.find("\"Backup Vault\""), std::string::npos);
  r = run({"doc", "merge", other_file.string()}, state.path);
  EXPECT_EQ(r.out, "0 commits came in\n");
  EXPECT_EQ(read_file(other_file), other_before);
  EXPECT_EQ(run({"doc", "merge", (state.path / "missing.sqlite").string()}, state.path).status, 1);
}

TEST_F(Cli, RunningProgramFollowsAChangeAndEndsOnSigterm) {
  ASSERT_EQ(run({"doc", "seed-sample"}, state.path).status, 0);
  Process running({"--headless", "--trace"}, state.path);
  // With --trace the running program reports its states on standard error.
  ASSERT_TRUE(running.wait_for_err_line("ready")) << running.err_text;
  const auto r =
      run({"doc", "apply", R"({"DeleteConnection":{"id":"3f0c9a3e-8f1d-4c55-9a77-0d9c1b2a4e61"}})"},
          state.path);
  ASSERT_EQ(r.status, 0) << r.err;
  // Deleting an id that is not there changes nothing; a real change follows.
  const auto show = run({"doc", "show"}, state.path).out;
  std::smatch found;
  // Matches version 4 UUIDs; the first one found in the output is the connection renamed below.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  ASSERT_TRUE(std::regex_search(show, found, uuid)) << show;
  const std::string id = found.str();
  ASSERT_EQ(run({"doc", "apply", R"({"RenameConnection":{"id":")" + id + R"(","name":"Renamed"}})"},
                state.path)
                .status,
            0);
  EXPECT_TRUE(running.wait_for_err_line("document changed")) << running.err_text;
  ::kill(running.pid, SIGTERM);
  // SIGTERM ends the program normally with status 0, after it prints "quit".
  EXPECT_EQ(running.finish(), 0);
  EXPECT_NE(running.err_text.find("quit\n"), std::string::npos);
  EXPECT_EQ(running.err_text.find("action dispatch failed"), std::string::npos);
}

// Writers started together on a fresh state directory each find no
// "connections" and create it: every change that reported success is kept.
TEST_F(Cli, ConcurrentWritersOnAFreshDocumentKeepEveryChange) {
  // Five fresh directories with four simultaneous writers each; every writer must exit 0 and its
  // connection must be in the result.
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    TempDir fresh;
    std::vector<std::unique_ptr<Process>> writers;
    for (int i = 0; i < 4; ++i)
      writers.push_back(std::make_unique<Process>(upsert_args(trial * 10 + i), fresh.path));
    for (auto& w : writers)
      EXPECT_EQ(w->finish(), 0) << w->err_text;
    const auto show = run({"doc", "show"}, fresh.path);
    ASSERT_EQ(show.status, 0) << show.err;
    for (int i = 0; i < 4; ++i)
      EXPECT_NE(show.out.find(writer_id(trial * 10 + i)), std::string::npos) << show.out;
  }
}

// Two replicas that started from nothing, merged into each other: both
// connections are in both, whichever replica's "connections" wins.
TEST_F(Cli, FreshReplicasMergedEitherWayKeepBothConnections) {
  TempDir other;
  ASSERT_EQ(run(upsert_args(1), state.path).status, 0);
  ASSERT_EQ(run(upsert_args(2), other.path).status, 0);
  // Each replica wrote its own first change, so each merge brings in exactly one commit.
  auto r = run({"doc", "merge", doc_file().string()}, other.path);
  EXPECT_EQ(r.out, "1 commits came in\n") << r.err;
  r = run({"doc", "merge", doc_file_in(other.path).string()}, state.path);
  EXPECT_EQ(r.out, "1 commits came in\n") << r.err;
  for (const fs::path& home : {state.path, other.path}) {
    const auto show = run({"doc", "show"}, home).out;
    EXPECT_NE(show.find(writer_id(1)), std::string::npos) << show;
    EXPECT_NE(show.find(writer_id(2)), std::string::npos) << show;
  }
}

// Writers and a running program (seeding the sample machines) on a fresh
// state directory, some killed with SIGKILL at random moments: the file
// still opens, and every change that reported success is in it.
TEST_F(Cli, KilledWritersLoseNoAcknowledgedChange) {
  // Seeding from gtest's random seed makes a failing run repeatable with the same
  // --gtest_random_seed.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    TempDir fresh;
    // KOVA_REMOTE_SAMPLE=1 makes the running program write the sample machines while the writers
    // run.
    Process program({"--headless"}, fresh.path, {"KOVA_REMOTE_SAMPLE=1"});
    std::vector<std::unique_ptr<Process>> writers;
    for (int i = 0; i < 6; ++i)
      writers.push_back(std::make_unique<Process>(upsert_args(trial * 10 + i), fresh.path));
    // The program and every other writer die at a random moment of the
    // first 300 ms (a writer that is done by then is left alone).
    std::vector<std::pair<int, pid_t>> kills{{static_cast<int>(rng() % 300), program.pid}};
    // Only even-indexed writers are targeted; odd-indexed ones are never killed and must succeed.
    for (std::size_t i = 0; i < writers.size(); i += 2)
      kills.emplace_back(static_cast<int>(rng() % 300), writers[i]->pid);
    // Sorting by time lets one pass of sleep_until deliver the kills in order.
    std::sort(kills.begin(), kills.end());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [at_ms, pid] : kills) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(at_ms));
      ::kill(pid, SIGKILL);
    }
    std::vector<int> acknowledged;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      const int status = writers[i]->finish();
      if (i % 2 == 1) {
        EXPECT_EQ(status, 0) << writers[i]->err_text;
      }
      // A writer counts as acknowledged only with exit status 0, whether or not it was targeted.
      if (status == 0) acknowledged.push_back(trial * 10 + static_cast<int>(i));
    }
    program.finish();
    const auto show = run({"doc", "show"}, fresh.path);
    ASSERT_EQ(show.status, 0) << show.err;
    for (int n : acknowledged)
      EXPECT_NE(show.out.find(writer_id(n)), std::string::npos) << n << "\n" << show.out;
  }
}

TEST_F(Cli, DamagedDocumentIsReportedAndKept) {
  fs::create_directories(doc_file().parent_path());
  const std::string garbage(4096, 'x');
  // Fills the document path with 4096 bytes that are not a valid document.
  std::ofstream(doc_file()) << garbage;
  const auto png = (state.path / "shot.png").string();
  // The headless run still exits 0 and writes its snapshot, names the damaged file on stderr and
  // leaves its bytes unchanged.
  const auto r = run({"--headless", "--snapshot", png}, state.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(doc_file().string()), std::string::npos) << r.err;
  EXPECT_EQ(read_file(doc_file()), garbage);
  EXPECT_TRUE(fs::exists(png));
  // doc show fails with status 1 on the damaged file and also leaves it unchanged.
  EXPECT_EQ(run({"doc", "show"}, state.path).status, 1);
  EXPECT_EQ(read_file(doc_file()), garbage);
}

}  // namespace
