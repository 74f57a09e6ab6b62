/*
 * Sets up the starting form and offers lookups into the state: the text each form field edits, and
 * the profile with a given id.
 */
#include "model/state.h"

namespace remote::app {

AppState::AppState() : form(default_form()) {}

profiles::ConnectionFormValues default_form() {
  profiles::ConnectionFormValues form;
  form.port = "22";
  form.auth = profiles::AuthMethod::Password;
  form.kind = profiles::ConnectionKind::Ssh;
  return form;
}

std::string& model_text(AppState& app, FormField field) {
  switch (field) {
    case FormField::Search:
      return app.search_text;
    case FormField::Name:
      return app.form.name;
    case FormField::Host:
      return app.form.host;
    case FormField::Port:
      return app.form.port;
    case FormField::User:
      return app.form.user;
    case FormField::Group:
      return app.form.group;
  }
  // Reached only for a value outside the six enumerators; the search text then stands in.
  return app.search_text;
}

const std::string& model_text(const AppState& app, FormField field) {
  // The mutable overload writes nothing, so casting away const lets both overloads share one
  // switch.
  return model_text(const_cast<AppState&>(app), field);
}

ConnectionProfile* find_profile(AppState& app, const ConnectionId& id) {
  for (auto& p : app.profiles)
    if (p.id == id) return &p;
  return nullptr;
}

const ConnectionProfile* find_profile(const AppState& app, const ConnectionId& id) {
  for (const auto& p : app.profiles)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace remote::app
