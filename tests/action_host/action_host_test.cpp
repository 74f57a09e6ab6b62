/*
 * Tests the action host layer against a toy change type. Changes are decoded from JSON through a
 * registry, labelled, applied directly or through an ActionHost, and committed. Change,
 * decode_change, encode_change and apply_change form the codec and effect that test_registry
 * registers under "test.change". decoded() turns JSON into a TypedAction for the later tests. The
 * global apply_calls counter lets the tests count how often the effect ran. HostFixture swaps the
 * host's log sink and committer for recorders, so each test can check what was logged and which
 * commit messages were made.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "action_host/bound_dispatch.h"
#include "action_host/change_label.h"
#include "action_host/context.h"
#include "action_host/executor.h"
#include "action_host/limits.h"
#include "action_host/params.h"
#include "action_host/registry.h"
#include "action_host/resource.h"
#include "document/document.h"

namespace {

using namespace kova::actions;
namespace doc = kova::doc;

// A small change type: {"Put":{"key":..,"value":..}} writes a string at the
// root; "Fail" writes nothing and fails; "Half" writes, then fails.
struct Change {
  // The variant tag, such as "Put", "Fail" or "Half"; key and value are filled only for "Put".
  std::string variant;
  std::string key;
  std::string value;
};

// Parses without exceptions: a syntax error gives a discarded value and the "syntax error" text. A
// bare JSON string becomes a variant with empty key and value. A "Put" object needs "key", while a
// missing "value" defaults to empty.
std::expected<Change, std::string> decode_change(std::string_view json) {
  const auto v = nlohmann::json::parse(json, nullptr, false);
  if (v.is_discarded()) return std::unexpected("syntax error");
  if (v.is_string()) return Change{v.get<std::string>(), "", ""};
  if (v.is_object() && v.contains("Put")) {
    const auto& put = v["Put"];
    if (!put.contains("key")) return std::unexpected("missing field `key`");
    return Change{"Put", put["key"].get<std::string>(), put.value("value", "")};
  }
  return std::unexpected("unknown variant");
}

// Inverse of decode_change: non-"Put" variants encode as a bare JSON string, so "Fail" becomes
// "\"Fail\"".
std::string encode_change(const Change& c) {
  if (c.variant != "Put") return nlohmann::json(c.variant).dump();
  return nlohmann::json{{"Put", {{"key", c.key}, {"value", c.value}}}}.dump();
}

// Shared by every test in the binary, so tests that compare it reset it to 0 first.
int apply_calls = 0;

// "Fail" returns before touching the document. "Half" writes under the fixed key "half" and then
// fails, which is the partial write the host test expects to see committed.
action::Result<void> apply_change(const Change& c, doc::Document& d) {
  ++apply_calls;
  if (c.variant == "Fail") return std::unexpected(action::ActionError{"refused"});
  (void)d.put(doc::root, c.variant == "Half" ? "half" : c.key, doc::Scalar{std::string{c.value}});
  if (c.variant == "Half") return std::unexpected(action::ActionError{"stopped half way"});
  return {};
}

// Builds a fresh registry on each call, so tests never share registry state.
registry::Registry test_registry() {
  registry::Registry reg;
  reg.register_change<Change>("test.change", {.decode = decode_change,
                                              .encode = encode_change,
                                              .apply = apply_change,
                                              .debug = {}});
  return reg;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only appear in functions
// returning void.
std::unique_ptr<action::TypedAction> decoded(std::string_view json) {
  auto typed = test_registry().decode("test.change", json);
  EXPECT_TRUE(typed.has_value()) << (typed ? "" : typed.error().text());
  return std::move(*typed);
}

TEST(HumanizeIdentifier, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"UpsertConnection", "Upsert connection"},
      {"SetFavorite", "Set favorite"},
      {"DeleteConnection", "Delete connection"},
      {"ShowConnections", "Show connections"},
      {"sendText", "Send text"},
      {"send_text", "Send text"},
      {"forget-host-key", "Forget host key"},
      {"SSHKey", "SSH key"},
      {"Connect", "Connect"},
      {"x", "X"},
      {"", ""},
      {"V2Update", "V2 update"},
  };
  // The cases cover camel, snake and kebab case, an upper-case run ("SSHKey" keeps "SSH" whole),
  // digits staying with their letters ("V2Update") and the empty string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(context::humanize_identifier(c.in), c.out);
  }
}

TEST(HumanizeIdentifier, VeryLongIdentifierIsCut) {
  // Four times the limit, all 'a': the result must be cut to exactly max_identifier_bytes bytes.
  const std::string id(max_identifier_bytes * 4, 'a');
  EXPECT_EQ(context::humanize_identifier(id).size(), max_identifier_bytes);
}

TEST(ActionContext, EnrichedByKeepsUnsetFields) {
  const context::ActionContext base{"org.example.Base", "Base", "Old label"};
  // An empty label in the argument keeps the base's "Old label", while non-empty id and name
  // replace the base's.
  EXPECT_EQ(base.enriched_by({"org.kova.Remote", "Remote", ""}),
            (context::ActionContext{"org.kova.Remote", "Remote", "Old label"}));
  // Empty id and name keep the base's values, and the new label replaces the old one.
  EXPECT_EQ(base.enriched_by({"", "", "Rename"}),
            (context::ActionContext{"org.example.Base", "Base", "Rename"}));
}

TEST(ActionArgs, TextIsPresentOnlyWhenGiven) {
  const params::ActionArgs args{{"text", "ls -l"}, {"empty", ""}};
  // An empty value is present and distinct from an absent key, which gives nullopt.
  EXPECT_EQ(args.text("text"), "ls -l");
  EXPECT_EQ(args.text("empty"), "");
  EXPECT_EQ(args.text("value"), std::nullopt);
}

TEST(Resource, SpecBuildersAndDerivedInput) {
  // A built spec computes its invocation from the arguments; the four strings describe its single
  // text input.
  auto rename = resource::ActionSpec::built(
      "rename", "Rename connection", {"value", "New name", "connection name", ""},
      [](const params::ActionArgs& a) {
        return resource::EncodedInvocation{"test.change", a.text("value").value_or("")};
      });
  // An encoded spec carries fixed JSON, which the arguments never change; the chained calls set
  // its contract, the destructive flag and the unavailability.
  const auto fixed = resource::ActionSpec::encoded("delete", "Delete", {"test.change", "\"Fail\""})
                         .with_contract({"network", "session"})
                         .destructive()
                         .unavailable_because("code", "reason");
  const auto res = resource::Resource{"test.kind", "test.id", "Label", {}, {}}
                       .with_action(std::move(rename))
                       .with_action(fixed);

  ASSERT_NE(res.find_action("rename"), nullptr);
  EXPECT_EQ(res.find_action("missing"), nullptr);
  EXPECT_EQ(res.find_action("rename")->invocation_for({{"value", "Box"}}).json, "Box");
  // With no "value" argument, the builder's value_or("") produces empty JSON text.
  EXPECT_EQ(res.find_action("rename")->invocation_for({}).json, "");
  EXPECT_EQ(res.find_action("delete")->invocation_for({{"value", "ignored"}}).json, "\"Fail\"");
  EXPECT_TRUE(fixed.is_destructive);
  EXPECT_EQ(fixed.contract->capabilities, (std::vector<std::string>{"network", "session"}));
  EXPECT_EQ(fixed.unavailable, (resource::Unavailability{"code", "reason"}));

  // derive_input turns the built spec's input description into one "text" parameter with the final
  // flag false; the encoded spec yields none.
  const auto input = resource::derive_input(*res.find_action("rename"));
  ASSERT_EQ(input.parameters.size(), 1u);
  EXPECT_EQ(input.parameters[0], (resource::InputParameter{"value", "text", "New name",
                                                          "connection name", "", false}));
  EXPECT_TRUE(resource::derive_input(fixed).parameters.empty());
}

TEST(Resource, EnforceOperationType) {
  using resource::OperationClass;
  // Matching classes succeed; on a mismatch the given message becomes the error text.
  EXPECT_TRUE(resource::enforce_operation_type(OperationClass::View, OperationClass::View, "x"));
  const auto err =
      resource::enforce_operation_type(OperationClass::Background, OperationClass::View, "mismatch");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "mismatch");
}

TEST(Registry, DecodeOutcomes) {
  const auto reg = test_registry();
  EXPECT_TRUE(reg.contains("test.change"));
  EXPECT_FALSE(reg.contains("test.changes"));

  const struct {
    const char* name;
    std::string type;
    std::string json;
    std::string error;  // empty: decodes
  } cases[] = {
      {"object", "test.change", R"({"Put":{"key":"k","value":"v"}})", ""},
      {"bare string", "test.change", R"("Fail")", ""},
      {"decoder error passes through", "test.change", R"({"Put":{}})", "missing field `key`"},
      {"syntax", "test.change", "{", "syntax error"},
      {"unknown type", "test.changes", "\"Fail\"", "unknown change type \"test.changes\""},
      {"too large", "test.change", std::string(max_invocation_json_bytes + 1, ' '),
       "change is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto typed = reg.decode(c.type, c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(typed.has_value());
      EXPECT_EQ((*typed)->type_name(), "test.change");
    } else {
      ASSERT_FALSE(typed.has_value());
      EXPECT_EQ(typed.error().text(), c.error);
    }
  }
}

TEST(TypedAction, VariantNameAndDebug) {
  const auto put = decoded(R"({"Put":{"key":"k","value":"v"}})");
  EXPECT_EQ(put->variant_name(), "Put");
  // debug() prints the type name, a space, then the change's encoded JSON.
  EXPECT_EQ(put->debug(), R"(test.change {"Put":{"key":"k","value":"v"}})");
  EXPECT_EQ(decoded(R"("Fail")")->variant_name(), "Fail");
  // Only a JSON object with exactly one key has a tag; two keys, arrays, invalid JSON and trailing
  // text give nullopt.
  EXPECT_EQ(action::tagged_variant_name(R"({"a":1,"b":2})"), std::nullopt);
  EXPECT_EQ(action::tagged_variant_name("[1]"), std::nullopt);
  EXPECT_EQ(action::tagged_variant_name("not json"), std::nullopt);
  EXPECT_EQ(action::tagged_variant_name(R"({"A":{"x":[1,{"y":2}]}})"), "A");
  EXPECT_EQ(action::tagged_variant_name(R"({"A":1} trailing)"), std::nullopt);
  // Input nested 100000 levels deep must also come back as nullopt.
  EXPECT_EQ(action::tagged_variant_name(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
}

TEST(ChangeLabel, VariantNameOrUpdate) {
  EXPECT_EQ(context::change_label(*decoded(R"({"Put":{"key":"k","value":"v"}})")), "Put");
  // A bare snake-case tag is humanized into the label "Send text", while the tagged "Put" keeps
  // its name unchanged.
  EXPECT_EQ(context::change_label(*decoded(R"("send_text")")), "Send text");
  // An int change whose encoding is a JSON array has no variant tag, so the label falls back to
  // "Update".
  const action::Typed<int> untagged(
      "test.list", 1, [](const int&) { return std::string("[1]"); },
      [](const int&, doc::Document&) -> action::Result<void> { return {}; });
  EXPECT_EQ(context::change_label(untagged), "Update");
}

TEST(Executor, LocalTransportAppliesExactlyOnceSynchronously) {
  doc::Document d;
  executor::LocalTransport local;
  const auto put = decoded(R"({"Put":{"key":"k","value":"v"}})");
  // Reset because apply_calls is global and earlier tests may already have raised it.
  apply_calls = 0;
  // With the local transport the change is applied inside the call, so the count and the written
  // value can be checked right after it returns.
  ASSERT_TRUE(executor::dispatch_by_with_context(local, d, *put, {"app", "App", "Put"}));
  EXPECT_EQ(apply_calls, 1);
  EXPECT_EQ(d.get(doc::root, "k"), (doc::Value{doc::Scalar{std::string{"v"}}}));
  // A failing change still runs apply once (count 2) and returns its error unchanged instead of
  // throwing.
  const auto fail = executor::dispatch_by(local, d, *decoded(R"("Fail")"));
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().text(), "refused");
  EXPECT_EQ(apply_calls, 2);
}

struct HostFixture : ::testing::Test {
  doc::Document d;
  bound_dispatch::ActionHost host;
  std::vector<std::string> log;
  std::vector<std::string> messages;
  void SetUp() override {
    // Capturing the log sink keeps failures off stderr and lets tests count the log lines.
    host.set_log_sink([this](std::string_view line) { log.emplace_back(line); });
    // Records each commit message before committing, so tests see both the label and the new
    // heads.
    host.set_committer([this](doc::Document& document, std::string_view message) {
      messages.emplace_back(message);
      document.commit(message);
      return action::Result<void>{};
    });
  }
};

TEST_F(HostFixture, SuccessCommitsWithLabelAndMovesHeads) {
  const auto record = host.dispatch(d, *decoded(R"({"Put":{"key":"k","value":"v"}})"),
                                    {"org.kova.Remote", "Remote", "Put"});
  EXPECT_FALSE(record.error);
  EXPECT_TRUE(record.changed());
  // A fresh document has no heads yet, so heads_before is empty and any commit changes the heads.
  EXPECT_TRUE(record.heads_before.empty());
  EXPECT_EQ(record.heads_after, d.heads());
  EXPECT_EQ(messages, (std::vector<std::string>{"Remote: Put"}));
  EXPECT_FALSE(d.has_pending());
  EXPECT_TRUE(log.empty());
}

TEST_F(HostFixture, FailureIsLoggedAndReturnedNotThrown) {
  // A change that wrote nothing is not committed: messages stays empty and the heads are
  // unchanged.
  const auto record = host.dispatch(d, *decoded(R"("Fail")"), {"org.kova.Remote", "Remote", "Fail"});
  ASSERT_TRUE(record.error);
  EXPECT_EQ(record.error->text(), "refused");
  EXPECT_FALSE(record.changed());
  ASSERT_EQ(log.size(), 1u);
  // The log line holds the error text, then the change's debug form in parentheses.
  EXPECT_EQ(log[0], "action dispatch failed: refused (test.change \"Fail\")");
  EXPECT_TRUE(messages.empty());
}

TEST_F(HostFixture, PartialWriteOfAFailedActionIsStillCommitted) {
  // "Half" wrote before failing, so the host still commits and the record shows both the error and
  // a change.
  const auto record = host.dispatch(d, *decoded(R"("Half")"), {"", "", "Half"});
  ASSERT_TRUE(record.error);
  EXPECT_TRUE(record.changed());
  EXPECT_FALSE(d.has_pending());
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(HostFixture, CommitFailureIsReportedAsDispatchFailure) {
  // A committer that fails replaces the fixture's recorder; its error becomes the dispatch error
  // and is logged.
  host.set_committer([](doc::Document&, std::string_view) -> action::Result<void> {
    return std::unexpected(action::ActionError{"disk full"});
  });
  const auto record = host.dispatch(d, *decoded(R"({"Put":{"key":"k","value":"v"}})"), {});
  ASSERT_TRUE(record.error);
  EXPECT_EQ(record.error->text(), "disk full");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("action dispatch failed: disk full"));
}

TEST_F(HostFixture, PendingEditOfTheCallerIsSealedBeforeTheHeadsAreTaken) {
  // Leaves an uncommitted edit in the document before dispatch.
  ASSERT_TRUE(d.put(doc::root, "earlier", doc::Scalar{std::int64_t{1}}));
  const auto record = host.dispatch(d, *decoded(R"({"Put":{"key":"k","value":"v"}})"), {});
  // The one head in heads_before shows the earlier edit was committed before the heads were read,
  // and the dispatch then moved them.
  EXPECT_EQ(record.heads_before.size(), 1u);
  EXPECT_NE(record.heads_before, record.heads_after);
}

TEST(ActionHostDefaultLog, WritesToStandardError) {
  doc::Document d;
  bound_dispatch::ActionHost host;
  ::testing::internal::CaptureStderr();
  // No log sink is set, so the failure line, ending in a newline, goes to standard error.
  host.dispatch(d, *decoded(R"("Fail")"), {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "action dispatch failed: refused (test.change \"Fail\")\n");
}

}  // namespace
