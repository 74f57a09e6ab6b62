/*
 * Tests how connection profiles are stored in and read from a shared document. Each profile is a
 * map under the root's connections map, keyed by its id's string, with name as a text object and
 * the other fields as scalars. Loading skips malformed entries and reads wrong-typed fields as
 * defaults, write_profile writes only what changed, and rename, favorite and delete touch one
 * field and ignore unknown ids. Concurrent renames merge across two documents, and an entry under
 * an upper-case id key, alone or beside the canonical one, is read and written as one connection.
 */
#include "profiles/connections_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "profiles/sample.h"

namespace remote::profiles {
namespace {

namespace doc = kova::doc;

ConnectionProfile profile(std::string name) {
  // Every field differs from its default, so a round trip that dropped or defaulted one would
  // show. The id is random on each call.
  return ConnectionProfile{.id = ConnectionId::random(),
                           .name = std::move(name),
                           .host = "h.example",
                           .port = 2222,
                           .user = "me",
                           .group = "lab",
                           .kind = ConnectionKind::Ssh,
                           .auth = AuthMethod::PublicKey,
                           .favorite = true,
                           .last_used = "2h ago",
                           .presence = Presence::Offline};
}

doc::ObjId connection_map(const doc::Document& d, const ConnectionId& id) {
  // Assumes both lookups find objects; std::get throws bad_variant_access otherwise.
  const auto connections = std::get<doc::ObjRef>(*d.get(doc::root, "connections"));
  return std::get<doc::ObjRef>(*d.get(connections.id, id.to_string())).id;
}

doc::Scalar scalar(const doc::Document& d, doc::ObjId obj, std::string_view key) {
  return std::get<doc::Scalar>(*d.get(obj, key));
}

TEST(ConnectionsDocument, EveryProfileRoundTripsWithItsStoredTypes) {
  doc::Document d;
  auto profiles = sample_profiles();
  // A name with an accented letter and an emoji carries multi-byte UTF-8 through the text object.
  profiles.push_back(profile("Caf\u00e9 \U0001F600"));
  for (const auto& p : profiles)
    write_profile(d, p);
  auto loaded = load_connections(d);
  // The store lists keys in its own order.
  std::ranges::sort(profiles, {}, &ConnectionProfile::id);
  std::ranges::sort(loaded, {}, &ConnectionProfile::id);
  EXPECT_EQ(loaded, profiles);

  // Checks the stored form, not only the round trip: name as a Text object, port as int64, the
  // enums as their text labels and favorite as a bool.
  const auto& p = profiles.front();
  const auto obj = connection_map(d, p.id);
  const auto name = std::get<doc::ObjRef>(*d.get(obj, "name"));
  EXPECT_EQ(name.type, doc::ObjType::Text);
  EXPECT_EQ(d.text(name.id).value(), p.name);
  EXPECT_EQ(scalar(d, obj, "port"), doc::Scalar(std::int64_t{p.port}));
  EXPECT_EQ(scalar(d, obj, "kind"), doc::Scalar(std::string(kind_document_text(p.kind))));
  EXPECT_EQ(scalar(d, obj, "auth"), doc::Scalar(std::string(auth_label(p.auth))));
  EXPECT_EQ(scalar(d, obj, "presence"),
            doc::Scalar(std::string(presence_document_text(p.presence))));
  EXPECT_EQ(scalar(d, obj, "favorite"), doc::Scalar(p.favorite));
  // Ten keys in alphabetical order and no id field, because the id exists only as the key in the
  // connections map.
  EXPECT_EQ(d.keys(obj),
            (std::vector<std::string>{"auth", "favorite", "group", "host", "kind", "last_used",
                                      "name", "port", "presence", "user"}));
}

TEST(ConnectionsDocument, MissingOrWrongConnectionsLoadEmptyAndWritingCreatesTheMap) {
  for (const bool string_there : {false, true}) {
    SCOPED_TRACE(string_there ? "connections is a string" : "no connections");
    doc::Document d;
    if (string_there) {
      // A string where the map belongs must load as no connections and be replaced by a map on the
      // next write.
      ASSERT_TRUE(d.put(doc::root, "connections", std::string{"oops"}));
    }
    EXPECT_TRUE(load_connections(d).empty());
    const auto p = profile("Box");
    write_profile(d, p);
    EXPECT_EQ(load_connections(d), std::vector{p});
    EXPECT_EQ(std::get<doc::ObjRef>(*d.get(doc::root, "connections")).type, doc::ObjType::Map);
  }
}

TEST(ConnectionsDocument, MalformedEntriesAreSkippedOrReadAsDefaults) {
  doc::Document d;
  const auto good = profile("Good");
  write_profile(d, good);
  const auto connections = ensure_connections_map(d);
  // This entry and the next two are skipped on load: a key that is not a UUID, a scalar value, and
  // a text object instead of a map.
  ASSERT_TRUE(d.put_object(connections, "not-a-uuid", doc::ObjType::Map));
  ASSERT_TRUE(d.put(connections, ConnectionId::random().to_string(), std::string{"scalar"}));
  ASSERT_TRUE(d.put_object(connections, ConnectionId::random().to_string(), doc::ObjType::Text));
  const auto odd_id = ConnectionId::random();
  // Every field of this entry has the wrong type or an unmatched value. It loads as a row of
  // defaults rather than being dropped.
  const auto odd = *d.put_object(connections, odd_id.to_string(), doc::ObjType::Map);
  ASSERT_TRUE(d.put(odd, "name", std::string{"plain string"}));
  ASSERT_TRUE(d.put(odd, "host", std::int64_t{5}));
  ASSERT_TRUE(d.put_object(odd, "user", doc::ObjType::Map));
  ASSERT_TRUE(d.put(odd, "kind", std::string{"vnc"}));
  ASSERT_TRUE(d.put(odd, "auth", true));
  ASSERT_TRUE(d.put(odd, "favorite", std::string{"true"}));
  ASSERT_TRUE(d.put(odd, "presence", std::string{"Online"}));
  ASSERT_TRUE(d.put(odd, "unknown", std::string{"kept"}));

  auto loaded = load_connections(d);
  ASSERT_EQ(loaded.size(), 2u);
  // Load order follows the store, so the good row is moved to the front.
  if (loaded[0].id != good.id) std::swap(loaded[0], loaded[1]);
  EXPECT_EQ(loaded[0], good);
  // Strings stored as a plain string, an integer or a map read as empty. Unmatched kind, auth,
  // favorite and presence fall back to Ssh, Password, false and Unknown, and a missing port reads
  // as 0.
  EXPECT_EQ(loaded[1], (ConnectionProfile{.id = odd_id,
                                          .name = "",
                                          .host = "",
                                          .port = 0,
                                          .user = "",
                                          .group = "",
                                          .kind = ConnectionKind::Ssh,
                                          .auth = AuthMethod::Password,
                                          .favorite = false,
                                          .last_used = "",
                                          .presence = Presence::Unknown}));

  // A rename replaces the plain string with a text object; unknown keys stay.
  write_rename(d, odd_id, "Renamed");
  EXPECT_EQ(find_connection(d, odd_id)->name, "Renamed");
  EXPECT_EQ(std::get<doc::ObjRef>(*d.get(odd, "name")).type, doc::ObjType::Text);
  EXPECT_EQ(scalar(d, odd, "unknown"), doc::Scalar(std::string{"kept"}));
  EXPECT_EQ(scalar(d, odd, "host"), doc::Scalar(std::int64_t{5}));
}

TEST(ConnectionsDocument, PortReadsTheLowSixteenBitsOfAnyNumber) {
  // Integers keep their low 16 bits: 70000 - 65536 = 4464, and -1 gives 65535. Doubles truncate
  // toward zero and clamp, and NaN gives 0. Counters and timestamps read as integers, so 65537
  // gives 1. Strings, booleans and null give 0.
  const std::vector<std::pair<doc::Scalar, std::uint16_t>> cases = {
      {std::int64_t{22}, 22},
      {std::int64_t{70000}, 4464},
      {std::int64_t{-1}, 65535},
      {std::uint64_t{65536 + 80}, 80},
      {22.9, 22},
      {-0.5, 0},
      {1e300, 65535},
      {-1e300, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {doc::Counter{443}, 443},
      {doc::Timestamp{65537}, 1},
      {std::string{"22"}, 0},
      {true, 0},
      {doc::Null{}, 0},
  };
  for (const auto& [stored, port] : cases) {
    SCOPED_TRACE(port);
    doc::Document d;
    const auto p = profile("Box");
    write_profile(d, p);
    // Overwrites only the port with the raw scalar, leaving the rest as written.
    ASSERT_TRUE(d.put(connection_map(d, p.id), "port", stored));
    EXPECT_EQ(load_connections(d).at(0).port, port);
  }
}

TEST(ConnectionsDocument, RewritingAnUnchangedProfileWritesNothing) {
  doc::Document d;
  auto p = profile("Box");
  write_profile(d, p);
  ASSERT_TRUE(d.commit("first"));
  write_profile(d, p);
  // Writing identical values must leave no pending change, so saving an unchanged profile adds
  // nothing to history.
  EXPECT_FALSE(d.has_pending());

  p.port = 22;
  write_profile(d, p);
  ASSERT_TRUE(d.has_pending());
  const auto change = d.commit("port");
  // Changing one field must produce exactly one put, for that key alone.
  ASSERT_EQ(change->ops.size(), 1u);
  EXPECT_EQ(std::get<doc::PutOp>(change->ops[0]).key, "port");
}

TEST(ConnectionsDocument, ChangesToMissingConnectionsDoNothing) {
  doc::Document d;
  const auto p = profile("Box");
  write_profile(d, p);
  const auto other = ConnectionId::random();
  write_rename(d, other, "x");
  write_favorite(d, other, false);
  write_delete(d, other);
  EXPECT_EQ(load_connections(d), std::vector{p});
  // No entry was created for the unknown id; the map still holds only p.
  EXPECT_EQ(d.keys(ensure_connections_map(d)), std::vector{p.id.to_string()});
}

TEST(ConnectionsDocument, RenameFavoriteAndDeleteTouchOnlyTheirField) {
  doc::Document d;
  auto p = profile("Box");
  const auto q = profile("Other");
  write_profile(d, p);
  write_profile(d, q);

  write_rename(d, p.id, "Box 2");
  p.name = "Box 2";
  EXPECT_EQ(find_connection(d, p.id), p);

  write_favorite(d, p.id, false);
  p.favorite = false;
  EXPECT_EQ(find_connection(d, p.id), p);

  write_delete(d, p.id);
  EXPECT_EQ(find_connection(d, p.id), std::nullopt);
  EXPECT_EQ(load_connections(d), std::vector{q});
}

TEST(ConnectionsDocument, ConcurrentRenamesMergeCharacterByCharacter) {
  doc::Document a;
  const auto p = profile("Build Box");
  write_profile(a, p);
  ASSERT_TRUE(a.commit("create"));
  doc::Document b;
  // b starts from a's history, so both share the text object and their renames edit the same
  // characters.
  ASSERT_TRUE(b.apply(a.history()));

  write_rename(a, p.id, "Build Box 2");
  write_rename(b, p.id, "My Build Box");
  ASSERT_TRUE(a.commit("a"));
  ASSERT_TRUE(b.commit("b"));
  ASSERT_TRUE(a.apply(b.history()));
  ASSERT_TRUE(b.apply(a.history()));
  // a appended " 2" and b inserted "My " at the front. Merging both edits gives "My Build Box 2"
  // in each document.
  EXPECT_EQ(find_connection(a, p.id)->name, "My Build Box 2");
  EXPECT_EQ(load_connections(a), load_connections(b));
}

std::string upper_case(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) {
    // Handles ASCII only, which covers the hex digits and dashes of an id string.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// A connection as another replica stores it: under `key`, name and fields.
void store_under(doc::Document& d, std::string_view key, std::string_view name,
                 std::string_view host, bool favorite) {
  const doc::ObjId connections = ensure_connections_map(d);
  // Only name, host, user, last_used and favorite are written, so every other field loads as its
  // default.
  const doc::ObjId c = *d.put_object(connections, key, doc::ObjType::Map);
  ASSERT_TRUE(d.splice_text(*d.put_object(c, "name", doc::ObjType::Text), 0, 0, name));
  ASSERT_TRUE(d.put(c, "host", std::string(host)));
  ASSERT_TRUE(d.put(c, "user", std::string("me")));
  ASSERT_TRUE(d.put(c, "last_used", std::string("Yesterday")));
  ASSERT_TRUE(d.put(c, "favorite", favorite));
}

TEST(ConnectionsDocument, AConnectionUnderAnUpperCaseKeyIsWrittenWhereItIs) {
  doc::Document d;
  const auto id = ConnectionId::random();
  const std::string key = upper_case(id.to_string());
  // The entry exists only under the upper-case key, yet lookups by id must still find it.
  store_under(d, key, "Box", "box.lan", false);
  const doc::ObjId connections = ensure_connections_map(d);

  write_favorite(d, id, true);
  EXPECT_TRUE(find_connection(d, id)->favorite);
  write_rename(d, id, "Box 2");
  auto p = *find_connection(d, id);
  EXPECT_EQ(p.name, "Box 2");
  EXPECT_EQ(p.last_used, "Yesterday");
  p.host = "box2.lan";
  write_profile(d, p);
  EXPECT_EQ(load_connections(d), std::vector{p});
  // No second entry under the canonical key arose.
  EXPECT_EQ(d.keys(connections), std::vector{key});
  write_delete(d, id);
  EXPECT_TRUE(load_connections(d).empty());
  // Deleting by id removes the upper-case entry itself.
  EXPECT_TRUE(d.keys(connections).empty());
}

// Left by earlier versions: the upper-case entry, then a canonical one made
// by saving it, then an edit of the upper-case one from its replica. One row
// with the latest value of each field; later writes reach both entries.
TEST(ConnectionsDocument, AConnectionUnderBothKeysReadsAsOneRowKeepingEveryEdit) {
  doc::Document d;
  const auto id = ConnectionId::random();
  const auto other = profile("Other");
  // Written in this order: the upper-case entry, an unrelated profile, the canonical entry, and
  // then an edit to user on the upper-case one.
  store_under(d, upper_case(id.to_string()), "Old name", "old.lan", true);
  write_profile(d, other);
  store_under(d, id.to_string(), "New name", "new.lan", false);
  const doc::ObjId connections = ensure_connections_map(d);
  const doc::ObjId upper =
      std::get<doc::ObjRef>(*d.get(connections, upper_case(id.to_string()))).id;
  ASSERT_TRUE(d.put(upper, "user", std::string("root")));

  auto loaded = load_connections(d);
  // Two rows, not three, because both keys for id merge into one row.
  ASSERT_EQ(loaded.size(), 2u);
  const auto row = std::ranges::find(loaded, id, &ConnectionProfile::id);
  ASSERT_NE(row, loaded.end());
  // Name, host and favorite come from the canonical entry written later, and user comes from the
  // still later edit of the upper-case one.
  EXPECT_EQ(row->name, "New name");
  EXPECT_EQ(row->host, "new.lan");
  EXPECT_EQ(row->user, "root");
  EXPECT_FALSE(row->favorite);
  EXPECT_EQ(find_connection(d, id), *row);

  write_favorite(d, id, true);
  write_rename(d, id, "Final");
  const auto after = *find_connection(d, id);
  EXPECT_TRUE(after.favorite);
  EXPECT_EQ(after.name, "Final");
  EXPECT_EQ(after.user, "root");
  write_delete(d, id);
  // Deleting id removes both of its entries, leaving only the other profile.
  EXPECT_EQ(load_connections(d), std::vector{other});
}

}  // namespace
}  // namespace remote::profiles
