// `Supervisor`: the CI supervisor service. It follows the pull request and checks of every
// worktree, tracks the agent's turns per workspace, announces "workspace:pr", "workspace:session"
// and "workspace:notify", and starts auto-fix turns when a workspace asks for them.
//
// A cheap handle: copies share one `WorkspaceTracker` (supervisor/workspace_tracker.h), and
// background work holds its own reference while it runs. Every member may be called from any
// thread; none fails. The application calls `spawn` once after construction and `stop` before it
// stops the runtime.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/records.h"
#include "project/registry.h"
#include "supervisor/peers.h"
#include "supervisor/state.h"
#include "supervisor/supervisor_control.h"
#include "supervisor/workspace_tracker.h"
#include "support/emitter.h"
#include "support/runtime.h"

namespace supervisor {

class Supervisor final : public SupervisorControl {
 public:
  // No per-workspace state and no active workspace yet.
  Supervisor(const support::Emitter& emitter, support::Runtime& runtime,
             project::Registry& registry, Peers peers);

  // Subscribes to the turn events (before returning), starts the turn listener and the reconcile
  // loop: a pass at once, then one 5 seconds after the end of each pass.
  void spawn() const;
  void reconcile_now() const override;
  void set_active(const std::optional<std::string>& workspace_id) const override;
  void note_autofix_mode(const std::string& workspace_id, project::AutofixMode mode) const override;
  void poke(const std::string& workspace_id) const override;
  void poke_all() const override;
  std::vector<WorkspaceStatus> sidebar_snapshot() const override;
  // Ends the background work; waits for a running pass.
  void stop() const;

  WorkspaceTracker& tracker() const { return *m_tracker; }

 private:
  std::shared_ptr<WorkspaceTracker> m_tracker;
};

}  // namespace supervisor
