/*
 * Builds the "remote.action" change type from the actions codec and apply functions, turning their
 * errors into a plain string and an ActionError. Both make_remote_typed_action and
 * install_registry start from remote_change_type. Dispatched actions and the registered type
 * therefore encode and apply the same way.
 */
#include "model/remote_change.h"

#include "action_host/change_label.h"
#include "actions/apply.h"
#include "actions/codec.h"

namespace remote::app {

namespace ka = kova::actions;

ka::registry::ChangeType<actions::RemoteAction> remote_change_type() {
  return {
      .decode = [](std::string_view json) -> std::expected<actions::RemoteAction, std::string> {
        auto decoded = actions::decode_remote_action(json);
        if (!decoded) return std::unexpected(decoded.error().message);
        return std::move(*decoded);
      },
      .encode = [](const actions::RemoteAction& a) { return actions::encode_remote_action(a); },
      .apply = [](const actions::RemoteAction& a, kova::doc::Document& d) -> ka::action::Result<void> {
        if (auto applied = actions::apply_remote_action(a, d); !applied)
          return std::unexpected(ka::action::ActionError{applied.error().message});
        return {};
      },
      .debug = {},
  };
}

ka::action::Typed<actions::RemoteAction> make_remote_typed_action(const actions::RemoteAction& action) {
  auto type = remote_change_type();
  return ka::action::Typed<actions::RemoteAction>(std::string(actions::remote_action_type), action,
                                                  std::move(type.encode), std::move(type.apply));
}

// The label is taken from a throwaway typed action; the caller context is then applied with
// enriched_by to a default context.
ka::context::ActionContext remote_action_context(const actions::RemoteAction& action) {
  const std::string label = ka::context::change_label(make_remote_typed_action(action));
  const ka::context::ActionContext caller{"org.kova.Remote", "Remote", label};
  return ka::context::ActionContext{}.enriched_by(caller);
}

void install_registry(kova::shell::App& app) {
  app.action_registry_mut().register_change<actions::RemoteAction>(
      std::string(actions::remote_action_type), remote_change_type());
}

}  // namespace remote::app
