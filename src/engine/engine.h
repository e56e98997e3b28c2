// The typed boundary between one workspace's agent engine and the chat manager: the commands the
// chat manager sends, the events the engine sends back, and the handle that owns a running engine.
//
// Commands travel on one unbounded queue per engine; the events of every engine travel on the chat
// manager's single unbounded queue as (workspace id, event) pairs. Answers that belong to one
// request travel on one-shot channels carried inside the command or event. No send ever blocks.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/acp_schema.h"
#include "support/channel.h"
#include "support/json/json.h"
#include "support/json/record.h"

namespace engine {

// A tagged union whose alternatives are the nested structs of `Self`, so that call sites read
// `EngineCommand::Cancel{}`.
template <class... Alts>
struct Tagged {
  using Variant = std::variant<Alts...>;
  Variant value;

  template <class T>
  requires(std::same_as<std::decay_t<T>, Alts> || ...) Tagged(T&& alt)
      : value(std::forward<T>(alt)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
};

namespace prompt_input {
struct Text {
  std::string text;
};
struct Image {
  std::string mime_type;
  std::string data;  // base64, no "data:" prefix
};
}  // namespace prompt_input

struct PromptInput : Tagged<prompt_input::Text, prompt_input::Image> {
  using Text = prompt_input::Text;
  using Image = prompt_input::Image;
  using Tagged::Tagged;
};

struct GeneratedTitle {
  std::string title;                  // 1 to 60 characters
  std::optional<std::string> branch;  // already sanitized; never empty when present
  bool operator==(const GeneratedTitle&) const = default;
};

constexpr auto json_fields(std::type_identity<GeneratedTitle>) {
  return support::record<GeneratedTitle>("struct GeneratedTitle")
      .member("title", &GeneratedTitle::title)
      .member("branch", &GeneratedTitle::branch);
}
using support::to_json;

struct PermChoice {
  std::string option_id;
  std::string name;
  std::string kind;  // "allowOnce", "allowAlways", "rejectOnce", "rejectAlways"
  bool operator==(const PermChoice&) const = default;
};

struct PermissionReq {
  std::string request_id;  // a new ULID; the chat manager keys pending replies by it
  std::string tool_call_id;
  std::vector<PermChoice> options;
  std::optional<std::string> title;
  bool operator==(const PermissionReq&) const = default;
};

using TitleReply = support::Oneshot<std::optional<GeneratedTitle>>;
using PermissionReply = support::Oneshot<std::optional<std::string>>;  // the chosen option id

namespace command {
struct Prompt {
  std::string entry_id;  // carried for the caller; the engine never reads it
  std::vector<PromptInput> inputs;
};
struct SetConfig {
  std::string id;
  std::string value;
};
struct GenerateTitle {
  std::string text;
  TitleReply::Sender reply;
};
struct Cancel {};
struct Shutdown {};
}  // namespace command

struct EngineCommand : Tagged<command::Prompt, command::SetConfig, command::GenerateTitle,
                              command::Cancel, command::Shutdown> {
  using Prompt = command::Prompt;
  using SetConfig = command::SetConfig;
  using GenerateTitle = command::GenerateTitle;
  using Cancel = command::Cancel;
  using Shutdown = command::Shutdown;
  using Tagged::Tagged;
};

namespace stop {
struct Completed {};
struct Cancelled {};
struct Refusal {};
struct Error {
  std::string text;
};
}  // namespace stop

struct StopKind : Tagged<stop::Completed, stop::Cancelled, stop::Refusal, stop::Error> {
  using Completed = stop::Completed;
  using Cancelled = stop::Cancelled;
  using Refusal = stop::Refusal;
  using Error = stop::Error;
  using Tagged::Tagged;
};

// "Completed", "Cancelled", "Refusal", or Error("text") with the text escaped as a literal.
std::string debug_text(const StopKind& stop);

// Why a message with images is not sent to an agent that did not declare image prompts: the
// protocol has the client adapt to what the agent declared.
inline constexpr std::string_view kImagesNotAccepted =
    "This agent does not accept images (it did not declare image support): remove the images to "
    "send the message.";

namespace event {
struct SessionReady {
  std::string session_id;
  // As the agent declared them; the chat maps them to its own records.
  std::vector<acp::SessionConfigOption> config_options;
  // The agent declared image prompts (promptCapabilities.image in its initialize answer).
  bool accepts_images = false;
};
// Held through one owned pointer so every event stays small.
struct Update {
  std::unique_ptr<acp::SessionUpdate> update;
};
struct ConfigOptions {
  std::vector<acp::SessionConfigOption> options;
};
struct TurnEnded {
  StopKind stop;
};
// The agent waits until `reply` is answered or dropped; none or a drop cancels the request.
struct Permission {
  PermissionReq req;
  PermissionReply::Sender reply;
};
struct Error {
  std::string text;
};
struct Closed {};
// The agent withdrew its permission request `request_id` ($/cancel_request); the engine has
// answered the agent, and the request's reply is no longer read.
struct PermissionWithdrawn {
  std::string request_id;
};
}  // namespace event

struct EngineEvent
    : Tagged<event::SessionReady, event::Update, event::ConfigOptions, event::TurnEnded,
             event::Permission, event::Error, event::Closed, event::PermissionWithdrawn> {
  using SessionReady = event::SessionReady;
  using Update = event::Update;
  using ConfigOptions = event::ConfigOptions;
  using TurnEnded = event::TurnEnded;
  using Permission = event::Permission;
  using Error = event::Error;
  using Closed = event::Closed;
  using PermissionWithdrawn = event::PermissionWithdrawn;
  using Tagged::Tagged;
};

using EventQueue = support::Unbounded<std::pair<std::string, EngineEvent>>;

// Where an engine's events go: a queue of them, or a function of the receiver's own, called on
// the engine's thread (the chat manager tags them there, and handles a streamed update there when
// it can, so no thread of its own stands between the agent's line and the page).
struct EventSender {
  using Event = std::pair<std::string, EngineEvent>;
  std::function<void(Event)> one;
  std::function<void(std::vector<Event>)> many;

  EventSender() = default;
  EventSender(EventQueue::Sender queue)  // NOLINT: a queue is the usual place
      : one([queue](Event event) { queue.send(std::move(event)); }),
        many([queue](std::vector<Event> events) { queue.send_all(std::move(events)); }) {}

  void send(Event event) const {
    if (one) one(std::move(event));
  }
  // In their order, as one delivery.
  void send_all(std::vector<Event> events) const {
    if (many) many(std::move(events));
  }
};

namespace detail {
struct EngineControl;
// The connection's background work ended; with an error when the agent failed.
struct ConnectionEnded {
  std::optional<std::string> error;
};
// What the command loop takes from its queue: the chat manager's commands, and the connection's
// end, so that a failure wakes a loop waiting for commands.
using LoopInput = std::variant<EngineCommand, ConnectionEnded>;
}  // namespace detail

// The chat manager's hold on one running engine; owned by exactly one holder, never copied.
// Dropping it sends Shutdown and then aborts the engine: the agent's whole process group is killed
// at once and the engine task normally sends no further event, while each prompt task still ends
// with its TurnEnded. The drop then joins the engine task's thread, which ends quickly once its
// agent is killed; so it must not happen on a thread of the engine (an event sender's call).
class EngineHandle {
 public:
  using CommandSender = support::Unbounded<detail::LoopInput>::Sender;

  EngineHandle(CommandSender commands, std::shared_ptr<detail::EngineControl> control);
  EngineHandle(EngineHandle&&) noexcept;
  EngineHandle& operator=(EngineHandle&&) noexcept;
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;
  ~EngineHandle();

  // Queues the command; discarded silently once the engine has ended (a reply channel inside it
  // is then dropped, which its waiter sees as no answer).
  void send(EngineCommand command) const;

  // True once the agent has gone away: its connection closed or the engine task ended. Seen
  // before the engine reports the end of a turn it could not finish, so a caller that learnt of
  // that end never hands the next prompt to a dead engine.
  bool ended() const;

 private:
  void drop();

  CommandSender m_commands;
  std::shared_ptr<detail::EngineControl> m_control;
};

}  // namespace engine
