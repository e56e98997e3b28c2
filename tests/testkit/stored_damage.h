// The ways a stored file (registry.json, accounts.json, inbox.json) is found damaged at a start, as
// one table the tests of each file's service run their own cases beside, and what stands at a
// path byte for byte, to show that a damaged file was kept as it was. Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testkit/git_repo.h"

namespace testkit {

struct Damage {
  std::string name;
  // Puts the damaged form at `path`, which held `whole`.
  std::function<void(const std::filesystem::path& path, const std::string& whole)> make;
};

// What stands at `path`: a file's bytes, or for a folder every file under it by relative name
// with its bytes, so that a folder moved aside compares equal to the one that stood there.
inline std::string contents_of(const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path)) return read_text(path);
  std::set<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (entry.is_regular_file())
      lines.insert(std::filesystem::relative(entry.path(), path).string() + "=" +
                   read_text(entry.path()));
  }
  std::string out = "folder:";
  for (const std::string& line : lines) out += "\n" + line;
  return out;
}

// The forms every stored file can meet, whatever its records.
inline std::vector<Damage> damaged_forms() {
  auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::remove_all(path);
    std::ofstream(path, std::ios::binary) << bytes;
  };
  return {
      {"cut to half",
       [write](const auto& path, const std::string& whole) {
         write(path, whole.substr(0, whole.size() / 2));
       }},
      {"not JSON", [write](const auto& path, const auto&) { write(path, "projects: none\n"); }},
      {"not UTF-8",
       [write](const auto& path, const std::string& whole) {
         write(path,
               whole.substr(0, whole.size() / 2) + "\xff\xfe" + whole.substr(whole.size() / 2));
       }},
      {"null", [write](const auto& path, const auto&) { write(path, "null"); }},
      {"50 MB of garbage",
       [write](const auto& path, const auto&) {
         std::mt19937 random(51);
         std::string garbage(50 * 1024 * 1024, '\0');
         for (char& c : garbage) c = static_cast<char>(random());
         write(path, garbage);
       }},
      {"10 MB of nested brackets",
       [write](const auto& path, const auto&) { write(path, std::string(10 * 1024 * 1024, '[')); }},
      {"a folder in its place",
       [](const auto& path, const std::string& whole) {
         std::filesystem::remove_all(path);
         std::filesystem::create_directories(path / "inside");
         std::ofstream(path / "inside" / "what.txt") << whole;
       }},
  };
}

}  // namespace testkit
