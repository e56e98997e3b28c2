// `projects_of`: the registry's projects as the GitHub manager's `ProjectLister`, so that the
// GitHub service does not depend on the registry; the application, which links both, passes
// `app::projects_of(registry)` to `GithubManager::load`.
#pragma once

#include "github/manager.h"
#include "project/registry.h"

namespace app {

// The registry must outlive the manager (both live for the whole process).
inline github::ProjectLister projects_of(const project::Registry& registry) {
  return [&registry] {
    std::vector<github::ProjectRoot> roots;
    for (const project::ProjectView& view : registry.list()) {
      roots.push_back(github::ProjectRoot{.id = view.project.id, .root = view.project.root_path});
    }
    return roots;
  };
}

}  // namespace app
