#include "watcher/path_prefix.h"

namespace watcher {

namespace {

// Walks the components of a '/'-separated path; a leading '/' is a component of its own.
class Components {
 public:
  explicit Components(std::string_view path) : m_rest(path) {
    if (!m_rest.empty() && m_rest.front() == '/') m_root = true;
  }

  // The next component, or false at the end.
  bool next(std::string_view& out) {
    if (m_root) {
      m_root = false;
      out = "/";
      return true;
    }
    while (!m_rest.empty()) {
      size_t start = m_rest.find_first_not_of('/');
      if (start == std::string_view::npos) {
        m_rest = {};
        return false;
      }
      m_rest.remove_prefix(start);
      size_t end = m_rest.find('/');
      std::string_view piece = m_rest.substr(0, end);
      m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end);
      if (piece == ".") continue;
      out = piece;
      return true;
    }
    return false;
  }

 private:
  std::string_view m_rest;
  bool m_root = false;
};

}  // namespace

bool folder_contains(std::string_view folder, std::string_view path) {
  Components outer(folder);
  Components inner(path);
  std::string_view a;
  std::string_view b;
  while (outer.next(a)) {
    if (!inner.next(b) || a != b) return false;
  }
  return true;
}

}  // namespace watcher
