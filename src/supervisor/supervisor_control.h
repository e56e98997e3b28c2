// `SupervisorControl`: the supervisor as the commands drive it. `Supervisor` implements it; a
// test fakes it. Every function may be called from any thread and returns at once: the work it
// asks for runs in the supervisor's own pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "project/records.h"
#include "supervisor/state.h"

namespace supervisor {

class SupervisorControl {
 public:
  virtual ~SupervisorControl() = default;

  // Starts one pass in the background.
  virtual void reconcile_now() const = 0;
  // The workspace on screen (none clears it); re-sends both of its payloads.
  virtual void set_active(const std::optional<std::string>& workspace_id) const = 0;
  // A mode the registry just stored; re-sends the pull-request payload.
  virtual void note_autofix_mode(const std::string& workspace_id,
                                 project::AutofixMode mode) const = 0;
  // Makes one workspace (or every known one) due for polling and starts a pass.
  virtual void poke(const std::string& workspace_id) const = 0;
  virtual void poke_all() const = 0;
  // One status per registry workspace, in registry order.
  virtual std::vector<WorkspaceStatus> sidebar_snapshot() const = 0;
};

}  // namespace supervisor
