// What the real opencode needs to run offline against the scripted model server of this folder,
// for the harnesses that run it inside a throw-away home: the browser tests (web/e2e/core.ts) and
// the page benchmarks (bench/web/harness.mjs).

/**
 * opencode's configuration naming the scripted model at `modelPort` as its model and small model,
 * with neither updates nor sharing; `extra` adds to it (the browser tests have bash ask for
 * permission, so tool approvals can be produced on purpose).
 */
export function opencodeConfig(modelPort, extra = {}) {
  return {
    provider: {
      scripted: {
        npm: "@ai-sdk/openai-compatible",
        name: "Scripted",
        options: { baseURL: `http://127.0.0.1:${modelPort}/v1`, apiKey: "test" },
        models: { "scripted-model": { name: "Scripted Model" } },
      },
    },
    model: "scripted/scripted-model",
    small_model: "scripted/scripted-model",
    autoupdate: false,
    share: "disabled",
    ...extra,
  };
}

/** Keeps opencode from fetching anything: model lists, updates, language servers, plugins, packages. */
export const OFFLINE_ENV = {
  OPENCODE_DISABLE_MODELS_FETCH: "1",
  OPENCODE_DISABLE_AUTOUPDATE: "1",
  OPENCODE_DISABLE_LSP_DOWNLOAD: "1",
  OPENCODE_DISABLE_DEFAULT_PLUGINS: "1",
  npm_config_offline: "true",
};

// The core repairs PATH at start by appending what `$SHELL -ilc 'printf %s "$PATH"'` prints, so
// the PATH we hand it stays first and in order. A real login shell would still add the runner's
// /etc/profile entries (and whatever tools live there), so SHELL points at this stand-in: asked the
// login question it answers with the PATH it was given, read from no profile; anything else (the
// agent's bash tool runs `$SHELL -c ...`) gets the real bash.
export const LOGIN_SHELL = `#!/bin/sh
if [ "$1" = "-ilc" ]; then exec /bin/sh -c "$2"; fi
exec /bin/bash "$@"
`;

/** The runner's environment without its own display, agent, app and git settings, which never reach the core. */
export function inheritedEnv() {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (value === undefined) continue;
    if (/^(DISPLAY|WAYLAND_DISPLAY|OPENCODE_.*|GROVEKEEP_.*|GIT_.*)$/.test(name)) continue;
    env[name] = value;
  }
  return env;
}
