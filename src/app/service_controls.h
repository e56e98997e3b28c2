// The services as the commands' interfaces drive them (commands/*_control.h): each call passed
// on as it stands.
#pragma once

#include "chat/manager.h"
#include "commands/chat_control.h"
#include "commands/server_control.h"
#include "commands/telemetry_control.h"
#include "server/server_manager.h"
#include "telemetry/telemetry.h"

namespace app {

// Adapts the chat, server and telemetry services to the interfaces the commands call, so the
// commands need not name the concrete services. Each wrapper holds nothing but a reference to its
// service and adds no checks, locking or caching, so results and failures come back unchanged.
// `start_services` creates a service first, then its wrapper, and hands the commands a pointer to
// the wrapper. `Application::Core` declares the wrappers after the services, so they are destroyed
// before what they refer to.
class ChatManagerControl final : public commands::ChatControl {
 public:
  explicit ChatManagerControl(chat::manager::ChatManager& chat) : m_chat(chat) {}

  support::Status ensure(const std::string& workspace_id,
                         const std::filesystem::path& folder) override {
    return m_chat.ensure(workspace_id, folder);
  }
  // An absent `before_seq` stays absent, and `limit` is not clamped on the way.
  support::Result<support::Json> page_json(const std::string& workspace_id,
                                           std::optional<int64_t> before_seq,
                                           int64_t limit) override {
    return m_chat.page_json(workspace_id, before_seq, limit);
  }
  support::Status new_session(const std::string& workspace_id, const std::filesystem::path& folder,
                              chat::model::SessionReason reason) override {
    return m_chat.new_session(workspace_id, folder, reason);
  }
  void close(const std::string& workspace_id) override { m_chat.close(workspace_id); }
  // Several parameters share a type, above all `display` and `sent`, so a changed order would
  // compile unnoticed; keep it in step with the manager's `send`.
  support::Status send(const std::string& workspace_id, const std::filesystem::path& folder,
                       const std::string& display, const std::string& sent,
                       const std::vector<chat::model::Attachment>& attachments,
                       chat::model::TurnOrigin origin, const std::optional<std::string>& model,
                       const std::optional<std::string>& variant,
                       const std::optional<std::string>& agent) override {
    return m_chat.send(workspace_id, folder, display, sent, attachments, origin, model, variant,
                       agent);
  }
  void abort(const std::string& workspace_id) override { m_chat.abort(workspace_id); }
  void answer_permission(const std::string& workspace_id, const std::string& request_id,
                         const std::optional<std::string>& option_id) override {
    m_chat.answer_permission(workspace_id, request_id, option_id);
  }
  void set_config(const std::string& workspace_id, const std::string& option_id,
                  const std::string& value) override {
    m_chat.set_config(workspace_id, option_id, value);
  }
  // An empty result means the manager gave no title; the caller has to handle that case.
  std::optional<engine::GeneratedTitle> generate_title(const std::string& workspace_id,
                                                       const std::filesystem::path& folder,
                                                       const std::string& text) override {
    return m_chat.generate_title(workspace_id, folder, text);
  }

 private:
  // A reference, not an owner: destroying the wrapper leaves the manager running.
  chat::manager::ChatManager& m_chat;
};

// The OpenCode servers as the commands reach them, addressed by workspace id.
class ServerManagerControl final : public commands::ServerControl {
 public:
  explicit ServerManagerControl(server::ServerManager& servers) : m_servers(servers) {}

  // A failed start comes back as the error in the `Result`, so the caller must test it before
  // reading the `ServerInfo`.
  support::Result<server::ServerInfo> start(const std::string& workspace_id,
                                            const std::filesystem::path& folder) override {
    return m_servers.start(workspace_id, folder);
  }
  void stop(const std::string& workspace_id) override { m_servers.stop(workspace_id); }
  // An empty optional from the manager is passed on, not replaced by a default `ServerInfo`.
  std::optional<server::ServerInfo> status(const std::string& workspace_id) override {
    return m_servers.status(workspace_id);
  }
  std::vector<server::ServerInfo> list() override { return m_servers.list(); }
  void touch(const std::string& workspace_id) override { m_servers.touch(workspace_id); }

 private:
  server::ServerManager& m_servers;
};

// Telemetry as the commands reach it; whether it is switched on is asked of the service at each
// call, since no copy of the setting is kept here.
class TelemetryServiceControl final : public commands::TelemetryControl {
 public:
  explicit TelemetryServiceControl(telemetry::Telemetry& telemetry) : m_telemetry(telemetry) {}

  using commands::TelemetryControl::event;
  // An override hides other base functions of the same name; the using-declaration above keeps the
  // base's `event` overloads callable on this type as well.
  void event(std::string_view name, std::string_view url,
             const std::optional<support::Json>& properties) override {
    m_telemetry.event(name, url, properties);
  }
  void pageview(std::string_view url) override { m_telemetry.pageview(url); }
  bool enabled() const override { return m_telemetry.enabled(); }
  // The status tells whether the change succeeded, so a caller should not take the new setting for
  // granted.
  support::Status set_enabled(bool enabled) override { return m_telemetry.set_enabled(enabled); }

 private:
  // Not const, because `event` and `set_enabled` go through it; the const `enabled` can still use
  // it, as constness does not extend to what a reference member refers to.
  telemetry::Telemetry& m_telemetry;
};

}  // namespace app
