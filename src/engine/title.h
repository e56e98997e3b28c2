// Chat titles made by the agent itself, on a throw-away side session of the engine's connection.
// The side session's streamed answer is collected through the title collector, which the update
// handler fills instead of forwarding to the chat.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/acp_connection.h"
#include "engine/engine.h"

namespace engine::acp {

// Side session id -> the answer text collected so far. The lock is held for one lookup, insert or
// removal at a time, never across a wait.
struct TitleCollector {
  std::mutex mutex;
  std::map<std::string, std::string> texts;
};

// The fixed instruction put before the user's message.
extern const std::string_view kTitleInstruction;

// The title and branch from the first two non-empty lines of the agent's answer; none when it has
// no such line.
std::optional<GeneratedTitle> parse_title_answer(std::string_view answer);

// Runs on the calling thread until the reply is sent: opens the side session, prompts it, parses
// the collected answer. Sends none when no title could be made.
void generate_title(const std::shared_ptr<Connection>& connection,
                    const std::filesystem::path& folder,
                    const std::shared_ptr<TitleCollector>& collector, const std::string& text,
                    TitleReply::Sender reply);

}  // namespace engine::acp
