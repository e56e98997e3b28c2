/*
 * Guards and creates folders: a containment test on path components, and a private-directory
 * maker.
 */
#include "project/folder_ops.h"

namespace project::detail {

bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) break;  // a trailing separator of the root
    // Whole components are compared, so "/a/bc" is not inside "/a/b".
    if (p == path.end() || *r != *p) return false;
  }
  for (; p != path.end(); ++p) {
    // Something must remain below the root: "/a" and "/a/" are not inside "/a".
    if (!p->empty()) return true;
  }
  return false;
}

std::error_code make_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  return ec;
}

}  // namespace project::detail
