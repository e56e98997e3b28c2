// GitHub accounts, the review inbox and the pull-request commands.
#include "commands/github_commands.h"

#include <fmt/format.h>

#include "commands/answer.h"
#include "commands/install.h"
#include "commands/telemetry_control.h"
#include "commands/workspace_git.h"
#include "git/git_runner.h"
#include "github/account.h"
#include "github/manager.h"
#include "project/branch_name.h"
#include "project/registry.h"
#include "project/registry_json.h"
#include "supervisor/supervisor_control.h"
#include "watcher/watch_control.h"

namespace commands {
namespace {

using support::Json;
using support::Result;

// The escapes are the UTF-8 bytes of an em dash. A hex escape takes in every hex digit that
// follows it, so the space after the last one is needed to end it.
constexpr std::string_view kForkRefusal =
    "this workspace tracks a fork PR \xE2\x80\x94 push access isn't available";

// Dereferences the service pointer without a test, so only a command that is sure to have the
// GitHub service may call this.
github::GithubManager& gh(Invocation& in) { return *in.services().github; }

// An absent host and an empty one both mean the public host. Other text is passed through as it
// stands, with no trimming or check.
std::string host_or_public(const std::optional<std::string>& host) {
  return host && !host->empty() ? *host : std::string(github::account::kPublicHost);
}

// Goes from project to repository root, from there to an account and a GitHub repository, and then
// to a client for that account. Each step needs the one before it, and the first failure is the
// answer.
Result<Json> list_project_prs(Invocation& in, const ListProjectPrs& args) {
  project::Registry& registry = *in.services().registry;
  const std::string project_id = args.project_id;
  auto root = registry.repo_root(project_id);
  if (!root) return support::fail("unknown project");
  auto resolved = gh(in).resolve_account(*root, registry.project_account_id(project_id));
  if (!resolved) return support::fail(resolved.error());
  // These names refer into `resolved`, which has to outlive their last use below.
  auto& [account, repo] = *resolved;
  auto client = gh(in).client_for(account.id);
  if (!client) return support::fail(client.error());
  // Only the error's text is passed on here, so text_result is enough. create_workspace_pr keeps
  // the full ApiError because it decides by kind and status.
  auto prs = github::client::text_result(client->list_open_prs(repo.owner, repo.name));
  if (!prs) return support::fail(prs.error());
  return support::to_json(*prs);
}

// Reads the pull request from GitHub first and creates the workspace from what came back, so a
// failed lookup leaves no workspace behind. The watcher and the supervisor are told only once the
// registry has returned the new workspace.
Result<Json> create_workspace_from_pr(Invocation& in, const CreateWorkspaceFromPr& args) {
  project::Registry& registry = *in.services().registry;
  const std::string project_id = args.project_id;
  const int64_t number = args.pr_number;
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
  // An empty title falls back to the number, so pull request 42 becomes "PR #42". The head
  // repository is filled in only when the pull request is not from a fork; for a fork it stays
  // empty and is_fork carries the difference.
  project::PrCheckout checkout{
      .name = pr->title.empty() ? fmt::format("PR #{}", number) : pr->title,
      .base_branch = pr->base_ref,
      .url = pr->url,
      .head_repo = pr->is_fork ? std::nullopt : std::optional<std::string>(pr->repo),
      .number = number,
      .is_fork = pr->is_fork};
  auto ws = registry.create_workspace_from_pr(project_id, checkout);
  if (!ws) return support::fail(ws.error());
  // The watcher needs the id and path that the registry has just assigned. Either service may be
  // null, in which case its step is skipped and the workspace is still returned.
  if (auto* w = in.services().watcher; w != nullptr) w->watch(ws->id, ws->path);
  if (auto* s = in.services().supervisor; s != nullptr) s->reconcile_now();
  in.services().telemetry->event("session_created", "/session", Json{{"source", "pr"}});
  return Json(*ws);
}

// The root and branch come from the workspace, but the account is chosen by its project. A success
// can hold no pull request, so that case is separate from a failed lookup.
Result<Json> workspace_pr_status(Invocation& in, const WorkspacePrStatus& args) {
  project::Registry& registry = *in.services().registry;
  auto resolved = resolve_workspace_branch(registry, args.workspace_id);
  if (!resolved) return support::fail(resolved.error());
  auto status = gh(in).pr_status_for(resolved->root,
                                     registry.project_account_id(resolved->workspace.project_id),
                                     resolved->branch);
  if (!status) return support::fail(status.error());
  return support::to_json(*status);
}

}  // namespace

// Pushes the branch, opens the pull request and returns its URL with the branch and base used. The
// push comes before the account is resolved, so a failure after it leaves the branch on the
// remote; a repeated call pushes again and carries on from there.
support::Result<PrResult> create_workspace_pr(project::Registry& registry,
                                              github::GithubManager& github,
                                              const supervisor::SupervisorControl* supervisor,
                                              TelemetryControl& telemetry,
                                              const std::string& workspace_id,
                                              const std::string& title, const std::string& body) {
  auto resolved = resolve_workspace_branch(registry, workspace_id);
  if (!resolved) return support::fail(resolved.error());
  // Checked before the push, so that a refused workspace has no effect on the remote.
  if (resolved->workspace.pr_is_fork) return support::fail(std::string(kForkRefusal));
  // GitHub can only open a pull request from a branch it already has. The -u option also records
  // origin's branch as the upstream.
  if (auto pushed = git::git(resolved->root, {"push", "-u", "origin", resolved->branch}); !pushed)
    return support::fail(pushed.error());
  // Kept because it is used twice: the lookup after a failed creation must ask with the same
  // account choice as the creation itself.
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
    // GitHub also answers 422 for other invalid requests, so the status is only a reason to look.
    // A 404, for example, skips the lookup and is reported at once.
    const bool maybe_exists =
        error.kind == support::Error::Kind::TimedOut || error.http_status == 422;
    std::optional<std::string> existing;
    if (maybe_exists) {
      // A failure of this lookup is not reported: `existing` stays empty and the caller gets the
      // creation's own error, which says more about what went wrong.
      auto status = github.pr_status_for(resolved->root, pinned, resolved->branch);
      // The outer test is for the request, the inner one for a pull request being there at all. A
      // closed or merged one does not count, since the caller asked for one that is open from this
      // very branch.
      if (status && *status && (*status)->state == git::PrState::Open &&
          (*status)->head_branch == resolved->branch)
        existing = (*status)->url;
    }
    if (!existing) return support::fail(error.message);
    url = std::move(*existing);
  }
  // Reached for a newly created pull request and for one found by the lookup alike.
  if (supervisor != nullptr) supervisor->poke(workspace_id);
  telemetry.event("pr_created", "/session");
  return PrResult{.branch = resolved->branch, .base = resolved->base, .url = std::move(url)};
}

void install_github_commands(Dispatcher& d) {
  d.add<GithubListAccounts>([](Invocation& in, const GithubListAccounts&) -> Result<Json> {
    return support::to_json(gh(in).accounts_view());
  });
  d.add<GithubReviewInbox>([](Invocation& in, const GithubReviewInbox&) -> Result<Json> {
    return support::to_json(gh(in).inbox_items());
  });
  d.add<GithubRemoveAccount>([](Invocation& in, const GithubRemoveAccount& args) -> Result<Json> {
    return answer(gh(in).remove_account(args.account_id));
  });
  d.add<GithubCancelLogin>([](Invocation& in, const GithubCancelLogin& args) -> Result<Json> {
    gh(in).cancel_login(args.login_id);
    return Json();
  });
  // The accounts and the inbox are sent out by the emit calls; the answer itself is a default Json
  // and carries none of it.
  d.add<ResyncGithub>([](Invocation& in, const ResyncGithub&) -> Result<Json> {
    gh(in).emit_accounts();
    gh(in).emit_review_inbox();
    return Json();
  });
  // An unknown project is answered with a default Json here, not with the "unknown project"
  // failure of the pull-request commands.
  d.add<GithubDetectAccount>([](Invocation& in, const GithubDetectAccount& args) -> Result<Json> {
    auto root = in.services().registry->repo_root(args.project_id);
    if (!root) return Json();
    return support::to_json(gh(in).detect_account(*root));
  });
  d.add<GithubStartDeviceLogin>(
      [](Invocation& in, const GithubStartDeviceLogin& args) -> Result<Json> {
        return Json(gh(in).start_device_login(host_or_public(text_of(args.host))));
      });
  d.add<GithubAddAccountWithToken>([](Invocation& in, const GithubAddAccountWithToken& args) {
    return answer(
        gh(in).add_with_token(host_or_public(text_of(args.host)), args.token, args.login_id));
  });
  d.add<GithubRefreshReviewInbox>(
      [](Invocation& in, const GithubRefreshReviewInbox&) -> Result<Json> {
        return answer(gh(in).refresh_inbox());
      });
  d.add<ListProjectPrs>(list_project_prs);
  d.add<CreateWorkspaceFromPr>(create_workspace_from_pr);
  d.add<WorkspacePrStatus>(workspace_pr_status);
  // The supervisor is passed as a pointer because create_workspace_pr accepts null for it; the
  // other services are dereferenced here and must be set.
  d.add<CreateWorkspacePr>([](Invocation& in, const CreateWorkspacePr& args) {
    return answer(create_workspace_pr(*in.services().registry, gh(in), in.services().supervisor,
                                      *in.services().telemetry, args.workspace_id, args.title,
                                      args.body));
  });
}

}  // namespace commands
