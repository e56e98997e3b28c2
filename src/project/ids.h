// Stable identifiers of projects and workspaces, derived from their folder paths.
//
// The hash is part of the stored format of registry.json (ids written by earlier versions must
// keep matching the same folders), so it must never change. Pure; callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace project {

// The project id shared by every quick chat; quick chats belong to no registered project.
inline constexpr std::string_view kQuickChatProjectId = "__quick__";

// 16 lowercase hex digits of SipHash-1-3 (zero key) over the UTF-8 text followed by 0xFF.
std::string id_for(std::string_view text);

// The base workspace of a project: its own checkout at the root path.
std::string base_workspace_id(std::string_view project_id);

// A path as stored text: invalid UTF-8 replaced by U+FFFD. Ids hash exactly this text.
std::string path_text(const std::filesystem::path& path);

// The last normal component of a path ("." pieces and trailing slashes ignored), as text; empty
// when the path ends at a root or in "..".
std::string last_component(const std::filesystem::path& path);

}  // namespace project
