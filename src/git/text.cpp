/*
 * Splits git output into pieces and keeps relative paths inside a folder. The splitters return
 * views into the caller's text, so that text must outlive the result. confine checks in a fixed
 * order: leaves_folder on the path as written, then is_within on the resolved paths, which also
 * refuses a link that leads out.
 */
#include "git/text.h"

#include <cstring>

namespace git::detail {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  size_t start = 0;
  // Empty text gives no lines. "a\r\nb\n" gives "a" and "b": after the last '\n' start equals the
  // size and the loop ends.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      result.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.push_back(line);
    start = end + 1;
  }
  return result;
}

std::vector<std::string_view> nul_fields(std::string_view text) {
  std::vector<std::string_view> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    // Without a closing NUL the rest is the last piece, and start then passes the size, which ends
    // the loop. Two NULs in a row give an empty piece.
    if (end == std::string_view::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string os_error_text(int error_code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_code) + ")";
}

// Only a whole ".." piece counts: "a/..b" passes, "a\..\b" does not.
bool leaves_folder(std::string_view relative_path) {
  if (!relative_path.empty() && relative_path.front() == '/') return true;
  size_t start = 0;
  while (true) {
    size_t end = relative_path.find_first_of("/\\", start);
    std::string_view piece = relative_path.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool is_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // Whole path elements are compared, not characters, so "/a/bc" is not within "/a/b".
  for (; r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last element of the root.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace git::detail

namespace git::detail {

support::Result<std::filesystem::path> confine(const std::filesystem::path& folder,
                                               std::string_view relative_path) {
  if (leaves_folder(relative_path)) return support::fail("path escapes the workspace");
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return support::fail(os_error_text(ec.value()));
  // weakly_canonical accepts a missing tail, so a path to a deleted file still resolves.
  const std::filesystem::path full =
      std::filesystem::weakly_canonical(root / std::filesystem::path(relative_path), ec);
  if (ec || !is_within(root, full)) return support::fail("path escapes the workspace");
  return full;
}

}  // namespace git::detail
