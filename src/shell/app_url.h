// Which URLs belong to the page: the app origin itself and every path, query or fragment below
// it. The window lets its view go nowhere else. Pure; any thread.
#pragma once

#include <string_view>

namespace shell {

inline bool is_app_url(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace shell
