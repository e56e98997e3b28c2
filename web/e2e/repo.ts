// Real git repositories for the core to work on, in throw-away folders, never reading the
// runner's own git configuration.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export type RepoOptions = {
  /** The files of the first commit, by relative path; default a README.md. */
  files?: Record<string, string>;
  /** Also a bare repository as `origin`, with main pushed and tracked, so pushes work offline. */
  origin?: boolean;
};

export type Repo = {
  /** The working tree, with symlinks resolved (the form git and the core report). */
  path: string;
  /** The bare `origin`, when asked for. */
  originPath?: string;
  /** Runs git in the working tree; answers its standard output. */
  git(...args: string[]): string;
  /** Writes a file of the working tree, creating its folders. */
  write(relative: string, text: string): void;
  /** Stages everything and commits. */
  commit(message: string): void;
  remove(): void;
};

function gitEnv(): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [name, value] of Object.entries(process.env)) if (!name.startsWith("GIT_")) env[name] = value;
  return {
    ...env,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_CONFIG_GLOBAL: "/dev/null",
    GIT_AUTHOR_NAME: "Grovekeep E2E",
    GIT_AUTHOR_EMAIL: "e2e@example.invalid",
    GIT_COMMITTER_NAME: "Grovekeep E2E",
    GIT_COMMITTER_EMAIL: "e2e@example.invalid",
  };
}

export function createRepo(options: RepoOptions = {}): Repo {
  const top = realpathSync(mkdtempSync(join(tmpdir(), "gk-e2e-repo-")));
  const path = join(top, "repo");
  mkdirSync(path);
  const env = gitEnv();
  const run = (cwd: string, args: string[]) => execFileSync("git", args, { cwd, env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const repo: Repo = {
    path,
    git: (...args) => run(path, args),
    write(relative, text) {
      const file = join(path, relative);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, text);
    },
    commit(message) {
      run(path, ["add", "-A"]);
      run(path, ["commit", "-q", "-m", message]);
    },
    remove: () => rmSync(top, { recursive: true, force: true }),
  };
  try {
    run(path, ["init", "-q", "-b", "main"]);
    for (const [file, text] of Object.entries(options.files ?? { "README.md": "hello\n" })) repo.write(file, text);
    repo.commit("first");
    if (options.origin) {
      repo.originPath = join(top, "origin.git");
      run(top, ["init", "-q", "--bare", "-b", "main", repo.originPath]);
      run(path, ["remote", "add", "origin", repo.originPath]);
      run(path, ["push", "-q", "-u", "origin", "main"]);
    }
  } catch (error) {
    repo.remove();
    throw error;
  }
  return repo;
}
