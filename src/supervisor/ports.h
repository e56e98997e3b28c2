// What the supervisor reaches of the chat, GitHub and usage-event services, as plain function
// seams. The application fills them from the real services (supervisor/application_ports.h); tests
// fill them with stand-ins. Every port may be called from any thread; none is called with a
// supervisor lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "chat/model.h"  // TurnOrigin, TurnStatus (enumerations only)
#include "git/pr_status.h"
#include "support/channel.h"
#include "support/json/json.h"
#include "support/result.h"

namespace supervisor {

// One turn's progress in one workspace, as the chat publishes it.
struct TurnEvent {
  std::string workspace_id;
  chat::model::TurnOrigin origin = chat::model::TurnOrigin::User;
  chat::model::TurnStatus status = chat::model::TurnStatus::Queued;
};

// One receive from the turn-event broadcast, waiting at most the given time.
using TurnReceive =
    std::variant<TurnEvent, support::chan::Timeout, support::chan::Lagged, support::chan::Closed>;
using TurnSource = std::function<TurnReceive(std::chrono::milliseconds)>;

// Wraps a broadcast receiver of the chat's own event type; `convert` maps one event to ours.
template <class Event, class Convert>
TurnSource turn_source(typename support::Broadcast<Event>::Receiver receiver, Convert convert) {
  auto rx = std::make_shared<typename support::Broadcast<Event>::Receiver>(std::move(receiver));
  return [rx, convert = std::move(convert)](std::chrono::milliseconds limit) -> TurnReceive {
    auto got = rx->recv_for(limit);
    if (auto* event = std::get_if<0>(&got)) return convert(*event);
    if (auto* lagged = std::get_if<support::chan::Lagged>(&got)) return *lagged;
    if (std::holds_alternative<support::chan::Timeout>(got)) return support::chan::Timeout{};
    return support::chan::Closed{};
  };
}

using PrLookup = support::Result<std::optional<git::PrStatus>>;

struct SupervisorPorts {
  // GitHub: the pull request of a repository by number or by head branch, through the account
  // that serves it (`account_id` pins one). None when there is no such pull request. An error of
  // kind NoAccount defers the poll; one of kind NotOnGithub waits for the usual interval, unshown.
  std::function<PrLookup(const std::filesystem::path& root,
                         const std::optional<std::string>& account_id, int64_t number)>
      pr_status_for_number;
  std::function<PrLookup(const std::filesystem::path& root,
                         const std::optional<std::string>& account_id, const std::string& branch)>
      pr_status_for;

  // Chat: starts a turn of origin "autofix" (no attachments, model, variant or agent).
  std::function<support::Status(const std::string& workspace_id, const std::string& folder,
                                const std::string& display_text, const std::string& text)>
      send_autofix;
  // Chat: a new receiver of the turn events published from now on.
  std::function<TurnSource()> subscribe_turns;

  // Usage events (name, page path, properties).
  std::function<void(std::string_view name, std::string_view url, const support::Json& properties)>
      usage_event;

  // Monotonic milliseconds, for the poll intervals.
  std::function<int64_t()> clock;
};

}  // namespace supervisor
