// Reading one workspace file for the file viewer: at most 2 MiB of text, no text for a binary file.
//
// Stateless; callable from any thread. Reads at most the cap plus one byte whatever the file's
// size, and never leaves the workspace folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace git {

inline constexpr size_t kReadFileCap = 2'097'152;   // 2 MiB of content
inline constexpr size_t kBinaryProbeBytes = 8'192;  // a NUL among these makes a file binary

struct FileContent {
  std::string path;     // the relative path exactly as requested
  std::string content;  // decoded lossily; empty for a binary file
  bool binary = false;
  bool truncated = false;  // longer than the cap; content holds its beginning
  uint64_t size = 0;       // as the file system reports it

  bool operator==(const FileContent&) const = default;
};

constexpr auto json_fields(std::type_identity<FileContent>) {
  return support::record<FileContent>("struct FileContent")
      .member("path", &FileContent::path)
      .member("content", &FileContent::content)
      .member("binary", &FileContent::binary)
      .member("truncated", &FileContent::truncated)
      .member("size", &FileContent::size);
}
using support::to_json;

// "path escapes the workspace" when the path is absolute, has a ".." piece (between slashes or
// backslashes), or resolves outside the folder through a link; otherwise the system's error text
// when the file cannot be examined or read, e.g. "No such file or directory (os error 2)".
[[nodiscard]] support::Result<FileContent> read_file(const std::filesystem::path& folder,
                                                     const std::string& relative_path);

}  // namespace git
