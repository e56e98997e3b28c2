/*
 * Turns each change of a chat into a named JSON event for the page. The functions start from
 * `payload`, directly or through `permission_payload` and `emit_text`, add their own keys and hand
 * the object to the emitter. The order of the assignments is the order of the keys, so the
 * workspace's id has to go in before anything else. Nothing is kept between calls: revisions,
 * sequence numbers and texts come from the caller.
 */
#include "chat/events.h"

namespace chat::events {

using support::Json;

namespace {

Json payload(const std::string& workspace_id) {
  Json j = Json::object();
  j["workspaceId"] = workspace_id;
  return j;
}

}  // namespace

// Sends the whole entry, unlike `emit_block` and `emit_turn`, which name it by its seq and send
// only a part.
void emit_entry(const support::Emitter& app, const std::string& workspace_id,
                const model::Entry& entry) {
  Json j = payload(workspace_id);
  j["entry"] = model::to_json(entry);
  app.emit("chat:entry", j);
}

void emit_block(const support::Emitter& app, const std::string& workspace_id, int64_t entry_seq,
                const model::Block& block, const std::optional<std::string>& text_append,
                int64_t rev) {
  Json j = payload(workspace_id);
  j["entrySeq"] = entry_seq;
  // For a block now reading "Hello world" whose newest piece is " world", the page gets the
  // block's id with an empty text and " world" in "textAppend". This keeps the event's size to
  // that of the piece, however long the block has grown.
  if (text_append) {
    // The page appends the piece itself; the block only names where.
    if (const auto* t = std::get_if<model::TextBlock>(&block)) {
      j["block"] = model::to_json(model::Block(model::TextBlock{.block_id = t->block_id}));
    } else if (const auto* r = std::get_if<model::ReasoningBlock>(&block)) {
      j["block"] = model::to_json(model::Block(model::ReasoningBlock{.block_id = r->block_id}));
    } else {
      // Other kinds of block have no text to append to, so they go whole even when a piece is
      // given.
      j["block"] = model::to_json(block);
    }
  } else {
    j["block"] = model::to_json(block);
  }
  // Null here tells the page to replace the block rather than append to it.
  j["textAppend"] = support::to_json(text_append);
  j["rev"] = rev;
  app.emit("chat:block", j);
}

// Carries no blocks: those travel through `emit_block` or within a whole entry.
void emit_turn(const support::Emitter& app, const std::string& workspace_id, int64_t entry_seq,
               model::TurnStatus status, const model::CollapseSummary& summary,
               const std::optional<model::Usage>& usage, std::optional<int64_t> ended_at) {
  Json j = payload(workspace_id);
  j["entrySeq"] = entry_seq;
  j["status"] = model::to_text(status);
  j["summary"] = model::to_json(summary);
  j["usage"] = model::to_json(usage);
  j["endedAt"] = support::to_json(ended_at);
  app.emit("chat:turn", j);
}

Json permission_payload(const std::string& workspace_id, const PermissionRequest& request) {
  Json j = payload(workspace_id);
  // The request's fields land beside the workspace's id, not in an object of their own, in the
  // order `json_fields` lists them.
  support::write_fields(j, request);
  return j;
}

void emit_permission(const support::Emitter& app, const std::string& workspace_id,
                     const PermissionRequest& request) {
  app.emit("chat:permission", permission_payload(workspace_id, request));
}

void emit_permission_withdrawn(const support::Emitter& app, const std::string& workspace_id,
                               const PermissionRequest& request) {
  Json j = permission_payload(workspace_id, request);
  // The event's name is the same as for a new request, so this key is what tells the two apart;
  // `emit_permission` does not write it.
  j["withdrawn"] = true;
  app.emit("chat:permission", j);
}

void emit_config(const support::Emitter& app, const std::string& workspace_id,
                 const std::vector<model::ConfigOption>& options) {
  Json j = payload(workspace_id);
  j["options"] = model::to_json(options);
  app.emit("chat:config", j);
}

void emit_reset(const support::Emitter& app, const std::string& workspace_id) {
  app.emit("chat:reset", payload(workspace_id));
}

void emit_context(const support::Emitter& app, const std::string& workspace_id, uint64_t used,
                  uint64_t max) {
  Json j = payload(workspace_id);
  j["used"] = used;
  j["max"] = max;
  app.emit("chat:context", j);
}

void emit_commands(const support::Emitter& app, const std::string& workspace_id,
                   const std::vector<CommandInfo>& commands) {
  Json j = payload(workspace_id);
  // Written through the `json_fields` of `CommandInfo`, so a member added there reaches the page
  // without a change here.
  j["commands"] = to_json(commands);
  app.emit("chat:commands", j);
}

void emit_todos(const support::Emitter& app, const std::string& workspace_id,
                const std::vector<Todo>& todos) {
  Json j = payload(workspace_id);
  j["todos"] = to_json(todos);
  app.emit("workspace:todos", j);
}

namespace {

// Gives "chat:unsaved" and "chat:saved" one shape, so that they differ in name and text alone.
void emit_text(const support::Emitter& app, const char* name, const std::string& workspace_id,
               const std::string& text) {
  Json j = payload(workspace_id);
  j["text"] = text;
  app.emit(name, j);
}

}  // namespace

void emit_unsaved(const support::Emitter& app, const std::string& workspace_id,
                  const std::string& text) {
  emit_text(app, "chat:unsaved", workspace_id, text);
}

void emit_saved(const support::Emitter& app, const std::string& workspace_id,
                const std::string& text) {
  emit_text(app, "chat:saved", workspace_id, text);
}

}  // namespace chat::events
