/*
 * Tests a Store that keeps a Document's commits in an SQLite file. They cover several behaviours:
 * opening creates private directories and files, commits outlive the process that made them,
 * stores in one or two processes see each other's commits through watch_fd and refresh, merge_file
 * takes commits from another file without writing to it, and damaged or foreign files are refused
 * with a Corrupt error. The StoreTest fixture gives each test its own temporary directory. The
 * helpers open stores, write connections the way the application does, and tamper with files
 * through raw SQL, bypassing Store.
 */
#include "document/store.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "document/json_dump.h"

namespace kova::doc {
namespace {

namespace fs = std::filesystem;

// A private temporary directory per test, removed afterwards.
class StoreTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer;
  // on failure it returns null and the test stops before dir_ is set.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kova-doc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // remove_all also takes the -wal and -shm files and any nested directories a test created.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Binary mode and a whole-buffer copy make the result byte-exact, so comparing two reads shows
// whether anything at all was written to the file.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Masking with 07777 drops the file-type bits, so a regular file with st_mode 0100600 compares
// equal to 0600u.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs SQL on a file directly, the way another program (or damage) would.
void run_sql(const fs::path& p, const std::string& sql) {
  // This is a separate SQLite connection, so it sees and changes the file independently of any
  // open Store.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// This returns a Store by value and has nothing to return on failure, so after the expectation
// records the message it aborts the whole test binary.
Store open_ok(const fs::path& p) {
  auto s = Store::open(p);
  EXPECT_TRUE(s) << s.error().message;
  if (!s) std::abort();
  return std::move(*s);
}

// One saved connection, the way the application writes it.
void add_connection(Store& s, const char* id, const char* name, std::int64_t port) {
  // Each call writes its edits and then commits them, so one call yields exactly one commit; the
  // reopening test counts two after two calls.
  Document& d = s.doc();
  ObjId conns;
  if (auto v = d.get(root, "connections"); v && std::holds_alternative<ObjRef>(*v)) {
    conns = std::get<ObjRef>(*v).id;
  } else {
    conns = *d.put_object(root, "connections", ObjType::Map);
  }
  // Putting a new map under id replaces whatever was there, so calling this twice with one id
  // leaves only the second connection.
  const ObjId c = *d.put_object(conns, id, ObjType::Map);
  const ObjId n = *d.put_object(c, "name", ObjType::Text);
  ASSERT_TRUE(d.splice_text(n, 0, 0, name));
  ASSERT_TRUE(d.put(c, "port", port));
  auto committed = s.commit(std::string("add ") + id);
  ASSERT_TRUE(committed) << committed.error().message;
}

// On failure this records the failure and returns the root, so the caller's later lookups fail
// visibly instead of crashing.
ObjId obj_at(const Document& d, ObjId obj, std::string_view key) {
  auto v = d.get(obj, key);
  if (!v || !std::holds_alternative<ObjRef>(*v)) {
    ADD_FAILURE() << "no object at " << key;
    return root;
  }
  return std::get<ObjRef>(*v).id;
}

// This waits up to 10000 ms; a timeout (0) or an error (-1) both give false.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10000) == 1;
}

TEST_F(StoreTest, CreatesPrivateFilesAndKeepsCommitsAcrossReopening) {
  const fs::path file = dir_ / "state" / "kova" / "documents" / "doc.sqlite";
  // The umask is cleared so the expected modes come from the store itself; it is restored right
  // after opening so later files are created under the usual mask.
  const mode_t old_mask = ::umask(0);  // the modes must not depend on the umask
  std::string dump;
  std::vector<ChangeHash> heads;
  {
    Store s = open_ok(file);
    ::umask(old_mask);
    EXPECT_EQ(s.path(), file);
    add_connection(s, "web", "Web server", 22);
    add_connection(s, "db", "Database", 5432);
    EXPECT_EQ(mode_of(dir_ / "state"), 0700u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(fs::path(file.string() + "-wal")), 0600u);
    EXPECT_EQ(mode_of(fs::path(file.string() + "-shm")), 0600u);
    // Committing with no pending edits succeeds but yields an empty result: no commit is made.
    auto nothing = s.commit("no edits");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    dump = dump_json(s.doc());
    heads = s.doc().heads();
  }
  ::umask(old_mask);
  Store again = open_ok(file);
  EXPECT_EQ(dump_json(again.doc()), dump);
  EXPECT_EQ(again.doc().heads(), heads);
  // Two commits from the two add_connection calls; the empty commit added none.
  EXPECT_EQ(again.doc().history().size(), 2u);
  // A new session edits on top of what was loaded.
  add_connection(again, "nas", "NAS", 22);
  // The new commit depends on exactly the loaded heads, so it extends the loaded history instead
  // of starting a separate one.
  EXPECT_EQ(again.doc().history().back().deps, heads);
}

// Modes loosened by hand (while another store has the file open, so its
// -wal and -shm files exist) are private again once a store opens the file,
// and the first store still writes.
TEST_F(StoreTest, OpeningRestoresLoosenedModes) {
  const fs::path file = dir_ / "documents" / "doc.sqlite";
  Store first = open_ok(file);
  add_connection(first, "web", "Web server", 22);
  const fs::path wal = file.string() + "-wal";
  const fs::path shm = file.string() + "-shm";
  ASSERT_TRUE(fs::exists(wal) && fs::exists(shm));
  // The directory becomes 0755, the database and log 0644, and the shared-memory file 0664.
  for (const auto& [p, loose] : {std::pair{file.parent_path(), 0755}, std::pair{file, 0644},
                                 std::pair{wal, 0644}, std::pair{shm, 0664}}) {
    ASSERT_EQ(::chmod(p.c_str(), static_cast<mode_t>(loose)), 0);
  }
  Store second = open_ok(file);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(wal), 0600u);
  EXPECT_EQ(mode_of(shm), 0600u);
  // The first store writes after the second has reset the modes, and the second reads that write
  // through refresh.
  add_connection(first, "db", "Database", 5432);
  ASSERT_TRUE(second.refresh());
  EXPECT_EQ(dump_json(second.doc()), dump_json(first.doc()));
}

TEST_F(StoreTest, CommitIsOnDiskWhenTheCallReturns) {
  const fs::path file = dir_ / "doc.sqlite";
  { Store s = open_ok(file); }
  // The child leaves through _exit, which runs no destructors or exit handlers. Exit codes 2 and 3
  // tell apart a failed open and a failed edit or commit.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto s = Store::open(file);
    if (!s) ::_exit(2);
    if (!s->doc().put(root, "k", std::string{"v"}) || !s->commit("edit")) ::_exit(3);
    // Die without closing anything: no destructor, no checkpoint.
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  Store s = open_ok(file);
  // The parent reopens the file, so the value can only come from what the child's commit left on
  // disk.
  EXPECT_EQ(s.doc().get(root, "k"), (std::optional<Value>{Scalar{std::string{"v"}}}));
}

// A file still in the rollback journal (as a new one is while a process
// gives it its schema) and a writer holding it: opening waits for the
// writer, as any busy statement would, instead of failing when it switches
// the file to WAL.
TEST_F(StoreTest, OpeningWaitsForAWriterBeforeSwitchingToWal) {
  const fs::path file = dir_ / "doc.sqlite";
  {
    Store s = open_ok(file);
    add_connection(s, "web", "Web server", 22);
  }
  // The file goes back to the rollback journal, so opening it must switch it to WAL again.
  run_sql(file, "PRAGMA journal_mode = DELETE");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  sqlite3_busy_timeout(writer, 60'000);
  // BEGIN IMMEDIATE takes the write lock at once, so the opener meets a held lock.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock is released from another thread because Store::open below blocks the main thread
  // until then.
  std::thread release([&] {
    // Held long enough for the opener to meet it, well within the busy timeout.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  });
  auto opened = Store::open(file);
  // The thread is joined before the writer is closed, so the COMMIT never runs on a closed
  // connection.
  release.join();
  sqlite3_close(writer);
  ASSERT_TRUE(opened) << opened.error().message;
  add_connection(*opened, "db", "Database", 5432);
  EXPECT_NE(dump_json(open_ok(file).doc()).find("Database"), std::string::npos);
}

TEST_F(StoreTest, TwoStoresOnOneFileSeeEachOthersCommits) {
  const fs::path file = dir_ / "doc.sqlite";
  Store a = open_ok(file);
  Store b = open_ok(file);
  // A file-backed store has a descriptor to watch; the in-memory test expects -1.
  ASSERT_GE(b.watch_fd(), 0);
  // With nothing new in the file, refresh succeeds and reports no change.
  auto idle = b.refresh();
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);

  add_connection(a, "web", "Web server", 22);
  ASSERT_TRUE(wait_readable(b.watch_fd())) << "no wake-up after another store committed";
  auto changed = b.refresh();
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_TRUE(*changed);
  EXPECT_EQ(dump_json(b.doc()), dump_json(a.doc()));
  // A second refresh with nothing new reports false, so a refresh does not keep reporting the same
  // commits.
  auto again = b.refresh();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  // Both edit; each sees both edits, and a reopened file holds all of them.
  const ObjId web = obj_at(b.doc(), obj_at(b.doc(), root, "connections"), "web");
  ASSERT_TRUE(b.doc().put(web, "user", std::string{"root"}));
  ASSERT_TRUE(b.commit("user"));
  add_connection(a, "db", "Database", 5432);
  ASSERT_TRUE(a.refresh());
  ASSERT_TRUE(b.refresh());
  EXPECT_EQ(dump_json(a.doc()), dump_json(b.doc()));
  // Equal heads as well as equal dumps show that both stores hold the same commits, not just the
  // same values.
  EXPECT_EQ(a.doc().heads(), b.doc().heads());
  Store c = open_ok(file);
  EXPECT_EQ(dump_json(c.doc()), dump_json(a.doc()));
}

TEST_F(StoreTest, RefreshCommitsAPendingChangeFirst) {
  const fs::path file = dir_ / "doc.sqlite";
  Store a = open_ok(file);
  Store b = open_ok(file);
  ASSERT_TRUE(a.doc().put(root, "a", true));
  ASSERT_TRUE(b.doc().put(root, "b", true));
  ASSERT_TRUE(b.commit("b"));
  // Store a still has an uncommitted put; refresh commits it before taking b's commit, so nothing
  // is left pending and b later sees key a.
  auto changed = a.refresh();
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_TRUE(*changed);
  EXPECT_FALSE(a.doc().has_pending());
  ASSERT_TRUE(b.refresh());
  EXPECT_EQ(dump_json(b.doc()), dump_json(a.doc()));
  EXPECT_EQ(b.doc().keys(root), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StoreTest, SecondProcessWakesTheFirst) {
  const fs::path file = dir_ / "doc.sqlite";
  Store mine = open_ok(file);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto s = Store::open(file);
    if (!s) ::_exit(2);
    if (!s->doc().put(root, "from", std::string{"child"}) || !s->commit("child edit")) ::_exit(3);
    ::_exit(0);
  }
  // Wake-ups also cross processes: the child's commit makes this store's descriptor readable.
  ASSERT_TRUE(wait_readable(mine.watch_fd())) << "no wake-up after the other process committed";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child may still be writing when the first event arrives; it has
  // finished now.
  ASSERT_TRUE(mine.refresh());
  EXPECT_EQ(mine.doc().get(root, "from"), (std::optional<Value>{Scalar{std::string{"child"}}}));
}

TEST_F(StoreTest, MergingFilesConvergesInBothOrdersAndLeavesTheOtherFileAlone) {
  const fs::path base = dir_ / "base.sqlite";
  {
    Store s = open_ok(base);
    add_connection(s, "web", "web server", 22);
    add_connection(s, "db", "Database", 5432);
  }
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a merges first" : "b merges first");
    const fs::path fa = dir_ / (a_first ? "a1.sqlite" : "a2.sqlite");
    const fs::path fb = dir_ / (a_first ? "b1.sqlite" : "b2.sqlite");
    Store a = open_ok(fa);
    Store b = open_ok(fb);
    // The result counts the commits taken: base holds two, one per add_connection.
    ASSERT_EQ(a.merge_file(base), 2u);
    ASSERT_EQ(b.merge_file(base), 2u);
    const ObjId conns = obj_at(a.doc(), root, "connections");
    const ObjId web = obj_at(a.doc(), conns, "web");
    const ObjId name = obj_at(a.doc(), web, "name");
    ASSERT_TRUE(splice_text_diffed(a.doc(), name, "Web server"));
    ASSERT_TRUE(a.doc().put(web, "port", std::int64_t{2222}));
    ASSERT_TRUE(a.commit("a"));
    ASSERT_TRUE(splice_text_diffed(b.doc(), name, "web server (prod)"));
    ASSERT_TRUE(b.doc().delete_key(conns, "db"));
    ASSERT_TRUE(b.commit("b"));

    Store& first = a_first ? a : b;
    Store& second = a_first ? b : a;
    const fs::path first_file = a_first ? fa : fb;
    const fs::path second_file = a_first ? fb : fa;
    // A byte snapshot of the other file shows that merging only reads it.
    const std::string other_bytes = read_all(second_file);
    auto in = first.merge_file(second_file);
    ASSERT_TRUE(in) << in.error().message;
    EXPECT_EQ(*in, 1u);
    EXPECT_EQ(read_all(second_file), other_bytes);
    auto back = second.merge_file(first_file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, 1u);
    // Merging the same file again takes 0 commits, so commits already held are not counted again.
    EXPECT_EQ(first.merge_file(second_file), 0u);

    EXPECT_EQ(dump_json(a.doc()), dump_json(b.doc()));
    // a turned web server into Web server and b appended (prod); the character-level edits combine
    // to Web server (prod).
    EXPECT_EQ(a.doc().text(name), "Web server (prod)");
    // b's delete of db survives the merge.
    EXPECT_EQ(a.doc().keys(conns), std::vector<std::string>{"web"});
    // Merged commits are ours now: they survive reopening.
    const std::string merged = dump_json(a.doc());
    Store reopened = open_ok(dir_ / "reopen.sqlite");
    ASSERT_TRUE(reopened.merge_file(fa));
    EXPECT_EQ(dump_json(reopened.doc()), merged);
    // The file-backed store is replaced before its file is removed, so the next pass opens
    // reopen.sqlite as a new file.
    reopened = Store::in_memory();
    fs::remove(dir_ / "reopen.sqlite");
  }
}

TEST_F(StoreTest, DamagedFilesAreRefusedAndLeftUntouched) {
  // A good store to damage in various ways.
  const fs::path good = dir_ / "good.sqlite";
  {
    Store s = open_ok(good);
    add_connection(s, "web", "Web server", 22);
  }
  // Each case builds a damaged file and gives the text the error message must contain.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"garbage bytes",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(5000, '\x5a'); },
       "not an SQLite database"},
      {"short file", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "SQLite"; },
       "not an SQLite database"},
      {"truncated database",
       [&](const fs::path& p) {
         fs::copy_file(good, p);
         // Halving the size cuts off pages the header still counts.
         fs::resize_file(p, fs::file_size(p) / 2);
       },
       "truncated"},
      {"another program's database",
       [](const fs::path& p) {
         run_sql(p, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')");
       },
       "another program"},
      {"newer format version",
       [&](const fs::path& p) {
         fs::copy_file(good, p);
         run_sql(p, "PRAGMA user_version = 7");
       },
       "format version 7"},
      {"missing commits table",
       [&](const fs::path& p) {
         fs::copy_file(good, p);
         // The table name is right but its columns are not.
         run_sql(p, "DROP TABLE commits; CREATE TABLE commits (x)");
       },
       "wrong schema"},
      {"corrupt commit body",
       [&](const fs::path& p) {
         fs::copy_file(good, p);
         run_sql(p, "UPDATE commits SET body = X'01FFFF'");
       },
       "row 1: corrupt commit"},
      {"hash column of another commit",
       [&](const fs::path& p) {
         fs::copy_file(good, p);
         // The stored hash no longer matches the one derived from the commit body.
         run_sql(p, "UPDATE commits SET hash = zeroblob(32)");
       },
       "does not match"},
  };
  // For every case, opening fails with Corrupt, the message names both the problem and the path,
  // and the file's bytes are unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / (std::string(c.name) + ".sqlite");
    c.make(file);
    const std::string before = read_all(file);
    auto s = Store::open(file);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, ErrorCode::Corrupt);
    EXPECT_NE(s.error().message.find(c.message), std::string::npos) << s.error().message;
    EXPECT_NE(s.error().message.find(file.string()), std::string::npos) << s.error().message;
    EXPECT_EQ(read_all(file), before);

    // Merging it is refused too and changes nothing here.
    Store mine = Store::in_memory();
    auto merged = mine.merge_file(file);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(mine.doc().keys(root).empty());
    EXPECT_EQ(read_all(file), before);
  }
}

// A file caught while a process copies pages from its log into it (or
// killed while doing so): the header already promises pages that only the
// log holds yet. That is a sound store, read through its log.
TEST_F(StoreTest, AFileCaughtMidCheckpointOpens) {
  const fs::path file = dir_ / "live.sqlite";
  const fs::path caught = dir_ / "caught.sqlite";
  const fs::path whole = dir_ / "whole.sqlite";
  std::string dump;
  {
    Store s = open_ok(file);
    // Sixty commits make the checkpointed file larger than the copy, which the ASSERT_LT below
    // checks.
    for (int i = 0; i < 60; ++i)
      add_connection(s, ("c" + std::to_string(i)).c_str(), "Some machine", 22);
    dump = dump_json(s.doc());
    // While the store is open its commits are only in the log.
    for (const fs::path& to : {caught, whole}) {
      // The copies are taken while the store is open, so each copy's commits are still only in its
      // log.
      fs::copy_file(file, to);
      fs::copy_file(file.string() + "-wal", to.string() + "-wal");
    }
  }
  run_sql(whole, "PRAGMA wal_checkpoint(TRUNCATE)");
  // The checkpoint's first write: page 1, with the new page count.
  const std::string full = read_all(whole);
  std::string bytes = read_all(caught);
  ASSERT_LT(bytes.size(), full.size());
  // Page 1 of the copy, taken here as the first 4096 bytes, is replaced by the checkpointed one,
  // so its header counts pages that exist only in the log.
  bytes.replace(0, 4096, full.substr(0, 4096));
  std::ofstream(caught, std::ios::binary | std::ios::trunc) << bytes;

  Store reopened = open_ok(caught);
  EXPECT_EQ(dump_json(reopened.doc()), dump);
  Store mine = Store::in_memory();
  ASSERT_TRUE(mine.merge_file(caught));
  EXPECT_EQ(dump_json(mine.doc()), dump);
}

TEST_F(StoreTest, ASymlinkAtThePathIsNotFollowed) {
  const fs::path target = dir_ / "target.sqlite";
  { Store s = open_ok(target); }
  const std::string before = read_all(target);
  const fs::path link = dir_ / "doc.sqlite";
  fs::create_symlink(target, link);
  // Opening through the link fails and writes nothing to the link's target.
  auto s = Store::open(link);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("not a regular file"), std::string::npos) << s.error().message;
  EXPECT_EQ(read_all(target), before);
}

TEST_F(StoreTest, InMemoryStoreSealsWithoutAFile) {
  Store s = Store::in_memory();
  // An in-memory store has no file to watch and no path.
  EXPECT_EQ(s.watch_fd(), -1);
  EXPECT_FALSE(s.path());
  ASSERT_TRUE(s.doc().put(root, "k", true));
  auto hash = s.commit("in memory");
  ASSERT_TRUE(hash && *hash);
  // The one commit's hash becomes the only head.
  EXPECT_EQ(s.doc().heads(), std::vector<ChangeHash>{**hash});
  EXPECT_EQ(s.refresh(), false);
}

TEST_F(StoreTest, MissingFileToMergeIsAnError) {
  Store s = Store::in_memory();
  // A missing file is not created by a merge attempt.
  auto r = s.merge_file(dir_ / "absent.sqlite");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir_ / "absent.sqlite"));
}

}  // namespace
}  // namespace kova::doc
