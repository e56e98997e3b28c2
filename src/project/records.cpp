/*
 * Supplies the five instruction texts a project begins with, as constant data with no placeholders
 * to fill in.
 */
#include "project/records.h"

namespace project {

ProjectPrompts default_prompts() {
  // The designated initialisers must stay in the order in which ProjectPrompts declares its
  // fields, or this stops compiling. Adjacent literals are joined with nothing between them, so
  // each piece that continues carries its own trailing space: without it, "clear, " and "concise"
  // would read "clear,concise".
  return ProjectPrompts{
      .init_workspace = "Set up the new workspace.",
      .commit =
          "Stage all changes in this workspace with git add -A, then commit with a clear, "
          "concise conventional commit message that summarizes the diff. Do not push.",
      .merge =
          "Merge this workspace's branch into the base/main branch of the repository. First run "
          "the git commands from this workspace directory. Then switch to the base branch in the "
          "parent repository, merge this workspace's branch into it, and push the result to "
          "origin. Confirm the merge succeeded.",
      .push =
          "First, check the git diff to see what has changed in this workspace. If there is no "
          "clear branch name, invent one that fits the changes (e.g. feature/xxx, tech/xxx, "
          "fix/xxx, refactor/xxx, or similar). Then stage the logical changes with git add, "
          "commit with a clear conventional commit message, and push the branch to the origin "
          "remote. Confirm the remote and branch name.",
      .create_pr =
          "Push the current workspace branch to origin and open a GitHub pull request against "
          "the base branch using gh pr create. Use a clear title and description based on the "
          "changes.",
  };
}

}  // namespace project
