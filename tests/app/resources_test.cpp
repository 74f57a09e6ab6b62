/*
 * Checks the resource tree the remote app offers to automation. `resources(state, doc)` returns
 * one collection whose actions are "open" and "new". Its children are one resource per connection
 * stored in the document, in stored order, followed by a session resource while a session is
 * shown. `resource(state, id)` rebuilds one entry by its exact id. `automation_query` and
 * `resources_answer` return shared answers that keep the list as it was when asked. The fixture
 * seeds the document from five profiles through `document_changed` and then reads everything back
 * through those functions.
 */
#include "app/resources.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "actions/codec.h"
#include "automation/protocol.h"
#include "live_fixtures.h"
#include "model/session.h"
#include "profiles/connections_document.h"

namespace {

using namespace remote::app;
using namespace remote::app::testing;
using K = remote::profiles::ConnectionKind;
using A = remote::profiles::AuthMethod;
using Cls = kova::actions::resource::OperationClass;
using kova::actions::resource::ActionSpec;
using kova::actions::resource::EncodedInvocation;
using kova::actions::resource::Resource;
using kova::actions::resource::Unavailability;
namespace ra = remote::actions;

// Wraps an operation in the exact invocation the builder must produce, so an expectation fails if
// either the invocation name or the encoding differs; `change` does the same for document-changing
// actions under "remote.action".
EncodedInvocation op(const ra::RemoteOperation& o) {
  return {"remote.operation", ra::encode_remote_operation(o)};
}
EncodedInvocation change(const ra::RemoteAction& a) {
  return {"remote.action", ra::encode_remote_action(a)};
}

// Keeps the actions' order, so one comparison checks both which actions exist and where they sit
// before the tests index `actions` by position.
std::vector<std::string> action_ids(const Resource& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.actions)
    ids.push_back(a.id);
  return ids;
}

// The five profiles cover an SSH password login, a name made only of spaces, VNC with a public
// key, RDP, and a Kova device; the device is the one the tests expect to be a favourite.
struct Resources : ::testing::Test {
  ScopedEnv env;
  RemoteApp app{{profile("ssh", K::Ssh, "alpha.lab", 22, A::Password),
                 profile("   ", K::Vnc, "blank.lab", 5900, A::Password),
                 profile("vnc-key", K::Vnc, "10.0.0.2", 5900, A::PublicKey),
                 profile("rdp", K::Rdp, "10.0.0.3", 3389, A::Password),
                 profile("device", K::Kova, endpoint_text(5), 0, A::DeviceIdentity, true)},
                {}};
  // Starts empty; SetUp fills it, and the tests read connections from it rather than from the
  // app's profile list.
  kova::doc::Document doc;

  // With REMOTE_LIVE_SESSIONS unset, live network access is not granted, which is the baseline the
  // readiness cases expect for SSH.
  void SetUp() override {
    env.set("REMOTE_LIVE_SESSIONS", std::nullopt);
    app.document_changed(doc);  // seeds the document with the profiles
  }
  AppState& s() { return app.state(); }
  remote::profiles::ConnectionId id(std::string_view name) { return named(s().profiles, name).id; }
  // The whole tree always has one root, the collection; on an empty result a default Resource is
  // returned so the caller does not index an empty vector.
  Resource top() {
    auto all = resources(s(), doc);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Resource{} : all.front();
  }
  // Searches only direct children by exact id; a miss records a test failure and yields nullptr.
  const Resource* child(const Resource& list, const std::string& rid) {
    for (const auto& c : list.children)
      if (c.id == rid) return &c;
    ADD_FAILURE() << "no resource " << rid;
    return nullptr;
  }
};

// The children's order is checked against `load_connections(doc)`, the document's stored order,
// not against the app's in-memory profile list.
TEST_F(Resources, CollectionListsTheDocumentsConnectionsInOrder) {
  const Resource list = top();
  EXPECT_EQ(list.kind, "remote.connections");
  EXPECT_EQ(list.id, "remote.connection-list");
  EXPECT_EQ(list.label, "Remote connections");
  ASSERT_EQ(action_ids(list), (std::vector<std::string>{"open", "new"}));
  EXPECT_EQ(list.actions[0].label, "Show connections");
  EXPECT_EQ(list.actions[0].invocation, op(ra::ShowConnections{}));
  EXPECT_EQ(list.actions[0].operation_class, Cls::View);
  EXPECT_EQ(list.actions[1].label, "New connection");
  EXPECT_EQ(list.actions[1].invocation, op(ra::NewConnectionForm{}));
  EXPECT_EQ(list.actions[1].operation_class, Cls::View);

  const auto stored = remote::profiles::load_connections(doc);
  ASSERT_EQ(list.children.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(list.children[i].kind, "remote.connection");
    EXPECT_EQ(list.children[i].id, "remote.connection:" + stored[i].id.to_string());
  }
  // A name of spaces is labelled by its host.
  EXPECT_EQ(child(list, "remote.connection:" + id("   ").to_string())->label, "blank.lab");
}

// Three names of non-ASCII white space (ideographic, no-break, and a mix with em space, tab and
// narrow no-break space) all fall back to the host. `resources` reads the document directly, so no
// `document_changed` is needed, and each profile is deleted again so every pass sees the same
// list.
TEST_F(Resources, ANameOfAnyWhiteSpaceIsLabelledByItsHost) {
  for (const char* name : {"\u3000", "\u00A0", " \u2003\t\u202F "}) {
    SCOPED_TRACE(name);
    const auto p = profile(name, K::Ssh, "spaces.lab", 22, A::Password);
    remote::profiles::write_profile(doc, p);
    EXPECT_EQ(child(top(), "remote.connection:" + p.id.to_string())->label, "spaces.lab");
    remote::profiles::write_delete(doc, p.id);
  }
}

// The connection actions come in a fixed order: open, connect, rename, favorite, delete. Only
// delete is destructive, and the favourite label and flag follow the profile's current state.
TEST_F(Resources, ConnectionActionsFollowTheProfile) {
  const Resource list = top();
  const Resource& ssh = *child(list, "remote.connection:" + id("ssh").to_string());
  EXPECT_EQ(ssh.label, "ssh");
  ASSERT_EQ(action_ids(ssh),
            (std::vector<std::string>{"open", "connect", "rename", "favorite", "delete"}));
  const ActionSpec& open = ssh.actions[0];
  EXPECT_EQ(open.label, "Open connection settings");
  EXPECT_EQ(open.invocation, op(ra::EditConnection{id("ssh")}));
  EXPECT_EQ(open.operation_class, Cls::View);
  const ActionSpec& connect = ssh.actions[1];
  EXPECT_EQ(connect.invocation, op(ra::Connect{id("ssh")}));
  EXPECT_EQ(connect.operation_class, Cls::Background);
  ASSERT_TRUE(connect.contract);
  EXPECT_EQ(connect.contract->capabilities, (std::vector<std::string>{"network", "session"}));
  const ActionSpec& rename = ssh.actions[2];
  EXPECT_EQ(rename.label, "Rename connection");
  ASSERT_TRUE(rename.input);
  EXPECT_EQ(rename.input->name, "value");
  EXPECT_EQ(rename.input->label, "New name");
  EXPECT_EQ(rename.input->placeholder, "connection name");
  // A missing "value" input is passed on as an empty name rather than refused at this layer.
  EXPECT_EQ(rename.invocation_for({{"value", "Lab A"}}),
            change(ra::RenameConnection{id("ssh"), "Lab A"}));
  EXPECT_EQ(rename.invocation_for({}), change(ra::RenameConnection{id("ssh"), ""}));
  EXPECT_EQ(ssh.actions[3].label, "Add to favourites");
  EXPECT_EQ(ssh.actions[3].invocation, change(ra::SetFavorite{id("ssh"), true}));
  EXPECT_FALSE(ssh.actions[3].is_destructive);
  EXPECT_EQ(ssh.actions[4].label, "Delete connection");
  EXPECT_EQ(ssh.actions[4].invocation, change(ra::DeleteConnection{id("ssh")}));
  EXPECT_TRUE(ssh.actions[4].is_destructive);

  const Resource& device = *child(list, "remote.connection:" + id("device").to_string());
  EXPECT_EQ(device.actions[3].label, "Remove from favourites");
  EXPECT_EQ(device.actions[3].invocation, change(ra::SetFavorite{id("device"), false}));
}

// Each row pairs a profile with a value of REMOTE_LIVE_SESSIONS. An empty value counts as granted
// for SSH, a device is ready either way, and RDP stays unavailable even when granted. For
// "vnc-key" the readiness sentence in the description is more general than the unavailability
// message.
TEST_F(Resources, ConnectIsUnavailableForEachReadinessReason) {
  const std::string ssh_text =
      "SSH is installed, but this build has not been granted live network access.";
  const struct {
    const char* profile;
    std::optional<std::string> live;
    std::optional<Unavailability> expected;
    std::string readiness;
  } cases[] = {
      {"ssh", std::nullopt, Unavailability{"live_session_capability_required", ssh_text}, ssh_text},
      {"ssh", "", std::nullopt, "This transport is ready to connect."},
      {"device", std::nullopt, std::nullopt, "This transport is ready to connect."},
      {"rdp", "1",
       Unavailability{"transport_backend_unavailable",
                      "RDP profiles are preserved, but this Kova build has no RDP client backend."},
       "RDP profiles are preserved, but this Kova build has no RDP client backend."},
      {"vnc-key", "1",
       Unavailability{"invalid_connection_profile",
                      "VNC profiles support password authentication only."},
       "This saved connection has incompatible target or authentication settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " with REMOTE_LIVE_SESSIONS " + c.live.value_or("unset"));
    // The variable is read when the tree is built, so each pass sees its own value through a fresh
    // `top()`.
    env.set("REMOTE_LIVE_SESSIONS", c.live);
    const Resource list = top();
    const ActionSpec* connect =
        child(list, "remote.connection:" + id(c.profile).to_string())->find_action("connect");
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->unavailable, c.expected);
    EXPECT_EQ(connect->description, "Open a live session to this saved connection. " + c.readiness);
  }
}

// After connecting the device there are six children, the five connections and then the session.
// "send-text" is still listed but is unavailable, since the shown session is not a connected SSH
// terminal.
TEST_F(Resources, SessionResourceOffersTextOnlyToAConnectedTerminal) {
  connect(s(), id("device"));
  const Resource list = top();
  ASSERT_EQ(list.children.size(), 6u);
  const Resource& session = list.children.back();
  EXPECT_EQ(session.kind, "remote.session");
  EXPECT_EQ(session.id, "remote.session:" + id("device").to_string());
  EXPECT_EQ(session.label, "device session");
  ASSERT_EQ(action_ids(session), (std::vector<std::string>{"disconnect", "send-text"}));
  EXPECT_EQ(session.actions[0].label, "Disconnect session");
  EXPECT_EQ(session.actions[0].invocation, op(ra::Disconnect{id("device")}));
  EXPECT_EQ(session.actions[0].contract->capabilities,
            (std::vector<std::string>{"network", "session"}));
  const ActionSpec& send = session.actions[1];
  EXPECT_EQ(send.label, "Send text to session");
  ASSERT_TRUE(send.input);
  EXPECT_EQ(send.input->name, "text");
  EXPECT_EQ(send.input->description, "Text to deliver to the connected SSH terminal");
  EXPECT_EQ(send.input->placeholder, "command or text");
  EXPECT_EQ(send.operation_class, Cls::Background);
  EXPECT_EQ(send.contract->capabilities, (std::vector<std::string>{"remote-input", "session"}));
  EXPECT_EQ(send.unavailable, (Unavailability{"terminal_not_connected",
                                              "Text input requires a connected SSH terminal"}));
  EXPECT_EQ(send.invocation_for({}), op(ra::SendText{id("device"), ""}));
  EXPECT_EQ(send.invocation_for({{"text", "ls\r"}}), op(ra::SendText{id("device"), "ls\r"}));
}

// With the profile removed from the state and an empty document, the collection keeps its two
// actions but lists no children, not even the shown session.
TEST_F(Resources, EmptyDocumentHasNoChildrenEvenWithASessionShown) {
  connect(s(), id("device"));
  std::erase_if(s().profiles, [&](const auto& p) { return p.name == "device"; });
  kova::doc::Document empty;
  const auto all = resources(s(), empty);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].actions.size(), 2u);
  EXPECT_TRUE(all[0].children.empty());
}

// The "connections" answer is taken as a snapshot: one answer while the list
// is unchanged, and an answer built after a change still shows the list as it
// was when it was asked for.
TEST_F(Resources, ConnectionsAnswerIsASnapshotSharedWhileTheListIsUnchanged) {
  // Only "connections" is answered here. Asking twice without a change yields the same shared
  // answer, and after a rename followed by `document_changed` a new answer is made while the old
  // one keeps the old name.
  EXPECT_EQ(app.automation_query("sessions", doc), nullptr);
  const auto before = app.automation_query("connections", doc);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(app.automation_query("connections", doc), before);
  remote::profiles::write_rename(doc, id("ssh"), "renamed");
  app.document_changed(doc);
  const auto after = app.automation_query("connections", doc);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  // The entry is found by the connection's id, which survives the rename; "(absent)" makes a
  // missing entry fail the name check instead of throwing.
  const auto name_of = [&](const std::shared_ptr<kova::automation::DeferredAnswer>& answer) {
    const auto list = nlohmann::json::parse(*answer->text());
    EXPECT_EQ(list.size(), s().profiles.size());
    for (const auto& entry : list)
      if (entry.value("id", "") == id("renamed").to_string()) return entry.value("name", "");
    return std::string("(absent)");
  };
  EXPECT_EQ(name_of(after), "renamed");
  EXPECT_EQ(name_of(before), "ssh");
}

}  // namespace

namespace {

// Everything a client sees of a resource, its actions' invocations included.
nlohmann::json seen(const Resource& r) {
  // Serialising and parsing again compares everything `resources_json` emits for the resource, not
  // only the fields the earlier tests check.
  return nlohmann::json::parse(kova::automation::resources_json({r}));
}

// An invocation finds its resource built alone; it is the one the whole
// answer lists (the collection without its children), and an id in another
// spelling than the one offered names nothing, as it did when the whole list
// was searched.
TEST_F(Resources, OneResourceBuiltAloneIsTheOneTheListOffers) {
  connect(s(), id("device"));
  Resource list = top();
  // Every child, the session included, must match the version built alone by its id.
  for (const Resource& listed : list.children) {
    SCOPED_TRACE(listed.id);
    const auto alone = resource(s(), listed.id);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(seen(*alone), seen(listed));
  }
  // A collection built alone carries no children, so the listed one is stripped before comparing.
  list.children.clear();
  const auto collection = resource(s(), list.id);
  ASSERT_TRUE(collection.has_value());
  EXPECT_EQ(seen(*collection), seen(list));

  // Ids are matched case-sensitively. The ASSERT_NE ensures the id contains letters, so the
  // upper-case form really is another spelling.
  std::string upper = id("ssh").to_string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, id("ssh").to_string());
  // These miss in different ways: wrong case, an extra character, an empty id, a session id for a
  // connection with no session, a collection id with a colon, and an unrelated string.
  for (const std::string& unknown :
       {"remote.connection:" + upper, "remote.connection:" + id("ssh").to_string() + "x",
        std::string("remote.connection:"), "remote.session:" + id("ssh").to_string(),
        std::string("remote.connection-list:"), std::string("nothing")}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(resource(s(), unknown).has_value());
  }
}

// The whole answer is built from a snapshot taken when it was asked for. It
// holds what the document holds, in the order of the list it was taken from
// (the document's order once the list has followed the document).
TEST_F(Resources, ResourcesAnswerIsTheListAsItWasAskedFor) {
  connect(s(), id("device"));
  // Every resource by id, and the list's ids in order.
  const auto by_id = [](const nlohmann::json& answer) {
    std::map<std::string, nlohmann::json> out;
    for (const auto& child : answer[0]["children"]) out[child["id"]] = child;
    auto list = answer;
    list[0].erase("children");
    out["(collection)"] = list;
    return out;
  };
  const auto order = [](const nlohmann::json& answer) {
    std::vector<std::string> ids;
    for (const auto& child : answer[0]["children"]) ids.push_back(child["id"]);
    return ids;
  };
  // The expected order is the app's profile list followed by the one session.
  const auto listed = [&] {
    std::vector<std::string> ids;
    for (const auto& p : s().profiles) ids.push_back("remote.connection:" + p.id.to_string());
    ids.push_back("remote.session:" + id("device").to_string());
    return ids;
  };
  // The answer is requested before the rename. Its text, read only after `document_changed`, must
  // still equal the tree built before the change.
  const auto before = app.resources_answer(doc);
  ASSERT_NE(before, nullptr);
  const auto expected = nlohmann::json::parse(kova::automation::resources_json(resources(s(), doc)));
  const auto expected_order = listed();
  remote::profiles::write_rename(doc, id("ssh"), "renamed");
  app.document_changed(doc);
  const auto was = nlohmann::json::parse(*before->text());
  EXPECT_EQ(by_id(was), by_id(expected));
  EXPECT_EQ(order(was), expected_order);
  const auto now = nlohmann::json::parse(*app.resources_answer(doc)->text());
  EXPECT_EQ(by_id(now),
            by_id(nlohmann::json::parse(kova::automation::resources_json(resources(s(), doc)))));
  EXPECT_EQ(order(now), listed());
  // Confirms the rename reached the new answer, so the equality above is not trivially true.
  EXPECT_NE(by_id(now), by_id(was));
}

}  // namespace
