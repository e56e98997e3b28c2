// Drives one engine in a test: starts it, reads its events with a time limit, and runs turns.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/acp_engine.h"
#include "engine/engine.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

namespace engine::testing {

using testkit::make_temp_dir;

// The text of an update when it is an agent message chunk with text.
inline std::optional<std::string> chunk_text(const acp::SessionUpdate& u) {
  if (const auto* c = std::get_if<acp::AgentMessageChunk>(&u)) {
    if (const auto* t = std::get_if<acp::TextContent>(&c->chunk.content)) return t->text;
  }
  return std::nullopt;
}

struct Turn {
  std::string text;  // the agent message chunks joined
  std::optional<StopKind> stop;
  std::vector<EngineEvent> events;  // everything before the TurnEnded, in order
};

class EngineRun {
 public:
  // Stands between the engine and the queue the run reads, for a test that decides when a
  // delivery goes in; none delivers straight to the queue.
  using Delivery = std::function<EventSender(EventQueue::Sender)>;

  explicit EngineRun(std::filesystem::path folder, std::optional<acp::AgentLaunch> launch = {},
                     const Delivery& delivery = {})
      : m_folder(std::move(folder)) {
    auto [tx, rx] = EventQueue::channel();
    m_events = std::move(rx);
    EventSender events = delivery ? delivery(std::move(tx)) : EventSender(std::move(tx));
    if (launch) {
      handle.emplace(acp::spawn_engine("ws1", m_folder, std::move(events), std::move(*launch)));
    } else {
      handle.emplace(acp::spawn_engine("ws1", m_folder, std::move(events)));
    }
  }

  // The next event, or none (with a test failure) when nothing comes in time (`limit` is an idle
  // machine's, scaled here).
  std::optional<EngineEvent> next(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    limit = testkit::scaled(limit);
    auto got = m_events.recv_for(limit);
    if (auto* pair = std::get_if<std::pair<std::string, EngineEvent>>(&got)) {
      EXPECT_EQ(pair->first, "ws1");
      return std::move(pair->second);
    }
    ADD_FAILURE() << "no engine event within " << limit.count() << " ms";
    return std::nullopt;
  }

  // True when no event arrives within the limit.
  bool quiet_for(std::chrono::milliseconds limit) {
    auto got = m_events.recv_for(limit);
    return !std::holds_alternative<std::pair<std::string, EngineEvent>>(got);
  }

  // Reads events up to SessionReady; updates before it are kept in `early`.
  std::optional<EngineEvent::SessionReady> ready() {
    while (auto ev = next()) {
      if (auto* r = ev->get_if<EngineEvent::SessionReady>()) return std::move(*r);
      if (!ev->is<EngineEvent::Update>()) {
        ADD_FAILURE() << "unexpected event before SessionReady: " << ev->value.index()
                      << (ev->is<EngineEvent::Error>()
                              ? " " + ev->get_if<EngineEvent::Error>()->text
                              : "");
        return std::nullopt;
      }
      early.push_back(std::move(*ev));
    }
    return std::nullopt;
  }

  // SessionReady and the agent's command list, which may arrive before or after it; the events
  // that follow belong to what the test does next.
  std::optional<EngineEvent::SessionReady> settle() {
    auto r = ready();
    if (!r) return r;
    for (const auto& ev : early) {
      if (is_commands(ev)) return r;
    }
    auto ev = next(std::chrono::seconds(20));
    if (!ev || !is_commands(*ev)) {
      ADD_FAILURE() << "no command list after SessionReady";
      return std::nullopt;
    }
    early.push_back(std::move(*ev));
    return r;
  }

  static bool is_commands(const EngineEvent& ev) {
    const auto* u = ev.get_if<EngineEvent::Update>();
    return u && std::holds_alternative<acp::AvailableCommandsUpdate>(*u->update);
  }

  void prompt(const std::string& text) {
    handle->send(EngineCommand::Prompt{.entry_id = "E1", .inputs = {PromptInput::Text{text}}});
  }

  // Reads events until the turn ends; `on_event` may answer permissions on the way.
  template <class F>
  Turn finish_turn(F&& on_event) {
    Turn turn;
    while (auto ev = next()) {
      if (auto* end = ev->get_if<EngineEvent::TurnEnded>()) {
        turn.stop = std::move(end->stop);
        break;
      }
      if (auto* u = ev->get_if<EngineEvent::Update>()) {
        if (auto t = chunk_text(*u->update)) turn.text += *t;
      }
      on_event(*ev);
      turn.events.push_back(std::move(*ev));
    }
    return turn;
  }
  Turn finish_turn() {
    return finish_turn([](EngineEvent&) {});
  }

  Turn run_turn(const std::string& text) {
    prompt(text);
    return finish_turn();
  }

  std::optional<EngineHandle> handle;
  std::vector<EngineEvent> early;

 private:
  std::filesystem::path m_folder;
  EventQueue::Receiver m_events;
};

}  // namespace engine::testing
