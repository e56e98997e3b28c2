/*
 * Makes private folders and deletes them again, where each deletion first has to pass a
 * containment check on resolved paths.
 */
#include "github/gh_folders.h"

#include <system_error>

namespace github::folders {

bool is_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  // canonical fails on a root that does not exist, and the answer is then false. The path itself
  // may be missing, which weakly_canonical allows.
  std::filesystem::path real_root = std::filesystem::canonical(root, ec);
  if (ec) return false;
  std::filesystem::path real_path = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  // Compared by whole components: under root /a/gh, /a/gh/x gives "x" and is inside, while /a/gh2
  // gives "../gh2" and is not.
  std::filesystem::path rel = real_path.lexically_relative(real_root);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

support::Status make_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec) {
    return support::fail("could not create the folder " + path.string() + ": " + ec.message());
  }
  return {};
}

void remove_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (!is_strictly_inside(path, root)) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace github::folders
