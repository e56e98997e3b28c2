// OpenCode's own configuration file: found, read and written whole for the config editor, and its
// one setting we interpret, the top-level "model" (the default model), read and set in place.
//
// Global scope: `global_dir()`; project scope: a workspace folder. "opencode.jsonc" wins over
// "opencode.json"; a new file is always "opencode.json". No state and no lock; any thread. Two
// writers of one file are not serialised: the last rename wins.
//
// Writes replace the file through a temporary file and a rename at its resolved real path, so a
// symlinked configuration stays a symlink and a crash never leaves half a file. A file that exists
// but cannot be read or decoded is never replaced by `set_default_model`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace config {

struct ConfigFile {
  std::string path;  // the chosen file, whether or not it exists
  std::string content;
  bool exists = false;
  bool operator==(const ConfigFile&) const = default;
};

constexpr auto json_fields(std::type_identity<ConfigFile>) {
  return support::record<ConfigFile>("struct ConfigFile")
      .member("path", &ConfigFile::path)
      .member("content", &ConfigFile::content)
      .member("exists", &ConfigFile::exists);
}
using support::to_json;

// $XDG_CONFIG_HOME/opencode when set and not empty, else $HOME/.config/opencode.
std::filesystem::path global_dir();

// The file the folder's configuration lives in, and whether it exists.
std::pair<std::filesystem::path, bool> resolve(const std::filesystem::path& folder);

// Missing, unreadable or non-UTF-8 files read as empty content.
ConfigFile read(const std::filesystem::path& folder);

// Replaces the folder's configuration with `content`, creating missing folders; the path written.
[[nodiscard]] support::Result<std::string> write(const std::filesystem::path& folder,
                                                 const std::string& content);

// The top-level "model" string; none for every kind of problem.
std::optional<std::string> get_default_model(const std::filesystem::path& folder);

// Sets "model" (in place when present, else last), or removes it for none or an empty id (the
// last member then takes its place), and rewrites the file pretty-printed.
[[nodiscard]] support::Status set_default_model(const std::filesystem::path& folder,
                                                const std::optional<std::string>& model);

}  // namespace config
