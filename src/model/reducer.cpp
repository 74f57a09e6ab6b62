/*
 * Implements apply_message, plus the focus, signature and dispatch helpers that it and the
 * confirmation code share. apply_message marks a redraw, then visits the message and routes each
 * alternative to a small helper or to the session and confirmation functions; ToggleNavigation
 * changes nothing here. Changes to saved connections edit app.profiles directly and then reach the
 * document through dispatch_remote_action, which wraps the RemoteAction as a typed action with its
 * labelled context. Focus lives in focused_field, with the focus_moves and texts_set counters
 * raised whenever focus moves or the application sets texts.
 */
#include "model/reducer.h"

#include <string>

#include "action_host/context.h"
#include "actions/codec.h"
#include "model/confirm.h"
#include "model/remote_change.h"
#include "model/session.h"
#include "model/visible.h"
#include "profiles/validate.h"

namespace remote::app {

namespace {

using profiles::ConnectionKind;

// The screen changes before the blur, so no field is marked touched when leaving the form.
void show_connections(AppState& app) {
  app.screen = Screen::list();
  blur_focused(app);
}

void reset_form_flags(AppState& app) {
  app.form_submitted = false;
  app.name_touched = false;
  app.host_touched = false;
  app.port_touched = false;
}

void new_connection_form(AppState& app) {
  app.form = default_form();
  reset_form_flags(app);
  app.screen = Screen::form_new();
  texts_set_anew(app);
  focus_field(app, FormField::Name);
}

// favorite, presence and last_used are not form values; save_form copies them back from the stored
// profile.
profiles::ConnectionFormValues form_of(const ConnectionProfile& p) {
  profiles::ConnectionFormValues form;
  form.name = p.name;
  form.host = p.host;
  // Kova profiles carry no port; their form shows none.
  form.port = p.kind == ConnectionKind::Kova ? std::string() : std::to_string(p.port);
  form.user = p.user;
  form.group = p.group;
  form.auth = p.auth;
  form.kind = p.kind;
  return form;
}

void edit_connection(AppState& app, const ConnectionId& id) {
  const ConnectionProfile* p = find_profile(app, id);
  if (!p) return;
  app.form = form_of(*p);
  reset_form_flags(app);
  app.screen = Screen::form_edit(id);
  texts_set_anew(app);
  focus_field(app, FormField::Name);
}

// The flag is flipped locally, and the new value, not a toggle, goes to the document as
// SetFavorite.
void toggle_favorite(AppState& app, kova::doc::Document& document, const ConnectionId& id) {
  ConnectionProfile* p = find_profile(app, id);
  if (!p) return;
  p->favorite = !p->favorite;
  dispatch_remote_action(app, document, actions::SetFavorite{id, p->favorite});
}

// Switching to Kova clears the port and forces DeviceIdentity. Any other kind fills a blank or "0"
// port with that kind's default port. An auth method not allowed for the kind is then replaced by
// the kind's first allowed method. Texts are reloaded because the application changed them.
void set_form_kind(AppState& app, ConnectionKind kind) {
  app.form.kind = kind;
  if (kind == ConnectionKind::Kova) {
    app.form.port.clear();
    app.form.auth = profiles::AuthMethod::DeviceIdentity;
  } else {
    const std::string_view port = profiles::trim(app.form.port);
    if (port.empty() || port == "0") app.form.port = std::to_string(*profiles::default_port(kind));
  }
  if (!profiles::auth_allowed(kind, app.form.auth))
    app.form.auth = profiles::allowed_auth_methods(kind).front();
  texts_set_anew(app);
}

// A port that is typed but invalid, or a kind/auth mismatch, names no field:
// focus then stays where it is.
std::optional<FormField> first_field_in_trouble(const profiles::ConnectionFormValues& form) {
  if (profiles::trim(form.name).empty()) return FormField::Name;
  if (profiles::trim(form.host).empty()) return FormField::Host;
  // A Kova form that reaches here with name and host filled is blamed on Host, since Kova shows no
  // port.
  if (form.kind == ConnectionKind::Kova) return FormField::Host;
  if (profiles::trim(form.port).empty()) return FormField::Port;
  return std::nullopt;
}

// On a validation failure only the submit flag and focus change, and nothing is stored. On success
// an edit keeps its id and a new form gets a random one. The upsert carries only form fields, and
// is built before the local merge.
void save_form(AppState& app, kova::doc::Document& document) {
  if (!profiles::validate_form(app.form).empty()) {
    app.form_submitted = true;
    if (const auto field = first_field_in_trouble(app.form)) focus_field(app, *field);
    return;
  }
  const ConnectionId id = app.screen.edited().value_or(ConnectionId::random());
  ConnectionProfile record = profiles::profile_from_form(app.form, id);
  const actions::UpsertConnection upsert{record.id,   record.name, record.host, record.port,
                                         record.user, record.kind, record.auth, record.group};
  // Editing keeps the stored favorite, presence and last_used, which the form does not hold.
  if (ConnectionProfile* existing = find_profile(app, id)) {
    record.favorite = existing->favorite;
    record.presence = existing->presence;
    record.last_used = existing->last_used;
    *existing = record;
  } else {
    app.profiles.push_back(record);
  }
  dispatch_remote_action(app, document, upsert);
  app.selection = id;
  app.screen = Screen::list();
  blur_focused(app);
}

// An index past the list does nothing. Otherwise the form becomes a Kova profile for that device's
// endpoint id, with name, host, kind, auth and port replaced; user and group keep whatever they
// held.
void use_discovered_device(AppState& app, std::size_t index) {
  if (index >= app.discovered_devices.size()) return;
  const auto& device = app.discovered_devices[index];
  app.form.name = device.name;
  app.form.host = device.endpoint_id;
  app.form.kind = ConnectionKind::Kova;
  app.form.auth = profiles::AuthMethod::DeviceIdentity;
  app.form.port.clear();
  texts_set_anew(app);
  focus_field(app, FormField::Name);
}

}  // namespace

// A field is marked touched only while a form is shown. Callers that switch screens first mark
// nothing, and leaving any field other than Name, Host or Port only clears focus.
void blur_focused(AppState& app) {
  if (!app.focused_field) return;
  const FormField left = *app.focused_field;
  app.focused_field.reset();
  if (!app.screen.is_form()) return;
  if (left == FormField::Name) app.name_touched = true;
  if (left == FormField::Host) app.host_touched = true;
  if (left == FormField::Port) app.port_touched = true;
}

// The previous field is blurred first, so it counts as touched. focus_moves rises on every call,
// even when refocusing the same field.
void focus_field(AppState& app, FormField field) {
  blur_focused(app);
  app.focused_field = field;
  ++app.focus_moves;
}

void texts_set_anew(AppState& app) {
  ++app.texts_set;
}

// Uses the same filtering as the visible list, so a fallback selection is always an entry the user
// can see.
std::optional<ConnectionId> first_visible(const AppState& app) {
  const auto visible = visible_connections(app.profiles, app.search_text);
  if (visible.empty()) return std::nullopt;
  return visible.front()->id;
}

// Name, group, favorite and last_used are left out, so renaming or starring a connection does not
// invalidate a pending confirmation.
std::string profile_signature(const ConnectionProfile& p) {
  std::string out(profiles::kind_label(p.kind));
  out += '|';
  out += p.host;
  out += '|';
  out += std::to_string(p.port);
  out += '|';
  out += p.user;
  out += '|';
  out += profiles::auth_label(p.auth);
  return out;
}

void dispatch_remote_action(AppState& app, kova::doc::Document& document,
                            const actions::RemoteAction& action) {
  const auto typed = make_remote_typed_action(action);
  app.action_host.dispatch(document, typed, remote_action_context(action));
}

// A redraw is marked before the visit, so every message asks for one, even one that changes
// nothing, such as an unknown id or ToggleNavigation.
void apply_message(AppState& app, const AppMessage& message, kova::doc::Document& document) {
  app.needs_redraw = true;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::ShowConnections> || std::is_same_v<M, msg::Back>) {
          show_connections(app);
        } else if constexpr (std::is_same_v<M, msg::NewConnectionForm>) {
          new_connection_form(app);
        } else if constexpr (std::is_same_v<M, msg::EditConnection>) {
          edit_connection(app, m.id);
        } else if constexpr (std::is_same_v<M, msg::Connect>) {
          connect(app, m.id);
        } else if constexpr (std::is_same_v<M, msg::RequestConnect>) {
          request_connect(app, m.id);
        } else if constexpr (std::is_same_v<M, msg::Select>) {
          app.selection = m.id;
        } else if constexpr (std::is_same_v<M, msg::ToggleFavorite>) {
          toggle_favorite(app, document, m.id);
        } else if constexpr (std::is_same_v<M, msg::RequestDelete>) {
          request_delete(app, m.id);
        } else if constexpr (std::is_same_v<M, msg::RequestTrustSshHostKey>) {
          request_trust_ssh_host_key(app, m.id);
        } else if constexpr (std::is_same_v<M, msg::RequestForgetSshHostKey>) {
          request_forget_ssh_host_key(app, m.id);
        } else if constexpr (std::is_same_v<M, msg::ConfirmPending>) {
          confirm_pending(app, document);
        } else if constexpr (std::is_same_v<M, msg::CancelPending>) {
          cancel_pending(app);
        } else if constexpr (std::is_same_v<M, msg::FocusField>) {
          if (static_cast<std::size_t>(m.field) < form_field_count) focus_field(app, m.field);
        } else if constexpr (std::is_same_v<M, msg::SetFormKind>) {
          set_form_kind(app, m.kind);
        } else if constexpr (std::is_same_v<M, msg::SetFormAuth>) {
          app.form.auth = m.auth;
        } else if constexpr (std::is_same_v<M, msg::SaveForm>) {
          save_form(app, document);
        } else if constexpr (std::is_same_v<M, msg::ToggleScale>) {
          app.fit_to_window = !app.fit_to_window;
        } else if constexpr (std::is_same_v<M, msg::ToggleFullscreen>) {
          app.fullscreen = !app.fullscreen;
        } else if constexpr (std::is_same_v<M, msg::Disconnect>) {
          disconnect(app);
        } else if constexpr (std::is_same_v<M, msg::UseDiscoveredDevice>) {
          use_discovered_device(app, m.index);
        }
        // ToggleNavigation moves only the view's navigation flap
        // (ui::apply_message); the model has nothing of it.
      },
      message);
}

}  // namespace remote::app
