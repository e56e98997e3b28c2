// The course of one browser sign-in as the add-account dialog follows it.
// The core reports each attempt in `github:login` events; events of any
// other attempt, and those that come before the start command has named the
// attempt, are dropped.

export const PUBLIC_GITHUB_HOST = "github.com";
// The prefix of GitHub's classic personal access tokens.
export const TOKEN_PLACEHOLDER = "ghp_…";

export type LoginPhase = "starting" | "awaitingCode" | "polling" | "success" | "failed";

export interface DeviceLogin {
  loginId: string | null;
  phase: LoginPhase | null;
  code: string | null;
  url: string | null;
  error: string | null;
  login: string | null;
}

export const NO_LOGIN: DeviceLogin = { loginId: null, phase: null, code: null, url: null, error: null, login: null };

export const STARTING: DeviceLogin = { ...NO_LOGIN, phase: "starting" };

const PHASES: readonly string[] = ["starting", "awaitingCode", "polling", "success", "failed"] satisfies LoginPhase[];

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/** The state after a `github:login` payload. */
export function withLoginEvent(state: DeviceLogin, payload: Record<string, unknown>): DeviceLogin {
  if (state.loginId === null || payload.loginId !== state.loginId) return state;
  if (typeof payload.phase !== "string" || !PHASES.includes(payload.phase)) return state;
  const phase = payload.phase as LoginPhase;
  // "polling" carries no code: the one of "awaitingCode" stays on screen.
  const next: DeviceLogin = { ...state, phase, code: text(payload.code) ?? state.code, url: text(payload.url) ?? state.url };
  if (phase === "failed") next.error = text(payload.error) ?? "Sign-in failed";
  if (phase === "success") {
    const account = payload.account;
    next.login = typeof account === "object" && account !== null ? text((account as { login?: unknown }).login) : null;
  }
  return next;
}

let tokenAttempts = 0;

/** A name for one token sign-in, by which closing the dialog cancels it in the core. */
export function tokenLoginId(): string {
  tokenAttempts += 1;
  return `token-${Date.now()}-${tokenAttempts}`;
}

/** Whether closing now leaves an attempt running in the core that must be cancelled. */
export function isUnfinished(state: DeviceLogin): boolean {
  return state.phase !== null && state.phase !== "success" && state.phase !== "failed";
}

/** The host part of the verification address, for "Enter this code at …". */
export function verificationHost(url: string | null): string {
  if (url === null) return "GitHub";
  try {
    return new URL(url).host || "GitHub";
  } catch {
    return "GitHub";
  }
}

/** A failure text as it may be shown: the token itself never reaches a notice. */
export function redactToken(message: string, token: string): string {
  return token === "" ? message : message.split(token).join("…");
}
