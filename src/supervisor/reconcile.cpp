// The reconcile pass: which workspaces are due, fetching their pull request, applying the answer
// and starting auto-fix turns.
#include <fmt/format.h>

#include "git/repository.h"
#include "supervisor/decide.h"
#include "supervisor/workspace_tracker.h"
#include "support/log.h"

namespace supervisor {

std::vector<DesiredWs> WorkspaceTracker::snapshot_desired() const {
  std::optional<std::string> active;
  {
    std::lock_guard lock(m_active_mutex);
    active = m_active;
  }
  std::vector<DesiredWs> desired;
  for (const project::Workspace& listed : m_registry.all_workspaces()) {
    auto with_root = m_registry.workspace_with_root(listed.id);
    if (!with_root) continue;
    const project::Workspace& ws = with_root->first;
    desired.push_back(DesiredWs{
        .pr_number = ws.pr_number,
        .id = ws.id,
        .path = ws.path,
        .root = with_root->second,
        .branch = ws.branch,
        .account_id = m_registry.project_account_id(ws.project_id),
        .pr = ws.pr,
        .is_worktree = ws.kind == project::WorkspaceKind::Worktree,
        .pr_is_fork = ws.pr_is_fork,
        .slow_poll = (!active || *active != ws.id) && ws.autofix_mode == project::AutofixMode::Off,
        .autofix_mode = ws.autofix_mode,
    });
  }
  return desired;
}

void WorkspaceTracker::reconcile() {
  std::lock_guard pass(m_pass_mutex);
  for (const DesiredWs& ws : snapshot_desired()) {
    if (m_stopping) return;
    handle_workspace(ws);
  }
}

void WorkspaceTracker::handle_workspace(const DesiredWs& ws) {
  bool seeded = false;
  {
    std::lock_guard lock(m_runtime_mutex);
    auto [it, created] = m_runtime.try_emplace(ws.id);
    WsRuntime& entry = it->second;
    entry.mode = ws.autofix_mode;
    if (created && ws.pr) {
      entry.pr = ws.pr;
      if (entry.phase == Phase::Idle) entry.phase = phase_from_rollup(ws.pr);
      seeded = true;
    }
  }
  if (seeded) emit_pr(ws.id);

  if (!ws.is_worktree || !ws.branch) return;

  const int64_t interval = ws.slow_poll ? kSlowPollMs : kFastPollMs;
  {
    const int64_t now = m_peers.clock();
    std::lock_guard lock(m_runtime_mutex);
    auto it = m_runtime.find(ws.id);
    const bool due =
        it == m_runtime.end() || !it->second.last_poll || now - *it->second.last_poll >= interval;
    if (!due) return;
  }

  std::string target;
  PrLookup result = poll_pipeline(ws, target);

  if (!result) {
    using Kind = support::Error::Kind;
    const std::string& error = result.error().text;
    if (result.error().kind == Kind::NoAccount) {
      logx::log("pr", fmt::format("poll ws={} {} deferred: {}", ws.id, target, error));
      return;
    }
    // A repository that is not on GitHub has no pull request to follow: not an error of the
    // workspace.
    if (result.error().kind == Kind::NotOnGithub) {
      logx::log("pr", fmt::format("poll ws={} {} skipped: {}", ws.id, target, error));
      const int64_t now = m_peers.clock();
      std::lock_guard lock(m_runtime_mutex);
      if (auto it = m_runtime.find(ws.id); it != m_runtime.end()) it->second.last_poll = now;
      return;
    }
    logx::log("pr", fmt::format("poll ws={} {} ERR: {}", ws.id, target, error));
    {
      const int64_t now = m_peers.clock();
      std::lock_guard lock(m_runtime_mutex);
      if (auto it = m_runtime.find(ws.id); it != m_runtime.end()) {
        it->second.error = error;
        it->second.last_poll = now;
      }
    }
    emit_pr(ws.id);
    return;
  }

  const std::optional<git::PrStatus>& status = *result;
  if (!status) {
    logx::log("pr", fmt::format("poll ws={} {} -> no PR", ws.id, target));
  } else {
    logx::log("pr", fmt::format("poll ws={} {} -> PR #{} state={} rollup={}", ws.id, target,
                                status->number, git::to_text(status->state),
                                git::to_text(status->rollup)));
  }

  const project::AutofixMode mode = ws.pr_is_fork ? project::AutofixMode::Off : ws.autofix_mode;
  std::optional<std::string> prompt;
  uint32_t attempts_before = 0;
  std::optional<std::string> fix_head_before;
  {
    const int64_t now = m_peers.clock();
    std::lock_guard lock(m_runtime_mutex);
    auto it = m_runtime.find(ws.id);
    if (it == m_runtime.end()) return;
    WsRuntime& entry = it->second;
    entry.last_poll = now;
    entry.pr = status;
    entry.error.reset();
    attempts_before = entry.attempts;
    fix_head_before = entry.fix_head;
    prompt = decide(entry, status, mode);
  }
  // A failed write is logged by the registry; the next poll stores the status again.
  (void)m_registry.set_workspace_pr(ws.id, status);
  emit_pr(ws.id);

  if (prompt) start_autofix(ws, mode, *prompt, attempts_before, fix_head_before);
}

PrLookup WorkspaceTracker::poll_pipeline(const DesiredWs& ws, std::string& target) {
  if (ws.pr_number) {
    target = fmt::format("#{}", *ws.pr_number);
    return m_peers.pull_requests.pr_status_for_number(ws.root, ws.account_id, *ws.pr_number);
  }
  // Passes already run on the blocking pool, so git runs right here.
  // The recorded branch stands in when the lookup fails.
  std::string branch = ws.branch.value_or("");
  if (auto current = git::current_branch(ws.path)) branch = std::move(*current);
  target = fmt::format("branch={}", branch);
  return m_peers.pull_requests.pr_status_for(ws.root, ws.account_id, branch);
}

void WorkspaceTracker::start_autofix(const DesiredWs& ws, project::AutofixMode mode,
                                     const std::string& prompt, uint32_t attempts_before,
                                     const std::optional<std::string>& fix_head_before) {
  const bool super = mode == project::AutofixMode::Super;
  if (m_peers.usage != nullptr)
    m_peers.usage->event("autofix_run", "/session",
                         support::Json{{"mode", super ? "superfix" : "autofix"}});
  support::Status sent =
      m_peers.chat.send_autofix(ws.id, ws.path, std::string(kAutofixDisplayText), prompt);
  if (sent) return;

  // No turn event of origin "autofix" will follow, so nothing else would ever leave "fixing": show
  // the failure instead. A failure that lasts (an agent that cannot start) must not be sent again
  // at every poll: in "super" mode the send still counts as an attempt, so the attempts run out;
  // in "auto" mode, which has no limit, the head is remembered and not sent again.
  logx::log("pr", fmt::format("autofix ws={} send failed: {}", ws.id, sent.error()));
  {
    std::lock_guard lock(m_runtime_mutex);
    if (auto it = m_runtime.find(ws.id);
        it != m_runtime.end() && it->second.phase == Phase::Fixing) {
      WsRuntime& entry = it->second;
      entry.phase = Phase::Failing;
      if (!super) {
        entry.attempts = attempts_before;
        entry.unsent_head = entry.fix_head;
        entry.unsent_error = sent.error().text;
      }
      entry.fix_head = fix_head_before;
      entry.error = sent.error().text;
    }
  }
  emit_pr(ws.id);
}

}  // namespace supervisor
