// `projects_of`: the registry's projects as the GitHub manager's `ProjectLister`. Header only, so
// that gk_github does not depend on the registry; the application, which links both, passes
// `github::projects_of(registry)` to `GithubManager::load`.
#pragma once

#include "github/manager.h"
#include "project/registry.h"

namespace github {

// The registry must outlive the manager (both live for the whole process).
inline ProjectLister projects_of(const project::Registry& registry) {
  return [&registry] {
    std::vector<ProjectRoot> roots;
    for (const project::ProjectView& view : registry.list()) {
      roots.push_back(ProjectRoot{.id = view.project.id, .root = view.project.root_path});
    }
    return roots;
  };
}

}  // namespace github
