// App data the real-core benchmarks start from: registry.json with many workspaces and chat.db
// with long conversations, written the way the core writes them. Header-only.
#pragma once

#include <string>
#include <vector>

#include "bench_util.h"
#include "chat/model.h"
#include "chat/store.h"
#include "project/registry_json.h"
#include "support/json/json.h"
#include "support/process/process.h"

namespace bench {

using support::Json;

// `count` workspaces of one project: the base at `root`, worktrees at `folders[i]` (or, when
// `folders` runs out, a folder that does not exist).
inline std::vector<project::Workspace> write_registry(const fs::path& data, const fs::path& root,
                                                      size_t count,
                                                      const std::vector<fs::path>& folders = {}) {
  project::RegistryData registry;
  registry.projects.push_back(project::Project{.id = "p0000000000000001",
                                               .name = "repo",
                                               .root_path = root.string(),
                                               .default_branch = "main",
                                               .prompts = project::default_prompts()});
  for (size_t i = 0; i < count; ++i) {
    const bool base = i == 0;
    const std::string path = base ? root.string()
                             : i - 1 < folders.size()
                                 ? folders[i - 1].string()
                                 : (data / "worktrees" / ("gone-" + std::to_string(i))).string();
    registry.workspaces.push_back(project::Workspace{
        .id = base ? "p0000000000000001-base" : "w" + std::to_string(i),
        .project_id = "p0000000000000001",
        .kind = base ? project::WorkspaceKind::Base : project::WorkspaceKind::Worktree,
        .path = path,
        .branch = base ? "main" : "task-" + std::to_string(i),
        .name = "task " + std::to_string(i),
        .base_branch = "main"});
  }
  write_file(data / "registry.json", project::encode_registry(registry));
  return registry.workspaces;
}

// A finished exchange as chats hold them: a user message, then an answer with text and a tool.
inline chat::model::Entry sample_entry(int i) {
  using namespace chat::model;
  const std::string id = "E" + std::to_string(i);
  if (i % 2 == 0)
    return UserEntry{.entry_id = id,
                     .display = "please look at the failing test " + id,
                     .sent = "please look at the failing test " + id,
                     .created_at = i};
  return AssistantEntry{.entry_id = id,
                        .status = TurnStatus::Completed,
                        .blocks = {TextBlock{.block_id = "text-1", .text = std::string(300, 'x')},
                                   ToolBlock{.block_id = "tool-c",
                                             .call_id = "c",
                                             .name = "bash",
                                             .status = ToolStatus::Completed,
                                             .input = Json{{"command", "make test"}},
                                             .output = "ok"}},
                        .summary = {.collapsed = true,
                                    .step_count = 1,
                                    .commands_run = 1,
                                    .headline = "ran 1 command"},
                        .started_at = i,
                        .ended_at = i + 1};
}

// chat.db with one conversation per workspace id, `entries` entries each.
inline void write_chats(const fs::path& data, const std::vector<std::string>& workspace_ids,
                        int entries) {
  fs::create_directories(data);
  auto db = chat::store::ChatDb::open(data / "chat.db");
  if (!db) die("chat.db: " + db.error().text);
  (void)(*db)->connection().exec("BEGIN");
  for (size_t w = 0; w < workspace_ids.size(); ++w) {
    const std::string conv = "C" + std::to_string(w);
    (void)(*db)->create_conversation(
        {.id = conv, .workspace_id = workspace_ids[w], .created_at = 1});
    for (int i = 0; i < entries; ++i) (void)(*db)->insert_entry(conv, sample_entry(i));
  }
  (void)(*db)->connection().exec("COMMIT");
}

inline void run_git(const fs::path& folder, std::vector<std::string> args) {
  auto run =
      support::run(support::SpawnOptions{.program = "git",
                                         .args = std::move(args),
                                         .cwd = folder,
                                         .env = {{"GIT_AUTHOR_NAME", "Bench"},
                                                 {"GIT_AUTHOR_EMAIL", "bench@example.invalid"},
                                                 {"GIT_COMMITTER_NAME", "Bench"},
                                                 {"GIT_COMMITTER_EMAIL", "bench@example.invalid"},
                                                 {"GIT_CONFIG_GLOBAL", "/dev/null"}}});
  if (!run.ok()) die(run.describe());
}

// A repository on "main" whose one commit holds `files` small files in folders of 100.
inline void make_repo(const fs::path& repo, size_t files = 1) {
  fs::create_directories(repo);
  run_git(repo, {"init", "-q", "-b", "main"});
  for (size_t i = 0; i < files; ++i)
    write_file(repo / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"),
               "line one of file " + std::to_string(i) + "\nline two\n");
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-q", "-m", "initial"});
}

// An `opencode` that starts and never answers: the core's engines wait on it quietly.
inline void silent_agent(const fs::path& bin) { write_script(bin / "opencode", "exec sleep 3600"); }

}  // namespace bench
