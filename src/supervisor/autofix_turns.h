// `AutofixTurns`: the chat as the supervisor reaches it: it starts the auto-fix turns and
// publishes the progress of every turn. Declared here, beside its user, with the record it
// carries, so the supervisor links neither the chat's store nor the agent engine; `ChatManager`
// implements it (mapping its turns' status and origin onto these), a test fakes it. Both
// functions may be called from any thread and return without waiting for the agent.
#pragma once

#include <filesystem>
#include <string>

#include "support/channel.h"
#include "support/result.h"

namespace supervisor {

// A turn's status and origin as the supervisor follows them: the chat's own, member for member.
enum class TurnStatus { Queued, Streaming, AwaitingPermission, Completed, Cancelled, Failed };
enum class TurnOrigin { User, Slash, Lifecycle, Init, Autofix };

// One step of a turn in one workspace.
struct TurnEvent {
  std::string workspace_id;
  TurnOrigin origin = TurnOrigin::User;
  TurnStatus status = TurnStatus::Queued;
  bool operator==(const TurnEvent&) const = default;
};

class AutofixTurns {
 public:
  virtual ~AutofixTurns() = default;

  // Starts a turn of origin "autofix" (no attachments, model, variant or agent) that shows
  // `display` and sends `text`; fails as a person's message would (a turn already running, a
  // chat.db that refuses it, an agent that cannot start).
  [[nodiscard]] virtual support::Status send_autofix(const std::string& workspace_id,
                                                     const std::filesystem::path& folder,
                                                     const std::string& display,
                                                     const std::string& text) = 0;
  // Every TurnEvent published from now on; a receiver more than 256 behind is told it lagged.
  virtual support::Broadcast<TurnEvent>::Receiver subscribe_turns() = 0;
};

}  // namespace supervisor
