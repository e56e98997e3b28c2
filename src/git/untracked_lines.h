// How the change views count an untracked file's lines (internal to gk_git).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace git::detail {

// Lines of an untracked file as the change views count them: a final line without a line feed
// counts, a final line feed adds none. 0 for anything but a readable regular UTF-8 file. The file
// is opened without following a link and without blocking, so a FIFO or a device in the tree can
// neither stall the watcher nor feed it endless bytes.
uint32_t untracked_lines(const std::filesystem::path& folder, std::string_view relative);

}  // namespace git::detail
