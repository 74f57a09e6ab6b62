// Maps and texts that replicas create under the same key without having
// seen each other's: nobody's entries may be lost, whatever the order in
// which the replicas' commits meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "document/document.h"
#include "document/json_dump.h"

namespace kova::doc {
namespace {

void pull(Document& to, const Document& from) {
  auto r = to.apply(from.history());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->waiting, 0u);
}

std::optional<ObjRef> ref_at(const Document& d, ObjId obj, std::string_view key) {
  auto v = d.get(obj, key);
  if (!v || !std::holds_alternative<ObjRef>(*v)) return std::nullopt;
  return std::get<ObjRef>(*v);
}

// The object at `key`; a failure (and the root, so the test goes on) when
// there is none.
ObjId obj_at(const Document& d, ObjId obj, std::string_view key) {
  if (auto ref = ref_at(d, obj, key)) return ref->id;
  ADD_FAILURE() << "no object at " << key;
  return root;
}

std::optional<Scalar> scalar_at(const Document& d, ObjId obj, std::string_view key) {
  auto v = d.get(obj, key);
  if (!v || !std::holds_alternative<Scalar>(*v)) return std::nullopt;
  return std::get<Scalar>(*v);
}

// What the application does: use the object at `key` when it is one of the
// wanted type, create it otherwise.
ObjId ensure(Document& d, ObjId obj, std::string_view key, ObjType type) {
  if (auto ref = ref_at(d, obj, key); ref && ref->type == type) return ref->id;
  return *d.put_object(obj, key, type);
}

ObjId connection(Document& d, std::string_view id) {
  return ensure(d, ensure(d, root, "connections", ObjType::Map), id, ObjType::Map);
}

// Three replicas that share no history: each creates "connections" and one
// connection of its own; a and b also both create "shared" and its name.
struct Strangers {
  std::array<Document, 3> docs;

  Strangers() {
    const char* own[] = {"conn-a", "conn-b", "conn-c"};
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const ObjId c = connection(docs[i], own[i]);
      EXPECT_TRUE(docs[i].put(c, "host", std::string(own[i]) + ".lan"));
      EXPECT_TRUE(splice_text_diffed(docs[i], ensure(docs[i], c, "name", ObjType::Text), own[i]));
    }
    const ObjId a = connection(docs[0], "shared");
    EXPECT_TRUE(docs[0].put(a, "host", std::string("a.lan")));
    EXPECT_TRUE(docs[0].put(a, "port", std::int64_t{22}));
    EXPECT_TRUE(splice_text_diffed(docs[0], ensure(docs[0], a, "name", ObjType::Text), "Alpha"));
    const ObjId b = connection(docs[1], "shared");
    EXPECT_TRUE(docs[1].put(b, "user", std::string("bee")));
    EXPECT_TRUE(docs[1].put(b, "port", std::int64_t{2222}));
    EXPECT_TRUE(splice_text_diffed(docs[1], ensure(docs[1], b, "name", ObjType::Text), "Beta"));
    for (auto& d : docs)
      d.commit("");
  }
};

TEST(ConcurrentObjects, MapsAndTextsCreatedUnderOneKeyLoseNothingInAnyMergeOrder) {
  const Strangers s;
  std::optional<std::string> expected;
  std::array<std::size_t, 3> order = {0, 1, 2};
  do {
    Document fresh;
    for (std::size_t i : order)
      pull(fresh, s.docs[i]);
    const ObjId conns = obj_at(fresh, root, "connections");
    EXPECT_EQ(fresh.keys(conns),
              (std::vector<std::string>{"conn-a", "conn-b", "conn-c", "shared"}));
    const ObjId shared = obj_at(fresh, conns, "shared");
    EXPECT_EQ(scalar_at(fresh, shared, "host"), Scalar{std::string("a.lan")});
    EXPECT_EQ(scalar_at(fresh, shared, "user"), Scalar{std::string("bee")});
    // Two concurrent names are two concurrent inserts into one text.
    const auto name = fresh.text(obj_at(fresh, shared, "name"));
    ASSERT_TRUE(name);
    EXPECT_TRUE(*name == "AlphaBeta" || *name == "BetaAlpha") << *name;
    EXPECT_EQ(fresh.text_length(obj_at(fresh, shared, "name")), 9u);
    const ObjId own_c = obj_at(fresh, conns, "conn-c");
    EXPECT_EQ(fresh.text(obj_at(fresh, own_c, "name")), "conn-c");
    const std::string dump = dump_json(fresh);
    if (!expected) expected = dump;
    EXPECT_EQ(dump, *expected);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ConcurrentObjects, EditsOfAMergedObjectReachEveryPartOfIt) {
  Strangers s;
  Document& a = s.docs[0];
  pull(a, s.docs[1]);
  pull(a, s.docs[2]);
  const ObjId conns = obj_at(a, root, "connections");
  const ObjId shared = obj_at(a, conns, "shared");
  const ObjId name = obj_at(a, shared, "name");
  // A put replaces the key's values in every part, a splice works on the
  // merged characters, a delete removes the key from every part.
  ASSERT_TRUE(a.put(shared, "port", std::int64_t{8022}));
  ASSERT_TRUE(a.put(shared, "user", std::string("ann")));
  ASSERT_TRUE(splice_text_diffed(a, name, "Gamma"));
  ASSERT_TRUE(a.delete_key(conns, "conn-b"));
  // A new connection lands in one of the parts and reads like the others.
  const ObjId fresh_conn = connection(a, "conn-d");
  ASSERT_TRUE(a.put(fresh_conn, "host", std::string("d.lan")));
  a.commit("");
  Document b = std::move(s.docs[1]);
  pull(b, a);
  for (const Document* d : {&a, &b}) {
    EXPECT_EQ(scalar_at(*d, shared, "port"), Scalar{std::int64_t{8022}});
    EXPECT_EQ(scalar_at(*d, shared, "user"), Scalar{std::string("ann")});
    EXPECT_EQ(scalar_at(*d, shared, "host"), Scalar{std::string("a.lan")});
    EXPECT_EQ(d->text(obj_at(*d, shared, "name")), "Gamma");
    EXPECT_EQ(d->keys(conns), (std::vector<std::string>{"conn-a", "conn-c", "conn-d", "shared"}));
    EXPECT_EQ(scalar_at(*d, obj_at(*d, conns, "conn-d"), "host"), Scalar{std::string("d.lan")});
  }
  EXPECT_EQ(dump_json(a), dump_json(b));
  // Deleting a key that only a sibling part holds is not "no such key".
  ASSERT_TRUE(b.delete_key(conns, "conn-c"));
  EXPECT_FALSE(b.get(conns, "conn-c"));
  // Replacing the merged object replaces every part of it.
  ASSERT_TRUE(b.put_object(root, "connections", ObjType::Map));
  EXPECT_TRUE(b.keys(obj_at(b, root, "connections")).empty());
}

// Replicas start from nothing and edit a small tree the way the
// application does, syncing now and then in random pairs; in the end every
// replica, and a fresh one taking their histories in any order, reads the
// same.
TEST(ConcurrentObjects, RandomEditsFromNothingConvergeInEveryOrder) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::array<Document, 3> docs;
    const char* ids[] = {"x", "y", "z"};
    const char* fields[] = {"host", "port"};
    const char* names[] = {"", "ab", "héllo", "b", "😀"};
    for (int round = 0; round < 30; ++round) {
      Document& d = docs[rng() % 3];
      const char* id = ids[rng() % 3];
      switch (rng() % 4) {
        case 0: {
          const ObjId conns = ensure(d, root, "connections", ObjType::Map);
          if (d.get(conns, id)) {
            ASSERT_TRUE(d.delete_key(conns, id));
          }
          break;
        }
        case 1:
          ASSERT_TRUE(splice_text_diffed(d, ensure(d, connection(d, id), "name", ObjType::Text),
                                         names[rng() % 5]));
          break;
        default:
          ASSERT_TRUE(d.put(connection(d, id), fields[rng() % 2], std::int64_t{round}));
      }
      d.commit("");
      if (rng() % 3 == 0) pull(docs[rng() % 3], docs[rng() % 3]);
    }
    std::array<std::size_t, 3> order = {0, 1, 2};
    std::optional<std::string> expected;
    do {
      Document fresh;
      for (std::size_t i : order)
        pull(fresh, docs[i]);
      if (!expected) expected = dump_json(fresh);
      EXPECT_EQ(dump_json(fresh), *expected);
    } while (std::next_permutation(order.begin(), order.end()));
    for (auto& to : docs) {
      for (auto& from : docs)
        pull(to, from);
      EXPECT_EQ(dump_json(to), *expected);
    }
  }
}

}  // namespace
}  // namespace kova::doc
