// Session options (the model and reasoning level re-applied to every new agent session, the
// user's changes), the record of engine sessions, and title requests.
#include <fmt/format.h>

#include "chat/manager_state.h"
#include "project/registry.h"
#include "support/log.h"

namespace chat::manager {

namespace {

void log(const std::string& message) { logx::log("chat", message); }

// The pointer goes into the caller's vector, so it holds only until that vector is replaced. The
// first option of the category wins; null when there is none.
model::ConfigOption* option_of_category(std::vector<model::ConfigOption>& config,
                                        std::string_view category) {
  for (auto& option : config) {
    if (option.category == category) return &option;
  }
  return nullptr;
}

// Matches on the value, not on the name shown to the person; null when the option does not list
// it.
const model::ConfigChoice* choice_of(const model::ConfigOption& option, const std::string& value) {
  for (const auto& choice : option.choices) {
    if (choice.value == value) return &choice;
  }
  return nullptr;
}

// Selects `value` in the option when the agent offers it and it is not selected yet.
bool select(model::ConfigOption* option, const std::string& value) {
  // With choices a and b and a current, b gives true, while a (already selected) and c (not
  // offered) give false. A true result therefore also tells the caller that the option is not
  // null.
  if (option == nullptr || option->current_value == value || choice_of(*option, value) == nullptr) {
    return false;
  }
  option->current_value = value;
  return true;
}

std::optional<std::string> take(std::optional<std::string>& pending) {
  // Moving out of an optional leaves it engaged with a moved-from string, so it has to be reset
  // for the choice to count as used up.
  std::optional<std::string> out = std::move(pending);
  pending.reset();
  return out;
}

}  // namespace

void ChatManager::State::on_session_ready(const std::string& workspace_id, uint64_t generation,
                                          engine::EngineEvent::SessionReady ready) {
  std::unique_lock lock(convs_mutex);
  // An event of an engine that has since been replaced finds no state here and is dropped.
  ConvState* state = current(workspace_id, generation);
  if (state == nullptr) return;
  state->ready = true;
  state->accepts_images = ready.accepts_images;
  state->config = assembler::map_config_options(ready.config_options);

  // Stored before anything is asked of the new session, so whoever sees the agent at work on it
  // finds it in the chat's history.
  {
    // Taken while `convs` is held, which is the allowed order: convs_mutex first, then db_mutex.
    std::lock_guard db_lock(db_mutex);
    if (auto ok = db->record_session(state->conversation_id, ready.session_id,
                                     state->session_reason, now());
        !ok) {
      // A failed record is only logged; the session still gets its model and effort below.
      log(fmt::format("record session ERR ws={}: {}", workspace_id, ok.error()));
    }
  }
  // The workspace's own choice, then the configured default.
  std::optional<std::string> model = take(state->pending_model);
  if (!model) model = registry.workspace_model(workspace_id);
  // Read before the default is filled in, so only a model picked for this workspace can lead to
  // the notice below; a default the agent lacks is passed over silently.
  bool chosen = model.has_value();
  if (!model) model = host.default_model();
  std::optional<std::string> dropped;
  if (model) {
    model::ConfigOption* option = option_of_category(state->config, "model");
    if (select(option, *model) && state->engine) {
      state->engine->send(engine::EngineCommand::SetConfig{.id = option->id, .value = *model});
    }
    // A model the agent stopped offering (an upgrade dropped it) is said once a run; the stored
    // choice stays, so a session of an agent that offers it again takes it.
    bool offered = option != nullptr && choice_of(*option, *model) != nullptr;
    // Forgets the earlier notice, so the same model is reported again if a later session stops
    // offering it.
    if (offered) state->told_missing_model.reset();
    // Say m1 is stored and the agent offers m2 and m3 with m2 current: the first session reports
    // m1 and remembers it, and the next one without m1 stays silent. An agent that has no model
    // option at all triggers no notice.
    if (chosen && option != nullptr && !offered && state->told_missing_model != *model) {
      const model::ConfigChoice* current = choice_of(*option, option->current_value);
      std::string uses = current ? current->name : option->current_value;
      log(fmt::format("model not offered ws={} model={} current={}", workspace_id, *model,
                      option->current_value));
      dropped = fmt::format("The model {} is no longer offered by the agent; this session uses {}.",
                            *model, uses);
      state->told_missing_model = *model;
    }
  }
  apply_desired_effort(workspace_id, *state);

  // Sent after both selections, so the page gets the re-applied values and not the ones the new
  // session started with.
  events::emit_config(app, workspace_id, state->config);
  if (dropped) {
    // Copied while the lock is held, because `state` must not be read once it is released.
    std::string conversation_id = state->conversation_id;
    lock.unlock();
    push_system(workspace_id, conversation_id, model::SystemKind::Info, *dropped);
  }
}

void ChatManager::State::on_config_options(const std::string& workspace_id, uint64_t generation,
                                           std::vector<model::ConfigOption> options) {
  std::lock_guard lock(convs_mutex);
  ConvState* state = current(workspace_id, generation);
  if (state == nullptr) return;
  // The new list replaces the old one whole, including a selected effort, which is why the effort
  // is applied again before the page is told.
  state->config = std::move(options);
  apply_desired_effort(workspace_id, *state);
  events::emit_config(app, workspace_id, state->config);
}

void ChatManager::State::apply_desired_effort(const std::string& workspace_id, ConvState& state) {
  // A pending effort is used up even if the agent does not offer it; the next call then falls back
  // to the one stored for the workspace.
  std::optional<std::string> effort = take(state.pending_effort);
  if (!effort) effort = registry.workspace_effort(workspace_id);
  if (!effort) return;
  model::ConfigOption* option = option_of_category(state.config, "thoughtLevel");
  // Nothing is sent when the list already shows the wanted effort, so a list that confirms the
  // change does not set off another request.
  if (!select(option, *effort)) return;
  log(fmt::format("apply effort ws={} id={} value={}", workspace_id, option->id, *effort));
  if (state.engine) {
    state.engine->send(engine::EngineCommand::SetConfig{.id = option->id, .value = *effort});
  }
}

void ChatManager::set_config(const std::string& workspace_id, const std::string& option_id,
                             const std::string& value) {
  State& in = *m_state;
  std::optional<std::string> change;
  std::vector<model::ConfigOption> config;
  std::string conversation_id;
  {
    std::lock_guard lock(in.convs_mutex);
    // Only looked up, never created: a change for a workspace without state in memory is ignored.
    auto it = in.convs.find(workspace_id);
    if (it == in.convs.end()) return;
    ConvState& state = it->second;
    for (auto& option : state.config) {
      if (option.id != option_id) continue;
      // Only remembered for the next session: a failed write is logged by the registry.
      if (option.category == "model") (void)in.registry.set_workspace_model(workspace_id, value);
      if (option.category == "thoughtLevel")
        (void)in.registry.set_workspace_effort(workspace_id, value);
      // An option named Effort set to a choice named High gives "Effort → High"; a value missing
      // from the choices is shown as it is. Choosing the current value again leaves no line in the
      // transcript.
      if (option.current_value != value) {
        const model::ConfigChoice* choice = choice_of(option, value);
        change = fmt::format("{} → {}", option.name, choice ? choice->name : value);
        option.current_value = value;
      }
      break;
    }
    if (state.engine) {
      state.engine->send(engine::EngineCommand::SetConfig{.id = option_id, .value = value});
    }
    // Copies let the page be told and the system line be stored after `convs` is released.
    config = state.config;
    conversation_id = state.conversation_id;
  }
  log(fmt::format("set_config ws={} id={} value={} changed={}", workspace_id, option_id, value,
                  change.has_value()));
  events::emit_config(in.app, workspace_id, config);
  if (change) in.push_system(workspace_id, conversation_id, model::SystemKind::Info, *change);
}

std::optional<engine::GeneratedTitle> ChatManager::generate_title(
    const std::string& workspace_id, const std::filesystem::path& folder, const std::string& text) {
  State& in = *m_state;
  engine::TitleReply::Receiver reply;
  {
    // The lock covers only starting the engine and queueing the request. Waiting for the answer
    // under it would block every other use of `convs` for up to the title timeout.
    std::lock_guard lock(in.convs_mutex);
    auto state = in.ensure_locked(workspace_id, folder);
    if (!state || !(*state)->engine) return std::nullopt;
    auto [tx, rx] = engine::TitleReply::channel();
    (*state)->engine->send(
        engine::EngineCommand::GenerateTitle{.text = text, .reply = std::move(tx)});
    reply = std::move(rx);
  }
  // Bounded: an agent that never answers must not hold the command for ever.
  auto got = reply.recv_for(in.options.title_timeout);
  // The answer is itself optional, so a reply that carries no title also returns none, without the
  // timeout line in the log.
  if (auto* title = std::get_if<std::optional<engine::GeneratedTitle>>(&got)) return *title;
  if (std::holds_alternative<support::chan::Timeout>(got)) {
    log(fmt::format("title request timed out ws={}", workspace_id));
  }
  return std::nullopt;
}

}  // namespace chat::manager
