/*
 * Tests make_remote_app and launch_description. It checks how the KOVA_REMOTE_SAMPLE variable
 * selects sample mode and how a review-state name in LaunchOptions shapes the starting screen. The
 * launched helper sets or unsets the variable, builds the app and only then hands it a document
 * through document_changed. Every check reads state after that call. One test writes an earlier
 * sample run's profiles into the document first and shows that review states then point at those
 * saved rows. The last test checks the fixed values the launch description reports and a freshly
 * constructed app.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "app/remote_app.h"
#include "model/session.h"
#include "profiles/connections_document.h"
#include "profiles/sample.h"

namespace {

using namespace remote::app;
using K = remote::profiles::ConnectionKind;

// The application as the shell starts it: made, then handed its document.
struct Launched {
  // An empty document by default; launched replaces it when the caller passes one.
  std::unique_ptr<kova::doc::Document> document = std::make_unique<kova::doc::Document>();
  std::unique_ptr<RemoteApp> app;
  // Lets a test write launched(...)->state() while the returned Launched keeps the document and
  // the app owned together.
  RemoteApp* operator->() const { return app.get(); }
};

// A null sample unsets the variable, so a value left by an earlier case cannot carry over;
// setenv's last argument 1 overwrites.
Launched launched(const char* sample, std::optional<std::string> review,
                  std::unique_ptr<kova::doc::Document> document = nullptr) {
  if (sample)
    ::setenv("KOVA_REMOTE_SAMPLE", sample, 1);
  else
    ::unsetenv("KOVA_REMOTE_SAMPLE");
  kova::shell::LaunchOptions options;
  options.review_state = std::move(review);
  Launched out;
  if (document) out.document = std::move(document);
  out.app = make_remote_app(options);
  // Called after construction: the profiles a test sees are the ones the app holds once it has
  // this document.
  out.app->document_changed(*out.document);
  return out;
}

// Only the exact string "1" enables sample mode, giving 8 profiles and 4 discovered devices with
// the first profile selected. A trailing space, "true", "01", an empty string and an unset
// variable all give empty lists.
TEST(Factory, SampleModeOnlyForExactlyOne) {
  const struct {
    const char* value;
    bool sample;
  } cases[] = {{"1", true},   {"1 ", false}, {"true", false},
               {"01", false}, {"", false},   {nullptr, false}};
  for (const auto& c : cases) {
    // SCOPED_TRACE needs text, so the unset case is labelled "(unset)" instead of passing a null
    // pointer.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const auto app = launched(c.value, std::nullopt);
    EXPECT_EQ(app->state().profiles.size(), c.sample ? 8u : 0u);
    EXPECT_EQ(app->state().discovered_devices.size(), c.sample ? 4u : 0u);
    if (c.sample) {
      ASSERT_TRUE(app->state().selection);
      EXPECT_EQ(app->state().profiles.front().name, "Build Box");
      EXPECT_EQ(*app->state().selection, app->state().profiles.front().id);
    }
  }
}

// Without sample mode a review state only changes layout. "confirm-delete" opens no confirmation
// and "form" stays on the list, while "narrow-open" and "narrow" still become layout requests.
TEST(Factory, NormalModeKeepsOnlyLayoutRequests) {
  EXPECT_FALSE(launched(nullptr, "confirm-delete")->state().pending_confirmation);
  EXPECT_EQ(launched(nullptr, "narrow-open")->view().layout_request,
            remote::ui::LayoutRequest::NarrowOpen);
  EXPECT_EQ(launched(nullptr, "narrow")->view().layout_request,
            remote::ui::LayoutRequest::NarrowClosed);
  EXPECT_EQ(launched(nullptr, "form")->state().screen, Screen::list());
}

// REMOTE_LIVE_SESSIONS is unset first, so the "session-ssh" case below reports Unavailable.
TEST(Factory, SampleReviewStates) {
  ::unsetenv("REMOTE_LIVE_SESSIONS");
  // Dereferences find_profile's result, so every id passed in must name an existing profile.
  const auto kind_of = [](const AppState& s, const ConnectionId& id) {
    return find_profile(s, id)->kind;
  };
  const struct {
    const char* name;
    std::function<void(const AppState&)> check;
  } cases[] = {
      {"form", [](const AppState& s) { EXPECT_EQ(s.screen, Screen::form_new()); }},
      {"form-kova",
       [](const AppState& s) {
         EXPECT_EQ(s.form.kind, K::Kova);
       }},
      {"session-rdp",
       [&](const AppState& s) {
         // ASSERT rather than EXPECT: screen.connection is only meaningful on the session screen.
         ASSERT_EQ(s.screen.kind, Screen::Kind::Session);
         EXPECT_EQ(kind_of(s, s.screen.connection), K::Rdp);
         EXPECT_EQ(session_status(s),
                   SessionStatus::unavailable("RDP profiles are preserved, but "
                                              "this Kova build has no RDP client backend."));
       }},
      {"session-ssh",  // live sessions not granted: shown as unavailable
       [&](const AppState& s) {
         EXPECT_EQ(kind_of(s, s.screen.connection), K::Ssh);
         EXPECT_EQ(session_status(s)->kind, SessionStatus::Kind::Unavailable);
       }},
      {"session-kova",
       [&](const AppState& s) {
         // The Kova and failed-VNC cases locate their profile through session_connection, not
         // screen.connection.
         EXPECT_EQ(kind_of(s, *s.session_connection), K::Kova);
         EXPECT_EQ(session_status(s), SessionStatus::connecting());
       }},
      {"session-failed",
       [&](const AppState& s) {
         EXPECT_EQ(kind_of(s, *s.session_connection), K::Vnc);
         EXPECT_EQ(session_status(s), SessionStatus::failed("Connection refused"));
       }},
      {"confirm-connect",
       [&](const AppState& s) {
         ASSERT_TRUE(s.pending_confirmation);
         EXPECT_EQ(s.pending_confirmation->kind, PendingConfirmation::Kind::Connect);
         EXPECT_EQ(find_profile(s, s.pending_confirmation->connection)->name, "Studio Node");
       }},
      {"confirm-delete",
       [](const AppState& s) {
         ASSERT_TRUE(s.pending_confirmation);
         EXPECT_EQ(s.pending_confirmation->connection, s.profiles.front().id);
       }},
      {"confirm-ssh-trust",
       [](const AppState& s) {
         ASSERT_TRUE(s.pending_confirmation);
         EXPECT_EQ(s.pending_confirmation->key_algorithm, "ssh-ed25519");
         EXPECT_EQ(s.pending_confirmation->key_fingerprint,
                   "SHA256:DemoFingerprintForVisualReviewOnly");
         EXPECT_FALSE(s.session);
       }},
      {"unknown-name", [](const AppState& s) { EXPECT_EQ(s.screen, Screen::list()); }},
  };
  // Each case starts its own sample-mode app with that review state, so no case sees another's
  // state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto app = launched("1", c.name);
    c.check(app->state());
  }
  // The host's input asks for what a Kova connection takes.
  EXPECT_EQ(launched("1", "form-kova")->view().inputs[2].placeholder(),
            "certified Kova endpoint id");
}

// A second sample run finds the samples of the first in its document, under
// other ids: the review state opens the document's rows, not ghosts.
TEST(Factory, ReviewStatesOpenTheConnectionsOfAnEarlierSampleRun) {
  ::unsetenv("REMOTE_LIVE_SESSIONS");
  // The profiles of the "earlier" run; only these ids count as rows of the document in the checks
  // below.
  const auto earlier_run = remote::profiles::sample_profiles();
  // Builds a fresh document on each call, because launched takes ownership of the one it is given.
  const auto earlier = [&] {
    auto document = std::make_unique<kova::doc::Document>();
    for (const auto& p : earlier_run)
      remote::profiles::write_profile(*document, p);
    return document;
  };
  // Returns the kind only when the id belongs to the earlier run, so a match proves the review
  // state chose a document row.
  const auto saved_kind = [&](const std::optional<ConnectionId>& id) -> std::optional<K> {
    for (const auto& p : earlier_run)
      if (id && p.id == *id) return p.kind;
    return std::nullopt;
  };
  const auto failed = launched("1", "session-failed", earlier());
  // The app's profiles equal exactly what the document holds, so sample mode added no second set.
  EXPECT_EQ(failed->state().profiles, remote::profiles::load_connections(*earlier()));
  EXPECT_EQ(saved_kind(failed->state().session_connection), K::Vnc);
  EXPECT_EQ(session_status(failed->state()), SessionStatus::failed("Connection refused"));

  const auto ssh = launched("1", "session-ssh", earlier());
  EXPECT_EQ(saved_kind(ssh->state().screen.connection), K::Ssh);
  EXPECT_EQ(session_status(ssh->state())->kind, SessionStatus::Kind::Unavailable);

  const auto confirm = launched("1", "confirm-connect", earlier());
  ASSERT_TRUE(confirm->state().pending_confirmation);
  EXPECT_EQ(saved_kind(confirm->state().pending_confirmation->connection), K::Kova);
}

TEST(Factory, LaunchDescription) {
  const auto desc = launch_description();
  EXPECT_EQ(desc.app_id, "so.kova.remote");
  // Thirteen review states, starting with "narrow" and ending with "confirm-ssh-trust".
  EXPECT_EQ(desc.review_states.size(), 13u);
  EXPECT_EQ(desc.review_states.front(), "narrow");
  EXPECT_EQ(desc.review_states.back(), "confirm-ssh-trust");
  EXPECT_EQ(desc.default_size, (kova::shell::WindowSize{1280, 800}));
  EXPECT_EQ(desc.secondary_callback(), 1);
  EXPECT_EQ(desc.option_flags, (std::array<bool, 4>{true, false, true, true}));
  const auto app = desc.construct();
  EXPECT_EQ(app->type_name(), "remote::app::RemoteApp");
  EXPECT_EQ(app->display_name(), "RemoteApp");
  EXPECT_EQ(app->operation_namespaces(), std::vector<std::string>{"remote.operation"});
  // A freshly constructed app still waits for its document, which launched supplies through
  // document_changed.
  EXPECT_TRUE(app->awaiting_document());
}

}  // namespace
