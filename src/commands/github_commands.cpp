// GitHub accounts, the review inbox and the pull-request commands.
#include "commands/github_commands.h"

#include <fmt/format.h>

#include "commands/answer.h"
#include "commands/install.h"
#include "commands/workspace_git.h"
#include "git/git_runner.h"
#include "github/account.h"
#include "github/manager.h"
#include "project/branch_name.h"
#include "project/registry.h"
#include "project/registry_json.h"
#include "supervisor/supervisor_control.h"
#include "telemetry/telemetry.h"
#include "watcher/watch_control.h"

namespace commands {
namespace {

using support::Json;
using support::Result;

constexpr std::string_view kForkRefusal =
    "this workspace tracks a fork PR \xE2\x80\x94 push access isn't available";

github::GithubManager& gh(Invocation& in) { return *in.services().github; }

std::string host_or_public(const std::optional<std::string>& host) {
  return host && !host->empty() ? *host : std::string(github::account::kPublicHost);
}

Result<Json> list_project_prs(Invocation& in) {
  project::Registry& registry = *in.services().registry;
  const std::string project_id = in.text("projectId");
  auto root = registry.repo_root(project_id);
  if (!root) return support::fail("unknown project");
  auto resolved = gh(in).resolve_account(*root, registry.project_account_id(project_id));
  if (!resolved) return support::fail(resolved.error());
  auto& [account, repo] = *resolved;
  auto client = gh(in).client_for(account.id);
  if (!client) return support::fail(client.error());
  auto prs = github::client::text_result(client->list_open_prs(repo.owner, repo.name));
  if (!prs) return support::fail(prs.error());
  return support::to_json(*prs);
}

Result<Json> create_workspace_from_pr(Invocation& in) {
  project::Registry& registry = *in.services().registry;
  const std::string project_id = in.text("projectId");
  const int64_t number = in.integer("prNumber");
  auto root = registry.repo_root(project_id);
  if (!root) return support::fail("unknown project");
  // Refused before GitHub is asked: no such pull request can exist.
  if (auto valid = project::check_pr_number(number); !valid) return support::fail(valid.error());
  auto resolved = gh(in).resolve_account(*root, registry.project_account_id(project_id));
  if (!resolved) return support::fail(resolved.error());
  auto& [account, repo] = *resolved;
  auto client = gh(in).client_for(account.id);
  if (!client) return support::fail(client.error());
  auto pr = github::client::text_result(client->pr_detail(repo.owner, repo.name, number));
  if (!pr) return support::fail(pr.error());
  project::PrCheckout checkout{
      .name = pr->title.empty() ? fmt::format("PR #{}", number) : pr->title,
      .base_branch = pr->base_ref,
      .url = pr->url,
      .head_repo = pr->is_fork ? std::nullopt : std::optional<std::string>(pr->repo),
      .number = number,
      .is_fork = pr->is_fork};
  auto ws = registry.create_workspace_from_pr(project_id, checkout);
  if (!ws) return support::fail(ws.error());
  if (auto* w = in.services().watcher; w != nullptr) w->watch(ws->id, ws->path);
  if (auto* s = in.services().supervisor; s != nullptr) s->reconcile_now();
  in.services().telemetry->event("session_created", "/session", Json{{"source", "pr"}});
  return Json(*ws);
}

Result<Json> workspace_pr_status(Invocation& in) {
  project::Registry& registry = *in.services().registry;
  auto resolved = resolve_workspace_branch(registry, in.text("workspaceId"));
  if (!resolved) return support::fail(resolved.error());
  auto status = gh(in).pr_status_for(resolved->root,
                                     registry.project_account_id(resolved->workspace.project_id),
                                     resolved->branch);
  if (!status) return support::fail(status.error());
  return support::to_json(*status);
}

}  // namespace

support::Result<PrResult> create_workspace_pr(project::Registry& registry,
                                              github::GithubManager& github,
                                              const supervisor::SupervisorControl* supervisor,
                                              telemetry::Telemetry& telemetry,
                                              const std::string& workspace_id,
                                              const std::string& title, const std::string& body) {
  auto resolved = resolve_workspace_branch(registry, workspace_id);
  if (!resolved) return support::fail(resolved.error());
  if (resolved->workspace.pr_is_fork) return support::fail(std::string(kForkRefusal));
  if (auto pushed = git::git(resolved->root, {"push", "-u", "origin", resolved->branch}); !pushed)
    return support::fail(pushed.error());
  const std::optional<std::string> pinned =
      registry.project_account_id(resolved->workspace.project_id);

  auto account = github.resolve_account(resolved->root, pinned);
  if (!account) return support::fail(account.error());
  auto& [acct, repo] = *account;
  auto client = github.client_for(acct.id);
  if (!client) return support::fail(client.error());
  auto created =
      client->create_pr(repo.owner, repo.name, title, resolved->branch, resolved->base, body);
  std::string url;
  if (created) {
    url = std::move(*created);
  } else {
    // A request that timed out may still have opened the pull request, and a
    // repeated call meets GitHub's "already exists": either way the branch's
    // open pull request is the answer the user wants.
    const github::client::ApiError& error = created.error();
    const bool maybe_exists =
        error.kind == support::Error::Kind::TimedOut || error.http_status == 422;
    std::optional<std::string> existing;
    if (maybe_exists) {
      auto status = github.pr_status_for(resolved->root, pinned, resolved->branch);
      if (status && *status && (*status)->state == git::PrState::Open &&
          (*status)->head_branch == resolved->branch)
        existing = (*status)->url;
    }
    if (!existing) return support::fail(error.message);
    url = std::move(*existing);
  }
  if (supervisor != nullptr) supervisor->poke(workspace_id);
  telemetry.event("pr_created", "/session");
  return PrResult{.branch = resolved->branch, .base = resolved->base, .url = std::move(url)};
}

void install_github_commands(Dispatcher& d) {
  d.add("github_list_accounts",
        [](Invocation& in) -> Result<Json> { return support::to_json(gh(in).accounts_view()); });
  d.add("github_review_inbox",
        [](Invocation& in) -> Result<Json> { return support::to_json(gh(in).inbox_items()); });
  d.add("github_remove_account", [](Invocation& in) -> Result<Json> {
    return answer(gh(in).remove_account(in.text("accountId")));
  });
  d.add("github_cancel_login", [](Invocation& in) -> Result<Json> {
    gh(in).cancel_login(in.text("loginId"));
    return Json();
  });
  d.add("resync_github", [](Invocation& in) -> Result<Json> {
    gh(in).emit_accounts();
    gh(in).emit_review_inbox();
    return Json();
  });
  d.add("github_detect_account", [](Invocation& in) -> Result<Json> {
    auto root = in.services().registry->repo_root(in.text("projectId"));
    if (!root) return Json();
    return support::to_json(gh(in).detect_account(*root));
  });
  d.add("github_start_device_login", [](Invocation& in) -> Result<Json> {
    return Json(gh(in).start_device_login(host_or_public(text_of(in.optional_path("host")))));
  });
  d.add("github_add_account_with_token", [](Invocation& in) {
    return answer(gh(in).add_with_token(host_or_public(text_of(in.optional_path("host"))),
                                        in.text("token"), in.optional_text("loginId")));
  });
  d.add("github_refresh_review_inbox",
        [](Invocation& in) -> Result<Json> { return answer(gh(in).refresh_inbox()); });
  d.add("list_project_prs", list_project_prs);
  d.add("create_workspace_from_pr", create_workspace_from_pr);
  d.add("workspace_pr_status", workspace_pr_status);
  d.add("create_workspace_pr", [](Invocation& in) {
    return answer(create_workspace_pr(*in.services().registry, gh(in), in.services().supervisor,
                                      *in.services().telemetry, in.text("workspaceId"),
                                      in.text("title"), in.text("body")));
  });
}

}  // namespace commands
