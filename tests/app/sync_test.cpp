/*
 * Tests sync_from_document, which reconciles the state held by a RemoteApp with a kova document.
 * On the first sync, an empty document is seeded from the profiles held in memory, while a
 * non-empty document is adopted as it stands. Later syncs replace the profile list from the
 * document and repair what points at vanished connections: the selection, a running session and an
 * open edit form. Tests write deletes and renames straight into the document, as another replica
 * would, and then sync again.
 */
#include <gtest/gtest.h>

#include "app/remote_app.h"
#include "fixtures.h"
#include "model/reducer.h"
#include "model/sync.h"
#include "profiles/connections_document.h"
#include "profiles/sample.h"

namespace {

using namespace remote::app;
using remote::app::testing::by_id;
using remote::app::testing::four_profiles;
using remote::app::testing::named;
namespace profiles = remote::profiles;

// Both sides of every comparison go through by_id, so the expectations compare the same normal
// form of the list.
std::vector<profiles::ConnectionProfile> stored(const kova::doc::Document& d) {
  return by_id(profiles::load_connections(d));
}

TEST(Sync, FirstSynchronisation) {
  const auto samples = profiles::sample_profiles();
  const struct {
    const char* name;
    std::vector<profiles::ConnectionProfile> in_memory;
    std::vector<profiles::ConnectionProfile> in_document;
    std::vector<profiles::ConnectionProfile> want;  // both afterwards
  } cases[] = {
      {"sample list seeds an empty document", samples, {}, samples},
      {"a non-empty document is adopted", samples, four_profiles(), {}},
      {"normal mode writes nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kova::doc::Document d;
    for (const auto& p : c.in_document) profiles::write_profile(d, p);
    // Committing makes the pre-existing profiles count as already stored, so the adopted case can
    // check that nothing was left pending by the sync.
    d.commit("other replica");
    const auto document_before = stored(d);
    RemoteApp app(c.in_memory, {});
    app.state().needs_redraw = false;
    sync_from_document(app.state(), d);
    EXPECT_TRUE(app.state().document_synchronised);
    // When the document started empty, the case's own want applies (the samples that seed it, or
    // nothing in normal mode). Otherwise the document's earlier content must survive unchanged in
    // both places: for the adopted case, four_profiles, whatever the case lists as want.
    const auto want = c.in_document.empty() ? c.want : document_before;
    EXPECT_EQ(stored(d), by_id(want));
    EXPECT_EQ(by_id(app.state().profiles), by_id(want));
    if (!c.in_document.empty()) {
      EXPECT_FALSE(d.has_pending());  // adopted: nothing written
      EXPECT_TRUE(app.state().selection.has_value());
    }
  }
}

struct Synced : ::testing::Test {
  RemoteApp app{four_profiles(), {}};
  kova::doc::Document d;
  // The commit between the two syncs turns the seed writes into stored data, so every test starts
  // with nothing pending; UnchangedDocumentChangesNothing depends on that.
  void SetUp() override {
    sync_from_document(app.state(), d);  // seeds
    d.commit("seed");
    sync_from_document(app.state(), d);  // takes the document's order
  }
  AppState& s() { return app.state(); }
  const profiles::ConnectionProfile& get(std::string_view name) { return named(s().profiles, name); }
};

TEST_F(Synced, UnchangedDocumentChangesNothing) {
  s().needs_redraw = false;
  sync_from_document(s(), d);
  EXPECT_FALSE(s().needs_redraw);
  EXPECT_FALSE(d.has_pending());
}

TEST_F(Synced, RemovedSelectionMovesToFirstVisible) {
  const auto zeta = get("Zeta").id;
  // The fixture's two syncs leave Zeta selected; the rest of the test relies on this.
  ASSERT_EQ(s().selection, zeta);
  profiles::write_delete(d, zeta);
  sync_from_document(s(), d);
  EXPECT_EQ(s().profiles.size(), 3u);
  // With an empty search, Alpha is the first visible connection once Zeta is gone.
  EXPECT_EQ(s().selection, get("Alpha").id);
  EXPECT_TRUE(s().needs_redraw);
}

TEST_F(Synced, SelectionOfAnUnknownIdMovesAtTheNextReplacement) {
  // A random id matches no profile, and the selection is only repaired when a later sync replaces
  // the list; here the rename of Alpha triggers that.
  s().selection = profiles::ConnectionId::random();
  s().search_text = "beta";
  const auto alpha = get("Alpha").id;
  profiles::write_rename(d, alpha, "Alpha 2");
  sync_from_document(s(), d);
  EXPECT_EQ(find_profile(s(), alpha)->name, "Alpha 2");
  EXPECT_EQ(s().selection, get("Beta").id);  // first visible under "beta"
}

TEST_F(Synced, DeletingTheSessionConnectionElsewhereEndsTheSession) {
  ::unsetenv("REMOTE_LIVE_SESSIONS");
  const auto gamma = get("Gamma").id;
  kova::doc::Document scratch;
  // The Connect message writes to a scratch document, so d receives only the delete below.
  app.apply(msg::Connect{gamma}, scratch);
  ASSERT_TRUE(s().session);
  profiles::write_delete(d, gamma);
  sync_from_document(s(), d);
  EXPECT_FALSE(s().session);
  EXPECT_FALSE(s().session_connection);
  EXPECT_EQ(s().screen, Screen::list());
}

// A form left open on a connection another replica deleted would write it
// back on Save, with its favourite and last use lost: it closes instead. A
// form on a connection that is still there stays open with what was typed.
TEST_F(Synced, DeletingTheEditedConnectionElsewhereClosesItsForm) {
  kova::doc::Document scratch;
  const auto gamma = get("Gamma").id;
  app.apply(msg::EditConnection{gamma}, scratch);
  ASSERT_EQ(s().screen.edited(), gamma);
  // Deleting a different connection must leave the form on Gamma open.
  profiles::write_delete(d, get("Alpha").id);
  sync_from_document(s(), d);
  EXPECT_EQ(s().screen.edited(), gamma);
  profiles::write_delete(d, gamma);
  sync_from_document(s(), d);
  EXPECT_EQ(s().screen, Screen::list());
  // Saving after the form closed must not recreate Gamma, neither in the state nor as a write to
  // the scratch document.
  app.apply(msg::SaveForm{}, scratch);
  EXPECT_EQ(find_profile(s(), gamma), nullptr);
  EXPECT_FALSE(scratch.has_pending());
}

TEST_F(Synced, AnotherConnectionsRemovalKeepsTheSession) {
  ::unsetenv("REMOTE_LIVE_SESSIONS");
  kova::doc::Document scratch;
  app.apply(msg::Connect{get("Gamma").id}, scratch);
  profiles::write_delete(d, get("Alpha").id);
  sync_from_document(s(), d);
  EXPECT_TRUE(s().session);
}

}  // namespace
