/*
 * Reads and writes of a folder both have resolve() pick one path in it, so they agree on which
 * file is meant. Reading turns a failure into empty content or no model, while set_default_model
 * reports it and writes nothing. A model change parses the whole text, edits the object in memory
 * and hands the pretty-printed result to write(), which does the replacing. Nothing is cached
 * between calls.
 */
#include "engine/opencode_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/atomic_file.h"
#include "support/json/reader.h"
#include "support/unicode.h"

namespace config {

namespace fs = std::filesystem;
using support::fail;
using support::Json;

namespace {

std::string path_text(const fs::path& path) { return support::decode_lossy(path.native()); }

// The file's bytes, or the system error's text.
support::Result<std::string> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read before any data arrives is no failure, so the call is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the read's error is saved first; a directory, for example,
      // opens read-only but fails here with EISDIR.
      int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Strict JSON (no comments, no trailing commas), object keys in document order.
support::Result<Json> parse_strict(const std::string& text) {
  support::JsonDocument doc(text);
  auto value = doc.root().read_any();
  if (!value) return fail(std::move(value.error()));
  // A leading value that parses is not enough: finish() must succeed as well before the value is
  // returned.
  if (auto end = doc.finish(); !end) return fail(std::move(end.error()));
  return value;
}

bool blank(std::string_view text) { return support::trim(text).empty(); }

}  // namespace

fs::path global_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty value counts as unset, and one that isn't valid UTF-8 is passed over for HOME too.
  if (xdg != nullptr && *xdg != '\0' && support::is_valid_utf8(xdg)) {
    return fs::path(xdg) / "opencode";
  }
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && support::is_valid_utf8(home) ? home : "";
  return fs::path(base + "/.config") / "opencode";
}

std::pair<fs::path, bool> resolve(const fs::path& folder) {
  for (const char* name : {"opencode.jsonc", "opencode.json"}) {
    std::error_code ec;
    fs::path candidate = folder / name;
    // The error_code overload keeps a failed check from throwing; such a candidate counts as
    // absent and the next name is tried.
    if (fs::exists(candidate, ec)) return {candidate, true};
  }
  return {folder / "opencode.json", false};
}

ConfigFile read(const fs::path& folder) {
  auto [path, exists] = resolve(folder);
  ConfigFile file{.path = path_text(path), .content = "", .exists = exists};
  if (exists) {
    auto bytes = read_bytes(path);
    if (bytes && support::is_valid_utf8(*bytes)) file.content = std::move(*bytes);
  }
  return file;
}

support::Result<std::string> write(const fs::path& folder, const std::string& content) {
  auto [path, exists] = resolve(folder);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Folders that are already there leave ec clear, so only a real failure stops the write.
  if (ec) return fail(ec.message());
  // Replace the file the name points at, so a symlinked configuration stays a link, and keep
  // its permissions; a new file is private to the user.
  fs::path target = path;
  mode_t mode = 0600;
  if (exists) {
    fs::path real = fs::canonical(path, ec);
    if (!ec) target = real;
    struct stat st {};
    // The mask drops the file-type bits and keeps the permission bits, so 0100644 gives 0644; if
    // stat fails, 0600 stays.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  if (auto ok = support::write_file_atomic(target, content, mode); !ok) {
    return fail(std::move(ok.error()));
  }
  // The caller gets the name inside the folder, not the target a link resolved to.
  return path_text(path);
}

std::optional<std::string> get_default_model(const fs::path& folder) {
  ConfigFile file = read(folder);
  // Missing and unreadable files arrive here as empty content and end without a parse.
  if (blank(file.content)) return std::nullopt;
  auto root = parse_strict(file.content);
  if (!root || !root->is_object()) return std::nullopt;
  auto it = root->find("model");
  if (it == root->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

support::Status set_default_model(const fs::path& folder, const std::optional<std::string>& model) {
  auto [path, exists] = resolve(folder);
  std::string content;
  if (exists) {
    // Whatever we cannot read we must not replace: the user's settings would be lost.
    auto bytes = read_bytes(path);
    if (!bytes) {
      return fail(fmt::format("{} could not be read ({}); set the default model there manually",
                              path_text(path), bytes.error()));
    }
    if (!support::is_valid_utf8(*bytes)) {
      return fail(fmt::format("{} is not UTF-8 text; set the default model there manually",
                              path_text(path)));
    }
    content = std::move(*bytes);
  }

  Json root = Json::object();
  // A missing or blank file keeps the empty object, so a model can be set without any existing
  // configuration.
  if (!blank(content)) {
    auto parsed = parse_strict(content);
    if (!parsed) {
      return fail(fmt::format("{} isn't plain JSON ({}); set the default model there manually",
                              path_text(path), parsed.error()));
    }
    if (!parsed->is_object()) return fail("opencode config root is not a JSON object");
    root = std::move(*parsed);
  }

  if (model && !model->empty()) {
    root["model"] = *model;  // in place when present, appended otherwise
  } else if (root.contains("model")) {
    // The last member takes the removed member's place; the others stay where they are.
    std::vector<std::pair<std::string, Json>> members;
    // Values are moved out of root, which is then rebuilt from this list below.
    for (auto& [key, value] : root.items()) members.emplace_back(key, std::move(value));
    size_t at = 0;
    while (members[at].first != "model") ++at;
    // With members a, model, b, c, at is 1: c moves into slot 1 and the old last slot is dropped,
    // giving a, c, b. When model is itself last, the check avoids moving an element onto itself.
    if (at + 1 != members.size()) members[at] = std::move(members.back());
    members.pop_back();
    root = Json::object();
    for (auto& [key, value] : members) root[key] = std::move(value);
  }

  // This also runs when there was no model to remove, so the file is still reformatted, or created
  // holding an empty object.
  auto written = write(folder, support::to_pretty(root));
  if (!written) return fail(std::move(written.error()));
  return {};
}

}  // namespace config
