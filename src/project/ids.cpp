/*
 * Derives ids from folder paths and turns paths into text. Callers hash the result of path_text,
 * so a change there would change ids as well.
 */
#include "project/ids.h"

#include <cstdio>

#include "support/siphash.h"
#include "support/unicode.h"

namespace project {

std::string id_for(std::string_view text) {
  support::SipHasher13 hasher;
  hasher.write(text);
  hasher.write_u8(0xFF);
  // Sixteen digits and the terminating NUL that snprintf writes.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hasher.finish()));
  return std::string(out, 16);
}

std::string base_workspace_id(std::string_view project_id) {
  return std::string(project_id) + "-base";
}

std::string path_text(const std::filesystem::path& path) {
  return support::decode_lossy(path.native());
}

std::string last_component(const std::filesystem::path& path) {
  std::filesystem::path last;
  for (const std::filesystem::path& piece : path) {
    if (piece.empty() || piece == ".") continue;
    last = piece;
  }
  // The loop has already passed over empty and "." pieces, so "/home/x/./" still yields "x".
  if (last.empty() || last == ".." || last == path.root_directory() || last == path.root_name()) {
    return {};
  }
  return path_text(last);
}

}  // namespace project
