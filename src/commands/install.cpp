#include "commands/install.h"

#include "chat/model.h"
#include "project/registry_json.h"
#include "support/json/reader.h"

namespace commands {

RecordCheck record_check() {
  return [](ArgKind kind, const support::Json& value) -> support::Status {
    if (kind == ArgKind::ProjectUpdate) {
      auto update = project::decode_project_update(value);
      if (!update) return support::fail(update.error());
      return {};
    }
    if (kind == ArgKind::Attachments) {
      if (value.is_null()) return {};
      if (!value.is_array()) {
        support::JsonTree tree(value);
        return support::fail(tree.root().invalid_type("a sequence"));
      }
      for (const support::Json& item : value)
        if (auto a = chat::model::attachment_from_json(item); !a) return support::fail(a.error());
    }
    return {};
  };
}

void install_commands(Dispatcher& dispatcher, const Environment& env) {
  install_project_commands(dispatcher, env);
  install_git_commands(dispatcher);
  install_server_commands(dispatcher, env);
  install_telemetry_commands(dispatcher);
  install_config_commands(dispatcher, env);
  install_github_commands(dispatcher);
  install_chat_commands(dispatcher);
}

}  // namespace commands
