/*
 * Keeps the profile list in step with the shared document and, after a replacement, repairs the
 * selection, the session and the edit screen. The first call adopts a document that holds
 * connections and seeds an empty one from the current profiles; later calls only adopt.
 */
#include "model/sync.h"

#include <algorithm>

#include "model/reducer.h"
#include "model/session.h"
#include "profiles/connections_document.h"

namespace remote::app {

namespace {

bool contains(const AppState& app, const ConnectionId& id) { return find_profile(app, id) != nullptr; }

void after_replacement(AppState& app, bool was_synchronised) {
  if (!app.selection || !contains(app, *app.selection)) app.selection = first_visible(app);
  // The first adoption never ends a session; only later replacements do.
  if (was_synchronised && app.session_connection && !contains(app, *app.session_connection))
    disconnect(app);
  // Saving a form whose connection another replica deleted would bring the
  // connection back with its favourite and last use lost.
  if (const auto edited = app.screen.edited(); edited && !contains(app, *edited)) {
    app.screen = Screen::list();
    blur_focused(app);
  }
  app.needs_redraw = true;
}

}  // namespace

void sync_from_document(AppState& app, kova::doc::Document& document) {
  std::vector<ConnectionProfile> loaded = profiles::load_connections(document);
  if (app.document_synchronised) {
    // An unchanged document costs a load and a compare but leaves the state untouched, the redraw
    // flag included.
    if (loaded == app.profiles) return;
    app.profiles = std::move(loaded);
    after_replacement(app, true);
    return;
  }
  app.document_synchronised = true;
  if (!loaded.empty()) {
    app.profiles = std::move(loaded);
    after_replacement(app, false);
    return;
  }
  for (const auto& p : app.profiles) profiles::write_profile(document, p);
  app.needs_redraw = true;
}

}  // namespace remote::app
