// How the chat log names the agent's session options: one item per option, "id("category")=value",
// the category as a quoted literal ("-" quoted alike when the option has none), items joined by
// ", ". Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "chat/model.h"

namespace chat {

std::string options_log_text(const std::vector<model::ConfigOption>& options);

}  // namespace chat
