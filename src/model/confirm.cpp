/*
 * Turns connect, delete, trust-key and forget-key requests into a pending confirmation on
 * AppState, and carries one out only when it is confirmed. Each request looks up the profile and
 * stores its kind, id and profile_signature; a trust request also stores the observed key.
 * confirm_pending takes the pending confirmation out before any check, then refuses if the profile
 * is gone or its signature changed, and otherwise calls connect, confirm_delete, confirm_trust or
 * confirm_forget. Trust and forget read the live SSH session's host-key verdict again at confirm
 * time, so a key that changed while the question was open is refused with a notice.
 */
#include "model/confirm.h"

#include "actions/vocabulary.h"
#include "model/reducer.h"
#include "model/session.h"

namespace remote::app {

namespace {

// Notice for connect and delete requests naming an id not in app.profiles; trust and forget
// requests return silently instead.
constexpr const char* gone_text = "That saved connection no longer exists.";

// The key fields start empty; only request_trust_ssh_host_key fills key_algorithm and
// key_fingerprint afterwards.
PendingConfirmation pending(PendingConfirmation::Kind kind, const ConnectionProfile& p) {
  return PendingConfirmation{kind, p.id, profile_signature(p), {}, {}};
}

// The profile is removed locally first, then the deletion goes to the document.
void confirm_delete(AppState& app, kova::doc::Document& document, const ConnectionId& id) {
  std::erase_if(app.profiles, [&](const ConnectionProfile& p) { return p.id == id; });
  dispatch_remote_action(app, document, actions::DeleteConnection{id});
  // The profile is already erased, so the fallback (the first visible entry under the current
  // search, or none) can never be the deleted one.
  if (app.selection == id) app.selection = first_visible(app);
  // Nothing may lead back to a deleted connection: its live session ends as
  // Disconnect ends it, and its edit form closes (saving it would write the
  // connection again).
  if (app.session_connection == id) disconnect(app);
  // Only a form editing this connection is closed; a new-connection form or another connection's
  // form stays open. The screen changes before the blur, so blur_focused sees no form and marks no
  // field touched.
  if (app.screen.edited() == id) {
    app.screen = Screen::list();
    blur_focused(app);
  }
}

// Points into the verdict's HostKeyUntrusted alternative, or is null when there is no verdict or
// it holds another alternative.
const ssh::HostKeyUntrusted* untrusted(const std::optional<ssh::HostKeyVerdict>& verdict) {
  return verdict ? std::get_if<ssh::HostKeyUntrusted>(&*verdict) : nullptr;
}

// The answer points into the verdict, so a temporary is refused.
const ssh::HostKeyUntrusted* untrusted(std::optional<ssh::HostKeyVerdict>&&) = delete;

// True only for HostKeyChanged; a new, untrusted key does not count.
bool changed(const std::optional<ssh::HostKeyVerdict>& verdict) {
  return verdict && std::holds_alternative<ssh::HostKeyChanged>(*verdict);
}

// The key shown when asking must still be the one the live session reports. If the session ended,
// moved to another connection, or now reports another algorithm or fingerprint, nothing is stored.
// On success the key is pinned for the profile's host and port, and connect then starts a fresh
// session to the same connection.
void confirm_trust(AppState& app, const PendingConfirmation& asked, const ConnectionProfile& p) {
  const auto verdict = host_key_verdict(app, asked.connection);
  const auto* now = untrusted(verdict);
  if (!now || now->observed.algorithm != asked.key_algorithm ||
      now->observed.fingerprint != asked.key_fingerprint) {
    app.notice = "The observed SSH host key changed before it was trusted. Review it again.";
    return;
  }
  // Each failing step leaves a notice and returns before connect, so a key that could not be
  // pinned never reconnects.
  const auto store = ssh::known_hosts_path();
  if (!store) {
    app.notice = "Could not use private SSH host-key storage: " + store.error().message;
    return;
  }
  if (auto pinned = ssh::trust_host_key(*store, p.host, p.port, now->observed); !pinned) {
    app.notice = "Could not save SSH host-key trust: " + pinned.error().message;
    return;
  }
  connect(app, asked.connection);
}

// The verdict must still be HostKeyChanged at confirm time. forget_host_key separates failure (an
// error) from nothing to forget (false). Only a real removal disconnects, which ends the session
// and returns to the list.
void confirm_forget(AppState& app, const PendingConfirmation& asked, const ConnectionProfile& p) {
  if (!changed(host_key_verdict(app, asked.connection))) {
    app.notice =
        "The SSH host key is no longer the changed key you approved for removal. Reconnect to "
        "review it again.";
    return;
  }
  const auto store = ssh::known_hosts_path();
  if (!store) {
    app.notice = "Could not use private SSH host-key storage: " + store.error().message;
    return;
  }
  const auto forgotten = ssh::forget_host_key(*store, p.host, p.port);
  if (!forgotten) {
    app.notice = "Could not forget SSH host-key trust: " + forgotten.error().message;
    return;
  }
  if (!*forgotten) {
    app.notice = "No local SSH host-key pin was found for this target.";
    return;
  }
  app.notice =
      "Forgot the local SSH host-key pin. Reconnect to review the next key before trusting it.";
  disconnect(app);
}

}  // namespace

// A profile that is not Ready skips the question. connect then shows an unavailable session
// explaining why, so no live connection starts without confirmation.
void request_connect(AppState& app, const ConnectionId& id) {
  const ConnectionProfile* p = find_profile(app, id);
  if (!p) {
    app.notice = gone_text;
    return;
  }
  if (readiness(*p) != Readiness::Ready) {
    connect(app, id);
    return;
  }
  // The notice is cleared so an earlier message does not show beside the question.
  app.notice.reset();
  app.pending_confirmation = pending(PendingConfirmation::Kind::Connect, *p);
  blur_focused(app);
}

void request_delete(AppState& app, const ConnectionId& id) {
  const ConnectionProfile* p = find_profile(app, id);
  if (!p) {
    app.notice = gone_text;
    return;
  }
  app.notice.reset();
  app.pending_confirmation = pending(PendingConfirmation::Kind::Delete, *p);
  blur_focused(app);
}

// Only a new, untrusted key can be asked about. Its algorithm and fingerprint are kept in the
// confirmation so confirm_trust can refuse a different key.
void request_trust_ssh_host_key(AppState& app, const ConnectionId& id) {
  const ConnectionProfile* p = find_profile(app, id);
  if (!p) return;
  const auto verdict = host_key_verdict(app, id);
  const auto* waiting = untrusted(verdict);
  if (!waiting) {
    app.notice =
        "No new SSH host key is waiting for trust. Changed keys must be forgotten before they can "
        "be reviewed again.";
    return;
  }
  auto confirmation = pending(PendingConfirmation::Kind::TrustSshHostKey, *p);
  confirmation.key_algorithm = waiting->observed.algorithm;
  confirmation.key_fingerprint = waiting->observed.fingerprint;
  app.pending_confirmation = std::move(confirmation);
}

// host_key_verdict is none unless the live SSH session belongs to this id, so only that session's
// changed key can be forgotten.
void request_forget_ssh_host_key(AppState& app, const ConnectionId& id) {
  const ConnectionProfile* p = find_profile(app, id);
  if (!p) return;
  if (!changed(host_key_verdict(app, id))) {
    app.notice =
        "Only a currently changed SSH host key can be forgotten. Reconnect to revalidate this "
        "target first.";
    return;
  }
  app.pending_confirmation = pending(PendingConfirmation::Kind::ForgetSshHostKey, *p);
}

// The notice is set even when nothing was pending.
void cancel_pending(AppState& app) {
  app.pending_confirmation.reset();
  app.notice = "Action cancelled. No connection or profile was changed.";
}

// The confirmation is moved out and cleared before any check, so every outcome, refusals included,
// closes the question, and a repeated confirm does nothing.
void confirm_pending(AppState& app, kova::doc::Document& document) {
  if (!app.pending_confirmation) return;
  const PendingConfirmation asked = std::move(*app.pending_confirmation);
  app.pending_confirmation.reset();
  const ConnectionProfile* found = find_profile(app, asked.connection);
  if (!found) {
    app.notice = "The saved connection was removed before confirmation.";
    return;
  }
  // A copy: connecting and deleting change the list the pointer points into.
  const ConnectionProfile p = *found;
  // The signature covers kind, host, port, user and auth, so edits to those since the request
  // refuse it; changes to name, group or favorite do not.
  if (profile_signature(p) != asked.signature) {
    app.notice =
        "This connection changed while confirmation was open. Review the current profile, then "
        "try again.";
    return;
  }
  switch (asked.kind) {
    case PendingConfirmation::Kind::Connect:
      connect(app, asked.connection);
      break;
    case PendingConfirmation::Kind::Delete:
      confirm_delete(app, document, asked.connection);
      break;
    case PendingConfirmation::Kind::TrustSshHostKey:
      confirm_trust(app, asked, p);
      break;
    case PendingConfirmation::Kind::ForgetSshHostKey:
      confirm_forget(app, asked, p);
      break;
  }
}

}  // namespace remote::app
