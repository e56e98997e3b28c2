// A chat manager on a temporary chat.db and registry, with the events it emits recorded and its
// turn broadcast subscribed, plus waits with time limits for what arrives asynchronously.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "chat/manager.h"
#include "chat/model.h"
#include "chat/store.h"
#include "project/registry.h"
#include "support/emitter.h"
#include "support/json/json.h"
#include "support/runtime.h"
#include "testkit/agent_host.h"
#include "testkit/time_scale.h"

namespace chat::manager::testing {

using namespace std::chrono_literals;
using support::Json;

inline std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  EXPECT_NE(mkdtemp(templ.data()), nullptr);
  return templ;
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = make_temp_dir("gk-chat-manager");
    m_folder = m_dir / "ws";
    m_db_path = m_dir / "chat.db";
    std::filesystem::create_directories(m_folder);
    m_registry =
        project::Registry::load(m_dir / "registry.json", m_dir / "worktrees", m_dir / "quick-chats")
            .value();
  }
  void TearDown() override {
    m_turns.reset();
    m_chat.reset();
    std::filesystem::remove_all(m_dir);
  }

  // Opens (or reopens) the manager on the fixture's chat.db, its engines started by `m_host`.
  void open(ChatOptions options) {
    m_turns.reset();
    m_chat.reset();
    m_recorder.clear();
    auto chat = ChatManager::open(m_db_path, m_recorder.emitter(), m_runtime, *m_registry,
                                  *m_host, std::move(options));
    ASSERT_TRUE(chat.has_value()) << chat.error();
    m_chat = std::move(*chat);
    m_turns.emplace(m_chat->subscribe_turns());
  }

  support::Status send(const std::string& text,
                       const std::vector<model::Attachment>& attachments = {}) {
    return m_chat->send("ws1", m_folder, text, text, attachments, model::TurnOrigin::User,
                        std::nullopt, std::nullopt, std::nullopt);
  }

  // The payloads of `name` once `done` holds for them, or a failure after `limit` (an idle
  // machine's, scaled here as every wait of the fixture is).
  std::vector<Json> wait_for(const std::string& name,
                             const std::function<bool(const std::vector<Json>&)>& done,
                             std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + testkit::scaled(limit);
    while (true) {
      auto payloads = m_recorder.payloads(name);
      if (done(payloads)) return payloads;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "timed out waiting for " << name;
        return payloads;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // The first payload of `name` at or after index `from` that `match` accepts.
  Json wait_event(const std::string& name, const std::function<bool(const Json&)>& match,
                  std::chrono::milliseconds limit = 60s, size_t from = 0) {
    Json found;
    wait_for(
        name,
        [&](const std::vector<Json>& payloads) {
          for (size_t i = from; i < payloads.size(); ++i) {
            if (match(payloads[i])) {
              found = payloads[i];
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  Json wait_turn_end(std::chrono::milliseconds limit = 60s) {
    return wait_event(
        "chat:turn", [](const Json&) { return true; }, limit);
  }

  // Waits until `count` notices (system entries) have been announced since the recorder was last
  // cleared.
  void wait_notices(size_t count, std::chrono::milliseconds limit = 60s) {
    wait_for(
        "chat:entry",
        [&](const std::vector<Json>& entries) {
          return std::count_if(entries.begin(), entries.end(), [](const Json& p) {
                   return p["entry"]["type"] == "system";
                 }) >= static_cast<std::ptrdiff_t>(count);
        },
        limit);
  }

  // The turn statuses published, up to and including the first final one, read back as the
  // chat's own.
  std::vector<model::TurnStatus> turn_statuses(std::chrono::milliseconds limit = 60s) {
    auto chat_status = [](supervisor::TurnStatus status) {
      switch (status) {
        case supervisor::TurnStatus::Queued:
          return model::TurnStatus::Queued;
        case supervisor::TurnStatus::Streaming:
          return model::TurnStatus::Streaming;
        case supervisor::TurnStatus::AwaitingPermission:
          return model::TurnStatus::AwaitingPermission;
        case supervisor::TurnStatus::Completed:
          return model::TurnStatus::Completed;
        case supervisor::TurnStatus::Cancelled:
          return model::TurnStatus::Cancelled;
        case supervisor::TurnStatus::Failed:
          return model::TurnStatus::Failed;
      }
      return model::TurnStatus::Failed;
    };
    std::vector<model::TurnStatus> out;
    while (true) {
      auto got = m_turns->recv_for(testkit::scaled(limit));
      auto* event = std::get_if<TurnEvent>(&got);
      if (event == nullptr) {
        ADD_FAILURE() << "no turn event";
        return out;
      }
      EXPECT_EQ(event->workspace_id, "ws1");
      out.push_back(chat_status(event->status));
      if (model::is_final(out.back())) return out;
    }
  }

  // A page of `workspace_id` as chat_open (newest) and chat_history (`before_seq`) answer it.
  Json page(std::optional<int64_t> before_seq = std::nullopt, int64_t limit = 50,
            const std::string& workspace_id = "ws1") {
    auto page = m_chat->page_json(workspace_id, before_seq, limit);
    EXPECT_TRUE(page.has_value()) << page.error();
    return page ? Json::parse(support::to_compact(*page)) : Json();
  }
  // The newest page as chat_open answers it.
  Json open_page() { return page(); }

  // The entries of the newest page, each read back as the page's own reader would read it.
  std::vector<model::Entry> history() {
    std::vector<model::Entry> entries;
    const Json newest = open_page();
    for (const Json& e : newest["entries"]) {
      auto entry = model::read_entry(support::to_compact(e));
      EXPECT_TRUE(entry.has_value()) << entry.error();
      if (entry) entries.push_back(std::move(*entry));
    }
    return entries;
  }

  std::filesystem::path m_dir;
  std::filesystem::path m_folder;
  std::filesystem::path m_db_path;  // chat.db; the fixture's folder unless a test puts it elsewhere
  std::unique_ptr<project::Registry> m_registry;
  support::RecordingEmitter m_recorder;
  support::Runtime m_runtime;  // outlives the manager, whose timers it runs
  // Starts the manager's engines: `m_agent` (opencode, or the agent a test names in it while no
  // manager is open, and no global model) unless a fixture puts its own host here.
  testkit::AgentHost m_agent;
  ChatHost* m_host = &m_agent;
  std::unique_ptr<ChatManager> m_chat;
  std::optional<support::Broadcast<TurnEvent>::Receiver> m_turns;
};

inline std::string text_of(const Json& block) { return block.value("text", ""); }

}  // namespace chat::manager::testing
