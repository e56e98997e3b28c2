/*
 * Forwards each call to one shared tracker, so copies of the handle act on the same state and
 * stopping one stops them all.
 */
#include "supervisor/supervisor.h"

namespace supervisor {

// The tracker needs shared ownership because its listener holds it weakly; it keeps references to
// the emitter, runtime and registry, which must outlive it.
Supervisor::Supervisor(const support::Emitter& emitter, support::Runtime& runtime,
                       project::Registry& registry, Peers peers)
    : m_tracker(std::make_shared<WorkspaceTracker>(emitter, runtime, registry, std::move(peers))) {}

void Supervisor::spawn() const { m_tracker->spawn(); }
// Not reconcile(), which would run the pass on the calling thread.
void Supervisor::reconcile_now() const { m_tracker->request_pass(); }
void Supervisor::set_active(const std::optional<std::string>& workspace_id) const {
  m_tracker->set_active(workspace_id);
}
void Supervisor::note_autofix_mode(const std::string& workspace_id,
                                   project::AutofixMode mode) const {
  m_tracker->note_autofix_mode(workspace_id, mode);
}
void Supervisor::poke(const std::string& workspace_id) const { m_tracker->poke(workspace_id); }
void Supervisor::poke_all() const { m_tracker->poke_all(); }
std::vector<WorkspaceStatus> Supervisor::sidebar_snapshot() const {
  return m_tracker->sidebar_snapshot();
}
void Supervisor::stop() const { m_tracker->stop(); }

}  // namespace supervisor
